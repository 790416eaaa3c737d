// The reading end of a window program's host link: the host's lines are read, framed and
// decoded on a thread the link owns, and every message crosses to the main thread as a block
// of the main queue, in the order of the lines.
//
// Threading: the reader thread only reads, frames and calls the line handler; it touches no
// window or program state. The link is created and destroyed on the main thread; destroying it
// stops the reader, even one blocked on a silent host, and joins it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/line_io.h"

namespace platform {

struct HostLinkOptions {
  // The reader thread's name; the system keeps its first 15 bytes.
  std::string threadName;
  // The framing of the host's lines. By default an over-long line is skipped whole, so a host
  // that never ends its line cannot exhaust memory, and a final line without its line feed is
  // still read.
  base::LineFraming framing;
};

class HostLink {
 public:
  // Called on the reader thread with every line that is not empty, without its line feed and
  // a carriage return before it. Answers the work the line asks of the main thread, or nothing.
  using LineHandler = std::function<std::function<void()>(std::string_view line)>;
  // Called once on the reader thread when the input ends (end of file or a read error), after
  // the work of every line before it was posted; never when the link is destroyed first.
  using EndHandler = std::function<void()>;

  // Starts reading `fd`, which the link does not own. Throws std::system_error when no thread
  // (or no stop pipe) can be had.
  HostLink(int fd, HostLinkOptions options, LineHandler onLine, EndHandler onEnd);
  // Stops the reader where it is (a line being read is dropped) and joins it.
  ~HostLink();
  HostLink(const HostLink&) = delete;
  HostLink& operator=(const HostLink&) = delete;

  // Typed messages: `decode` runs on the reader thread and answers none for a line it drops;
  // `handle` runs on the main thread with each decoded message.
  template <typename Message, typename Decode, typename Handle>
  static std::unique_ptr<HostLink> start(int fd, HostLinkOptions options, Decode decode,
                                         Handle handle, EndHandler onEnd) {
    return std::make_unique<HostLink>(
        fd, std::move(options),
        [decode = std::move(decode),
         handle = std::move(handle)](std::string_view line) -> std::function<void()> {
          std::optional<Message> message = decode(line);
          if (!message) return {};
          // Shared, so that the posted block copies a pointer, not the message.
          return [handle, m = std::make_shared<const Message>(std::move(*message))] { handle(*m); };
        },
        std::move(onEnd));
  }

  // Hands `work` to the main queue; any thread.
  static void postToMain(std::function<void()> work);

 private:
  void read(int fd, base::LineFraming framing);

  LineHandler onLine_;
  EndHandler onEnd_;
  int stopRead_ = -1;
  int stopWrite_ = -1;
  std::thread thread_;
};

}  // namespace platform
