#include "overlay/entry.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <system_error>
#include <thread>

#include "base/clock.h"
#include "base/cursor_link.h"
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

Environment Environment::of_this_process() {
  Environment environment;
  const std::string variable(base::cursor_link::kParentPidVariable);
  environment.parent_pid = poller::parse_parent_pid(std::getenv(variable.c_str()));
  return environment;
}

void demonstration(Services services) {
  using std::chrono::milliseconds;
  services.clock.sleepFor(milliseconds(600));
  cur::send_command_default(services.cells, cur::MoveTo{700, 460, 0});
  services.clock.sleepFor(milliseconds(300));
  // Red 74, green 140, blue 255, opaque.
  cur::send_command_default(services.cells, cur::FocusRect{true, 360, 200, 760, 560, 0xFFFF8C4A});
  services.clock.sleepFor(milliseconds(500));
  cur::send_command_default(services.cells, cur::Click{700, 460});
}

int run(const std::vector<std::string>& args, const Environment& environment,
        const CursorLinkPaths& paths) {
  const Mode mode = mode_for(args);
  // Never freed: the detached threads use the cells until the process has gone.
  auto* cells = new cur::Cells();
  const Services services{*cells, base::clock()};
  // Before any thread: every producer finds the channel and the render map in place.
  cur::init(services.cells, cur::CursorConfig{});
  if (mode == Mode::kDemonstration) {
    if (!spawn([services] { demonstration(services); })) return 1;
  } else {
    // The start parent is noted now, before anything can hand the overlay to init.
    auto watch = poller::ParentWatch::of_this_process(environment.parent_pid);
    if (!spawn([paths, watch, services] { poller::run(paths, watch, services); })) return 1;
    if (!spawn([paths, services] { socket::run(paths, services); })) return 1;
  }
  run_on_main_thread(services);
  return 0;
}

}  // namespace overlay
