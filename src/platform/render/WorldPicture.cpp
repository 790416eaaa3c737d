/*
 * Builds a DesktopPicture from a WorldState and turns painted surfaces into RGBA images. Window
 * server entries pass through one filter that attaches a published surface or a tree copied from
 * accessibility nodes, and the result is ordered back to front by layer. The installed renderer
 * runs the whole path: build the picture, cut it down if the request names a window, paint, repack
 * the pixels. The lookup of a single window repeats the ordering rules of the full picture, so the
 * two have to change together.
 */
#include "platform/render/WorldPicture.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <set>

#include "base/util.h"
#include "platform/Desktop.h"
#include "platform/appkit/DesktopWindows.h"
#include "platform/render/DesktopRenderer.h"

namespace desktop_render {
namespace {

using platform::ax::Value;
using platform::sim::Application;
using platform::sim::Node;
using platform::sim::NodeId;
using platform::sim::WorldState;

// A missing attribute and one that holds no text both give an empty string; callers cannot tell
// them apart.
std::string stringAttr(const Node& node, std::string_view name) {
  const Value* v = node.find(name);
  if (!v) return {};
  return v->plainText().value_or("");
}

// A boolean counts as 1 or 0. Text gives none, even when it spells a number.
std::optional<double> numberAttr(const Node& node, std::string_view name) {
  const Value* v = node.find(name);
  if (!v) return std::nullopt;
  if (auto d = v->asDouble()) return d;
  if (auto b = v->asBoolean()) return *b ? 1.0 : 0.0;
  return std::nullopt;
}

// The fallback covers a missing attribute and also one that is neither boolean nor number; a
// number is true unless it is 0.
bool boolAttr(const Node& node, std::string_view name, bool fallback) {
  const Value* v = node.find(name);
  if (!v) return fallback;
  if (auto b = v->asBoolean()) return *b;
  if (auto d = v->asDouble()) return *d != 0;
  return fallback;
}

// AXPosition and AXSize win over AXFrame. If either is missing or holds another kind of value,
// AXFrame decides alone, and the result is none when that is no rectangle either.
std::optional<base::Rect> frameOf(const Node& node) {
  const Value* position = node.find("AXPosition");
  const Value* size = node.find("AXSize");
  if (position && size) {
    auto p = position->asPoint();
    auto s = size->asSize();
    if (p && s) return base::Rect{*p, *s};
  }
  if (const Value* frame = node.find("AXFrame")) return frame->asRect();
  return std::nullopt;
}

// Matches the whole bundle identifier; an application without one never counts as a terminal.
bool usesFixedWidthText(const Application& app) {
  static const std::set<std::string, std::less<>> kTerminals = {
      "com.apple.Terminal",   "com.googlecode.iterm2", "com.mitchellh.ghostty",
      "net.kovidgoyal.kitty", "io.alacritty",          "com.github.wez.wezterm"};
  return app.bundleId && kTerminals.count(*app.bundleId) > 0;
}

// Copies a node and its visible descendants. The node passed in is not tested for being hidden or
// destroyed, so callers do that first. Leaving out a hidden child leaves out everything beneath
// it.
DrawElement convert(const Application& app, const Node& node, bool keyWindow, int depth) {
  DrawElement e;
  e.role = stringAttr(node, "AXRole");
  e.subrole = stringAttr(node, "AXSubrole");
  // A secure node that reports its own subrole keeps it; the secure one only fills a gap.
  if (node.secure && e.subrole.empty()) e.subrole = "AXSecureTextField";
  e.identifier = stringAttr(node, "AXIdentifier");
  e.title = stringAttr(node, "AXTitle");
  e.description = stringAttr(node, "AXDescription");
  e.placeholder = stringAttr(node, "AXPlaceholderValue");
  if (const Value* v = node.find("AXValue")) {
    // Text is tried first. A number fills both fields, so 42 gives valueNumber 42 and valueText
    // "42", while a boolean true gives only valueNumber 1.
    if (auto text = v->plainText()) {
      e.valueText = *text;
    } else if (auto d = v->asDouble()) {
      e.valueNumber = *d;
      e.valueText = v->description();
    } else if (auto b = v->asBoolean()) {
      e.valueNumber = *b ? 1.0 : 0.0;
    }
  }
  e.minValue = numberAttr(node, "AXMinValue");
  e.maxValue = numberAttr(node, "AXMaxValue");
  if (const Value* range = node.find("AXSelectedTextRange")) {
    // Only the start of the selection is kept; its length is not carried over.
    if (auto r = range->asRange()) e.selectionLocation = r->location;
  }
  e.bounds = frameOf(node);
  e.enabled = boolAttr(node, "AXEnabled", true);
  e.selected = boolAttr(node, "AXSelected", false);
  e.expanded = boolAttr(node, "AXExpanded", false);
  // Only the key window shows where keyboard focus is, as on the real desktop.
  e.focused = keyWindow && app.focused == node.id;
  e.cmdChar = stringAttr(node, "AXMenuItemCmdChar");
  e.cmdModifiers = static_cast<int>(numberAttr(node, "AXMenuItemCmdModifiers").value_or(0));
  e.markChar = stringAttr(node, "AXMenuItemMarkChar");
  // Trees from scenes are shallow; the bound only keeps a malformed cycle from recursing forever.
  if (depth > 64) return e;
  for (NodeId child : node.children) {
    const Node* c = app.node(child);
    // The test against node.id catches a node that lists itself. Longer cycles end at the depth
    // bound: with the root at depth 0, a node at depth 65 is still copied but without its
    // children.
    if (!c || c->hidden || c->destroyed || child == node.id) continue;
    e.children.push_back(convert(app, *c, keyWindow, depth + 1));
  }
  return e;
}

// Uses local time. %e pads a one-digit day with a space, as in "Tue  3 Jun  09:05", and strftime's
// return value is the length without the terminator.
std::string clockText() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  std::size_t n = std::strftime(text, sizeof text, "%a %e %b  %H:%M", &local);
  return std::string(text, n);
}

}  // namespace

// Tests the root here because convert applies the same test only to children.
std::optional<DrawElement> drawElementOf(const Application& app, NodeId id, bool keyWindow) {
  const Node* node = app.node(id);
  if (!node || node->hidden || node->destroyed) return std::nullopt;
  return convert(app, *node, keyWindow, 0);
}

namespace {

// Clamps before narrowing to int, so a layer of 5000000 becomes 1000000. Sorting and the lookup by
// number both have to use this value, or they could disagree about which window comes first.
int clampedLayer(const platform::sim::Window& w) {
  return static_cast<int>(std::clamp<std::int64_t>(w.layer, -1000000, 1000000));
}

// The window server's window `w` as the picture shows it; none when it shows nothing (off
// screen, its application hidden or ended, a program's window without a readable picture, an
// application window whose accessibility window closed).
std::optional<DrawWindow> drawWindowOf(const WorldState& state, const platform::sim::World* world,
                                       const platform::sim::Window& w, const Application* front) {
  if (!w.onScreen || w.desktopElement) return std::nullopt;
  // The owner may be unknown here. That alone does not drop the window, since a program window can
  // still be shown by its surface.
  const Application* owner = state.app(w.ownerPid);
  if (owner && (owner->terminated || owner->hidden)) return std::nullopt;
  DrawWindow window;
  window.number = w.number;
  window.ownerPid = w.ownerPid;
  window.ownerName = w.ownerName;
  window.title = w.name.value_or("");
  window.bounds = w.bounds;
  window.layer = clampedLayer(w);
  window.alpha = w.alpha;
  if (platform::appkit::desktop::isProgramWindow(w)) {
    // Without a world there is no surface to fetch, so program windows drop out of the picture.
    if (world) window.surface = platform::appkit::desktop::publishedSurface(*world, w);
    // A registered window whose picture cannot be read shows nothing rather than a
    // made-up frame.
    if (!window.surface) return std::nullopt;
  } else if (!owner) {
    // A real program's window before it registered a picture: nothing to show yet.
    return std::nullopt;
  } else if (w.axWindow != 0) {
    // The main window counts as key only while no window has focus. With focusedWindow 7 and
    // mainWindow 5, the window bound to 5 is not key; with focusedWindow 0 it is.
    window.key = owner == front && (owner->focusedWindow == w.axWindow ||
                                    (owner->focusedWindow == 0 && owner->mainWindow == w.axWindow));
    window.monospaceText = usesFixedWidthText(*owner);
    window.tree = drawElementOf(*owner, w.axWindow, window.key);
    // A closed accessibility window takes its window off the screen.
    if (!window.tree) return std::nullopt;
  }
  // A window whose owner is known but whose axWindow is 0 arrives here with neither surface nor
  // tree and is still listed.
  return window;
}

// When the frontmost application has ended there is no front at all: no window becomes key and the
// menu bar falls back to its default name.
const Application* frontApplication(const WorldState& state) {
  const Application* front = state.app(state.frontmost);
  return front && front->terminated ? nullptr : front;
}

}  // namespace

std::optional<DrawWindow> windowOfWorld(const WorldState& state, const platform::sim::World* world,
                                        std::int64_t number) {
  // The window pictureOfWorld would list first under this number, built alone: the other
  // windows' pictures (a full-screen overlay's among them) are never read.
  const Application* front = frontApplication(state);
  std::optional<DrawWindow> found;
  for (auto it = state.windows.rbegin(); it != state.windows.rend(); ++it) {
    // The lowest layer wins, and on a tie the window met first, just as the stable sort would
    // place them. For one number at layers 3 and 0, the window at layer 0 is returned. Testing
    // this before drawWindowOf avoids reading a picture that could not win.
    if (it->number != number || (found && clampedLayer(*it) >= found->layer)) continue;
    if (auto window = drawWindowOf(state, world, *it, front)) found = std::move(window);
  }
  return found;
}

DesktopPicture pictureOfWorld(const WorldState& state, const platform::sim::World* world) {
  DesktopPicture picture;
  for (const auto& s : state.screens) {
    DrawScreen screen;
    screen.frame = s.frame;
    screen.safeAreaTopInset = s.safeAreaTopInset;
    // The notch is the gap between the two areas. If the left one ends at x 660 and the right one
    // starts at 850, it begins at 660, is 190 wide and as high as the safe-area inset. Areas that
    // touch or overlap give no notch.
    if (s.auxiliaryTopLeftArea && s.auxiliaryTopRightArea) {
      double left = s.auxiliaryTopLeftArea->maxX(), right = s.auxiliaryTopRightArea->minX();
      if (right > left)
        screen.notch = base::Rect{left, s.frame.y(), right - left, s.safeAreaTopInset};
    }
    picture.screens.push_back(screen);
  }

  const Application* front = frontApplication(state);
  // The state lists windows front to back, the picture back to front, hence the reverse walk. The
  // sort below must stay stable to keep that order within a layer.
  for (auto it = state.windows.rbegin(); it != state.windows.rend(); ++it)
    if (auto window = drawWindowOf(state, world, *it, front))
      picture.windows.push_back(std::move(*window));
  // Higher window levels always lie in front, whatever order a scene lists them in.
  std::stable_sort(picture.windows.begin(), picture.windows.end(),
                   [](const DrawWindow& a, const DrawWindow& b) { return a.layer < b.layer; });

  if (front) {
    picture.menuBar.appName = front->name.value_or("");
    // Takes the first visible menu bar directly under the application node. It is converted as if
    // in the key window, so a focused item in it shows its focus. Without one, only the
    // application name is set.
    if (const Node* root = front->node(platform::ax::kApplicationNode)) {
      for (NodeId child : root->children) {
        const Node* c = front->node(child);
        if (c && !c->hidden && !c->destroyed && stringAttr(*c, "AXRole") == "AXMenuBar") {
          picture.menuBar.menuBar = convert(*front, *c, true, 0);
          break;
        }
      }
    }
  } else {
    picture.menuBar.appName = "Finder";
  }
  picture.mouse = state.mouse;
  // Read from the system clock on each call, so two pictures of the same state can differ.
  picture.clockText = clockText();
  return picture;
}

// Compares overlap by area: if 7000 square points lie on a 1x screen and 3000 on a 2x screen, the
// result is 1. A tie keeps the earlier screen. Without any screens the scale is 2, and a scale
// that is not positive becomes 1.
double backingScaleFor(const WorldState& state, const base::Rect& area) {
  double best = 0, scale = state.screens.empty() ? 2 : state.screens.front().backingScaleFactor;
  for (const auto& s : state.screens) {
    base::Rect common = s.frame.intersection(area);
    double covered = common.width() * common.height();
    if (covered > best) {
      best = covered;
      scale = s.backingScaleFactor;
    }
  }
  return scale > 0 ? scale : 1;
}

// The union also spans gaps between screens; none when there are no screens.
std::optional<base::Rect> desktopBounds(const WorldState& state) {
  std::optional<base::Rect> all;
  for (const auto& s : state.screens) all = all ? all->unionWith(s.frame) : s.frame;
  return all;
}

// The surface must be an image surface with 4 bytes per pixel, because the loop reads that many
// for each one.
base::png::Image toPngImage(cairo_surface_t* surface) {
  base::png::Image image;
  image.width = cairo_image_surface_get_width(surface);
  image.height = cairo_image_surface_get_height(surface);
  int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  image.pixels.resize(static_cast<std::size_t>(image.width) * image.height * 4);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      std::uint32_t word;
      // Source rows are stride bytes apart, which may be more than width * 4, while the target
      // rows are packed. Shifting the whole word makes the result independent of byte order:
      // 0xFF102030 becomes the bytes 10 20 30 FF.
      std::memcpy(&word, data + static_cast<std::size_t>(y) * stride + x * 4, 4);
      std::size_t i = (static_cast<std::size_t>(y) * image.width + x) * 4;
      image.pixels[i] = static_cast<std::uint8_t>(word >> 16);
      image.pixels[i + 1] = static_cast<std::uint8_t>(word >> 8);
      image.pixels[i + 2] = static_cast<std::uint8_t>(word);
      image.pixels[i + 3] = static_cast<std::uint8_t>(word >> 24);
    }
  }
  return image;
}

void keepOnlyBelow(DesktopPicture& picture, std::int64_t number) {
  auto it = std::find_if(picture.windows.begin(), picture.windows.end(),
                         [&](const DrawWindow& w) { return w.number == number; });
  if (it == picture.windows.end()) return;
  // Has to run before the erase, which invalidates the iterator. A window exactly at the menu
  // bar's layer keeps the menu bar too.
  picture.showsMenuBar = it->layer >= picture.menuBarLayer;
  // Relies on the back-to-front order: the window itself and everything in front of it go.
  picture.windows.erase(it, picture.windows.end());
}

// The world must already be owned by a shared_ptr, otherwise shared_from_this throws.
void installDesktopRenderer(platform::sim::World& world) {
  // The renderer is the desktop's own; it must not keep its desktop alive.
  std::weak_ptr<const platform::sim::World> weak = world.shared_from_this();
  world.setRenderer(
      [weak](const WorldState& state,
             const platform::sim::RenderRequest& request) -> std::optional<base::png::Image> {
        // Holds the world for the whole rendering. If it is already gone, the pointer is null and
        // the picture is built from the state alone.
        const auto world = weak.lock();
        DesktopPicture picture = pictureOfWorld(state, world.get());
        std::optional<SurfacePtr> surface;
        // This bit wins when both list options are set. Window 0 means no window, and the whole
        // area is drawn.
        if ((request.listOptions & 8u) != 0 && request.window != 0) {
          // One window alone: drawn over nothing, as the window list's "including window" asks.
          for (const DrawWindow& w : picture.windows) {
            if (w.number != request.window) continue;
            surface = renderWindowInArea(w, request.area, request.scale);
            break;
          }
        } else {
          if ((request.listOptions & 4u) != 0 && request.window != 0)
            keepOnlyBelow(picture, request.window);
          surface = renderArea(picture, request.area, request.scale,
                               request.drawPointer ? PointerMode::kDrawn : PointerMode::kHidden);
        }
        // Also reached when the requested single window is not in the picture.
        if (!surface) return std::nullopt;
        return toPngImage(surface->get());
      });
}

}  // namespace desktop_render
