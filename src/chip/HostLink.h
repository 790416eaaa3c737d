// The chip's ends of the host link: the writer of its lines (the ready line and the outcome of
// every chip) and what a host command does (the shared link reads and decodes them).
#pragma once

#include <mutex>
#include <string>

#include "base/line_io.h"
#include "chip/ChipCommands.h"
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

// Carries out one host command on the main thread.
void apply(ChipController& controller, const Command& command);

}  // namespace chip
