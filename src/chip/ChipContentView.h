// The chip's content: the suggestion (with the marker of ghost text, numbered options or a Tab
// keycap), an optional hint line, and, by mode, a dark card with a pulsing accent bar, a dark
// backing behind ghost text, or nothing behind ghost text. configure() builds the styled text,
// chooses the palette, lays the subviews out and answers the size the panel must take.
//
// The text is drawn once per configure into the labels' layer contents, so the running pulse
// redraws no text. The view is not flipped. Threading: main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/geometry.h"
#include "chip/StyledText.h"
#include "platform/appkit/Color.h"
#include "platform/appkit/View.h"

namespace chip {

// The colours and backgrounds of one look.
struct ChipPalette {
  bool card = false;
  bool scrimShown = false;  // the background view
  platform::appkit::Color scrimColor;
  double scrimRadius = 0;
  double scrimBorderWidth = 0;
  platform::appkit::Color scrimBorderColor;
  bool accentShown = false;
  platform::appkit::Color tint;
  platform::appkit::Color text;
  std::optional<TextShadow> shadow;
  platform::appkit::Color keycapText;
  platform::appkit::Color keycapBackground;
};
// `backed`: the caller's backed-or-options. The light look applies only without a background.
ChipPalette chipPalette(const std::string& mode, bool backed, bool lightBg);

// What configure() is given.
struct ChipContent {
  bool lightBg = false;
  std::string text;
  std::string hint;
  std::string mode = "card";
  double fontSize = 14;
  std::optional<double> fixedWidth;
  double firstLineIndent = 0;
  bool backed = false;  // backed, or options present
  std::optional<std::vector<std::string>> options;
};

// The suggestion as styled text: marker, text, then option rows or the keycap. `fontSize` is the
// one the text is laid out at (already kept between 12 and 30).
StyledText chipText(const ChipContent& content, const ChipPalette& palette, double fontSize);

// Where everything goes, in the view's coordinates (origin bottom-left).
struct ChipLayout {
  base::Size size;
  double fontSize = 0;  // kept between 12 and 30
  double verticalInset = 0;
  double leftInset = 0;
  double rightInset = 0;
  int lineLimit = 0;
  double textHeight = 0;
  base::Rect textFrame;
  base::Rect hintFrame;
  base::Rect accentFrame;
};
ChipLayout layoutChip(const ChipContent& content, const StyledText& text);

class ChipContentView : public platform::appkit::View {
 public:
  // Builds the subviews; the view starts empty.
  explicit ChipContentView(base::Rect frame);

  // Reconfigures everything for a new chip and answers its size.
  base::Size configure(const ChipContent& content);

  // Pixels per point of the text pictures (the screens' backing scale).
  void setBackingScale(double scale) { scale_ = scale > 0 && scale <= 8 ? scale : 1; }
  // The accent bar's pulse runs only while a card is on screen: an animation on a chip that is
  // not shown would keep the window composing frames for nothing.
  void stopPulse();
  bool isPulsing() const;

  // --- For tests ---
  const std::shared_ptr<platform::appkit::View>& scrimView() const { return scrim_; }
  const std::shared_ptr<platform::appkit::View>& accentView() const { return accent_; }
  const std::shared_ptr<platform::appkit::View>& textLabel() const { return textLabel_; }
  const std::shared_ptr<platform::appkit::View>& hintLabel() const { return hintLabel_; }
  const StyledText& text() const { return text_; }
  const ChipLayout& layout() const { return layout_; }

 private:
  std::shared_ptr<platform::appkit::View> scrim_;
  std::shared_ptr<platform::appkit::View> accent_;
  std::shared_ptr<platform::appkit::View> textLabel_;
  std::shared_ptr<platform::appkit::View> hintLabel_;
  StyledText text_;
  ChipLayout layout_;
  double scale_ = 1;
};

}  // namespace chip
