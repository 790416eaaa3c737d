/*
 * Runs writeAll against real pipes, a socket pair and an invalid descriptor. In the two pipe tests
 * one thread writes while another reads, and the bytes received are compared with those handed
 * over. The writing end has to be closed before the reader can finish, because end of input is
 * what stops it. The remaining tests look at the returned bool alone: false for a peer that has
 * gone, true when there is nothing to write.
 */
#include "base/write_all.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

namespace base {
namespace {

std::atomic<int> interrupts{0};
void countInterrupt(int) {
  interrupts.fetch_add(1);
}

// Reads until end of input.
std::string drain(int fd) {
  std::string all;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    // A read error ends the loop just as end of input does, so it shows up in the caller's
    // comparison as missing text.
    if (n <= 0) return all;
    all.append(chunk, static_cast<std::size_t>(n));
  }
}

TEST(WriteAll, SignalsWhileThePipeIsFullLoseNoByte) {
  // Without SA_RESTART a blocked write returns early: with what it wrote, or EINTR.
  struct sigaction action {};
  action.sa_handler = countInterrupt;
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // 4 MiB is far more than a pipe holds, so the writer has to block many times. The pattern
  // repeats every 251 bytes, which does not divide the 4096-byte reads, so a lost or doubled block
  // shifts what follows and is noticed.
  std::string payload(4 << 20, '\0');
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7 % 251);

  std::atomic<bool> done{false};
  bool ok = false;
  std::thread writer([&] {
    ok = writeAll(fds[1], payload);
    ::close(fds[1]);
    done = true;
  });
  // Signals are sent from the loop below and nowhere else, so resetting the count after the thread
  // has started loses none.
  interrupts = 0;
  std::string got;
  char chunk[4096];
  while (!done || got.size() < payload.size()) {
    // Once the pipe is full the writer is blocked inside write: interrupt it there.
    int pending = 0;
    ASSERT_EQ(::ioctl(fds[0], FIONREAD, &pending), 0);
    if (pending >= 65536 && !done) ::pthread_kill(writer.native_handle(), SIGUSR1);
    // Taking at most 4096 bytes a round leaves the pipe nearly full, so the writer soon blocks
    // again and can be interrupted many times.
    const ssize_t n = ::read(fds[0], chunk, sizeof chunk);
    if (n <= 0) break;
    got.append(chunk, static_cast<std::size_t>(n));
  }
  writer.join();
  ::close(fds[0]);
  ::sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_TRUE(ok);
  // Without this check the test could pass although no signal ever reached the writer.
  EXPECT_GT(interrupts.load(), 0);
  EXPECT_TRUE(got == payload) << "got " << got.size() << " of " << payload.size() << " bytes";
}

TEST(WriteAll, ManyMorePiecesThanOneCallTakesArriveInOrder) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::vector<std::string> storage;
  std::string expected;
  for (int i = 0; i < 5000; ++i) {
    // Lengths run from 0 to 12, so empty pieces are mixed in: i = 13 gives an empty string, i = 14
    // a single 'o'.
    storage.push_back(
        std::string(static_cast<std::size_t>(i % 13), static_cast<char>('a' + i % 26)));
    expected += storage.back();
  }
  // The views point into the strings of storage, so storage must be complete by now: growing it
  // later could move the strings and leave the views dangling.
  const std::vector<std::string_view> pieces(storage.begin(), storage.end());
  std::string got;
  std::thread reader([&] { got = drain(fds[0]); });
  EXPECT_TRUE(writeAll(fds[1], pieces));
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  EXPECT_EQ(got, expected);
}

TEST(WriteAll, SocketWhosePeerHasGoneIsAFailureNotASignal) {
  // SIGPIPE at its default would end this test program if writeAll raised it.
  const auto previous = std::signal(SIGPIPE, SIG_DFL);
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  ::close(fds[1]);
  EXPECT_FALSE(writeAll(fds[0], std::string_view("nobody reads this\n")));
  const std::string_view pieces[] = {"also ", "not this"};
  EXPECT_FALSE(writeAll(fds[0], pieces));
  ::close(fds[0]);
  std::signal(SIGPIPE, previous);
}

TEST(WriteAll, NothingToWriteSucceedsEvenOnABadDescriptor) {
  // The second call shows that the descriptor really is unusable, so the first succeeds because it
  // has no bytes to write.
  EXPECT_TRUE(writeAll(-1, std::string_view()));
  EXPECT_FALSE(writeAll(-1, std::string_view("x")));
}

}  // namespace
}  // namespace base
