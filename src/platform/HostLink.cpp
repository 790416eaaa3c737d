#include "platform/HostLink.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/write_all.h"
#include "platform/RunLoop.h"

namespace platform {

HostLink::HostLink(int fd, HostLinkOptions options, LineHandler onLine, EndHandler onEnd)
    : onLine_(std::move(onLine)), onEnd_(std::move(onEnd)) {
  int stop[2];
  if (::pipe2(stop, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category());
  stopRead_ = stop[0];
  stopWrite_ = stop[1];
  // Held from before the reader starts: the main loop may run first. The reader lets go
  // whenever it has nothing more to hand on.
  RunLoop::main().holdVirtualTime();
  try {
    thread_ =
        std::thread([this, fd, framing = options.framing, name = options.threadName.substr(0, 15)] {
          if (!name.empty()) ::pthread_setname_np(::pthread_self(), name.c_str());
          read(fd, framing);
        });
  } catch (...) {
    RunLoop::main().releaseVirtualTime();
    ::close(stopRead_);
    ::close(stopWrite_);
    throw;
  }
}

HostLink::~HostLink() {
  (void)base::writeAll(stopWrite_, "x");
  thread_.join();
  ::close(stopRead_);
  ::close(stopWrite_);
}

void HostLink::read(int fd, base::LineFraming framing) {
  base::LineReader reader(fd, framing);
  reader.endInputWhenReadable(stopRead_);
  // A test's virtual time waits while lines that have come (and the end after them) are handed
  // on one by one: an idle main loop would otherwise jump to its next timer between two of them.
  RunLoop& main = RunLoop::main();
  bool holding = true;
  auto hold = [&](bool on) {
    if (on == holding) return;
    if (on) {
      main.holdVirtualTime();
    } else {
      main.releaseVirtualTime();
    }
    holding = on;
  };
  for (;;) {
    hold(reader.waitForInput(0));
    std::optional<std::string> line = reader.readLine();
    if (!line) break;
    hold(true);
    if (!line->empty() && line->back() == '\r') line->pop_back();
    if (line->empty()) continue;
    if (std::function<void()> work = onLine_(*line)) postToMain(std::move(work));
  }
  // Stopped, not ended: the program is already going away.
  pollfd stopped{stopRead_, POLLIN, 0};
  if (::poll(&stopped, 1, 0) != 1 && onEnd_) onEnd_();
  hold(false);
}

void HostLink::postToMain(std::function<void()> work) {
  RunLoop::main().async(std::move(work));
}

}  // namespace platform
