#include "chip/HostLink.h"

#include <pthread.h>

#include <cstdio>

#include "platform/appkit/Application.h"

namespace chip {

namespace ak = platform::appkit;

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
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
}

namespace {

struct Dispatch {
  std::shared_ptr<ChipController> controller;
  void operator()(const ShowCommand& c) const { controller->handleShow(c); }
  void operator()(const HideCommand&) const { controller->handleDismiss(false); }
  void operator()(const StatusCommand& c) const {
    switch (c.request) {
      case OrbRequest::kWorking:
        controller->orb().working();
        break;
      case OrbRequest::kDone:
        controller->orb().done();
        break;
      case OrbRequest::kHide:
        controller->orb().hide();
        break;
    }
  }
};

}  // namespace

std::thread startHostReader(int fd, std::weak_ptr<ChipController> controller, HostWriter& writer,
                            std::function<void(int)> exitProcess) {
  return std::thread(
      [fd, controller = std::move(controller), &writer, exitProcess = std::move(exitProcess)] {
        // The system keeps thread names to 15 bytes: "chip-stdin-reader" loses its tail.
        pthread_setname_np(pthread_self(), "chip-stdin-read");
        base::LineReader reader(fd);
        while (auto line = reader.readLine()) {
          auto command = decodeLine(*line);
          if (!command) continue;
          ak::main_queue::async([controller, command = std::move(*command)] {
            if (auto c = controller.lock()) std::visit(Dispatch{c}, command);
          });
        }
        writer.close();
        std::fflush(nullptr);
        exitProcess(0);
      });
}

}  // namespace chip
