// The expanded area's content choice, toolbar and approval blocks, as data: which controls
// show, with which texts, colours and actions; the block estimate; and the block's layout.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/geometry.h"
#include "island/IslandGeometry.h"
#include "island/IslandState.h"

namespace island {

// The block panel's expected height until it has been measured.
double estimatedBlockH(const BlockData& block);

// The severity's colour: cyan for "info", red for "danger", amber for anything else.
Rgba severityColor(const std::string& severity);
// The title shows unless it is empty or the default "Confirm".
bool blockTitleShown(const BlockData& block);
// The severity badge shows on confirmations ("confirmation" and "nel-confirm").
bool severityBadgeShown(const BlockData& block);
// The badge's text: the severity in upper case.
std::string severityBadgeText(const std::string& severity);
// The chip text of a tool call: its display name, else its name.
const std::string& toolChipText(const BlockToolCall& call);

// What a control does when pressed.
enum class IslandAction {
  requestStop,
  openQuickInput,
  expandToMain,
  toggleDetach,
  requestHide,
  answerDenied,
  answerAlwaysAllow,
  answerApproved,
};
// Runs an action on the state (answers go to the state's block).
void perform(IslandAction action, IslandState& state);

struct ToolbarButton {
  std::string icon;  // system symbol name
  std::string label;
  Rgba color;
  IslandAction action;
  friend bool operator==(const ToolbarButton&, const ToolbarButton&) = default;
};
// The icon of the detach button while attached.
inline constexpr const char* kDetachIcon = "pip.exit";
// Left to right; the stop button only in the active phases.
std::vector<ToolbarButton> toolbarButtons(const IslandState& state);
// "3 steps" (also "1 steps"); none before the first step.
std::optional<std::string> stepText(std::int64_t steps);
inline constexpr const char* kBrandText = "Nerolet";

struct ActionPill {
  std::string title;
  Rgba foreground;
  Rgba background;
  bool highlighted = false;
  IslandAction action;
  friend bool operator==(const ActionPill&, const ActionPill&) = default;
};
std::vector<ActionPill> actionPills(const BlockData& block, const IslandLabels& labels);

// What the expanded area shows below its divider.
enum class ContentKind { block, html, text, placeholder };
ContentKind expandedContentKind(const IslandState& state);
// The placeholder's symbol and text.
struct Placeholder {
  std::string icon;
  std::string text;
};
Placeholder placeholderFor(AgentPhase phase);
// The HTML view's height: the measured height once there is one, else the text estimate; at
// most `detailMaxH`.
double htmlContentFrameHeight(const IslandState& state, double detailMaxH);

// --- Layout ---

struct FontSpec {
  enum class Family { system, monospaced };
  enum class Weight { regular, medium, semibold, bold };
  Family family = Family::system;
  double size = 11;
  Weight weight = Weight::regular;
  friend bool operator==(const FontSpec&, const FontSpec&) = default;
};

// Measures text as the platform would draw it.
class TextMeasurer {
 public:
  virtual ~TextMeasurer() = default;
  // The size of `text` wrapped to `wrapWidth` (none: one line), with `lineSpacing` added
  // between lines and at most `maxLines` lines (0: no limit).
  virtual base::Size measure(const std::string& text, const FontSpec& font,
                             std::optional<double> wrapWidth, double lineSpacing, int maxLines) = 0;
};

// The block panel laid out in a given width; rectangles in the panel's top-left coordinates.
struct BlockPanelLayout {
  std::optional<base::Rect> title;
  std::optional<base::Rect> badge;
  std::optional<base::Rect> message;
  std::optional<base::Rect> chipsRow;  // scrolls horizontally when the chips are wider
  std::vector<base::Rect> chips;       // in the row's own coordinates
  std::vector<base::Rect> pills;       // in the order of actionPills
  base::Size size;                     // the panel with its own padding
};
BlockPanelLayout layoutBlockPanel(const BlockData& block, const IslandLabels& labels, double width,
                                  TextMeasurer& measurer);
// What the block measurement reports for a panel: its height plus the 14 points of vertical
// padding around it.
inline double measuredBlockHeight(const BlockPanelLayout& layout) {
  return layout.size.height + 14;
}

// The toolbar laid out in the island's width; rectangles in the toolbar's top-left coordinates
// (the toolbar is 0.5 points of divider and 30 points of row).
struct ToolbarLayout {
  base::Rect divider;
  std::vector<base::Rect> buttons;  // in the order of toolbarButtons
  std::optional<base::Rect> steps;
  base::Rect dot;
  base::Rect brand;
  double height = 0;
};
ToolbarLayout layoutToolbar(const IslandState& state, double width, TextMeasurer& measurer);

// The whole expanded area below the compact bar: divider, content or block, toolbar.
// The plain text cut into pieces that are laid out, measured and drawn each on its own, so
// that an update lays out only the pieces that changed and a frame draws only those that
// show. Pieces are runs of whole lines (the line feed between two pieces is left out: each
// piece starts a paragraph); a line longer than `maxLineBytes` is cut into pieces of at most
// that many bytes, after a blank where there is one near the cut, else between characters; a
// cut never parts what shows as one character (a letter and its accents, an emoji sequence).
inline constexpr std::size_t kTextPieceBytes = 2048;
inline constexpr std::size_t kTextLongLineBytes = 4096;
// The height of the plain text's scroll view for a text of `textHeight` (padding included):
// the text's own height, at least that of one short line's area (40) and at most `detailMaxH`.
double plainTextAreaHeight(double textHeight, double detailMaxH);
std::vector<std::string_view> textPieces(std::string_view text,
                                         std::size_t pieceBytes = kTextPieceBytes,
                                         std::size_t maxLineBytes = kTextLongLineBytes);

// The monospaced text's measures that its height can be foreseen from without laying it out.
struct TextLineMetrics {
  double lineHeight = 0;   // of one line
  double advance = 0;      // of one character (the font is monospaced)
  double lineSpacing = 0;  // added between two lines
  double wrapWidth = 0;    // lines wrap at this width
  friend bool operator==(const TextLineMetrics&, const TextLineMetrics&) = default;
};
// The height a piece is expected to take: every line as many lines as its characters fill at
// the wrap width (a tab to the next multiple of 8, a character beyond ASCII as one or two). A
// piece of ASCII lines that fit the width gets its height exactly; an empty piece is one line.
double estimatedPieceHeight(std::string_view piece, const TextLineMetrics& metrics);

// The plain text's pieces (textPieces) stacked into one column, `metrics.lineSpacing` apart,
// each laid out only once it comes into (or next to) the part that shows: until then it stands
// at its estimated height. Laying out a piece corrects its height and moves the pieces below
// it; a scroll position is kept on the content it showed (see reveal). A new text keeps the
// layout of every piece that stayed the same, so a streamed answer lays out only its end.
// Positions are in points from the first piece's top.
class TextPieceLayout {
 public:
  struct Piece {
    std::size_t offset = 0;  // of its bytes in the text
    std::size_t length = 0;
    double y = 0;
    double height = 0;
    bool laidOut = false;  // else `height` is the estimate
  };
  // Lays out one piece's text and gives its height.
  using LayOut = std::function<double(std::string_view piece)>;

  explicit TextPieceLayout(LayOut layOut) : layOut_(std::move(layOut)) {}

  // Takes a new text. A piece whose bytes and metrics stayed keeps its height; the others are
  // estimated.
  void setText(std::string text, const TextLineMetrics& metrics);
  // Lays out the estimated pieces that reach into [top, top + height) and returns the top to
  // show then: at the column's end when it was there (and the column is taller than the view),
  // else moved by as much as the first piece there that was already laid out moved, so that
  // what the reader saw stays in place; kept within [-lead, total + trail - height].
  double reveal(double top, double height, double lead = 0, double trail = 0);
  // Lays out the pieces that show when the column's end (with `trail` below it) is at the
  // bottom of a view `height` high.
  void revealEnd(double height, double trail = 0);
  // Lays out one piece, when it is not yet laid out.
  void layOutPiece(std::size_t index);

  const std::string& text() const { return text_; }
  const TextLineMetrics& metrics() const { return metrics_; }
  const std::vector<Piece>& pieces() const { return pieces_; }
  std::string_view source(const Piece& p) const {
    return std::string_view(text_).substr(p.offset, p.length);
  }
  // The whole column's height.
  double height() const;
  // The index of the first piece whose bottom lies below `y` (the last piece past the end;
  // none when there are no pieces).
  std::size_t pieceAt(double y) const;
  // Where the drawing changed since the last call: everything from this position down (none
  // when nothing changed).
  std::optional<double> takeChangedFrom();

 private:
  void restack(std::size_t from);
  void changedFrom(double y);

  LayOut layOut_;
  std::string text_;
  TextLineMetrics metrics_;
  std::vector<Piece> pieces_;
  std::optional<double> changedFrom_;
};

struct ExpandedAreaLayout {
  base::Rect divider;
  base::Rect content;  // the HTML view, text scroll view or placeholder; or the padded block
  std::optional<BlockPanelLayout> block;
  base::Rect toolbar;
};
// `textHeight`: the plain text's measured height (its padded document), which sizes the text
// area in place of the estimate.
ExpandedAreaLayout layoutExpandedArea(const IslandState& state, double width, double detailMaxH,
                                      TextMeasurer& measurer,
                                      std::optional<double> textHeight = std::nullopt);

}  // namespace island
