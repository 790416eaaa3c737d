// The render thread: applies commands from the channel, steps motion and the window highlight,
// signals arrivals and paints the cursors and the highlight for each screen. It touches no
// window: finished images and window orders go to a Host, which carries them to the main
// thread (overlay.h) or, in tests, records them.
//
// Threading: one RenderLoop per render thread; animate_cursor_to_blocking may be called from
// any thread. Both work on the cells and the clock handed to them (services.h).
#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/geometry.h"
#include "overlay/cursor/cells.h"
#include "overlay/cursor/paint.h"
#include "overlay/services.h"
#include "platform/appkit/Image.h"
#include "platform/cf.h"

namespace overlay {

// One screen that got an overlay window: its frame in screen coordinates (top-left origin)
// and its backing scale (1 when the system reports 0 or less). `contents_ready`: the screen's
// layer already shows a transparent image of the screen's pixel size, so the render loop only
// patches it; otherwise its first repaint hands over a whole image.
struct ScreenFrame {
  double x = 0, y = 0, w = 0, h = 0;
  double scale = 1;
  bool contents_ready = false;
};

// One update of a screen's highlight layer.
struct Payload {
  platform::appkit::ImageRef image;  // none: keep the current contents
  // With an image of the previous image's size: the pixel rectangles (rows from the top) in
  // which the two differ, so that only those are composed again; none: all of them.
  std::vector<base::Rect> changed;
  double x = 0, y = 0;           // bottom-left corner in the window's content coordinates
  double width = 0, height = 0;  // points
  bool hidden = false;
};

// Receives the render thread's results; called on the render thread, without any lock held
// by the loop except where noted. Implementations post to the main thread.
class Host {
 public:
  virtual ~Host() = default;
  // The screen's cursor image (transparent when the last cursor left it).
  virtual void set_contents(std::size_t target, platform::appkit::ImageRef image) = 0;
  // Replaces the pixels of the screen's cursor image from pixel (x, y) (rows from the top) on
  // with `patch`: a repaint of the places where cursors were and are.
  virtual void update_contents(std::size_t target, platform::appkit::ImageRef patch, int x,
                               int y) = 0;
  // Called with the render lock held.
  virtual void update_highlight(std::size_t target, Payload payload) = 0;
  // Keep the screen's window just above the window-server window `window`.
  virtual void pin_above(std::size_t target, std::uint64_t window) = 0;
  // The loop has stopped drawing: nothing is drawn until the next message. `cleared` tells,
  // per screen, whether its cursor image holds nothing now but was drawn into since the last
  // call. A host may give back memory that only drawing needed; one that keeps none has
  // nothing to do.
  virtual void went_idle(const std::vector<bool>& cleared) { (void)cleared; }
};

// The window server's view of one window, as the highlight needs it.
struct TrackedWindow {
  base::Rect bounds;  // screen coordinates
  bool on_screen = false;
};

class RenderLoop {
 public:
  static constexpr std::chrono::milliseconds kFrame{16};
  static constexpr double kMaxDt = 0.05;

  RenderLoop(std::vector<ScreenFrame> targets, Host& host, Services services);

  // One iteration: `first` is the message that woke an idle loop (none when it was active);
  // further waiting messages are taken from `receiver` without waiting. False when the render
  // map is gone. active() tells whether the loop keeps running frames. The time step is the
  // clock's time since the last iteration.
  bool iterate(cursor::CommandReceiver& receiver, std::optional<cursor::OverlayMsg> first);
  // Blocks for the first message when idle, then iterates and paces frames to 16 ms of the
  // clock; returns when the channel has no senders left or the render map is gone.
  void run(cursor::CommandReceiver& receiver);

  bool active() const { return active_; }
  // Frames painted so far (an iteration that repainted the screens).
  std::uint64_t frames() const { return frames_; }

  // Frame counter and pin memo of the window-order step; exposed for tests.
  int order_counter() const { return order_counter_; }
  // Picture buffers and kept strokes of the highlight held for the screens; exposed for tests.
  std::size_t highlight_buffers() const;

 private:
  struct FocusCache {
    bool present = false;
    std::int64_t clock = 0;
    std::int32_t pixel_w = 0, pixel_h = 0, appear = 0, fade = 0;
    cursor::Colour colour = 0;
    base::Rect frame;  // the clipped part of the highlight that the image covers
    bool operator==(const FocusCache&) const = default;
  };
  // What the cursors of a screen look like: a repaint with the same look changes no pixel.
  struct CursorLook {
    double x = 0, y = 0, heading = 0, alpha = 0, pulse_t = 0;
    bool pulse_active = false, emphasis = false;
    std::optional<base::Point> click_point;
    bool operator==(const CursorLook&) const = default;
  };
  // A picture buffer of the highlight kept for reuse, and the part of it known to be clear.
  struct PooledSurface {
    base::gfx::Surface surface;
    base::Rect clear;
  };
  struct Target {
    ScreenFrame frame;
    bool cursor_shown = false;
    FocusCache focus_cache;
    bool sublayer_shown = false;
    double last_x = std::nan(""), last_y = std::nan("");
    // The highlight image's pixel size and the part of it left clear.
    std::uint32_t highlight_w = 0, highlight_h = 0;
    base::Rect highlight_clear;
    // Painting a highlight of several megapixels twenty times a second into new memory costs
    // more in page faults than in painting; its buffers are used again once shown.
    std::vector<PooledSurface> highlight_pool;
    cursor::FocusTemplates highlight_templates;
    // The cursor image: whether the layer holds one, the pixel boxes the cursors were painted
    // in, and their look then.
    bool contents_made = false;
    std::vector<base::Rect> painted;
    std::vector<CursorLook> look;
    // Pixels were handed to the host since it was last told that the image holds none.
    bool drawn = false;
  };

  void repaint(cursor::RenderMap& map, bool took_message);
  void update_highlight_layer(std::size_t index, Target& target, const cursor::RenderMap& map);
  // A clear surface of w x h pixels for a highlight picture whose inside `clear` stays clear.
  static base::gfx::Surface highlight_surface(Target& target, std::uint32_t w, std::uint32_t h,
                                              const base::Rect& clear);
  void paint_cursor_layer(std::size_t index, Target& target, const cursor::RenderMap& map,
                          bool took_message);
  void window_order_step(std::optional<std::uint64_t> current_pin);

  std::vector<Target> targets_;
  Host& host_;
  Services services_;
  bool active_ = false;
  std::optional<base::MonoTime> last_frame_;
  std::optional<std::uint64_t> pin_memo_;
  int order_counter_ = 0;
  std::uint64_t frames_ = 0;
};

// A transparent ARGB32 surface of w x h pixels in memory of its own, straight from the system:
// its pages take memory only once something is drawn there, and all of them go back as soon
// as its last holder lets go, on whatever thread (the allocator would keep a freed picture of
// a few megabytes for reuse). Null when none can be made.
base::gfx::Surface make_mapped_surface(std::uint32_t w, std::uint32_t h);

// Highlight animation for one instance whose highlight is shown: breathing clock, appear boost,
// and the fade-out after 10 s.
void highlight_step(cursor::RenderState& state, double dt);

// Follows the tracked windows of every shown, tracking highlight; a window that is gone hides
// its highlight at once.
void tracking_step(cursor::RenderMap& map);

// One window-list entry's bounds and on-screen flag; nothing when the bounds are unreadable.
std::optional<TrackedWindow> parse_window_dict(const platform::cf::Value& entry);

// Asks the window server for one window (alone, then through the full list).
std::optional<TrackedWindow> find_window(std::uint64_t number);

// The level of a window-server window, when the list says.
std::optional<std::int64_t> window_layer(std::uint64_t number);

// Glides the instance to (x, y) and blocks until it has arrived, or `limit` of the clock's time
// has passed, or a later caller for the same instance has taken over. Returns at once when the
// instance is not enabled or removed.
inline constexpr std::chrono::seconds kGlideWaitLimit{2};
void animate_cursor_to_blocking(Services services, std::string_view key, double x, double y,
                                std::chrono::milliseconds limit = kGlideWaitLimit);

}  // namespace overlay
