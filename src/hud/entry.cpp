#include "hud/entry.h"

#include <cstdio>
#include <memory>
#include <system_error>
#include <thread>

#include "base/line_io.h"
#include "hud/AppDelegate.h"
#include "hud/HostReader.h"
#include "platform/appkit/Application.h"

namespace hud {

namespace ak = platform::appkit;

int run(int inputFd, int outputFd) {
  base::LineWriter out(outputFd);
  auto& app = ak::Application::shared();
  // No Dock icon and no menu bar.
  app.setActivationPolicy(ak::ActivationPolicy::kAccessory);
  app.finishLaunching();

  auto delegate = std::make_shared<AppDelegate>(out, app);
  std::thread reader;
  try {
    reader = startHostReader(inputFd, delegate, [&app] { app.terminate(); });
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "nerolet-hud: cannot start the reader: %s\n", e.what());
    return 1;
  }
  delegate->applicationDidFinishLaunching();
  // Ends only through termination at the end of the input (a test's exit function returns
  // here instead of ending the process); the reader has then finished.
  app.run();
  reader.join();
  return 0;
}

}  // namespace hud
