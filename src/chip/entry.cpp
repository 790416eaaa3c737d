#include "chip/entry.h"

#include <unistd.h>

#include <cstdio>
#include <system_error>
#include <thread>

#include "base/line_io.h"
#include "chip/BackgroundSampler.h"
#include "chip/ChipController.h"
#include "chip/ChipOverlay.h"
#include "chip/HostLink.h"
#include "chip/Scheduler.h"
#include "chip/StatusOrb.h"
#include "platform/appkit/Application.h"

namespace chip {

namespace ak = platform::appkit;

int run(int inputFd, int outputFd, int errorFd, RunOptions options) {
  HostWriter host(outputFd);
  base::LineWriter diagnostics(errorFd);
  auto& app = ak::Application::shared();
  // No Dock icon and no menu bar.
  app.setActivationPolicy(ak::ActivationPolicy::kAccessory);
  app.finishLaunching();

  std::unique_ptr<HotKeyCenter> hotKeys =
      options.hotKeys ? std::move(options.hotKeys) : std::make_unique<SystemHotKeyCenter>();
  auto exitProcess =
      options.exitProcess ? std::move(options.exitProcess) : [](int status) { ::_exit(status); };
  WindowListSampler sampler;
  MainQueueScheduler scheduler;
  {
    ChipController::Services services;
    services.overlay = ChipOverlay::make(sampler);
    services.orb = StatusOrb::make(scheduler);
    services.hotKeyCenter = hotKeys.get();
    services.scheduler = &scheduler;
    services.host = &host;
    services.post = [](std::function<void()> work) { ak::main_queue::async(std::move(work)); };
    services.diagnostic = [&diagnostics](const std::string& line) { diagnostics.writeLine(line); };
    auto controller = ChipController::make(std::move(services));

    // Before the reader starts, so that it is the first line whatever the input does.
    host.ready();
    std::thread reader;
    try {
      reader = startHostReader(inputFd, controller, host, exitProcess);
    } catch (const std::system_error& e) {
      std::fprintf(stderr, "nerolet-chip: cannot start the reader: %s\n", e.what());
      return 1;
    }
    // Ends only through the exit at the end of the input (a test's exit function returns here
    // instead of ending the process); the reader has then finished.
    app.run();
    reader.join();
  }
  return 0;
}

}  // namespace chip
