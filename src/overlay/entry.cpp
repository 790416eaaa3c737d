#include "overlay/entry.h"

#include <cstdio>
#include <functional>
#include <system_error>
#include <thread>

#include "base/clock.h"
#include "overlay/cursor/cells.h"
#include "overlay/overlay.h"
#include "overlay/poller.h"
#include "overlay/socket.h"

namespace overlay {
namespace {

namespace cur = overlay::cursor;

bool spawn(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
    return true;
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "failed to spawn thread: %s\n", e.what());
    return false;
  }
}

}  // namespace

Mode mode_for(const std::vector<std::string>& args) {
  return !args.empty() && args.front() == "test-hud" ? Mode::kDemonstration : Mode::kServer;
}

void demonstration() {
  using std::chrono::milliseconds;
  base::clock().sleepFor(milliseconds(600));
  cur::send_command_default(cur::MoveTo{700, 460, 0});
  base::clock().sleepFor(milliseconds(300));
  // Red 74, green 140, blue 255, opaque.
  cur::send_command_default(cur::FocusRect{true, 360, 200, 760, 560, 0xFFFF8C4A});
  base::clock().sleepFor(milliseconds(500));
  cur::send_command_default(cur::Click{700, 460});
}

int run(const std::vector<std::string>& args, const CursorLinkPaths& paths) {
  const Mode mode = mode_for(args);
  // Before any thread: every producer finds the channel and the render map in place.
  cur::init(cur::CursorConfig{});
  if (mode == Mode::kDemonstration) {
    if (!spawn(demonstration)) return 1;
  } else {
    if (!spawn([paths] { poller::run(paths); })) return 1;
    if (!spawn([paths] { socket::run(paths); })) return 1;
  }
  run_on_main_thread();
  return 0;
}

}  // namespace overlay
