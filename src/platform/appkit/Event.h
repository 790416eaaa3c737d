// Input events as windows and views receive them.
#pragma once

#include <cstdint>
#include <string>

#include "base/geometry.h"

namespace platform::appkit {

// The platform's event type numbers.
enum class EventType : std::uint32_t {
  kLeftMouseDown = 1,
  kLeftMouseUp = 2,
  kRightMouseDown = 3,
  kRightMouseUp = 4,
  kMouseMoved = 5,
  kLeftMouseDragged = 6,
  kRightMouseDragged = 7,
  kMouseEntered = 8,
  kMouseExited = 9,
  kKeyDown = 10,
  kKeyUp = 11,
  kScrollWheel = 22,
};

// Modifier flags (the platform's bits).
inline constexpr std::uint64_t kEventModifierShift = 0x20000;
inline constexpr std::uint64_t kEventModifierControl = 0x40000;
inline constexpr std::uint64_t kEventModifierOption = 0x80000;
inline constexpr std::uint64_t kEventModifierCommand = 0x100000;

struct Event {
  EventType type = EventType::kMouseMoved;
  // In the receiving window's coordinates (points, bottom-left origin).
  base::Point locationInWindow;
  // The window's number; 0 for events not tied to a window.
  std::uint32_t windowNumber = 0;
  int clickCount = 0;
  std::uint64_t modifierFlags = 0;
  // Scroll wheel: points, positive y scrolls content down (the wheel turned toward the user).
  double scrollingDeltaX = 0;
  double scrollingDeltaY = 0;
  std::uint16_t keyCode = 0;
  std::string characters;
  double timestamp = 0;  // seconds on base::clock()

  bool isMouseDown() const {
    return type == EventType::kLeftMouseDown || type == EventType::kRightMouseDown;
  }
  bool isMouseUp() const {
    return type == EventType::kLeftMouseUp || type == EventType::kRightMouseUp;
  }
  bool isDrag() const {
    return type == EventType::kLeftMouseDragged || type == EventType::kRightMouseDragged;
  }
};

}  // namespace platform::appkit
