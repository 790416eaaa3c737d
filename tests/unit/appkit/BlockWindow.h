// A window the picture tests share: borderless and transparent, showing one opaque block.
#pragma once

#include <memory>

#include "base/geometry.h"
#include "platform/appkit/Color.h"
#include "platform/appkit/Layer.h"
#include "platform/appkit/Window.h"

namespace platform::appkit {

struct BlockWindow {
  std::shared_ptr<Window> window;
  std::shared_ptr<ca::Layer> block;
};

// Ordered in at `frame`, its block at `block` (window points, y up) in `color`.
inline BlockWindow showBlockWindow(base::Rect frame, base::Rect block, Color color) {
  BlockWindow out{Window::make(frame, style_mask::kBorderless), ca::Layer::make()};
  out.window->setBackgroundColor(Color::clear());
  out.window->setOpaque(false);
  out.block->setAnchorPoint({0, 0});
  out.block->setFrame(block);
  out.block->setBackgroundColor(color);
  out.window->contentView()->layer().addSublayer(out.block);
  out.window->orderFront();
  return out;
}

}  // namespace platform::appkit
