/*
 * Starts the pet and runs its event loop. The options become paths, the application is prepared,
 * and then the bridge, the controller and the host link are connected in that order. Lines from
 * the host reach the controller through the bridge's handler, and replies leave through the bridge
 * and the sink.
 */
#include "mascot/MascotProgram.h"

#include <system_error>

#include "base/clock.h"
#include "base/line_io.h"
#include "mascot/MascotBridge.h"
#include "mascot/MascotController.h"
#include "platform/appkit/Application.h"

namespace mascot {
namespace {

class FdLineSink final : public LineSink {
 public:
  explicit FdLineSink(int fd) : writer_(fd) {}
  bool writeLine(std::string_view line) override { return writer_.writeLine(line); }

 private:
  base::LineWriter writer_;
};

}  // namespace

// The following argument is taken as it stands, even if it looks like a flag, and only the first
// match counts.
std::optional<std::string> argValue(const std::vector<std::string>& args, const std::string& flag) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == flag) {
      if (i + 1 < args.size()) return args[i + 1];
      return std::nullopt;
    }
  }
  return std::nullopt;
}

ProgramOptions parseOptions(const std::vector<std::string>& args) {
  return {argValue(args, "--data-dir"), argValue(args, "--skins-dir")};
}

int run(const platform::WindowProgram& program) {
  namespace ak = platform::appkit;
  const ProgramOptions options = parseOptions(program.args);
  MascotController::Services services;
  services.paths = MascotPaths::configure(options.dataDir, options.skinsDir, program.home);

  auto& app = ak::Application::shared();
  if (program.exitProcess) app.setExitFunctionForTesting(program.exitProcess);
  app.setActivationPolicy(ak::ActivationPolicy::kProhibited);
  app.finishLaunching();

  // Everything below lives as long as the event loop runs: reply callbacks and the reader
  // thread reach the bridge (weakly) and the controller only through the main queue.
  FdLineSink sink(program.out);
  auto bridge = std::make_shared<MascotBridge>(sink);
  auto random = makeSystemRandom();
  MascotStrings strings;
  // The services hold plain pointers to these locals. The controller is declared after them and is
  // therefore destroyed before them.
  services.bridge = bridge.get();
  services.clock = &base::clock();
  services.random = random.get();
  services.strings = &strings;
  services.terminate = [&app] { app.terminate(); };
  services.application = &app;

  auto controller = MascotController::create(services);
  controller->show();
  // Set before the link starts, so the first message already finds a handler. The weak pointer
  // keeps the bridge from prolonging the controller's life.
  bridge->setHandler([weak = std::weak_ptr<MascotController>(controller)](const host::Message& m) {
    if (auto c = weak.lock()) c->handleHostMessage(m);
  });
  std::unique_ptr<platform::HostLink> link;
  try {
    // The callback posts the termination to the main queue instead of ending the application on
    // the thread that calls it.
    link = startHostLink(program.in, bridge,
                         [&app] { platform::HostLink::postToMain([&app] { app.terminate(); }); });
  } catch (const std::system_error&) {
    return 1;
  }
  // Sent only once the handler and the link are in place, so a host that answers at once is heard.
  bridge->send(out::Ready{});
  app.run();
  return 0;
}

}  // namespace mascot
