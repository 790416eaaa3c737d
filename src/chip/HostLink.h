// The chip's ends of the host link: the writer of its lines (the ready line and the outcome of
// every chip) and the reader thread of the host's commands.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/line_io.h"
#include "chip/ChipController.h"

namespace chip {

// Writes the chip's lines to the host, each whole and at once. After close() nothing more is
// written: the process is about to end.
class HostWriter final : public ChipHost {
 public:
  explicit HostWriter(int fd) : out_(fd) {}
  void ready();
  void accepted(const std::string& id) override;
  void chosen(const std::string& id, int index) override;
  void dismissed(const std::string& id) override;
  void expired(const std::string& id) override;
  // Waits for a line being written to finish; later lines are dropped. Any thread.
  void close();

 private:
  void write(const std::string& line);
  base::LineWriter out_;
  std::mutex mutex_;
  bool closed_ = false;
};

// Reads the host's lines from `fd` on a thread of its own. Every line that decodes into a command
// is handed to the main queue, holding the controller weakly; the thread touches no window,
// controller or key. At the end of the input it closes `writer` (so no line is cut short and
// none follows) and calls `exitProcess(0)`, which ends the process at once: the chip is not
// taken down first, the system releases a process's hot keys and windows when it ends. Throws
// std::system_error when no thread can be started.
std::thread startHostReader(int fd, std::weak_ptr<ChipController> controller, HostWriter& writer,
                            std::function<void(int)> exitProcess);

}  // namespace chip
