#include "hud/entry.h"

#include <cstdio>
#include <memory>
#include <system_error>

#include "base/line_io.h"
#include "hud/AppDelegate.h"
#include "hud/HUDCommands.h"
#include "platform/HostLink.h"
#include "platform/appkit/Application.h"

namespace hud {

namespace ak = platform::appkit;

int run(const platform::WindowProgram& program) {
  base::LineWriter out(program.out);
  auto& app = ak::Application::shared();
  if (program.exitProcess) app.setExitFunctionForTesting(program.exitProcess);
  // No Dock icon and no menu bar.
  app.setActivationPolicy(ak::ActivationPolicy::kAccessory);
  app.finishLaunching();

  auto delegate = std::make_shared<AppDelegate>(out, app);
  std::unique_ptr<platform::HostLink> link;
  try {
    link = platform::HostLink::start<Command>(
        program.in, {"hud-stdin", {}}, decodeLine,
        [weak = std::weak_ptr<AppDelegate>(delegate)](const Command& command) {
          if (auto d = weak.lock()) d->apply(command);
        },
        // Termination runs on the main thread, which owns the windows; it flushes what was
        // written before the process ends with status 0.
        [&app] { platform::HostLink::postToMain([&app] { app.terminate(); }); });
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "nerolet-hud: cannot start the reader: %s\n", e.what());
    return 1;
  }
  delegate->applicationDidFinishLaunching();
  // Ends only through termination at the end of the input (a test's exit function returns
  // here instead of ending the process); the link then joins its reader.
  app.run();
  return 0;
}

}  // namespace hud
