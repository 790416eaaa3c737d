// The window programs' host link over a real pipe: what reaches the main queue, in what order,
// what is dropped, and that the reader thread is always joined.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/ioctl.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>
#include <vector>

#include "platform/HostLink.h"
#include "platform/RunLoop.h"
#include "support/Pipe.h"

namespace platform {
namespace {

using support::Pipe;

// Runs the main loop until `done` or 30 s of real time have passed.
bool runMainUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    RunLoop::main().runFor(std::chrono::milliseconds(5));
  }
  return true;
}

struct Seen {
  std::vector<std::string> lines;  // handled on the main thread, in order
  std::vector<bool> onMainThread;
  std::atomic<int> ends{0};
  std::atomic<bool> endedAfterLastPost{false};
};

// Decodes every line to itself, but drops "skip".
std::unique_ptr<HostLink> echoLink(int fd, Seen& seen, base::LineFraming framing = {}) {
  const std::thread::id main = std::this_thread::get_id();
  return HostLink::start<std::string>(
      fd, {"test-reader", framing},
      [](std::string_view line) -> std::optional<std::string> {
        if (line == "skip") return std::nullopt;
        return std::string(line);
      },
      [&seen, main](const std::string& line) {
        seen.lines.push_back(line);
        seen.onMainThread.push_back(std::this_thread::get_id() == main);
      },
      [&seen] {
        // Posted after every line's work: it runs after all of them.
        HostLink::postToMain([&seen] {
          seen.endedAfterLastPost = true;
          ++seen.ends;
        });
      });
}

TEST(HostLink, LinesReachTheMainQueueInOrderAndTheEndComesLast) {
  Seen seen;
  Pipe input;
  auto link = echoLink(input.read, seen);
  ASSERT_TRUE(input.sendRaw("one\r\n\n\r\nskip\ntw"));
  ASSERT_TRUE(input.sendRaw("o\r\nthree\nfinal without line feed"));
  input.closeWrite();
  ASSERT_TRUE(runMainUntil([&] { return seen.ends.load() > 0; }));
  EXPECT_EQ(seen.lines,
            (std::vector<std::string>{"one", "two", "three", "final without line feed"}));
  EXPECT_EQ(seen.onMainThread, std::vector<bool>(4, true));
  EXPECT_EQ(seen.ends.load(), 1);
  link.reset();  // the thread has ended with the input: joining returns at once
}

TEST(HostLink, AFinalLineWithoutLineFeedCanBeDropped) {
  Seen seen;
  Pipe input;
  base::LineFraming framing;
  framing.unfinished = base::LineFraming::UnfinishedLine::kDrop;
  auto link = echoLink(input.read, seen, framing);
  ASSERT_TRUE(input.sendRaw("one\nquit"));
  input.closeWrite();
  ASSERT_TRUE(runMainUntil([&] { return seen.ends.load() > 0; }));
  EXPECT_EQ(seen.lines, (std::vector<std::string>{"one"}));
}

// A host that never ends its line costs at most the cap; the lines after it are read.
TEST(HostLink, AnOverlongLineIsSkippedWholeAndReadingGoesOn) {
  Seen seen;
  Pipe input;
  base::LineFraming framing;
  framing.maxLineBytes = 1024;
  auto link = echoLink(input.read, seen, framing);
  std::thread host([&] {
    input.send(std::string(1024, 'a'));
    for (int i = 0; i < 64; ++i) input.sendRaw(std::string(4096, 'b'));
    input.send("");
    input.send("after");
    input.closeWrite();
  });
  ASSERT_TRUE(runMainUntil([&] { return seen.ends.load() > 0; }));
  host.join();
  EXPECT_EQ(seen.lines, (std::vector<std::string>{std::string(1024, 'a'), "after"}));
}

// The decoder sees every byte of a line: a NUL byte does not end it.
TEST(HostLink, ANulByteDoesNotCutTheLine) {
  Seen seen;
  Pipe input;
  auto link = echoLink(input.read, seen);
  const std::string line = std::string("{\"cmd\":\"show\"}") + '\0' + "garbage";
  ASSERT_TRUE(input.send(line));
  input.closeWrite();
  ASSERT_TRUE(runMainUntil([&] { return seen.ends.load() > 0; }));
  EXPECT_EQ(seen.lines, (std::vector<std::string>{line}));
}

// A program that ends while its host says nothing (quit, the menu's Quit) takes its reader
// with it: destroying the link stops the blocked read and joins the thread, and the end of
// input is not reported for it.
TEST(HostLink, DestroyingTheLinkStopsAReaderBlockedOnASilentHost) {
  Seen seen;
  Pipe input;
  auto link = echoLink(input.read, seen);
  ASSERT_TRUE(input.send("one"));
  ASSERT_TRUE(runMainUntil([&] { return !seen.lines.empty(); }));
  const auto before = std::chrono::steady_clock::now();
  link.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
  RunLoop::main().runOnce();
  EXPECT_EQ(seen.ends.load(), 0);
  EXPECT_EQ(seen.lines, (std::vector<std::string>{"one"}));
  // The host's pipe is untouched: what it writes later is still there for someone to read.
  ASSERT_TRUE(input.send("two"));
  input.closeWrite();
  EXPECT_EQ(input.drain(), "two\n");
}

TEST(HostLink, TheReaderThreadCarriesItsName) {
  Pipe input;
  std::string name;
  std::atomic<bool> named{false};
  auto link = std::make_unique<HostLink>(
      input.read, HostLinkOptions{"nerolet-mascot.stdin", {}},
      [&](std::string_view) -> std::function<void()> {
        char buffer[32] = {};
        ::pthread_getname_np(::pthread_self(), buffer, sizeof buffer);
        name = buffer;
        named = true;
        return {};
      },
      nullptr);
  ASSERT_TRUE(input.send("x"));
  ASSERT_TRUE(runMainUntil([&] { return named.load(); }));
  EXPECT_EQ(name, "nerolet-mascot.");
}

std::atomic<int> interrupts{0};
void countInterrupt(int) {
  interrupts.fetch_add(1);
}

// What the programs answer their host with: lines stay whole while signals interrupt a
// writer blocked on a full pipe.
TEST(HostLinkWriter, SignalsWhileTheHostIsSlowLoseNoByte) {
  struct sigaction action {};
  action.sa_handler = countInterrupt;  // without SA_RESTART: the write returns early
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
  Pipe output;
  const std::string line(1 << 20, 'x');
  std::atomic<bool> done{false};
  std::thread writer([&] {
    base::LineWriter out(output.write);
    for (int i = 0; i < 4; ++i) out.writeLine(line);
    output.closeWrite();
    done = true;
  });
  interrupts = 0;
  std::string got;
  char chunk[4096];
  for (;;) {
    int pending = 0;
    ASSERT_EQ(::ioctl(output.read, FIONREAD, &pending), 0);
    if (pending >= 65536 && !done) ::pthread_kill(writer.native_handle(), SIGUSR1);
    const ssize_t n = ::read(output.read, chunk, sizeof chunk);
    if (n <= 0) break;
    got.append(chunk, static_cast<std::size_t>(n));
  }
  writer.join();
  ::sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_GT(interrupts.load(), 0);
  EXPECT_TRUE(got == line + "\n" + line + "\n" + line + "\n" + line + "\n")
      << "got " << got.size() << " bytes";
}

}  // namespace
}  // namespace platform
