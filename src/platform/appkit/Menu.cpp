/*
 * Pops up a menu as a borderless panel and holds the caller in a nested run loop until an item is
 * picked or tracking is cancelled. The root menu owns the tracking state; submenus own just a
 * panel, and picks or cancels made in them climb through the supermenu pointers to stop the root's
 * loop. Rows report mouse and accessibility input and the background view takes keys, all ending
 * in the same few menu calls. Layout is measured before a panel is built, and the picked item's
 * action runs after the panels and tracking state are gone.
 */
#include "platform/appkit/Menu.h"

#include <cairo.h>

#include <algorithm>

#include "platform/Desktop.h"
#include "platform/appkit/Accessibility.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Window.h"
#include "platform/cg.h"
#include "platform/sim/World.h"

namespace platform::appkit {

namespace {

// These columns are used twice, by Menu::update to measure the width and by MenuItemView::draw to
// place the parts. Changing one side alone would cut titles short or leave gaps.
constexpr double kCheckColumn = 20;
constexpr double kRightMargin = 20;
constexpr double kArrowColumn = 14;
constexpr double kMinimumMenuWidth = 60;
constexpr double kCornerRadius = 6;
constexpr std::uint16_t kKeyReturn = 36, kKeyEscape = 53, kKeyLeft = 123, kKeyRight = 124,
                        kKeyDown = 125, kKeyUp = 126;

TextStyle titleStyle(Color color) {
  TextStyle s;
  s.font = Font::systemFont(13);
  s.color = color;
  s.lineLimit = 1;
  return s;
}

// Sizing the menu, stacking its rows and positioning it by an item all add up these heights, so
// they must agree. An item with its own view takes that view's current height.
double rowHeight(const MenuItem& item) {
  if (item.isSeparatorItem()) return Menu::kSeparatorHeight;
  if (item.view()) return item.view()->frame().height();
  return Menu::kItemHeight;
}

// The menu being tracked now, by its root; one at a time per program.
std::weak_ptr<Menu>& trackedSlot() {
  // Allocated once and never freed, so no destructor runs on it at program exit. The slot is weak
  // and so doesn't keep a menu alive by itself.
  static std::weak_ptr<Menu>* slot = new std::weak_ptr<Menu>();
  return *slot;
}

}  // namespace

// --- Items ---------------------------------------------------------------------------------

std::shared_ptr<MenuItem> MenuItem::make(std::string title, Action action) {
  auto item = std::make_shared<MenuItem>();
  item->title_ = std::move(title);
  item->action_ = std::move(action);
  return item;
}

std::shared_ptr<MenuItem> MenuItem::separatorItem() {
  auto item = std::make_shared<MenuItem>();
  item->separator_ = true;
  // Being disabled keeps separators out of the picking paths that test just isEnabled(), such as
  // pickItem and the accessibility press.
  item->enabled_ = false;
  return item;
}

void MenuItem::setSubmenu(std::shared_ptr<Menu> submenu) {
  // The back pointer is raw, so the old submenu must let go of it before being replaced. If this
  // item is in no menu yet, menu_ is null here and insertItem sets the link later.
  if (submenu_) submenu_->supermenu_ = nullptr;
  submenu_ = std::move(submenu);
  if (submenu_) submenu_->supermenu_ = menu_;
}

// --- The menu's window and rows -------------------------------------------------------------

class MenuItemView : public View, public AccessibilityElement {
 public:
  // The row shares ownership of its item but holds the menu by reference, so the menu must outlive
  // its panel. A row that hosts a custom view leaves enter and exit tracking off and moves the
  // view to its own origin.
  MenuItemView(Menu& menu, std::shared_ptr<MenuItem> item, base::Rect frame)
      : View(frame), menu_(menu), item_(std::move(item)) {
    setAccessibilityElement(!item_->isSeparatorItem());
    setAccessibilityRole(ax_role::kMenuItem);
    setTracksMouseEnterExit(!item_->isSeparatorItem() && !item_->view());
    if (item_->view()) {
      item_->view()->setFrameOrigin({0, 0});
      addSubview(item_->view());
    }
  }
  MenuItem& item() const { return *item_; }
  bool highlighted() const { return highlighted_; }
  void setHighlighted(bool on) {
    if (highlighted_ == on) return;
    highlighted_ = on;
    setNeedsDisplay();
  }

  void draw(GraphicsContext& g, base::Rect) override {
    const base::Rect b = bounds();
    const MenuItem& it = *item_;
    if (it.isSeparatorItem()) {
      // A line one unit thick, centred in the row and inset by 10 at both ends: in a row 200 wide
      // it runs from 10 to 190.
      g.fillRect({b.x() + 10, b.midY() - 0.5, b.width() - 20, 1}, Color::white(0.82, 1));
      return;
    }
    if (it.view()) return;
    const bool rtl =
        menu_.userInterfaceLayoutDirection() == UserInterfaceLayoutDirection::kRightToLeft;
    if (highlighted_ && it.isEnabled())
      g.fillRoundedRect({b.x() + 5, b.y(), b.width() - 10, b.height()}, 4,
                        Color::rgba(0.22, 0.46, 0.94));
    // Disabled is tested first, so a disabled row stays grey even while highlighted; it gets no
    // highlight fill either.
    const Color text = !it.isEnabled() ? Color::white(0.6, 1)
                       : highlighted_  ? Color::white(1, 1)
                                       : Color::white(0.1, 1);
    TextStyle style = titleStyle(text);
    const double textHeight = style.font.lineHeight();
    // Centred in the row, which reads the same in either orientation.
    auto row = [&](double x, double w) {
      return base::Rect{x, (b.height() - textHeight) / 2, w, textHeight};
    };
    if (it.state() != ControlStateValue::kOff) {
      const char* mark = it.state() == ControlStateValue::kOn ? "\u2713" : "\u2013";
      // The mark sits in the check column on the side where the layout starts. In a row 200 wide
      // it begins at 6 from left to right, and at 200 - 20 + 4 = 184 from right to left.
      g.drawText(mark, style, row(rtl ? b.width() - kCheckColumn + 4 : 6, kCheckColumn - 6));
    }
    const double arrow = it.hasSubmenu() ? kArrowColumn : 0;
    style.alignment = rtl ? TextAlignment::kRight : TextAlignment::kLeft;
    // In a row 200 wide with a submenu this is 200 - 20 - 20 - 14 = 146. From right to left the
    // text starts at 20 + 14 = 34 and so ends at 180, just where the check column begins.
    const double textWidth = b.width() - kCheckColumn - kRightMargin - arrow;
    g.drawText(it.title(), style,
               row(rtl ? kRightMargin + arrow : kCheckColumn, std::max(0.0, textWidth)));
    if (it.hasSubmenu()) {
      cairo_t* cr = g.cairo();
      // The sign of d mirrors the arrow. At width 200 the tip is at 189 with its tails at 184;
      // from right to left the tip is at 11 with its tails at 16.
      const double cx = rtl ? 12 : b.width() - 12, cy = b.height() / 2, d = rtl ? -1 : 1;
      cairo_save(cr);
      cairo_move_to(cr, cx - 4 * d, cy - 4);
      cairo_line_to(cr, cx + 1 * d, cy);
      cairo_line_to(cr, cx - 4 * d, cy + 4);
      cairo_set_source_rgba(cr, text.red, text.green, text.blue, text.alpha);
      cairo_set_line_width(cr, 1.5);
      cairo_stroke(cr);
      cairo_restore(cr);
    }
  }

  void mouseEntered(const Event&) override;
  void mouseExited(const Event&) override {
    // While its submenu is open the row stays highlighted, to show which item the submenu hangs
    // from as the pointer moves over to it.
    if (!item_->hasSubmenu() || !item_->submenu()->isOpen()) setHighlighted(false);
  }
  void mouseDown(const Event&) override {
    // A submenu opens on the press, while plain items wait for the release in mouseUp.
    if (item_->hasSubmenu() && item_->isEnabled()) menu_.openSubmenu(*item_);
  }
  void mouseUp(const Event& e) override {
    // The release may come after a drag out of the row, so it counts only if the point, converted
    // from window coordinates, is still inside.
    const base::Point p = convertPointFromView(e.locationInWindow, nullptr);
    if (!bounds().contains(p)) return;
    if (item_->isEnabled() && !item_->hasSubmenu() && !item_->view() && !item_->isSeparatorItem())
      menu_.choose(*item_);
  }
  void rightMouseUp(const Event& e) override { mouseUp(e); }

  // Accessibility.
  std::string accessibilityTitle() const override { return item_->title(); }
  bool isAccessibilityEnabled() const override { return item_->isEnabled(); }
  std::vector<std::pair<std::string, ax::Value>> accessibilityAttributes() const override {
    std::vector<std::pair<std::string, ax::Value>> out;
    const char* mark = item_->state() == ControlStateValue::kOn      ? "\u2713"
                       : item_->state() == ControlStateValue::kMixed ? "-"
                                                                     : "";
    // An item that is off reports an empty value rather than an empty string. The mixed state is a
    // plain hyphen here, though draw shows a dash.
    out.emplace_back("AXMenuItemMarkChar", *mark ? ax::Value::string(mark) : ax::Value());
    return out;
  }
  std::vector<std::string> accessibilityActionNames() const override {
    return {ax_action::kPress, ax_action::kCancel};
  }
  bool accessibilityPerformAction(std::string_view action) override {
    // Cancel is handled before the enabled test, so that it works from a disabled row too.
    if (action == ax_action::kCancel) {
      menu_.cancelTracking();
      return true;
    }
    if (!item_->isEnabled() || item_->view()) return false;
    if (item_->hasSubmenu()) {
      menu_.openSubmenu(*item_);
    } else {
      menu_.choose(*item_);
    }
    return true;
  }
  std::vector<Window*> accessibilityChildWindows() const override;

 private:
  Menu& menu_;
  std::shared_ptr<MenuItem> item_;
  bool highlighted_ = false;
};

// The menu's background, its rows and its keys.
class MenuBackgroundView : public View {
 public:
  MenuBackgroundView(Menu& menu, base::Rect frame) : View(frame), menu_(menu) {}
  void draw(GraphicsContext& g, base::Rect) override {
    const base::Rect b = bounds();
    g.fillRoundedRect(b, kCornerRadius, Color::white(0.97, 0.98));
    g.strokeRoundedRect({b.x() + 0.5, b.y() + 0.5, b.width() - 1, b.height() - 1}, kCornerRadius, 1,
                        Color::white(0, 0.16));
  }
  void keyDown(const Event& e) override;
  std::vector<std::shared_ptr<MenuItemView>> rows() const {
    std::vector<std::shared_ptr<MenuItemView>> out;
    for (const auto& v : subviews()) {
      // Subviews that aren't rows are skipped. The order is that of build(), top row first, which
      // the arrow keys rely on.
      if (auto row = std::dynamic_pointer_cast<MenuItemView>(v)) out.push_back(row);
    }
    return out;
  }

 private:
  Menu& menu_;
};

class MenuPanel : public Panel, public AccessibilityElement {
 public:
  // Registration and building wait until a shared_ptr owns the panel, instead of happening in the
  // constructor.
  static std::shared_ptr<MenuPanel> make(Menu& menu, base::Rect frame) {
    std::shared_ptr<MenuPanel> p(new MenuPanel(menu, frame));
    p->registerIfNeeded();
    p->build();
    return p;
  }
  Menu& menu() const { return menu_; }
  MenuBackgroundView& background() const { return *background_; }
  std::shared_ptr<MenuItemView> rowFor(const MenuItem& item) const {
    for (const auto& r : background_->rows()) {
      // Compares identity, not title, so two items with equal titles still find their own rows.
      if (&r->item() == &item) return r;
    }
    return nullptr;
  }
  // Accessibility: an AXMenu that can be cancelled.
  std::vector<std::string> accessibilityActionNames() const override {
    return {ax_action::kCancel};
  }
  bool accessibilityPerformAction(std::string_view action) override {
    if (action != ax_action::kCancel) return false;
    menu_.cancelTracking();
    return true;
  }

 private:
  MenuPanel(Menu& menu, base::Rect frame) : Panel(frame, style_mask::kBorderless), menu_(menu) {
    setAccessibilityElement(true);
    setAccessibilityRole(ax_role::kMenu);
  }
  void build() {
    setLevel(window_level::kPopUpMenu);
    setOpaque(false);
    setBackgroundColor(Color::clear());
    setHasShadow(true);
    background_ = std::make_shared<MenuBackgroundView>(menu_, base::Rect{{0, 0}, frame().size});
    // The y axis points up, so rows are stacked from the top edge down and each height is
    // subtracted before its row is placed. With the size from Menu::update, the last row ends
    // kVerticalPadding above the bottom.
    double top = frame().height() - Menu::kVerticalPadding;
    for (const auto& item : menu_.items()) {
      const double h = rowHeight(*item);
      top -= h;
      background_->addSubview(
          std::make_shared<MenuItemView>(menu_, item, base::Rect{0, top, frame().width(), h}));
    }
    setContentView(background_);
  }
  Menu& menu_;
  std::shared_ptr<MenuBackgroundView> background_;
};

std::vector<Window*> MenuItemView::accessibilityChildWindows() const {
  // Links the row to the panel of its open submenu, so that accessibility clients can go from the
  // item into it. A closed submenu has no panel and gives an empty list.
  if (item_->hasSubmenu() && item_->submenu()->panel_) return {item_->submenu()->panel_.get()};
  return {};
}

void MenuItemView::mouseEntered(const Event&) {
  // Sets the highlight on this row and clears it on the others, which keeps at most one row lit.
  // The cast relies on build() adding rows straight to a MenuBackgroundView.
  for (const auto& r : static_cast<MenuBackgroundView*>(superview())->rows())
    r->setHighlighted(r.get() == this);
  if (item_->hasSubmenu() && item_->isEnabled()) {
    menu_.openSubmenu(*item_);
  } else {
    // Moving to a row without a usable submenu closes whatever a sibling row had opened.
    menu_.closeSubmenus();
  }
}

void MenuBackgroundView::keyDown(const Event& e) {
  auto rows = this->rows();
  auto current =
      std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r->highlighted(); });
  // Arrow keys step over disabled items, separators and rows that host a view.
  auto selectable = [](const MenuItemView& r) {
    return r.item().isEnabled() && !r.item().isSeparatorItem() && !r.item().view();
  };
  switch (e.keyCode) {
    case kKeyEscape:
      // In a submenu, Escape closes just that level through its parent; in the root it ends
      // tracking.
      if (Menu* super = menu_.supermenu(); super && menu_.isOpen()) {
        super->closeSubmenus();
      } else {
        menu_.cancelTracking();
      }
      return;
    case kKeyReturn:
      if (current != rows.end() && (*current)->item().isEnabled()) {
        if ((*current)->item().hasSubmenu()) {
          menu_.openSubmenu((*current)->item());
        } else if (!(*current)->item().view()) {
          menu_.choose((*current)->item());
        }
      }
      return;
    case kKeyDown:
    case kKeyUp: {
      const int step = e.keyCode == kKeyDown ? 1 : -1;
      const int n = static_cast<int>(rows.size());
      // With nothing highlighted the search starts just outside the list: among 5 rows, Down
      // starts at -1 and first tries 0, and Up starts at 5 and first tries 4.
      int at =
          current == rows.end() ? (step > 0 ? -1 : n) : static_cast<int>(current - rows.begin());
      for (int i = 0; i < n; ++i) {
        at += step;
        // The selection doesn't wrap: past either end the loop stops and the present highlight
        // stays.
        if (at < 0 || at >= n) break;
        if (selectable(*rows[static_cast<std::size_t>(at)])) {
          for (const auto& r : rows) r->setHighlighted(r == rows[static_cast<std::size_t>(at)]);
          break;
        }
      }
      return;
    }
    case kKeyRight:
    case kKeyLeft:
      if (current != rows.end() && (*current)->item().hasSubmenu())
        menu_.openSubmenu((*current)->item());
      return;
    default:
      return;
  }
}

// --- Menu ----------------------------------------------------------------------------------

struct Menu::Tracking {
  // Points at a local of popUpMenuPositioningItem, so it is valid only while that call is running
  // its loop. Stopping this level is what ends tracking.
  RunLoop::Level* level = nullptr;
  // Set by choose() and read after the loop ends; null means the menu was cancelled.
  std::shared_ptr<MenuItem> chosen;
  std::weak_ptr<Window> previousKey;
  Application::ObserverId monitor = 0;
  std::shared_ptr<RunLoopSource> watch;
  std::uint64_t eventSeqAtOpen = 0;
};

namespace {

// Presses that other processes' windows took (the window server's log) also end tracking.
class OutsidePressWatch : public RunLoopSource {
 public:
  OutsidePressWatch(std::weak_ptr<Menu> menu, std::uint64_t seq)
      : menu_(std::move(menu)), seen_(seq) {}
  bool perform() override {
    auto menu = menu_.lock();
    auto world = installedDesktop();
    if (!menu || !world) return false;
    const auto seq = world->read([](const sim::WorldState& s) { return s.eventSeq; });
    // The sequence number is compared first, so the event list is walked only when something new
    // was logged.
    if (seq == seen_) return false;
    bool outside = false;
    for (const auto& e : world->events()) {
      if (e.seq <= seen_) continue;
      const bool press = e.type == cg::kCGEventLeftMouseDown ||
                         e.type == cg::kCGEventRightMouseDown ||
                         e.type == cg::kCGEventOtherMouseDown;
      // A press counts as outside unless its window is a MenuPanel of this program. With seen_ at
      // 40, a press 41 on a menu is ignored, and a press 42 elsewhere ends tracking.
      if (press && !isMenuWindow(e.deliveredWindow)) outside = true;
    }
    // Moves past everything just examined, so that an event isn't judged again at the next turn of
    // the loop.
    seen_ = seq;
    if (outside) menu->cancelTracking();
    return outside;
  }

 private:
  static bool isMenuWindow(std::uint32_t number) {
    auto w = Window::withNumber(number);
    return w && dynamic_cast<MenuPanel*>(w.get()) != nullptr;
  }
  std::weak_ptr<Menu> menu_;
  std::uint64_t seen_;
};

bool insideOpenMenus(base::Point screenPoint) {
  for (const auto& w : Window::windows()) {
    if (dynamic_cast<MenuPanel*>(w.get()) && w->isVisible() && w->frame().contains(screenPoint))
      return true;
  }
  return false;
}

}  // namespace

std::shared_ptr<Menu> Menu::make(std::string title) {
  return std::shared_ptr<Menu>(new Menu(std::move(title)));
}

// Items and submenus are shared and may outlive the menu, so their raw back pointers are cleared
// here.
Menu::~Menu() {
  for (auto& item : items_) {
    item->menu_ = nullptr;
    if (item->submenu_) item->submenu_->supermenu_ = nullptr;
  }
}

void Menu::addItem(std::shared_ptr<MenuItem> item) {
  insertItem(std::move(item), items_.size());
}

void Menu::insertItem(std::shared_ptr<MenuItem> item, std::size_t index) {
  // An item belongs to one menu at a time: one that already has a menu, even this one, is ignored
  // and must be removed first. An index past the end appends.
  if (!item || item->menu_ != nullptr) return;
  item->menu_ = this;
  if (item->submenu_) item->submenu_->supermenu_ = this;
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(std::min(index, items_.size())),
                std::move(item));
}

void Menu::removeItem(const MenuItem& item) {
  auto it =
      std::find_if(items_.begin(), items_.end(), [&](const auto& i) { return i.get() == &item; });
  if (it == items_.end()) return;
  (*it)->menu_ = nullptr;
  items_.erase(it);
}

void Menu::removeAllItems() {
  for (auto& item : items_) item->menu_ = nullptr;
  items_.clear();
}

MenuItem* Menu::itemWithTitle(std::string_view title) const {
  for (const auto& i : items_) {
    if (!i->isSeparatorItem() && i->title() == title) return i.get();
  }
  return nullptr;
}

MenuItem* Menu::itemWithTag(std::int64_t tag) const {
  for (const auto& i : items_) {
    // The first match wins. Unlike the search by title, this one doesn't skip separators.
    if (i->tag() == tag) return i.get();
  }
  return nullptr;
}

void Menu::update() {
  double width = std::max(minimumWidth_, kMinimumMenuWidth);
  double height = 2 * kVerticalPadding;
  const TextStyle style = titleStyle(Color::black());
  for (const auto& item : items_) {
    height += rowHeight(*item);
    if (item->isSeparatorItem()) continue;
    if (item->view()) {
      width = std::max(width, item->view()->frame().width());
      continue;
    }
    const double text = std::ceil(measureText(item->title(), style).width);
    // A title measuring 50.3 is rounded up to 51 and needs 20 + 51 + 20 = 91, or 105 with a
    // submenu's arrow. The widest row sets the width, which is at least 60.
    width = std::max(width,
                     kCheckColumn + text + kRightMargin + (item->hasSubmenu() ? kArrowColumn : 0));
  }
  size_ = {width, height};
  for (const auto& item : items_) {
    if (item->hasSubmenu()) item->submenu()->update();
  }
}

bool Menu::isOpen() const {
  // The panel is the open state, for roots and submenus alike, so closing a menu must also reset
  // panel_.
  return panel_ != nullptr;
}

Menu& Menu::root() {
  // Climbs only while both this menu and its parent are open. A closed submenu is therefore its
  // own root, has no tracking state, and ignores cancelTracking and choose.
  Menu* m = this;
  while (m->supermenu_ && m->supermenu_->isOpen() && m->isOpen()) m = m->supermenu_;
  return *m;
}

std::shared_ptr<Menu> Menu::trackedMenu() {
  return trackedSlot().lock();
}

namespace {

// Where menus of this screen may go.
base::Rect confinementFor(Menu& menu, base::Point at) {
  std::optional<Screen> screen;
  for (const auto& s : Screen::screens()) {
    if (s.frame().contains(at)) screen = s;
  }
  if (!screen) screen = Screen::mainScreen();
  if (!screen) return {0, 0, 1440, 900};
  Menu* root = &menu;
  while (root->supermenu()) root = root->supermenu();
  // The topmost menu's delegate decides for its submenus too, but is told which menu is being
  // placed. No answer or an empty rectangle falls back to the screen's visible frame.
  if (auto d = root->delegate()) {
    if (auto r = d->confinementRect(menu, *screen); r && !r->isEmpty()) return *r;
  }
  return screen->visibleFrame();
}

base::Rect clampInto(base::Rect r, base::Rect bounds) {
  // A menu 200 wide at x 1300 on a screen ending at 1440 moves to 1240. The lower bounds are
  // applied last, so a menu larger than the area keeps its left and bottom edges inside.
  double x = std::min(r.x(), bounds.maxX() - r.width());
  double y = std::min(r.y(), bounds.maxY() - r.height());
  x = std::max(x, bounds.minX());
  y = std::max(y, bounds.minY());
  return {x, y, r.width(), r.height()};
}

}  // namespace

bool Menu::popUpMenuPositioningItem(MenuItem* item, base::Point location, View* view) {
  // One menu is tracked at a time, and a menu attached as a submenu can't be popped up by itself.
  if (trackedMenu() || supermenu_) return false;
  update();
  base::Point at = location;
  if (view != nullptr) {
    // With a view, the location goes from the view to its window and then to the screen. Without
    // one it is taken as a screen point.
    at = view->convertPointToView(location, nullptr);
    if (const Window* w = view->window()) at = {at.x + w->frame().x(), at.y + w->frame().y()};
  }
  double top = at.y;
  if (item != nullptr) {
    // Raises the menu by its top padding and the rows above `item`, so the top of that item's row
    // lands on the point. With no item, the menu's top edge does.
    double offset = kVerticalPadding;
    for (const auto& i : items_) {
      if (i.get() == item) break;
      offset += rowHeight(*i);
    }
    top += offset;
  }
  const base::Rect frame =
      clampInto({at.x, top - size_.height, size_.width, size_.height}, confinementFor(*this, at));

  if (auto d = delegate()) d->menuWillOpen(*this);
  tracking_ = std::make_shared<Tracking>();
  trackedSlot() = shared_from_this();
  auto keep = shared_from_this();  // the caller may drop the menu while it is shown
  panel_ = MenuPanel::make(*this, frame);
  panel_->orderFront();
  // Must be read before the panel becomes key, or the panel itself would be remembered and focus
  // couldn't go back.
  if (Window* key = Window::keyWindow()) tracking_->previousKey = key->weak_from_this();
  panel_->makeKeyWindow();
  panel_->makeFirstResponder(&panel_->background());

  auto& app = Application::shared();
  std::weak_ptr<Menu> weak = keep;
  tracking_->monitor = app.addLocalMonitorForEvents([weak](const Event& e) {
    auto menu = weak.lock();
    // Key presses pass through, since the background view handles them as first responder.
    if (!menu || e.type == EventType::kKeyDown) return true;
    if (insideOpenMenus(e.locationInWindow)) return true;
    menu->cancelTracking();
    return false;  // the press only closes the menu, as the platform's menus do
  });
  if (auto world = installedDesktop()) {
    // The press that opened the menu may already be in the log. Starting from the current number
    // keeps it from closing the menu at once.
    tracking_->eventSeqAtOpen = world->read([](const sim::WorldState& s) { return s.eventSeq; });
  }
  tracking_->watch = std::make_shared<OutsidePressWatch>(weak, tracking_->eventSeqAtOpen);
  RunLoop::main().addSource(tracking_->watch);

  RunLoop::Level level(RunLoop::main());
  tracking_->level = &level;
  // Blocks here, handling events, until choose() or cancelTracking() stops the level.
  RunLoop::main().runLevel(level);

  RunLoop::main().removeSource(tracking_->watch);
  app.removeMonitor(tracking_->monitor);
  // Submenus go first, while this menu's panel still exists, and each tells its delegate that it
  // closed.
  closeSubmenus();
  panel_->close();
  panel_.reset();
  if (auto previous = tracking_->previousKey.lock(); previous && previous->isVisible())
    previous->makeKeyWindow();
  // Taken out before tracking_ is reset, which would drop the choice with the rest.
  std::shared_ptr<MenuItem> chosen = std::move(tracking_->chosen);
  tracking_.reset();
  trackedSlot().reset();
  if (auto d = delegate()) d->menuDidClose(*this);
  // Runs last, with the slot empty and focus restored, so the action may itself pop up a menu. An
  // item without an action still makes the result true.
  if (chosen && chosen->action()) chosen->action()(*chosen);
  return chosen != nullptr;
}

void Menu::cancelTracking() {
  Menu& r = root();
  if (r.tracking_ && r.tracking_->level) r.tracking_->level->stop();
}

void Menu::choose(MenuItem& item) {
  Menu& r = root();
  if (!r.tracking_ || !r.tracking_->level) return;
  // The first choice wins; later ones before the loop has unwound don't replace it.
  if (!r.tracking_->chosen) r.tracking_->chosen = item.shared_from_this();
  r.tracking_->level->stop();
}

void Menu::openSubmenu(MenuItem& item) {
  if (!panel_ || !item.hasSubmenu() || item.menu() != this) return;
  Menu& sub = *item.submenu();
  // Entering the row of an open submenu again changes nothing. For another item, siblings are
  // closed first, so a menu has at most one submenu open.
  if (sub.isOpen()) return;
  closeSubmenus();
  sub.supermenu_ = this;
  sub.update();
  auto row = panel_->rowFor(item);
  if (!row) return;
  for (const auto& r : panel_->background().rows()) r->setHighlighted(r == row);
  // Beside this menu, away from the side the layout starts on, the item's row at the top.
  const base::Rect mine = panel_->frame();
  // Adding the padding puts the submenu's first row level with this row, as its own top padding
  // lies above that row.
  const double rowTop = mine.y() + row->frame().maxY() + kVerticalPadding;
  const base::Rect bounds = confinementFor(sub, {mine.midX(), mine.midY()});
  const bool rtl = direction_ == UserInterfaceLayoutDirection::kRightToLeft;
  double x = rtl ? mine.x() - sub.size_.width : mine.maxX();
  // Flips to the other side when there is no room: with this menu from 1100 to 1300, a submenu 200
  // wide would end at 1500, past 1440, so it goes to 900. If that side is too narrow as well,
  // clampInto shifts it back in.
  if (!rtl && x + sub.size_.width > bounds.maxX()) x = mine.x() - sub.size_.width;
  if (rtl && x < bounds.minX()) x = mine.maxX();
  const base::Rect frame =
      clampInto({x, rowTop - sub.size_.height, sub.size_.width, sub.size_.height}, bounds);
  if (auto d = sub.delegate()) d->menuWillOpen(sub);
  sub.panel_ = MenuPanel::make(sub, frame);
  sub.panel_->orderFront();
}

void Menu::closeSubmenus() {
  for (const auto& item : items_) {
    if (!item->hasSubmenu() || !item->submenu()->isOpen()) continue;
    Menu& sub = *item->submenu();
    // Deeper levels close before their parent. The menu this is called on stays open itself.
    sub.closeSubmenus();
    sub.panel_->close();
    sub.panel_.reset();
    if (auto d = sub.delegate()) d->menuDidClose(sub);
  }
}

// Follows titles from the root, whichever open menu it is called on, opening submenus as a user
// would. For {"A", "B"} it opens A's submenu and chooses B there. If a later title isn't found or
// is disabled, it returns false and the submenus opened so far stay open.
bool Menu::pickItem(const std::vector<std::string>& titlePath) {
  Menu& r = root();
  if (!r.tracking_ || titlePath.empty()) return false;
  Menu* m = &r;
  for (std::size_t i = 0; i < titlePath.size(); ++i) {
    MenuItem* item = m->itemWithTitle(titlePath[i]);
    if (!item || !item->isEnabled()) return false;
    if (i + 1 < titlePath.size()) {
      if (!item->hasSubmenu()) return false;
      m->openSubmenu(*item);
      m = item->submenu().get();
      continue;
    }
    // The last title must name a plain item; one with a submenu or its own view can't be chosen.
    if (item->hasSubmenu() || item->view()) return false;
    m->choose(*item);
  }
  return true;
}

}  // namespace platform::appkit
