/*
 * Sends the chip's outcomes to the host and routes the host's commands to the controller. Every
 * line passes through write(), which shares a lock and the closed flag with close().
 */
#include "chip/HostLink.h"

namespace chip {

void HostWriter::write(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!closed_) out_.writeLine(line);
}

void HostWriter::ready() {
  write(readyLine());
}
void HostWriter::accepted(const std::string& id) {
  write(acceptedLine(id));
}
void HostWriter::chosen(const std::string& id, int index) {
  write(chosenLine(id, index));
}
void HostWriter::dismissed(const std::string& id) {
  write(dismissedLine(id));
}
void HostWriter::expired(const std::string& id) {
  write(expiredLine(id));
}

void HostWriter::close() {
  // Taking the same lock as write() means no line is half written when this returns.
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
}

namespace {

struct Dispatch {
  ChipController& controller;
  void operator()(const ShowCommand& c) const { controller.handleShow(c); }
  // A hide from the host takes the same path as Esc, flagged as not started by the user.
  void operator()(const HideCommand&) const { controller.handleDismiss(false); }
  void operator()(const StatusCommand& c) const {
    switch (c.request) {
      case OrbRequest::kWorking:
        controller.orb().working();
        break;
      case OrbRequest::kDone:
        controller.orb().done();
        break;
      case OrbRequest::kHide:
        controller.orb().hide();
        break;
    }
  }
};

}  // namespace

void apply(ChipController& controller, const Command& command) {
  // Every command type needs an overload in Dispatch, or this doesn't compile.
  std::visit(Dispatch{controller}, command);
}

}  // namespace chip
