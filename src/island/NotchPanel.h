// The panel that carries the island, and its content view, which hosts the island view and
// lets clicks outside the island through to whatever lies below the panel.
//
// Threading: main thread only.
#pragma once

#include <functional>
#include <memory>

#include "platform/appkit/Window.h"

namespace island {

namespace ak = platform::appkit;

// A panel that can become the key window (for the controls) but never the main window.
class NotchPanel final : public ak::Panel {
 public:
  static std::shared_ptr<NotchPanel> make(base::Rect contentRect, std::uint64_t styleMask,
                                          ak::BackingStore backing = ak::BackingStore::kBuffered,
                                          bool defer = false);
  bool canBecomeKey() const override { return true; }
  bool canBecomeMain() const override { return false; }

 private:
  NotchPanel(base::Rect contentRect, std::uint64_t styleMask) : ak::Panel(contentRect, styleMask) {}
};

class ClickThroughHostingView final : public ak::View {
 public:
  explicit ClickThroughHostingView(base::Rect frame = {}) : ak::View(frame) {}

  // The island's frame in this view's top-left coordinates.
  std::function<base::Rect()> islandFrameProvider;

  // Hosts the root view, filling this view.
  void embed(std::shared_ptr<ak::View> root);
  ak::View* hitTest(base::Point point) override;
  // The first click acts at once, although the application is never active.
  bool acceptsFirstMouse(const ak::Event&) override { return true; }
};

}  // namespace island
