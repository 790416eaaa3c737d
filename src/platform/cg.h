// Quartz event services and the window server: events with integer fields, flags, a location
// and a window location, posted to the system-wide stream (the HID tap, which moves the pointer)
// or to one process; the window list as loosely typed dictionaries; window-list images.
// Callable from any thread; reads and changes the installed desktop (platform/Desktop.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/geometry.h"
#include "base/png.h"
#include "platform/cf.h"

namespace platform::cg {

using Pid = std::int32_t;
using CGWindowID = std::uint32_t;
inline constexpr CGWindowID kCGNullWindowID = 0;

// A C-layout point, as the private calls take it by value.
struct CGPoint {
  double x = 0;
  double y = 0;
};
inline CGPoint toCGPoint(base::Point p) {
  return {p.x, p.y};
}
inline base::Point fromCGPoint(CGPoint p) {
  return {p.x, p.y};
}

// --- Window list ----------------------------------------------------------------------------

using CGWindowListOption = std::uint32_t;
inline constexpr CGWindowListOption kCGWindowListOptionAll = 0;
inline constexpr CGWindowListOption kCGWindowListOptionOnScreenOnly = 1;
inline constexpr CGWindowListOption kCGWindowListOptionOnScreenAboveWindow = 2;
inline constexpr CGWindowListOption kCGWindowListOptionOnScreenBelowWindow = 4;
inline constexpr CGWindowListOption kCGWindowListOptionIncludingWindow = 8;
inline constexpr CGWindowListOption kCGWindowListExcludeDesktopElements = 16;

// Keys of a window entry. Bounds is a dictionary with "X", "Y", "Width", "Height".
inline constexpr std::string_view kCGWindowNumber = "kCGWindowNumber";
inline constexpr std::string_view kCGWindowOwnerPID = "kCGWindowOwnerPID";
inline constexpr std::string_view kCGWindowOwnerName = "kCGWindowOwnerName";
inline constexpr std::string_view kCGWindowName = "kCGWindowName";
inline constexpr std::string_view kCGWindowLayer = "kCGWindowLayer";
inline constexpr std::string_view kCGWindowBounds = "kCGWindowBounds";
inline constexpr std::string_view kCGWindowAlpha = "kCGWindowAlpha";
inline constexpr std::string_view kCGWindowIsOnscreen = "kCGWindowIsOnscreen";
inline constexpr std::string_view kCGWindowSharingState = "kCGWindowSharingState";
inline constexpr std::string_view kCGWindowStoreType = "kCGWindowStoreType";
inline constexpr std::string_view kCGWindowMemoryUsage = "kCGWindowMemoryUsage";

// CGWindowListCopyWindowInfo: an array of dictionaries, front to back; a null value when the
// window list is unavailable. Entries normally carry integers for the number, pid and layer,
// a dictionary of reals for the bounds, strings for names and a real for the alpha, but a scene
// may give any key any kind.
cf::Value copyWindowInfo(CGWindowListOption options, CGWindowID relativeToWindow);

// CGWindowListCreateImage: the composited picture of the windows the options select inside a
// screen rectangle (global points), at the screens' backing scale unless nominal resolution
// is asked for. None when nothing can be drawn or Screen Recording is not granted.
enum class ImageOption : std::uint32_t {
  kDefault = 0,
  kBoundsIgnoreFraming = 1,
  kShouldBeOpaque = 2,
  kOnlyShadows = 4,
  kBestResolution = 8,
  kNominalResolution = 16
};
std::optional<base::png::Image> createWindowListImage(base::Rect screenBounds,
                                                      CGWindowListOption options, CGWindowID window,
                                                      std::uint32_t imageOptions);

// --- Events ---------------------------------------------------------------------------------

// CGEventSourceStateID.
enum class EventSourceStateID : std::int32_t {
  kPrivate = -1,
  kCombinedSession = 0,
  kHIDSystem = 1
};

// CGEventType numbering.
using CGEventType = std::uint32_t;
inline constexpr CGEventType kCGEventNull = 0;
inline constexpr CGEventType kCGEventLeftMouseDown = 1;
inline constexpr CGEventType kCGEventLeftMouseUp = 2;
inline constexpr CGEventType kCGEventRightMouseDown = 3;
inline constexpr CGEventType kCGEventRightMouseUp = 4;
inline constexpr CGEventType kCGEventMouseMoved = 5;
inline constexpr CGEventType kCGEventLeftMouseDragged = 6;
inline constexpr CGEventType kCGEventRightMouseDragged = 7;
inline constexpr CGEventType kCGEventKeyDown = 10;
inline constexpr CGEventType kCGEventKeyUp = 11;
inline constexpr CGEventType kCGEventFlagsChanged = 12;
inline constexpr CGEventType kCGEventScrollWheel = 22;
inline constexpr CGEventType kCGEventOtherMouseDown = 25;
inline constexpr CGEventType kCGEventOtherMouseUp = 26;
inline constexpr CGEventType kCGEventOtherMouseDragged = 27;

using CGMouseButton = std::uint32_t;
inline constexpr CGMouseButton kCGMouseButtonLeft = 0;
inline constexpr CGMouseButton kCGMouseButtonRight = 1;
inline constexpr CGMouseButton kCGMouseButtonCenter = 2;

using CGEventFlags = std::uint64_t;
inline constexpr CGEventFlags kCGEventFlagMaskAlphaShift = 0x10000;
inline constexpr CGEventFlags kCGEventFlagMaskShift = 0x20000;
inline constexpr CGEventFlags kCGEventFlagMaskControl = 0x40000;
inline constexpr CGEventFlags kCGEventFlagMaskAlternate = 0x80000;
inline constexpr CGEventFlags kCGEventFlagMaskCommand = 0x100000;

// CGEventField numbering (the ones this system writes; any number may be set and read).
using CGEventField = std::int32_t;
inline constexpr CGEventField kCGMouseEventNumber = 0;
inline constexpr CGEventField kCGMouseEventClickState = 1;
inline constexpr CGEventField kCGMouseEventButtonNumber = 3;
inline constexpr CGEventField kCGMouseEventSubtype = 7;
inline constexpr CGEventField kCGKeyboardEventKeycode = 9;
inline constexpr CGEventField kCGScrollWheelEventDeltaAxis1 = 11;
inline constexpr CGEventField kCGScrollWheelEventDeltaAxis2 = 12;
inline constexpr CGEventField kCGEventTargetUnixProcessID = 40;
inline constexpr CGEventField kCGEventPrivateWindowField = 51;
inline constexpr CGEventField kCGEventPrivateTimestampField = 58;
inline constexpr CGEventField kCGMouseEventWindowUnderMousePointer = 91;
inline constexpr CGEventField kCGMouseEventWindowUnderMousePointerThatCanHandleThisEvent = 92;

enum class ScrollEventUnit : std::uint32_t { kPixel = 0, kLine = 1 };

enum class EventTapLocation : std::uint32_t {
  kHIDEventTap = 0,
  kSessionEventTap = 1,
  kAnnotatedSessionEventTap = 2
};

// An event source and an event: reference-counted objects behind raw pointers, as the private
// calls take them. Release every created object with release().
//
// Layout promise: an event object starts with five pointer-sized words; the words at byte
// offsets 16, 24 and 32 are where a private event-record pointer may live (the simulated
// desktop keeps the record at offset 24, the others null). Code that digs the record out of an
// event may read exactly those words.
struct EventSourceObject;
struct EventObject;
using EventSourceRef = EventSourceObject*;
using EventRef = EventObject*;

// CGEventSourceCreate; null when the desktop switches event-source creation to fail.
EventSourceRef createEventSource(EventSourceStateID state);
// CGEventCreateMouseEvent (source may be null); null when event creation is switched to fail.
EventRef createMouseEvent(EventSourceRef source, CGEventType type, base::Point location,
                          CGMouseButton button);
// CGEventCreateKeyboardEvent.
EventRef createKeyboardEvent(EventSourceRef source, std::uint16_t keyCode, bool keyDown);
// CGEventCreateScrollWheelEvent with up to two wheels (lines or pixels).
EventRef createScrollWheelEvent(EventSourceRef source, ScrollEventUnit units,
                                std::uint32_t wheelCount, std::int32_t wheel1, std::int32_t wheel2);
// CGEventCreate(NULL): an empty event whose location is the current mouse location.
EventRef createEvent(EventSourceRef source);

void retain(EventRef event);
void release(EventRef event);
void retain(EventSourceRef source);
void release(EventSourceRef source);

CGEventType getType(EventRef event);
void setType(EventRef event, CGEventType type);
std::int64_t getIntegerValueField(EventRef event, CGEventField field);
void setIntegerValueField(EventRef event, CGEventField field, std::int64_t value);
double getDoubleValueField(EventRef event, CGEventField field);
void setDoubleValueField(EventRef event, CGEventField field, double value);
base::Point getLocation(EventRef event);
void setLocation(EventRef event, base::Point location);
CGEventFlags getFlags(EventRef event);
void setFlags(EventRef event, CGEventFlags flags);
// The window-local location set through the private window-location call, if any.
std::optional<base::Point> getWindowLocation(EventRef event);
// CGEventKeyboardSetUnicodeString / GetUnicodeString (UTF-16 units).
void keyboardSetUnicodeString(EventRef event, std::u16string_view text);
std::u16string keyboardGetUnicodeString(EventRef event);

// CGEventPost: the system-wide stream; a pointer event moves the pointer and reaches the
// window under its location.
void post(EventTapLocation tap, EventRef event);
// CGEventPostToPid: to one process only; the pointer does not move.
void postToPid(Pid pid, EventRef event);

// CGWarpMouseCursorPosition: moves the pointer without posting an event.
std::int32_t warpMouseCursorPosition(base::Point point);

// RAII owner for created events and sources.
template <typename Ref>
class Scoped {
 public:
  explicit Scoped(Ref r = nullptr) : r_(r) {}
  ~Scoped() { reset(); }
  Scoped(Scoped&& o) noexcept : r_(o.r_) { o.r_ = nullptr; }
  Scoped& operator=(Scoped&& o) noexcept {
    if (this != &o) {
      reset();
      r_ = o.r_;
      o.r_ = nullptr;
    }
    return *this;
  }
  Scoped(const Scoped&) = delete;
  Scoped& operator=(const Scoped&) = delete;
  Ref get() const { return r_; }
  explicit operator bool() const { return r_ != nullptr; }
  void reset() {
    if (r_) release(r_);
    r_ = nullptr;
  }

 private:
  Ref r_;
};
using ScopedEvent = Scoped<EventRef>;
using ScopedEventSource = Scoped<EventSourceRef>;

}  // namespace platform::cg
