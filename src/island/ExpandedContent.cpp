/*
 * Turns the island's state into the texts, actions, rectangles and heights that a view needs.
 * layoutExpandedArea picks the content kind, gives the content its height and puts the toolbar
 * under it; the block and toolbar layouts take their controls from actionPills and toolbarButtons,
 * whose actions go back to the state through perform. Long plain text takes another path:
 * textPieces cuts it, and TextPieceLayout stacks the pieces at estimated heights and replaces an
 * estimate when its piece comes into view. setText comes first, then reveal or revealEnd lays out
 * what shows, and takeChangedFrom hands over the topmost position marked by either.
 */
#include "island/ExpandedContent.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/text.h"
#include "island/JsonProtocol.h"

namespace island {

// The base is 66, or 74 with a message, which adds 17 for each 56 characters begun, up to 96; tool
// calls add 32, and a fixed 32 follows. A message of 100 characters without tool calls gives 74 +
// 2 * 17 + 32 = 140. The cap takes hold from the 281st character.
double estimatedBlockH(const BlockData& block) {
  double e = 66;
  if (!block.message.empty()) {
    const double n = static_cast<double>(base::text::graphemeCount(block.message));
    e = 74 + std::min(96.0, 17 * std::ceil(n / 56));
  }
  if (!block.toolCalls.empty()) e += 32;
  return e + 32;
}

// The match is exact and in lower case, so "Danger" comes out amber like an unknown severity.
Rgba severityColor(const std::string& severity) {
  if (severity == "info") return C::cyan;
  if (severity == "danger") return C::red;
  return C::amber;
}

bool blockTitleShown(const BlockData& block) {
  return !block.title.empty() && block.title != "Confirm";
}

bool severityBadgeShown(const BlockData& block) {
  return block.type == "confirmation" || block.type == "nel-confirm";
}

std::string severityBadgeText(const std::string& severity) {
  return base::text::uppercased(severity);
}

const std::string& toolChipText(const BlockToolCall& call) {
  return call.displayName.empty() ? call.name : call.displayName;
}

void perform(IslandAction action, IslandState& state) {
  auto answer = [&state](const char* decision) {
    // The block is looked up when the control is pressed; with none there, the answer is dropped.
    if (const auto& block = state.blockData()) state.respondToBlock(blockResp(*block, decision));
  };
  switch (action) {
    case IslandAction::requestStop:
      return state.requestStop();
    case IslandAction::openQuickInput:
      return state.openQuickInput();
    case IslandAction::expandToMain:
      return state.expandToMain();
    case IslandAction::toggleDetach:
      return state.toggleDetach();
    case IslandAction::requestHide:
      return state.requestHide();
    case IslandAction::answerDenied:
      return answer("denied");
    case IslandAction::answerAlwaysAllow:
      return answer("always_allow");
    case IslandAction::answerApproved:
      return answer("approved");
  }
}

std::vector<ToolbarButton> toolbarButtons(const IslandState& state) {
  const IslandLabels& l = state.labels();
  std::vector<ToolbarButton> buttons;
  if (isActive(state.phase())) {
    buttons.push_back({"stop.fill", l.btnStop, C::red.withOpacity(0.8), IslandAction::requestStop});
  }
  buttons.push_back(
      {"text.bubble", l.btnChat, C::cyan.withOpacity(0.8), IslandAction::openQuickInput});
  buttons.push_back(
      {"macwindow", l.btnWindow, C::cobalt.withOpacity(0.8), IslandAction::expandToMain});
  if (state.isDetached()) {
    buttons.push_back(
        {"pin.fill", l.btnAttach, C::amber.withOpacity(0.9), IslandAction::toggleDetach});
  } else {
    buttons.push_back(
        {kDetachIcon, l.btnDetach, C::purple.withOpacity(0.8), IslandAction::toggleDetach});
  }
  buttons.push_back(
      {"eye.slash", l.btnHide, C::white.withOpacity(0.55), IslandAction::requestHide});
  return buttons;
}

std::optional<std::string> stepText(std::int64_t steps) {
  if (steps < 1) return std::nullopt;
  return std::to_string(steps) + " steps";
}

std::vector<ActionPill> actionPills(const BlockData& block, const IslandLabels& labels) {
  if (block.type == "nel-question") {
    return {
        {labels.blockAnswer, C::black, C::cyan.withOpacity(0.9), true, IslandAction::expandToMain}};
  }
  std::vector<ActionPill> pills;
  pills.push_back({block.cancelLabel, C::white.withOpacity(0.65), C::white.withOpacity(0.06), false,
                   IslandAction::answerDenied});
  // A "nel-confirm" block gets no such pill, even with alwaysAllowAvailable set.
  if (block.type == "confirmation" && block.alwaysAllowAvailable) {
    pills.push_back({block.alwaysAllowLabel, C::white.withOpacity(0.85), C::green.withOpacity(0.18),
                     false, IslandAction::answerAlwaysAllow});
  }
  pills.push_back(
      {block.confirmLabel, C::black, C::cyan.withOpacity(0.9), true, IslandAction::answerApproved});
  return pills;
}

// The order of the tests is the precedence: a block hides HTML and text present at the same time,
// and HTML hides the plain text.
ContentKind expandedContentKind(const IslandState& state) {
  if (state.blockData()) return ContentKind::block;
  if (!state.contentHtml().empty()) return ContentKind::html;
  if (!state.content().empty()) return ContentKind::text;
  return ContentKind::placeholder;
}

Placeholder placeholderFor(AgentPhase phase) {
  if (phase == AgentPhase::idle) return {"sparkles", "Ready"};
  return {"ellipsis", "Waiting for output..."};
}

double htmlContentFrameHeight(const IslandState& state, double detailMaxH) {
  const double c = state.contentHeight() > 0 ? state.contentHeight()
                                             : estimatedContentH(state.content(), detailMaxH);
  return std::min(detailMaxH, c);
}

namespace {

// The last boundary between two user-perceived characters at or before `cut` and after `from`
// (itself one), so that a cut never parts a letter from its accents or an emoji sequence;
// `cut` when none lies near (one character of hundreds of bytes).
std::size_t graphemeCut(std::string_view text, std::size_t from, std::size_t cut) {
  // Callers must keep from < cut < text.size(), since the bytes on both sides of `cut` are read.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // Between two ASCII characters there is always a boundary, but inside a carriage return and
  // line feed.
  if (byte(cut - 1) < 0x80 && byte(cut) < 0x80 && byte(cut - 1) != '\r') return cut;
  // Whether `cut` is a boundary depends on the characters before it and the one that starts
  // there. The characters are read from a little before it: from the start of a character
  // that no regional indicator precedes, since flags pair those from the start of their run.
  auto afterIndicator = [&](std::size_t i) {
    // A regional indicator is four bytes: F0 9F 87, then A6 to BF. The start steps back over a
    // whole run of them, as far as `from`, so that flags pair up as they do in the full line.
    return i >= from + 4 && byte(i - 4) == 0xF0 && byte(i - 3) == 0x9F && byte(i - 2) == 0x87 &&
           byte(i - 1) >= 0xA6 && byte(i - 1) <= 0xBF;
  };
  constexpr std::size_t kLookBack = 256;
  std::size_t start = cut - from > kLookBack ? cut - kLookBack : from;
  while (start > from && ((byte(start) & 0xC0) == 0x80 || afterIndicator(start))) --start;
  // The read takes in the whole character that starts at `cut`: a combining accent there belongs
  // to the letter before it and moves the cut back.
  std::size_t end = cut + 1;
  while (end < text.size() && (byte(end) & 0xC0) == 0x80) ++end;
  std::size_t boundary = start, next = start;
  for (const std::string& g : base::text::graphemes(text.substr(start, end - start))) {
    next += g.size();
    if (next > cut) break;
    boundary = next;
  }
  // None after the start of the read: one character of hundreds of bytes.
  return boundary > start ? boundary : cut;
}

}  // namespace

// The views point into `text`, so the caller must keep its bytes alive and in place while using
// them.
std::vector<std::string_view> textPieces(std::string_view text, std::size_t pieceBytes,
                                         std::size_t maxLineBytes) {
  std::vector<std::string_view> out;
  // With at least 8 bytes, stepping back out of a UTF-8 character of up to four bytes still leaves
  // a piece that is not empty.
  maxLineBytes = std::max<std::size_t>(maxLineBytes, 8);
  std::size_t start = 0;  // of the piece being gathered
  std::size_t pos = 0;    // of the next line
  auto close = [&](std::size_t end) { out.push_back(text.substr(start, end - start)); };
  while (true) {
    const std::size_t nl = text.find('\n', pos);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    if (end - pos > maxLineBytes) {
      // A long line: what was gathered before it is a piece, then the line in pieces.
      if (pos > start) close(pos - 1);
      std::size_t from = pos;
      while (end - from > maxLineBytes) {
        std::size_t cut = from + maxLineBytes;
        const std::size_t blank = text.substr(from, maxLineBytes).rfind(' ');
        // A blank counts only in the later half of the limit, which keeps pieces from getting
        // tiny: with 4096 bytes, a last blank at index 2048 cuts at 2049, while one at 2047 is
        // passed over.
        if (blank != std::string_view::npos && blank + 1 > maxLineBytes / 2) {
          cut = from + blank + 1;
        } else {
          // Not inside a character.
          while (cut > from + 1 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        }
        // This moves a cut only backwards, so the limit still holds, and never back to `from`, so
        // each round shortens the line.
        cut = graphemeCut(text, from, cut);
        out.push_back(text.substr(from, cut - from));
        from = cut;
      }
      // The rest of the long line opens the next gathered piece, so short lines after it can still
      // join it.
      start = from;
    } else if (end - start > pieceBytes && pos > start) {
      // The piece is full before this line.
      close(pos - 1);
      // With a limit of 2048, 1500 bytes gathered and a line of 600 make 2101 with the line feed,
      // so the 1500 go out without it.
      start = pos;
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  // This runs even for an empty text, which gives one empty piece, so the result has at least one.
  close(text.size());
  return out;
}

double estimatedPieceHeight(std::string_view piece, const TextLineMetrics& m) {
  // Columns per row: a width of 300 at an advance of 7 gives 42, so a line of 100 columns takes 3
  // rows. Zero means the measures are unknown, and each line then counts as one row.
  const double perLine =
      m.advance > 0 && m.wrapWidth > 0 ? std::max(1.0, std::floor(m.wrapWidth / m.advance)) : 0;
  double lines = 0;
  double columns = 0;
  auto endLine = [&] {
    lines += perLine > 0 ? std::max(1.0, std::ceil(columns / perLine)) : 1;
    columns = 0;
  };
  for (const char ch : piece) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\n') {
      endLine();
    } else if (c == '\t') {
      columns = (std::floor(columns / 8) + 1) * 8;
    } else if (c < 0x80) {
      columns += 1;
    } else if (c >= 0xE0) {
      // Three and four bytes: mostly wide characters and pictographs.
      columns += 2;
    } else if (c >= 0xC0) {
      // Lead bytes carry the width; continuation bytes, 0x80 to 0xBF, match no branch and add
      // nothing, so a character is counted once.
      columns += 1;
    }
  }
  // The last line has no line feed to end it, so it is counted here; this also gives an empty
  // piece its one line.
  endLine();
  return lines * m.lineHeight + (lines - 1) * m.lineSpacing;
}

void TextPieceLayout::setText(std::string text, const TextLineMetrics& metrics) {
  // Compared before metrics_ is overwritten, because heights found with another font or wrap width
  // cannot be carried over.
  const bool sameMetrics = metrics == metrics_;
  metrics_ = metrics;
  const std::vector<std::string_view> sources = textPieces(text);
  std::vector<Piece> next;
  next.reserve(sources.size());
  std::optional<std::size_t> firstChanged;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    Piece p;
    // An offset is stored, not a view, because moving the string into text_ below may change where
    // its bytes lie.
    p.offset = static_cast<std::size_t>(sources[i].data() - text.data());
    p.length = sources[i].size();
    // source() reads the old text_, so the old text and pieces must stay until this loop ends.
    // Pieces are matched by index, so text inserted near the front can make all the later ones
    // new.
    if (sameMetrics && i < pieces_.size() && source(pieces_[i]) == sources[i]) {
      p.height = pieces_[i].height;
      p.laidOut = pieces_[i].laidOut;
    } else {
      p.height = estimatedPieceHeight(sources[i], metrics_);
      if (!firstChanged) firstChanged = i;
    }
    next.push_back(p);
  }
  // When the new text only lost pieces at its end, each remaining piece matched, and the change
  // starts at the new bottom.
  if (!firstChanged && next.size() != pieces_.size()) firstChanged = next.size();
  pieces_ = std::move(next);
  text_ = std::move(text);
  if (firstChanged) {
    restack(0);
    // Everything from the first piece that differs down changed.
    changedFrom(*firstChanged < pieces_.size() ? pieces_[*firstChanged].y : height());
  }
}

void TextPieceLayout::restack(std::size_t from) {
  double y = from == 0 || pieces_.empty()
                 ? 0
                 : pieces_[from - 1].y + pieces_[from - 1].height + metrics_.lineSpacing;
  for (std::size_t i = from; i < pieces_.size(); ++i) {
    pieces_[i].y = y;
    y += pieces_[i].height + metrics_.lineSpacing;
  }
}

void TextPieceLayout::changedFrom(double y) {
  // Marks add up until they are taken, and the topmost wins: 300 and then 120 leave 120.
  changedFrom_ = changedFrom_ ? std::min(*changedFrom_, y) : y;
}

std::optional<double> TextPieceLayout::takeChangedFrom() {
  return std::exchange(changedFrom_, std::nullopt);
}

double TextPieceLayout::height() const {
  return pieces_.empty() ? 0 : pieces_.back().y + pieces_.back().height;
}

std::size_t TextPieceLayout::pieceAt(double y) const {
  if (pieces_.empty()) return 0;
  // Bottoms never decrease down the column, so a binary search works. With pieces at 0 to 30 and
  // 32 to 60, y = 30 and y = 31 (in the gap) both give index 1.
  const auto it = std::upper_bound(pieces_.begin(), pieces_.end(), y,
                                   [](double v, const Piece& p) { return v < p.y + p.height; });
  return it == pieces_.end() ? pieces_.size() - 1 : static_cast<std::size_t>(it - pieces_.begin());
}

void TextPieceLayout::layOutPiece(std::size_t index) {
  if (index >= pieces_.size() || pieces_[index].laidOut) return;
  Piece& p = pieces_[index];
  // The callback gets a view into text_, which the next setText replaces. The piece is marked only
  // afterwards, so a callback that throws leaves it still to be laid out.
  const double h = layOut_(source(p));
  p.laidOut = true;
  if (h == p.height) return;
  p.height = h;
  restack(index + 1);
  changedFrom(p.y);
}

double TextPieceLayout::reveal(double top, double height, double lead, double trail) {
  auto clamp = [&](double t) {
    // When the column is shorter than the view, the lower bound wins: 100 in a view of 300,
    // without lead or trail, gives 0.
    return std::max(-lead, std::min(t, this->height() + trail - height));
  };
  top = clamp(top);
  if (pieces_.empty()) return top;
  // A view scrolled to the column's end stays at its end, however much the pieces it shows
  // grow as they are laid out: a wheel turned to the end shows the last line.
  const bool atEnd =
      this->height() + trail - height > -lead && top >= this->height() + trail - height;
  // Else the first piece showing that was laid out already stays where it shows.
  std::optional<std::size_t> anchor;
  double anchorAt = 0;
  for (std::size_t i = pieceAt(top); i < pieces_.size() && pieces_[i].y < top + height; ++i) {
    if (pieces_[i].laidOut) {
      anchor = i;
      // A piece at 500 with the top at 480 is held 20 below the top; if an estimated piece above
      // it grows by 30, the top becomes 510.
      anchorAt = pieces_[i].y - top;
      break;
    }
  }
  // Each round lays out at least one piece, so this ends.
  while (true) {
    bool laid = false;
    for (std::size_t i = pieceAt(top); i < pieces_.size() && pieces_[i].y < top + height; ++i) {
      if (!pieces_[i].laidOut) {
        layOutPiece(i);
        laid = true;
      }
    }
    // Moving the top can bring other pieces into view, so only a round that finds them all laid
    // out settles it.
    if (!laid) return top;
    if (atEnd) {
      top = this->height() + trail - height;
    } else if (anchor) {
      top = pieces_[*anchor].y - anchorAt;
    }
    top = clamp(top);
  }
}

void TextPieceLayout::revealEnd(double height, double trail) {
  while (true) {
    // Worked out again each round: if the last pieces turn out shorter than estimated, the top
    // moves up and more pieces show.
    const double top = this->height() + trail - height;
    bool laid = false;
    for (std::size_t i = pieceAt(top); i < pieces_.size(); ++i) {
      if (!pieces_[i].laidOut) {
        layOutPiece(i);
        laid = true;
      }
    }
    if (!laid) return;
  }
}

// The maximum is applied last. With a maximum of 300, a text of 20 takes 40 and one of 500 takes
// 300; a maximum of 30 overrides the 40.
double plainTextAreaHeight(double textHeight, double detailMaxH) {
  return std::min(detailMaxH, std::max(40.0, textHeight));
}

// --- Layout ---

namespace {

using Family = FontSpec::Family;
using Weight = FontSpec::Weight;

base::Size padded(base::Size s, double horizontal, double vertical) {
  return {s.width + 2 * horizontal, s.height + 2 * vertical};
}

}  // namespace

BlockPanelLayout layoutBlockPanel(const BlockData& block, const IslandLabels& labels, double width,
                                  TextMeasurer& measurer) {
  BlockPanelLayout out;
  const double inner = std::max(0.0, width - 28);
  const double left = 14;
  double y = 10;

  // Title row: title, flexible space, badge.
  std::optional<base::Size> badge;
  if (severityBadgeShown(block)) {
    badge = padded(measurer.measure(severityBadgeText(block.severity),
                                    {Family::monospaced, 8.5, Weight::bold}, std::nullopt, 0, 1),
                   6, 2);
  }
  std::optional<base::Size> title;
  if (blockTitleShown(block)) {
    // The badge is measured before the title because it takes its width and 8 more from the
    // title's room: in a panel of 300, a badge of 60 leaves 272 - 8 - 68 = 196.
    const double room = std::max(0.0, inner - 8 - (badge ? badge->width + 8 : 0));
    title = measurer.measure(block.title, {Family::system, 12, Weight::bold}, room, 0, 2);
  }
  const double rowH = std::max(title ? title->height : 0, badge ? badge->height : 0);
  if (title)
    out.title = base::Rect(left, y + (rowH - title->height) / 2, title->width, title->height);
  if (badge)
    out.badge = base::Rect(left + inner - badge->width, y + (rowH - badge->height) / 2,
                           badge->width, badge->height);
  y += rowH;

  if (!block.message.empty()) {
    const base::Size m =
        measurer.measure(block.message, {Family::system, 11, Weight::regular}, inner, 2, 0);
    y += 8;
    out.message = base::Rect(left, y, inner, m.height);
    y += m.height;
  }

  if (!block.toolCalls.empty()) {
    double x = 0;
    double chipH = 0;
    for (const BlockToolCall& call : block.toolCalls) {
      const base::Size c =
          padded(measurer.measure(toolChipText(call), {Family::monospaced, 9.5, Weight::semibold},
                                  std::nullopt, 0, 1),
                 8, 2.5);
      if (x > 0) x += 5;
      out.chips.push_back(base::Rect(x, 0, c.width, c.height));
      x += c.width;
      chipH = std::max(chipH, c.height);
    }
    for (base::Rect& r : out.chips) r.origin.y = (chipH - r.height()) / 2;
    y += 8;
    out.chipsRow = base::Rect(left, y, inner, chipH);
    y += chipH;
  }

  // The pills sit at the trailing end of their row.
  std::vector<base::Size> pills;
  double pillsW = 0, pillsH = 0;
  for (const ActionPill& p : actionPills(block, labels)) {
    const FontSpec font{Family::system, 10, p.highlighted ? Weight::semibold : Weight::medium};
    pills.push_back(padded(measurer.measure(p.title, font, std::nullopt, 0, 1), 12, 5));
    pillsW += pills.back().width;
    pillsH = std::max(pillsH, pills.back().height);
  }
  // actionPills gives at least one pill; with none, the unsigned size() - 1 would wrap around.
  pillsW += 8 * static_cast<double>(pills.size() - 1);
  y += 8;
  // Pills of 60 and 70 take 138 with their gap; in a panel of 300 they start at 148 and end at
  // 286, 14 from the right edge.
  double x = left + inner - pillsW;
  for (const base::Size& p : pills) {
    out.pills.push_back(base::Rect(x, y + (pillsH - p.height) / 2, p.width, p.height));
    x += p.width + 8;
  }
  y += pillsH;

  out.size = {width, y + 10};
  return out;
}

ToolbarLayout layoutToolbar(const IslandState& state, double width, TextMeasurer& measurer) {
  ToolbarLayout out;
  out.divider = base::Rect(14, 0, std::max(0.0, width - 28), 0.5);
  const double rowY = 0.5;
  const double rowH = 30;
  auto centred = [&](double x, base::Size s) {
    return base::Rect(x, rowY + (rowH - s.height) / 2, s.width, s.height);
  };

  double x = 16;
  for (const ToolbarButton& b : toolbarButtons(state)) {
    const base::Size label =
        measurer.measure(b.label, {Family::system, 8.5, Weight::medium}, std::nullopt, 0, 1);
    // The symbol is drawn at point size 8.
    const base::Size content{8 + 3 + label.width, std::max(8.0, label.height)};
    // A label of 30 by 10 makes a content of 41 by 10 and a button of 57 by 18, so the second
    // button starts at 16 + 57 + 4 = 77.
    const base::Size button = padded(content, 8, 4);
    if (x > 16) x += 4;
    out.buttons.push_back(centred(x, button));
    x += button.width;
  }

  // Trailing group, right to left: brand, dot, steps.
  double right = width - 16;
  const base::Size brand =
      measurer.measure(kBrandText, {Family::system, 8, Weight::medium}, std::nullopt, 0, 1);
  out.brand = centred(right - brand.width, brand);
  // In a width of 400, a brand of 32 starts at 352, the dot at 343 and steps 30 wide at 308.
  // Working from the right keeps the brand and dot in place when the steps appear.
  right -= brand.width + 5;
  out.dot = centred(right - 4, {4, 4});
  right -= 4;
  if (std::optional<std::string> steps = stepText(state.steps())) {
    const base::Size s =
        measurer.measure(*steps, {Family::monospaced, 8, Weight::medium}, std::nullopt, 0, 1);
    out.steps = centred(right - 5 - s.width, s);
  }
  out.height = rowY + rowH;
  return out;
}

ExpandedAreaLayout layoutExpandedArea(const IslandState& state, double width, double detailMaxH,
                                      TextMeasurer& measurer, std::optional<double> textHeight) {
  ExpandedAreaLayout out;
  out.divider = base::Rect(14, 0, std::max(0.0, width - 28), 0.5);
  const double top = 0.5;
  double contentH = 0;
  switch (expandedContentKind(state)) {
    case ContentKind::block: {
      // A block is present here, since that is what chose this case. Unlike the other kinds, its
      // height is not limited by detailMaxH.
      out.block =
          layoutBlockPanel(*state.blockData(), state.labels(), std::max(0.0, width - 28), measurer);
      // The island is sized by the measured height once there is one, else by the estimate.
      contentH = measuredBlockHeight(*out.block);
      break;
    }
    case ContentKind::html:
      contentH = htmlContentFrameHeight(state, detailMaxH);
      break;
    case ContentKind::text:
      contentH = textHeight ? plainTextAreaHeight(*textHeight, detailMaxH)
                            : std::min(detailMaxH, estimatedContentH(state.content(), detailMaxH));
      break;
    case ContentKind::placeholder:
      contentH = std::min(detailMaxH, estimatedContentH(state.content(), detailMaxH));
      break;
  }
  out.content = base::Rect(0, top, width, contentH);
  const ToolbarLayout toolbar = layoutToolbar(state, width, measurer);
  out.toolbar = base::Rect(0, top + contentH, width, toolbar.height);
  return out;
}

}  // namespace island
