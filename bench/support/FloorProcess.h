// The floor a resident program's CPU share is read against: a child process whose run loop
// wakes for a 60 Hz timer that does nothing, as an animating program's loop wakes, and does
// nothing else. Its share is what those wake-ups alone cost on this machine, which swings far
// more between runs than a program's own work does.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "platform/RunLoop.h"

namespace bench {

struct FloorProcess {
  pid_t pid = ::fork();

  FloorProcess() {
    if (pid != 0) return;
    // Never outlives the benchmark, however that ends.
    const pid_t parent = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(0);
    platform::RunLoop loop;
    loop.addTimer(std::chrono::milliseconds(0), std::chrono::microseconds(1'000'000 / 60), [] {});
    loop.run();
    ::_exit(0);
  }
  ~FloorProcess() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  FloorProcess(const FloorProcess&) = delete;
  FloorProcess& operator=(const FloorProcess&) = delete;
};

}  // namespace bench
