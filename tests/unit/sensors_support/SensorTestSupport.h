// Shared by the sensor tests: an in-memory desktop installed for a test, a virtual clock that
// the platform waits on too, and a file descriptor whose output the test reads back.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "platform/Desktop.h"
#include "platform/ax.h"
#include "platform/sim/World.h"
#include "support/Desktops.h"
#include "support/TempDir.h"

namespace sensors::testing {

using platform::ax::Element;
using platform::sim::Application;
using platform::sim::Node;
using platform::sim::NodeId;
using platform::sim::WorldState;

// The clock every platform wait and every sensor wait uses during a test.
class VirtualTime {
 public:
  VirtualTime() : scope_(clock_) {}
  base::VirtualClock& clock() { return clock_; }
  double nowSeconds() const { return clock_.nowSeconds(); }

 private:
  base::VirtualClock clock_;
  base::ScopedClock scope_;
};

using support::InstalledWorld;

inline Element element(const Application& app, NodeId id) {
  return Element::node(app.pid, id);
}

// A temporary file that stands in for standard output.
class CapturedOutput {
 public:
  CapturedOutput() {
    char path[] = "/tmp/nerolet-sensor-test-XXXXXX";
    fd_ = ::mkstemp(path);
    path_ = path;
  }
  ~CapturedOutput() {
    if (fd_ >= 0) ::close(fd_);
    ::unlink(path_.c_str());
  }
  int fd() const { return fd_; }
  std::string text() const {
    std::string out;
    char buffer[4096];
    for (off_t offset = 0;;) {
      ssize_t n = ::pread(fd_, buffer, sizeof buffer, offset);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
      offset += n;
    }
    return out;
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::string all = text();
    std::size_t start = 0;
    for (std::size_t nl; (nl = all.find('\n', start)) != std::string::npos; start = nl + 1) {
      out.push_back(all.substr(start, nl - start));
    }
    if (start < all.size()) out.push_back(all.substr(start) + "<no line feed>");
    return out;
  }

 private:
  int fd_ = -1;
  std::string path_;
};

// A fresh directory under /tmp, removed with everything in it.
struct TempDir : support::TempDir {
  TempDir() : support::TempDir("nerolet-sensor-dir", "/tmp") {}
};

}  // namespace sensors::testing
