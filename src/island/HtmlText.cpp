#include "island/HtmlText.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/text.h"
#include "el_text.h"

namespace island {
namespace {

// Displays that start and end a line of their own.
bool breaksLines(litehtml::style_display d) {
  switch (d) {
    case litehtml::display_block:
    case litehtml::display_list_item:
    case litehtml::display_table:
    case litehtml::display_table_caption:
    case litehtml::display_table_row:
    case litehtml::display_table_row_group:
    case litehtml::display_table_header_group:
    case litehtml::display_table_footer_group:
      return true;
    default:
      return false;
  }
}

bool keepsSpaces(litehtml::white_space w) {
  return w == litehtml::white_space_pre || w == litehtml::white_space_pre_wrap;
}

base::Rect rectOf(const litehtml::position& p) {
  return {static_cast<double>(p.x), static_cast<double>(p.y), static_cast<double>(p.width),
          static_cast<double>(p.height)};
}

}  // namespace

HtmlText::HtmlText(litehtml::document& document, HtmlContainer& container)
    : container_(&container) {
  if (document.root()) walk(document.root(), -1);
  for (const Run& r : runs_) {
    top_ = std::min(top_, static_cast<double>(r.box.top()));
    bottom_ = std::max(bottom_, static_cast<double>(r.box.bottom()));
  }
  std::vector<int> right(blocks_.size());
  for (std::size_t i = 0; i < blocks_.size(); ++i)
    right[i] = blocks_[i].box.right() - blocks_[i].element->padding_right();
  for (const Run& r : runs_) {
    if (r.block >= 0)
      right[static_cast<std::size_t>(r.block)] =
          std::max(right[static_cast<std::size_t>(r.block)], r.box.right());
  }
  for (std::size_t i = 0; i < blocks_.size(); ++i) {
    Block& b = blocks_[i];
    // The widest line with the block's own padding after it.
    b.maxScroll = std::max(0, right[i] + b.element->padding_right() - b.box.right());
    b.element->scrollX = std::clamp(b.element->scrollX, 0, b.maxScroll);
  }
}

void HtmlText::walk(const litehtml::element::ptr& el, int block) {
  if (!el) return;
  auto* text = dynamic_cast<litehtml::el_text*>(el.get());
  if (text && el->is_break()) {
    // A preformatted line's end: drawn as nothing, so it has no place of its own.
    append(nullptr, "\n", block, false);
    return;
  }
  if (!el->is_visible()) return;
  if (text) {
    std::string t;
    text->get_text(t);
    if (!el->is_white_space()) {
      append(text, t, block, false);
    } else {
      const bool keep = keepsSpaces(el->get_white_space());
      append(text, keep ? t : " ", block, !keep);
    }
    return;
  }
  const litehtml::style_display d = el->get_display();
  const bool lines = breaksLines(d) || el->is_break();
  if (lines) pendingBreak_ = true;
  if (d == litehtml::display_table_cell) pendingTab_ = true;
  if (auto* scrolling = dynamic_cast<ScrollingBlock*>(el.get());
      scrolling && scrolling->scrolls()) {
    litehtml::position box = el->get_placement();
    box += el->get_paddings();
    blocks_.push_back({scrolling, box, 0, 0});
    block = static_cast<int>(blocks_.size()) - 1;
  }
  for (std::size_t i = 0; i < el->get_children_count(); ++i)
    walk(el->get_child(static_cast<int>(i)), block);
  if (auto* scrolling = dynamic_cast<ScrollingBlock*>(el.get());
      scrolling && block >= 0 && blocks_[static_cast<std::size_t>(block)].element == scrolling) {
    blocks_[static_cast<std::size_t>(block)].textEnd = text_.size();
  }
  if (lines) pendingBreak_ = true;
}

void HtmlText::append(litehtml::element* element, const std::string& t, int block,
                      bool collapsible) {
  const bool atLineStart = text_.empty() || text_.back() == '\n' || pendingBreak_;
  if (collapsible && (atLineStart || text_.back() == ' ' || text_.back() == '\t')) return;
  if (pendingBreak_ && !text_.empty()) {
    // A space that ended the last line is not part of the text.
    if (!runs_.empty() && runs_.back().text == " " && runs_.back().offset + 1 == text_.size() &&
        text_.back() == ' ') {
      runs_.pop_back();
      text_.pop_back();
    }
    if (text_.back() != '\n') text_ += '\n';
  } else if (pendingTab_ && !atLineStart) {
    text_ += '\t';
  }
  pendingBreak_ = pendingTab_ = false;
  if (element) runs_.push_back({element, t, text_.size(), element->get_placement(), block});
  text_ += t;
}

base::Rect HtmlText::shown(const Run& r) const {
  base::Rect box = rectOf(r.box);
  if (r.block >= 0)
    box = box.offsetBy(-blocks_[static_cast<std::size_t>(r.block)].element->scrollX, 0);
  return box;
}

std::size_t HtmlText::offsetAt(base::Point p) const {
  // A point that is nowhere is at the start.
  if (runs_.empty() || std::isnan(p.x) || std::isnan(p.y)) return 0;
  // Above the text is its start, below it its end.
  if (p.y < top_) return 0;
  if (p.y >= bottom_) return text_.size();
  // The run nearest to the point, nearness across lines first.
  const Run* best = nullptr;
  double bestDy = std::numeric_limits<double>::infinity(), bestDx = bestDy;
  for (const Run& r : runs_) {
    const base::Rect b = shown(r);
    const double dy = p.y < b.minY() ? b.minY() - p.y : (p.y > b.maxY() ? p.y - b.maxY() : 0);
    if (dy > bestDy) continue;
    const double dx = p.x < b.minX() ? b.minX() - p.x : (p.x > b.maxX() ? p.x - b.maxX() : 0);
    if (dy < bestDy || dx < bestDx) {
      best = &r;
      bestDy = dy;
      bestDx = dx;
    }
  }
  const base::Rect b = shown(*best);
  if (p.x <= b.minX()) return best->offset;
  if (p.x >= b.maxX()) return best->offset + best->text.size();
  const std::size_t local =
      container_->byteOffsetAt(best->element->get_font(), best->text, p.x - b.minX());
  return best->offset + std::min(local, best->text.size());
}

std::vector<base::Rect> HtmlText::rectsFor(std::size_t begin, std::size_t end) const {
  std::vector<base::Rect> out;
  if (begin >= end) return out;
  // The first run that ends after `begin`.
  auto it = std::upper_bound(runs_.begin(), runs_.end(), begin, [](std::size_t at, const Run& r) {
    return at < r.offset + r.text.size();
  });
  for (; it != runs_.end() && it->offset < end; ++it) {
    const std::size_t b = begin > it->offset ? begin - it->offset : 0;
    const std::size_t e = std::min(end - it->offset, it->text.size());
    const base::Rect box = shown(*it);
    const litehtml::uint_ptr font = it->element->get_font();
    double x0 = 0, x1 = box.width();
    if (b > 0 || e < it->text.size()) {
      // Part of a word: its ends measured, the start right of the end when it is written right
      // to left.
      const double xb = container_->xOfByteOffset(font, it->text, b);
      const double xe = container_->xOfByteOffset(font, it->text, e);
      x0 = std::min(xb, xe);
      x1 = std::max(xb, xe);
    }
    base::Rect r{box.minX() + x0, box.minY(), std::max(0.0, x1 - x0), box.height()};
    if (it->block >= 0) {
      r = r.intersection(rectOf(blocks_[static_cast<std::size_t>(it->block)].box));
      if (r.isEmpty()) continue;
    }
    out.push_back(r);
  }
  return out;
}

std::pair<std::size_t, std::size_t> HtmlText::wordAt(std::size_t at) const {
  at = std::min(at, text_.size());
  const std::size_t lineBegin = at == 0 ? 0 : text_.rfind('\n', at - 1) + 1;
  std::size_t lineEnd = text_.find('\n', at);
  if (lineEnd == std::string::npos) lineEnd = text_.size();
  const std::string_view line = std::string_view(text_).substr(lineBegin, lineEnd - lineBegin);
  const std::u16string wide = base::text::toUtf16(line);
  const auto [b, e] =
      base::text::wordRangeAt(wide, base::text::utf16Length(line.substr(0, at - lineBegin)));
  return {lineBegin + base::text::fromUtf16(std::u16string_view(wide).substr(0, b)).size(),
          lineBegin + base::text::fromUtf16(std::u16string_view(wide).substr(0, e)).size()};
}

int HtmlText::blockAt(base::Point p) const {
  // The innermost block: blocks come before the blocks inside them.
  for (std::size_t i = blocks_.size(); i-- > 0;) {
    if (rectOf(blocks_[i].box).contains(p)) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace island
