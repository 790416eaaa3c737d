// An idle window program of a shared desktop sleeps: what it serves for other processes (its
// accessibility request directory) tells it when there is something to do, instead of being
// looked at on every pass of its run loop.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "base/clock.h"
#include "platform/Desktop.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Programs.h"
#include "platform/sim/ProgramChannel.h"
#include "platform/sim/World.h"
#include "support/TempDir.h"

namespace platform::appkit {
namespace {

bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

TEST(ProgramIdle, RequestsWakeTheProgramWhichOtherwiseSleeps) {
  base::VirtualClock clock;
  base::ScopedClock scoped{clock};
  support::TempDir tmp("nerolet-program-idle");
  const std::string dir = tmp.file("desktop");
  sim::WorldState s;
  s.addScreen({0, 0, 1000, 800}, 1);
  std::string error;
  ASSERT_TRUE(sim::World::initDirectory(dir, sim::sceneToJson(s), &error)) << error;
  auto world = sim::World::openDirectory(dir, "{}", &error);
  ASSERT_TRUE(world) << error;
  ScopedDesktop desk{world};
  Application::shared().setActivationPolicy(ActivationPolicy::kAccessory);
  Application::shared().finishLaunching();

  auto source = detail::programSource();
  source->perform();
  const int fd = source->waitDescriptor().fd;
  ASSERT_GE(fd, 0) << "a source without a descriptor is polled on every pass";
  EXPECT_FALSE(readable(fd));
  const std::string requests =
      sim::channel::requestDirectory(*world, static_cast<sim::Pid>(::getpid()), false);
  ASSERT_FALSE(requests.empty());
  { std::ofstream(requests + "/probe.tmp") << "x"; }
  EXPECT_TRUE(readable(fd));
  source->perform();
  EXPECT_FALSE(readable(fd));
  ::unlink((requests + "/probe.tmp").c_str());
}

}  // namespace
}  // namespace platform::appkit
