#include "overlay/overlay.h"

#include <malloc.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <system_error>
#include <thread>

#include "overlay/cursor/cells.h"
#include "overlay/render_loop.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Layer.h"
#include "platform/appkit/Screen.h"
#include "platform/appkit/Window.h"

namespace overlay {
namespace {

namespace cur = overlay::cursor;
namespace ak = platform::appkit;
namespace ca = platform::ca;

// The platform's collection behaviour 0x111: on every space, stationary, beside full-screen
// windows.
constexpr std::uint64_t kOverlayCollection = ak::collection_behavior::kCanJoinAllSpaces |
                                             ak::collection_behavior::kStationary |
                                             ak::collection_behavior::kFullScreenAuxiliary;

struct ScreenTarget {
  std::shared_ptr<ak::Window> window;
  std::shared_ptr<ca::Layer> layer;     // the cursor image
  std::shared_ptr<ca::Layer> sublayer;  // the highlight image, anchored bottom-left
};

[[noreturn]] void park() {
  while (true) ::pause();
}

// Carries the render thread's results to the main thread. The targets are fixed before the
// render thread starts and only read afterwards; every layer change happens on the main queue,
// in posting order.
class AppKitHost final : public Host {
 public:
  explicit AppKitHost(std::vector<ScreenTarget> targets) : targets_(std::move(targets)) {}

  void set_contents(std::size_t target, ak::ImageRef image) override {
    ak::main_queue::async([this, target, image = std::move(image)]() mutable {
      ca::ScopedTransaction t(ca::ScopedTransaction::Actions::kDisabled);
      targets_[target].layer->setContents(std::move(image));
    });
  }

  void update_contents(std::size_t target, ak::ImageRef patch, int x, int y) override {
    ak::main_queue::async([this, target, patch = std::move(patch), x, y] {
      ca::ScopedTransaction t(ca::ScopedTransaction::Actions::kDisabled);
      targets_[target].layer->updateContents(*patch, x, y);
    });
  }

  void update_highlight(std::size_t target, Payload payload) override {
    ak::main_queue::async([this, target, p = std::move(payload)] {
      ca::ScopedTransaction t(ca::ScopedTransaction::Actions::kDisabled);
      ca::Layer& layer = *targets_[target].sublayer;
      if (p.hidden) {
        layer.setHidden(true);
        // A hidden highlight's picture is not kept: the next one comes with its own.
        layer.setContents(nullptr);
        return;
      }
      if (p.image) layer.setContents(p.image, p.changed);
      layer.setBounds(base::Rect(0, 0, p.width, p.height));
      layer.setPosition({p.x, p.y});
      layer.setHidden(false);
    });
  }

  void went_idle(const std::vector<bool>& cleared) override {
    ak::main_queue::async([this, cleared] {
      {
        ca::ScopedTransaction t(ca::ScopedTransaction::Actions::kDisabled);
        for (std::size_t i = 0; i < targets_.size() && i < cleared.size(); ++i) {
          if (!cleared[i]) continue;
          ca::Layer& layer = *targets_[i].layer;
          const ak::ImageRef old = layer.contents();
          if (!old) continue;
          // The old picture is as clear as a new one, but every page a cursor passed over
          // holds memory: a new one holds none until the next cursor is drawn.
          ak::ImageRef blank = ak::Image::adoptSurface(make_mapped_surface(
              static_cast<std::uint32_t>(old->width()), static_cast<std::uint32_t>(old->height())));
          if (!blank) continue;
          layer.setContents(std::move(blank), std::span<const base::Rect>{});
          layer.setContentsInk({});
        }
      }
      // The pictures and strokes of the frames just run were let go of; what the allocator
      // kept of them goes back to the system, once per stretch of frames.
      ::malloc_trim(0);
    });
  }

  void pin_above(std::size_t target, std::uint64_t window) override {
    ak::main_queue::async([this, target, window] {
      ak::Window& w = *targets_[target].window;
      if (auto level = window_layer(window)) w.setLevel(*level);
      // Window numbers are 32-bit; a larger one names no window to order against.
      if (window <= 0xFFFFFFFFu)
        w.orderWindow(ak::OrderingMode::kAbove, static_cast<std::uint32_t>(window));
    });
  }

 private:
  std::vector<ScreenTarget> targets_;
};

}  // namespace

void run_on_main_thread(Services services) {
  cur::Cells& cells = services.cells;
  std::optional<cur::CommandReceiver> receiver = cur::take_receiver(cells);
  if (!receiver) park();
  cur::CursorConfig config;
  {
    std::lock_guard lock(cells.RENDER.mutex);
    if (!cells.RENDER.value) return;
    config = cells.RENDER.value->config;
  }
  if (!config.enabled) park();
  if (!ak::isMainThread()) {
    std::fputs("run_appkit must be called from the main thread\n", stderr);
    std::abort();
  }

  auto& app = ak::Application::shared();
  app.setActivationPolicy(ak::ActivationPolicy::kProhibited);
  app.finishLaunching();

  const auto screens = ak::Screen::screens();
  if (screens.empty()) return;
  const double primary_height = screens.front().frame().height();

  std::vector<ScreenTarget> targets;
  std::vector<ScreenFrame> frames;
  for (const auto& screen : screens) {
    const base::Rect frame = screen.frame();
    const double scale = screen.backingScaleFactor() > 0 ? screen.backingScaleFactor() : 1.0;
    auto window =
        ak::Window::make(frame, ak::style_mask::kBorderless, ak::BackingStore::kBuffered, false);
    if (!window) continue;
    window->setOpaque(false);
    window->setBackgroundColor(ak::Color::clear());
    window->setHasShadow(false);
    window->setIgnoresMouseEvents(true);
    window->setLevel(ak::window_level::kNormal);
    window->setCollectionBehavior(kOverlayCollection);
    window->setReleasedWhenClosed(false);
    window->setHidesOnDeactivate(false);
    auto view = window->contentView();
    if (!view) {
      view = std::make_shared<ak::View>(base::Rect(0, 0, frame.width(), frame.height()));
      window->setContentView(view);
    }
    auto layer = view->layerRef();
    layer->setContentsScale(scale);
    layer->setContentsGravity(ca::ContentsGravity::kTopLeft);
    // The screen's cursor image starts transparent; the render thread repaints only the parts
    // where cursors were and are. Its pixels take memory only once something is drawn there.
    const double pw = std::trunc(frame.width() * scale), ph = std::trunc(frame.height() * scale);
    bool contents_ready = false;
    if (pw >= 1 && ph >= 1 && pw <= ak::desktop::kMaxSurfaceSide &&
        ph <= ak::desktop::kMaxSurfaceSide) {
      if (auto blank = ak::Image::adoptSurface(make_mapped_surface(
              static_cast<std::uint32_t>(pw), static_cast<std::uint32_t>(ph)))) {
        layer->setContents(std::move(blank));
        layer->setContentsInk({});
        contents_ready = true;
      }
    }
    auto sublayer = ca::Layer::make();
    sublayer->setContentsScale(scale);
    sublayer->setContentsGravity(ca::ContentsGravity::kTopLeft);
    sublayer->setAnchorPoint({0, 0});
    sublayer->setHidden(true);
    layer->addSublayer(sublayer);
    window->orderFrontRegardless();

    targets.push_back({window, layer, sublayer});
    frames.push_back({frame.x(), primary_height - frame.y() - frame.height(), frame.width(),
                      frame.height(), scale, contents_ready});
  }
  if (targets.empty()) return;

  base::Rect desktop;
  {
    double x0 = frames.front().x, y0 = frames.front().y;
    double x1 = x0 + frames.front().w, y1 = y0 + frames.front().h;
    for (const auto& f : frames) {
      x0 = std::min(x0, f.x);
      y0 = std::min(y0, f.y);
      x1 = std::max(x1, f.x + f.w);
      y1 = std::max(y1, f.y + f.h);
    }
    desktop = base::Rect(x0, y0, x1 - x0, y1 - y0);
  }
  {
    std::lock_guard lock(cells.RENDER.mutex);
    if (cells.RENDER.value) cells.RENDER.value->desktop = desktop;
  }

  // Lives as long as the process: the detached render thread posts through it until exit.
  auto* host = new AppKitHost(std::move(targets));
  try {
    std::thread([host, frames = std::move(frames), rx = std::move(*receiver), services]() mutable {
      RenderLoop loop(std::move(frames), *host, services);
      loop.run(rx);
    }).detach();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "failed to spawn thread: %s\n", e.what());
    std::exit(1);
  }
  app.run();
}

}  // namespace overlay
