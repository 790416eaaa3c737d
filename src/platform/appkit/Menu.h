// Pop-up menus, shaped after the platform's menus: items with titles, tags, check marks,
// enabled states and actions, separators, submenus and items that show a view of their own.
// A menu pops up at a point and is tracked in a nested level of the main run loop (timers,
// the main queue and input keep running); the call returns once the menu has closed and the
// chosen item's action has run.
//
// While a menu is open it is part of the program's accessibility (an AXMenu of AXMenuItems
// that can be pressed or cancelled), so another process can pick an item or dismiss it.
// A mouse press anywhere outside the open menus, Escape, or cancelTracking() dismisses it.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/geometry.h"
#include "platform/appkit/Screen.h"
#include "platform/appkit/View.h"

namespace platform::appkit {

class Menu;
class MenuPanel;

enum class ControlStateValue { kMixed = -1, kOff = 0, kOn = 1 };
enum class UserInterfaceLayoutDirection { kLeftToRight = 0, kRightToLeft = 1 };

class MenuItem : public std::enable_shared_from_this<MenuItem> {
 public:
  using Action = std::function<void(MenuItem&)>;
  static std::shared_ptr<MenuItem> make(std::string title, Action action = {});
  static std::shared_ptr<MenuItem> separatorItem();

  const std::string& title() const { return title_; }
  void setTitle(std::string title) { title_ = std::move(title); }
  std::int64_t tag() const { return tag_; }
  void setTag(std::int64_t tag) { tag_ = tag; }
  ControlStateValue state() const { return state_; }
  void setState(ControlStateValue state) { state_ = state; }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled) { enabled_ = enabled; }
  bool isSeparatorItem() const { return separator_; }
  const Action& action() const { return action_; }
  void setAction(Action action) { action_ = std::move(action); }
  // A submenu opens beside the item; the item itself is not chosen.
  const std::shared_ptr<Menu>& submenu() const { return submenu_; }
  void setSubmenu(std::shared_ptr<Menu> submenu);
  bool hasSubmenu() const { return submenu_ != nullptr; }
  // An item showing a view of its own (at the view's size); the view takes the mouse.
  const std::shared_ptr<View>& view() const { return view_; }
  void setView(std::shared_ptr<View> view) { view_ = std::move(view); }
  // The menu holding the item.
  Menu* menu() const { return menu_; }

 private:
  friend class Menu;
  std::string title_;
  std::int64_t tag_ = 0;
  ControlStateValue state_ = ControlStateValue::kOff;
  bool enabled_ = true;
  bool separator_ = false;
  Action action_;
  std::shared_ptr<Menu> submenu_;
  std::shared_ptr<View> view_;
  Menu* menu_ = nullptr;
};

class MenuDelegate {
 public:
  virtual ~MenuDelegate() = default;
  virtual void menuWillOpen(Menu&) {}
  // The menu closed (submenus before their menu); the chosen action has not run yet.
  virtual void menuDidClose(Menu&) {}
  // The rectangle (screen coordinates) the menu must stay inside on that screen; none: the
  // screen's visible frame.
  virtual std::optional<base::Rect> confinementRect(Menu&, const Screen&) { return std::nullopt; }
};

class Menu : public std::enable_shared_from_this<Menu> {
 public:
  static std::shared_ptr<Menu> make(std::string title = {});
  ~Menu();
  Menu(const Menu&) = delete;
  Menu& operator=(const Menu&) = delete;

  const std::string& title() const { return title_; }
  void addItem(std::shared_ptr<MenuItem> item);
  void insertItem(std::shared_ptr<MenuItem> item, std::size_t index);
  void removeItem(const MenuItem& item);
  void removeAllItems();
  const std::vector<std::shared_ptr<MenuItem>>& items() const { return items_; }
  std::size_t numberOfItems() const { return items_.size(); }
  MenuItem* itemWithTitle(std::string_view title) const;
  MenuItem* itemWithTag(std::int64_t tag) const;
  Menu* supermenu() const { return supermenu_; }

  void setDelegate(std::weak_ptr<MenuDelegate> delegate) { delegate_ = std::move(delegate); }
  std::shared_ptr<MenuDelegate> delegate() const { return delegate_.lock(); }
  UserInterfaceLayoutDirection userInterfaceLayoutDirection() const { return direction_; }
  void setUserInterfaceLayoutDirection(UserInterfaceLayoutDirection d) { direction_ = d; }
  double minimumWidth() const { return minimumWidth_; }
  void setMinimumWidth(double width) { minimumWidth_ = width; }

  // Lays the items out so that size() is final.
  void update();
  base::Size size() const { return size_; }

  // Shows the menu with its top-left corner at `location` (screen coordinates, or `view`'s
  // when given), with `item` there instead when one is given, and tracks it until it
  // closes. True when an item was chosen; its action has run by then. False at once while
  // another menu of this program is open.
  bool popUpMenuPositioningItem(MenuItem* item, base::Point location, View* view = nullptr);
  // Closes the open menu (this one or the one it belongs to) without choosing anything.
  void cancelTracking();
  // While the menu is open: opens the submenus along the titles and chooses the last one.
  // False (nothing chosen) when a title is missing, disabled, a separator, or a view item.
  bool pickItem(const std::vector<std::string>& titlePath);

  // The menu this program shows now, if any (its root).
  static std::shared_ptr<Menu> trackedMenu();

  // Heights of the standard rows, and the padding above the first and below the last.
  static constexpr double kItemHeight = 22;
  static constexpr double kSeparatorHeight = 11;
  static constexpr double kVerticalPadding = 5;

 private:
  friend class MenuPanel;
  friend class MenuItemView;
  friend class MenuBackgroundView;
  friend class MenuItem;
  explicit Menu(std::string title) : title_(std::move(title)) {}
  struct Tracking;
  void openSubmenu(MenuItem& item);
  void closeSubmenus();
  void choose(MenuItem& item);
  bool isOpen() const;
  Menu& root();

  std::string title_;
  std::vector<std::shared_ptr<MenuItem>> items_;
  std::weak_ptr<MenuDelegate> delegate_;
  UserInterfaceLayoutDirection direction_ = UserInterfaceLayoutDirection::kLeftToRight;
  double minimumWidth_ = 0;
  base::Size size_;
  Menu* supermenu_ = nullptr;
  std::shared_ptr<MenuPanel> panel_;    // while open
  std::shared_ptr<Tracking> tracking_;  // root only, while open
};

}  // namespace platform::appkit
