#include "chip/entry.h"

#include <unistd.h>

#include <cstdio>
#include <system_error>

#include "base/line_io.h"
#include "chip/BackgroundSampler.h"
#include "chip/ChipController.h"
#include "chip/ChipOverlay.h"
#include "chip/HostLink.h"
#include "chip/Scheduler.h"
#include "chip/StatusOrb.h"
#include "platform/HostLink.h"
#include "platform/appkit/Application.h"

namespace chip {

namespace ak = platform::appkit;

int run(const platform::WindowProgram& program) {
  HostWriter host(program.out);
  base::LineWriter diagnostics(program.err);
  auto& app = ak::Application::shared();
  // No Dock icon and no menu bar.
  app.setActivationPolicy(ak::ActivationPolicy::kAccessory);
  app.finishLaunching();

  SystemHotKeyCenter hotKeys;
  std::function<void(int)> exitProcess = program.exitProcess;
  if (!exitProcess) exitProcess = [](int status) { ::_exit(status); };
  WindowListSampler sampler;
  MainQueueScheduler scheduler;
  {
    ChipController::Services services;
    services.overlay = ChipOverlay::make(sampler);
    services.orb = StatusOrb::make(scheduler);
    services.hotKeyCenter = &hotKeys;
    services.scheduler = &scheduler;
    services.host = &host;
    services.post = [](std::function<void()> work) { ak::main_queue::async(std::move(work)); };
    services.diagnostic = [&diagnostics](const std::string& line) { diagnostics.writeLine(line); };
    auto controller = ChipController::make(std::move(services));

    // Before the reader starts, so that it is the first line whatever the input does.
    host.ready();
    std::unique_ptr<platform::HostLink> link;
    try {
      link = platform::HostLink::start<Command>(
          program.in, {"chip-stdin-reader", {}}, decodeLine,
          [weak = std::weak_ptr<ChipController>(controller)](const Command& command) {
            if (auto c = weak.lock()) apply(*c, command);
          },
          // The process ends at once from the reader: the chip is not taken down first, the
          // system releases a process's hot keys and windows when it ends. No line is cut
          // short and none follows.
          [&host, &exitProcess] {
            host.close();
            std::fflush(nullptr);
            exitProcess(0);
          });
    } catch (const std::system_error& e) {
      std::fprintf(stderr, "nerolet-chip: cannot start the reader: %s\n", e.what());
      return 1;
    }
    // Ends only through the exit at the end of the input (a test's exit function returns here
    // instead of ending the process); the link then joins its reader.
    app.run();
  }
  return 0;
}

}  // namespace chip
