// The real executable on the fixed cursor-link paths (these tests hold the cursor_link lock):
// it serves the socket, and it ends soon after the process named as its parent has gone.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>

#include "support/Poll.h"
#include "support/Programs.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;

// The program creates its socket some time after it starts: try until it takes connections.
int connectWithin(const std::string& path, std::chrono::milliseconds limit) {
  const std::optional<int> connected = support::pollFor(
      [&]() -> std::optional<int> {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
        ::close(fd);
        return std::nullopt;
      },
      limit);
  return connected.value_or(-1);
}

std::string readLine(int fd, std::chrono::seconds timeout) {
  timeval tv{static_cast<time_t>(timeout.count()), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string line;
  char c;
  while (::recv(fd, &c, 1, 0) == 1 && c != '\n') line.push_back(c);
  return line;
}

class OverlayProgram : public ::testing::Test {
 protected:
  support::TempDir desk{"overlay-desk"};
  support::RunningProgram parent{{"/bin/sleep", "60"}};
  support::RunningProgram overlay{
      {support::programPath("nerolet-overlay"), "virtual-cursor-server"},
      {"NEROLET_SIM_DESKTOP=" + desk.path(),
       "NEROLET_OVERLAY_PARENT_PID=" + std::to_string(parent.pid())}};
};

TEST_F(OverlayProgram, AnswersOnTheSocketAndEndsWhenItsParentHasGone) {
  ASSERT_TRUE(parent.started());
  ASSERT_TRUE(overlay.started());
  const int fd = connectWithin("/tmp/tandrel-virtual-cursor.sock", 10s);
  ASSERT_GE(fd, 0);
  const std::string window = R"({"id":"w-1","kind":"window","x":100,"y":100,"w":300,"h":200})"
                             "\n";
  ASSERT_EQ(::send(fd, window.data(), window.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(window.size()));
  EXPECT_EQ(readLine(fd, 5s), R"({"id":"w-1","done":true})");
  const std::string click = R"({"id":"c-1","kind":"click","x":400,"y":300})"
                            "\n";
  ASSERT_EQ(::send(fd, click.data(), click.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(click.size()));
  EXPECT_EQ(readLine(fd, 5s), R"({"id":"c-1","done":true})");
  ::close(fd);

  parent.kill();
  // A few 15 ms polling periods; generous for a loaded machine.
  const auto status = overlay.waitForExit(2000ms);
  ASSERT_TRUE(status) << "the overlay outlived its parent";
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
}

}  // namespace
