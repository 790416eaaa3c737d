// How a program's views and windows present themselves to accessibility clients of any
// process (the platform's accessibility protocol of views). A view or window that mixes this
// in and says it is an element shows up in the program's accessibility tree with the role,
// texts, value and actions it gives; views that are no element are passed through, their
// element descendants taking their place. The program's process answers every request
// (see ProgramAccessibility.h), on its main thread.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/geometry.h"
#include "platform/ax.h"

namespace platform::appkit {

class Window;

// Roles, subroles and actions as the platform spells them.
namespace ax_role {
inline constexpr const char* kApplication = "AXApplication";
inline constexpr const char* kWindow = "AXWindow";
inline constexpr const char* kButton = "AXButton";
inline constexpr const char* kTextField = "AXTextField";
inline constexpr const char* kStaticText = "AXStaticText";
inline constexpr const char* kSlider = "AXSlider";
inline constexpr const char* kGroup = "AXGroup";
inline constexpr const char* kMenu = "AXMenu";
inline constexpr const char* kMenuItem = "AXMenuItem";
inline constexpr const char* kImage = "AXImage";
}  // namespace ax_role
namespace ax_subrole {
inline constexpr const char* kStandardWindow = "AXStandardWindow";
inline constexpr const char* kDialog = "AXDialog";
inline constexpr const char* kFloatingWindow = "AXFloatingWindow";
inline constexpr const char* kSystemFloatingWindow = "AXSystemFloatingWindow";
inline constexpr const char* kCloseButton = "AXCloseButton";
}  // namespace ax_subrole
namespace ax_action {
inline constexpr const char* kPress = "AXPress";
inline constexpr const char* kIncrement = "AXIncrement";
inline constexpr const char* kDecrement = "AXDecrement";
inline constexpr const char* kCancel = "AXCancel";
inline constexpr const char* kConfirm = "AXConfirm";
inline constexpr const char* kRaise = "AXRaise";
inline constexpr const char* kShowMenu = "AXShowMenu";
}  // namespace ax_action

// An action of the element's own beyond the standard ones: a name, and what runs when a
// client performs it (answering whether it was handled).
struct AccessibilityCustomAction {
  std::string name;
  std::function<bool()> handler;
};
// The name under which clients see and perform a custom action.
std::string customActionClientName(std::string_view name);

class AccessibilityElement {
 public:
  virtual ~AccessibilityElement();

  virtual bool isAccessibilityElement() const { return element_; }
  void setAccessibilityElement(bool element) { element_ = element; }
  virtual std::string accessibilityRole() const { return role_; }
  void setAccessibilityRole(std::string role) { role_ = std::move(role); }
  virtual std::string accessibilitySubrole() const { return subrole_; }
  void setAccessibilitySubrole(std::string subrole) { subrole_ = std::move(subrole); }
  // AXTitle.
  virtual std::string accessibilityTitle() const { return title_; }
  void setAccessibilityTitle(std::string title) { title_ = std::move(title); }
  // AXDescription: what the element is, for elements without a visible title.
  virtual std::string accessibilityLabel() const { return label_; }
  void setAccessibilityLabel(std::string label) { label_ = std::move(label); }
  // AXHelp.
  virtual std::string accessibilityHelp() const { return help_; }
  void setAccessibilityHelp(std::string help) { help_ = std::move(help); }
  // AXValue; none when the element has none.
  virtual std::optional<ax::Value> accessibilityValue() const { return std::nullopt; }
  // AXValueDescription.
  virtual std::string accessibilityValueDescription() const { return valueDescription_; }
  void setAccessibilityValueDescription(std::string text) { valueDescription_ = std::move(text); }
  virtual bool isAccessibilityEnabled() const { return true; }
  // Further attributes of the element's kind (AXMinValue, AXPlaceholderValue, ...).
  virtual std::vector<std::pair<std::string, ax::Value>> accessibilityAttributes() const {
    return {};
  }
  // Windows shown as children of this element after its views (an open submenu of a menu
  // item).
  virtual std::vector<Window*> accessibilityChildWindows() const { return {}; }

  // Writes by clients. The default element has no settable value and takes no focus.
  virtual bool isAccessibilityValueSettable() const { return false; }
  virtual ax::AXError setAccessibilityValue(const ax::Value&) {
    return ax::kAXErrorAttributeUnsupported;
  }
  virtual bool acceptsAccessibilityFocus() const { return false; }
  // Called when a client focuses the element (AXFocused set to true).
  virtual void accessibilityFocus() {}

  // Standard actions (AXPress, AXIncrement, ...) in the order clients see them, and what a
  // client's request does: true when handled.
  virtual std::vector<std::string> accessibilityActionNames() const { return {}; }
  virtual bool accessibilityPerformAction(std::string_view) { return false; }

  virtual std::vector<AccessibilityCustomAction> accessibilityCustomActions() const {
    return customActions_;
  }
  void setAccessibilityCustomActions(std::vector<AccessibilityCustomAction> actions) {
    customActions_ = std::move(actions);
  }

  // Tells observers of any process (AXValueChanged, AXFocusedUIElementChanged, ...).
  void postAccessibilityNotification(std::string_view notification);

 private:
  bool element_ = false;
  std::string role_;
  std::string subrole_;
  std::string title_;
  std::string label_;
  std::string help_;
  std::string valueDescription_;
  std::vector<AccessibilityCustomAction> customActions_;
};

// An element that is no view: a part that a view draws itself (one of several buttons drawn by
// one view, a label painted into it), shown to clients as a child of that view. The view lists
// its parts in View::accessibilityChildElements; a part is known to clients for as long as the
// view lists the same object, and its frame is in the view's own coordinates.
class AccessibilityChildElement : public AccessibilityElement {
 public:
  // A part with `role` and `label` (AXDescription). A button part runs `press` for AXPress,
  // as a click on it does.
  static std::shared_ptr<AccessibilityChildElement> make(std::string role, std::string label,
                                                         base::Rect frameInParent,
                                                         std::function<void()> press = {});
  AccessibilityChildElement();

  base::Rect accessibilityFrameInParentSpace() const { return frame_; }
  void setAccessibilityFrameInParentSpace(base::Rect frame) { frame_ = frame; }
  // AXValue as text (static text parts); none by default.
  void setAccessibilityStringValue(std::optional<std::string> value) { value_ = std::move(value); }
  std::optional<ax::Value> accessibilityValue() const override;
  void setAccessibilityPressHandler(std::function<void()> press) { press_ = std::move(press); }
  bool isAccessibilityEnabled() const override { return enabled_; }
  void setAccessibilityEnabled(bool enabled) { enabled_ = enabled; }

  std::vector<std::string> accessibilityActionNames() const override;
  bool accessibilityPerformAction(std::string_view action) override;

 private:
  base::Rect frame_;
  std::optional<std::string> value_;
  std::function<void()> press_;
  bool enabled_ = true;
};

}  // namespace platform::appkit
