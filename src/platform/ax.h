// The accessibility interface: elements of other applications, their attributes, actions,
// observers and the trust check. Calls are shaped after the platform's AXUIElement calls and
// return its numeric AXError codes. They read the installed desktop (platform/Desktop.h) and
// may be called from any thread; a call blocks for as long as the target application takes to
// answer, bounded by the messaging time-out (all waits go through base::clock()).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/geometry.h"

namespace platform {
class RunLoopSource;
}

namespace platform::ax {

// The platform's error codes, numerically.
using AXError = std::int32_t;
inline constexpr AXError kAXErrorSuccess = 0;
inline constexpr AXError kAXErrorFailure = -25200;
inline constexpr AXError kAXErrorIllegalArgument = -25201;
inline constexpr AXError kAXErrorInvalidUIElement = -25202;
inline constexpr AXError kAXErrorInvalidUIElementObserver = -25203;
inline constexpr AXError kAXErrorCannotComplete = -25204;  // also the messaging time-out
inline constexpr AXError kAXErrorAttributeUnsupported = -25205;
inline constexpr AXError kAXErrorActionUnsupported = -25206;
inline constexpr AXError kAXErrorNotificationUnsupported = -25207;
inline constexpr AXError kAXErrorNotImplemented = -25208;
inline constexpr AXError kAXErrorNotificationAlreadyRegistered = -25209;
inline constexpr AXError kAXErrorNotificationNotRegistered = -25210;
inline constexpr AXError kAXErrorAPIDisabled = -25211;
inline constexpr AXError kAXErrorNoValue = -25212;
inline constexpr AXError kAXErrorParameterizedAttributeUnsupported = -25213;
inline constexpr AXError kAXErrorNotEnoughPrecision = -25214;

// The messaging time-out an element has when nobody set one (seconds).
inline constexpr double kDefaultMessagingTimeoutSeconds = 6.0;

using Pid = std::int32_t;
using NodeId = std::uint64_t;
// The node id of an application element within its application's tree.
inline constexpr NodeId kApplicationNode = 0;

// A handle to one accessibility element: a small copyable value. Two reads of the same element
// give equal handles with equal hashes (CFEqual / CFHash); a handle of a destroyed element
// stays valid as a value, and every call on it answers kAXErrorInvalidUIElement.
class Element {
 public:
  enum class Kind : std::uint8_t { kNull, kSystemWide, kElement };

  Element() = default;  // the null element: every call answers kAXErrorIllegalArgument
  static Element systemWide();
  static Element application(Pid pid) { return Element(Kind::kElement, pid, kApplicationNode); }
  static Element node(Pid pid, NodeId id) { return Element(Kind::kElement, pid, id); }

  Kind kind() const { return kind_; }
  bool isNull() const { return kind_ == Kind::kNull; }
  bool isSystemWide() const { return kind_ == Kind::kSystemWide; }
  bool isApplication() const { return kind_ == Kind::kElement && node_ == kApplicationNode; }
  Pid pid() const { return pid_; }
  NodeId nodeId() const { return node_; }

  // CFHash stand-in: equal elements hash equal.
  std::size_t hash() const;
  friend bool operator==(const Element&, const Element&) = default;

 private:
  Element(Kind k, Pid pid, NodeId node) : kind_(k), pid_(pid), node_(node) {}
  Kind kind_ = Kind::kNull;
  Pid pid_ = 0;
  NodeId node_ = 0;
};

struct ElementHash {
  std::size_t operator()(const Element& e) const { return e.hash(); }
};

// AXValueGetType's numbering.
enum class AXValueType : int {
  kIllegal = 0,
  kCGPoint = 1,
  kCGSize = 2,
  kCGRect = 3,
  kCFRange = 4,
  kAXError = 5
};

// A CFRange: location and length in UTF-16 code units.
struct Range {
  std::int64_t location = 0;
  std::int64_t length = 0;
  friend bool operator==(const Range&, const Range&) = default;
};

// A typed attribute value, as CFTypeRef stands for in the platform calls.
class Value {
 public:
  enum class Kind {
    kNone,              // no value (only a default-constructed Value; never returned with success)
    kString,            // CFString
    kAttributedString,  // NSAttributedString: plainText() gives its string
    kNumber,            // CFNumber, integer or floating
    kBoolean,           // CFBoolean
    kPoint,             // AXValue of kCGPoint
    kSize,              // AXValue of kCGSize
    kRect,              // AXValue of kCGRect
    kRange,             // AXValue of kCFRange
    kElement,           // AXUIElement
    kArray,             // CFArray of values
    kOther,             // any other CF type (CFNull, a date, a URL, ...): only a description
    kError,             // AXValue of kAXValueAXErrorType: an attribute's error in a batched read
  };

  Value() = default;
  static Value string(std::string s);
  static Value attributedString(std::string plain);
  static Value integer(std::int64_t i);
  static Value real(double d);
  static Value boolean(bool b);
  static Value point(base::Point p);
  static Value size(base::Size s);
  static Value rect(base::Rect r);
  static Value range(Range r);
  static Value element(Element e);
  static Value array(std::vector<Value> items);
  static Value other(std::string description);
  static Value error(AXError code);

  Kind kind() const { return kind_; }
  bool isNone() const { return kind_ == Kind::kNone; }
  bool isString() const { return kind_ == Kind::kString; }
  bool isNumber() const { return kind_ == Kind::kNumber; }
  bool isElement() const { return kind_ == Kind::kElement; }  // "type id is AXUIElementGetTypeID"
  bool isArray() const { return kind_ == Kind::kArray; }
  // True for the AXValue kinds (point, size, rect, range, error): "type id is AXValueGetTypeID".
  bool isAXValue() const;
  // AXValueGetType: the AXValue kinds' numbers, kIllegal for everything else.
  AXValueType axValueType() const;

  // kString only.
  const std::string* asString() const;
  // kString or kAttributedString: the plain text.
  std::optional<std::string> plainText() const;
  // kBoolean only.
  std::optional<bool> asBoolean() const;
  // kNumber only; integer numbers convert to double exactly where they can.
  std::optional<double> asDouble() const;
  // kNumber holding an integer only.
  std::optional<std::int64_t> asInteger() const;
  bool isIntegerNumber() const { return kind_ == Kind::kNumber && integer_; }
  // AXValueGetValue with the matching type; none for any other kind.
  std::optional<base::Point> asPoint() const;
  std::optional<base::Size> asSize() const;
  std::optional<base::Rect> asRect() const;
  std::optional<Range> asRange() const;
  const Element* asElement() const;
  // kError only: the code the attribute's own read would have answered.
  std::optional<AXError> asError() const;
  // kArray only.
  const std::vector<Value>* asArray() const;
  // Every item an element: those elements; otherwise none (an empty array gives an empty list).
  std::optional<std::vector<Element>> asElementArray() const;
  // Every item a string: those strings; otherwise none.
  std::optional<std::vector<std::string>> asStringArray() const;

  // The platform's description: a string as is, a number in decimal ("1", "0.5", "-3"),
  // booleans "1"/"0", an element "<AXUIElement pid n>", an AXValue "{x=.., y=..}" and so on.
  std::string description() const;

  friend bool operator==(const Value& a, const Value& b);

 private:
  Kind kind_ = Kind::kNone;
  bool integer_ = false;
  bool bool_ = false;
  std::int64_t int_ = 0;  // integer number, range location
  std::int64_t rangeLength_ = 0;
  double d_[4] = {0, 0, 0, 0};  // number, point, size, rect
  Element element_;
  std::string text_;
  std::shared_ptr<const std::vector<Value>> array_;
};

// --- Elements -------------------------------------------------------------------------------

// AXUIElementCreateApplication / AXUIElementCreateSystemWide. They never fail; calls on an
// application element of a pid without an application answer kAXErrorCannotComplete.
Element createApplication(Pid pid);
Element createSystemWide();

// AXUIElementGetPid.
AXError getPid(const Element& element, Pid& pid);

// --- Attributes -----------------------------------------------------------------------------

AXError copyAttributeValue(const Element& element, std::string_view attribute, Value& value);
AXError copyAttributeNames(const Element& element, std::vector<std::string>& names);

// AXUIElementCopyMultipleAttributeValues: several attributes in one request to the application.
// On success `values` holds one entry per attribute, in order: the attribute's value, or an
// error value (Value::error) with the code its own read would have answered. With
// kAXCopyMultipleAttributeOptionStopOnError the call instead answers the first such code and
// leaves `values` unchanged. An element that no longer exists fails the whole call.
enum CopyMultipleAttributeOptions : std::uint32_t {
  kAXCopyMultipleAttributeOptionNone = 0,
  kAXCopyMultipleAttributeOptionStopOnError = 0x1,
};
AXError copyMultipleAttributeValues(const Element& element,
                                    const std::vector<std::string>& attributes,
                                    CopyMultipleAttributeOptions options,
                                    std::vector<Value>& values);
// AXUIElementGetAttributeValueCount: the number of items of an array attribute.
AXError getAttributeValueCount(const Element& element, std::string_view attribute,
                               std::int64_t& count);
AXError isAttributeSettable(const Element& element, std::string_view attribute, bool& settable);
AXError setAttributeValue(const Element& element, std::string_view attribute, const Value& value);
AXError copyParameterizedAttributeNames(const Element& element, std::vector<std::string>& names);
// "AXBoundsForRange" (a range in UTF-16 units -> rect), "AXStringForRange" (range -> string).
AXError copyParameterizedAttributeValue(const Element& element, std::string_view attribute,
                                        const Value& parameter, Value& value);

// --- Actions --------------------------------------------------------------------------------

// The value is an array of action-name strings on success.
AXError copyActionNames(const Element& element, Value& names);
AXError performAction(const Element& element, std::string_view action);

// AXUIElementCopyElementAtPosition: the deepest element of the application (or, on the
// system-wide element, of any application) under a global point.
AXError copyElementAtPosition(const Element& application, float x, float y, Element& element);

// --- Messaging time-out ---------------------------------------------------------------------

// Seconds; 0 restores the default. On the system-wide element it sets this process's default
// for every element. Negative or non-finite values are refused with kAXErrorIllegalArgument.
AXError setMessagingTimeout(const Element& element, float timeoutSeconds);

// --- Trust ----------------------------------------------------------------------------------

// AXIsProcessTrusted.
bool isProcessTrusted();
// AXIsProcessTrustedWithOptions; with prompt true the system's prompt is shown (the desktop
// counts prompts, see sim::World::trustPromptCount).
bool isProcessTrustedWithOptions(bool prompt);

// --- Observers ------------------------------------------------------------------------------

class Observer;
using ObserverRef = std::shared_ptr<Observer>;
// The callback receives the element the notification is about and the context pointer given
// when the notification was added. Called on the thread that runs the run loop to which the
// observer's source was added.
using ObserverCallback = void (*)(Observer* observer, const Element& element,
                                  const std::string& notification, void* refcon);

// AXObserverCreate. Fails with kAXErrorIllegalArgument for a pid <= 0 or a null callback, and
// with the desktop's configured code when observer creation is switched to fail.
AXError observerCreate(Pid pid, ObserverCallback callback, ObserverRef& observer);
// AXObserverAddNotification: notifications about `element` (or, registered on the application
// element, about any element of that application) are delivered to the callback.
AXError observerAddNotification(const ObserverRef& observer, const Element& element,
                                std::string_view notification, void* refcon);
AXError observerRemoveNotification(const ObserverRef& observer, const Element& element,
                                   std::string_view notification);
// AXObserverGetRunLoopSource: add it to a RunLoop (platform/RunLoop.h) to receive callbacks.
std::shared_ptr<RunLoopSource> observerGetRunLoopSource(const ObserverRef& observer);

}  // namespace platform::ax

template <>
struct std::hash<platform::ax::Element> {
  std::size_t operator()(const platform::ax::Element& e) const { return e.hash(); }
};
