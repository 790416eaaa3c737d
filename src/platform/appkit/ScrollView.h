// A scroll view: a clipping view whose document view is shown moved by the content offset.
// Offsets count from the document's top-left corner, so offset (0, 0) shows the document's
// top and a larger y shows what lies further down. The wheel scrolls along the enabled axes;
// offsets are kept between 0 and the document's size less the view's.
//
// Threading: main thread only.
#pragma once

#include <memory>

#include "platform/RunLoop.h"
#include "platform/appkit/TimingFunction.h"
#include "platform/appkit/View.h"

namespace platform::appkit {

class ScrollView : public View {
 public:
  enum class Axes { kVertical, kHorizontal, kBoth };
  explicit ScrollView(base::Rect frame = {}, Axes axes = Axes::kVertical);
  ~ScrollView() override;

  Axes axes() const { return axes_; }

  void setDocumentView(std::shared_ptr<View> document);
  View* documentView() const { return document_.get(); }

  base::Point contentOffset() const { return offset_; }
  // The largest offset on each axis (0 when the document fits).
  base::Point maxContentOffset() const;
  // Clamps to the scrollable range and to the enabled axes. Animated offsets move with an
  // ease-out curve over `duration` seconds on base::clock().
  void setContentOffset(base::Point offset, bool animated = false, double duration = 0.1);
  // The document's end: its bottom edge at the view's bottom (vertical) or its right edge at
  // the view's right (horizontal).
  void scrollToEnd(bool animated = false, double duration = 0.1);
  // Lays the document out again after its size changed (keeps the offset in range).
  void tile();

  void scrollWheel(const Event& event) override;

 private:
  void apply(base::Point offset);
  void stopAnimation();

  Axes axes_;
  std::shared_ptr<View> document_;
  base::Point offset_{0, 0};
  RunLoop::TimerId animation_ = 0;
};

}  // namespace platform::appkit
