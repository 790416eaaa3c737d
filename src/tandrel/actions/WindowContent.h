// What a window held, as one digest of its accessibility tree, so the effect check of a click
// can see effects that change no focus, window or value of the clicked element: a new row in a
// list, a redrawn chart, a label elsewhere in the window. Reading a tree costs one batched
// request per element, so a digest stops after a fixed number of elements and says whether it
// covered the whole window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "tandrel/snapshot/AXAccessHelpers.h"

namespace tandrel {

// At 1 ms a request (a slow web-engine application) a digest of this many elements costs
// 0.6 s; a native application answers ten times faster.
inline constexpr std::size_t kMaxWindowContentElements = 600;

struct WindowContentDigest {
  bool readable = false;  // the window itself could be read
  bool complete = false;  // every element of the window is in the digest
  std::size_t elements = 0;
  std::uint64_t digest = 0;
  friend bool operator==(const WindowContentDigest&, const WindowContentDigest&) = default;
};

// The window whose content a click on `target` (or, without one, at a point of the
// application) may change: the target's window, else the application's focused or main window.
std::optional<AXElement> clickEffectWindow(std::int32_t pid,
                                           const std::optional<AXElement>& target);

// Pre-order over the window's children, at most `maxElements` elements, 64 levels deep: each
// element's role, subrole, title, description, help, value, selection, enabled state, frame
// and number of children.
WindowContentDigest windowContentDigest(const AXElement& window,
                                        std::size_t maxElements = kMaxWindowContentElements);

// Both digests were read and they differ.
bool windowContentChanged(const WindowContentDigest& before, const WindowContentDigest& now);

}  // namespace tandrel
