/*
 * Checks reading and writing of lines ended by a line feed over real pipes and a socket pair. A
 * test feeds bytes into one end and a LineReader, LineWriter or LineChannel works on a descriptor.
 * Where the input may exceed what the pipe holds, or must arrive in separate pieces, a second
 * thread writes it while the test reads. Reading to the end needs the write end closed, since an
 * open but silent pipe would block the reader; the stop descriptor is the other way out.
 */
#include "base/line_io.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <thread>
#include <vector>

namespace base {
namespace {

// Owns both ends of a pipe and closes what is still open when it goes. The descriptors are handed
// out as plain numbers, so a reader or writer made on one must not be used after the Pipe is gone.
class Pipe {
 public:
  // EXPECT is used because the ASSERT macros return from the function, which a constructor does
  // not allow.
  Pipe() { EXPECT_EQ(::pipe(fds_), 0); }
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  int readFd() const { return fds_[0]; }
  int writeFd() const { return fds_[1]; }
  // Loops because a write may take just part of the data. It blocks while the pipe is full, so
  // large input needs a reader running at the same time.
  void write(std::string_view s) {
    std::size_t done = 0;
    while (done < s.size()) {
      ssize_t n = ::write(fds_[1], s.data() + done, s.size() - done);
      ASSERT_GT(n, 0);
      done += static_cast<std::size_t>(n);
    }
  }
  // Blocks until the reader has taken everything written so far, so the next write
  // arrives in a read of its own.
  void waitDrained() {
    // Starts above zero so that the pipe is asked at least once. The loop spins until the unread
    // count is 0 and would not end without a reader.
    int pending = 1;
    while (pending > 0) {
      ASSERT_EQ(::ioctl(fds_[0], FIONREAD, &pending), 0);
      if (pending > 0) std::this_thread::yield();
    }
  }
  void closeRead() {
    if (fds_[0] >= 0) ::close(fds_[0]);
    // The -1 marks the end as closed, so the destructor does not close a number that may since
    // belong to another descriptor.
    fds_[0] = -1;
  }
  void closeWrite() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
  }

 private:
  int fds_[2] = {-1, -1};
};

// A reported over-long line reads as "<over-long>".
std::vector<std::string> readAll(LineReader& reader) {
  // Whether a line was over-long is asked straight after reading it, as the answer is about the
  // last line.
  std::vector<std::string> lines;
  while (auto line = reader.readLine())
    lines.push_back(reader.lastLineOverlong() ? "<over-long>" : *line);
  return lines;
}

TEST(LineReader, SeveralLinesInOneRead) {
  Pipe pipe;
  pipe.write("a\nb\n\nc\r\n\n");
  pipe.closeWrite();
  LineReader reader(pipe.readFd());
  // Just the line feed is removed, so the carriage return stays in the text. The last line feed
  // ends an empty line and does not start a further one.
  EXPECT_EQ(readAll(reader), (std::vector<std::string>{"a", "b", "", "c\r", ""}));
  EXPECT_FALSE(reader.readLine());  // stays at end
}

TEST(LineReader, FinalLineWithoutLineFeed) {
  Pipe pipe;
  pipe.write("x\ny");
  pipe.closeWrite();
  LineReader reader(pipe.readFd());
  EXPECT_EQ(readAll(reader), (std::vector<std::string>{"x", "y"}));
}

TEST(LineReader, EmptyInput) {
  Pipe pipe;
  pipe.closeWrite();
  LineReader reader(pipe.readFd());
  EXPECT_FALSE(reader.readLine());
}

TEST(LineReader, LineSplitOverReads) {
  Pipe pipe;
  std::thread writer([&] {
    pipe.write("hel");
    pipe.waitDrained();
    pipe.write("lo\nwor");
    pipe.waitDrained();
    // The first two bytes of a three-byte character; the third comes in the next read, and the
    // line must still be joined byte for byte.
    pipe.write("ld\n\xE2\x82");
    pipe.waitDrained();
    pipe.write("\xAC\n");
    pipe.closeWrite();
  });
  LineReader reader(pipe.readFd());
  auto lines = readAll(reader);
  writer.join();
  EXPECT_EQ(lines, (std::vector<std::string>{"hello", "world", "\xE2\x82\xAC"}));
}

TEST(LineReader, LongLineAcrossManyReadsIsIntact) {
  Pipe pipe;
  // More than a Linux pipe holds by default (64 KiB), hence the writer thread. The NUL byte shows
  // that lines are carried by length and not as C strings.
  std::string big(300000, 'q');
  big[12345] = '\0';
  std::thread writer([&] {
    pipe.write(big + "\nend\n");
    pipe.closeWrite();
  });
  LineReader reader(pipe.readFd());
  auto lines = readAll(reader);
  writer.join();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], big);
  EXPECT_EQ(lines[1], "end");
}

TEST(LineReader, OverlongLinesAreSkippedWhole) {
  Pipe pipe;
  std::thread writer([&] {
    // With a limit of 5, abcdef is one byte too long. The 50 letters at the end are over-long and
    // unfinished, and are dropped as well.
    pipe.write("ok\n" + std::string(200000, 'x') + "\nabcdef\nfine\n" + std::string(50, 'y'));
    pipe.closeWrite();
  });
  LineReader reader(pipe.readFd(), 5);
  auto lines = readAll(reader);
  writer.join();
  EXPECT_EQ(lines, (std::vector<std::string>{"ok", "fine"}));
}

// The framings a protocol can choose, over the same hostile input.
TEST(LineReader, FramingDecidesAboutOverlongAndUnfinishedLines) {
  using Overlong = LineFraming::Overlong;
  using Unfinished = LineFraming::UnfinishedLine;
  struct Case {
    std::string input;
    Overlong overlong;
    Unfinished unfinished;
    std::vector<std::string> lines;
  };
  // Far over the limit of 5, yet small enough for a default pipe to hold. That matters where the
  // reader ends at the over-long line: nobody takes the rest, and joining the writer would hang if
  // it were still blocked.
  const std::string tooLong(20000, 'x');
  // Exactly five bytes still fit, so 12345 is delivered and 123456 is over-long. The unfinished
  // rule also covers an over-long last line: it is reported under kDeliver and dropped under
  // kDrop.
  const Case cases[] = {
      {"a\n" + tooLong + "\nb\nc", Overlong::kSkip, Unfinished::kDeliver, {"a", "b", "c"}},
      {"a\n" + tooLong + "\nb\nc", Overlong::kEndInput, Unfinished::kDeliver, {"a"}},
      {"a\n" + tooLong, Overlong::kEndInput, Unfinished::kDeliver, {"a"}},
      {"a\nb\nc", Overlong::kSkip, Unfinished::kDrop, {"a", "b"}},
      {"12345\n123456", Overlong::kEndInput, Unfinished::kDeliver, {"12345"}},
      {"12345\n1234", Overlong::kEndInput, Unfinished::kDrop, {"12345"}},
      {"a\n" + tooLong + "\nb\n\nc",
       Overlong::kReport,
       Unfinished::kDeliver,
       {"a", "<over-long>", "b", "", "c"}},
      {"123456\n" + tooLong,
       Overlong::kReport,
       Unfinished::kDeliver,
       {"<over-long>", "<over-long>"}},
      {"a\n" + tooLong, Overlong::kReport, Unfinished::kDrop, {"a"}},
  };
  for (const Case& c : cases) {
    Pipe pipe;
    std::thread writer([&] {
      pipe.write(c.input);
      pipe.closeWrite();
    });
    LineFraming framing;
    framing.maxLineBytes = 5;
    framing.overlong = c.overlong;
    framing.unfinished = c.unfinished;
    LineReader reader(pipe.readFd(), framing);
    auto lines = readAll(reader);
    writer.join();
    EXPECT_EQ(lines, c.lines) << c.input.substr(0, 20);
  }
}

// A reader blocked on a silent peer is released by its stop descriptor; lines that came
// before are still read, and a half line is dropped.
TEST(LineReader, AReadableStopDescriptorEndsTheInputWhileThePeerIsSilent) {
  Pipe input;
  Pipe stop;
  input.write("one\ntw");
  LineReader reader(input.readFd());
  reader.endInputWhenReadable(stop.readFd());
  EXPECT_EQ(reader.readLine(), "one");
  // Starts with a value so that nullopt afterwards proves that readLine returned it.
  std::optional<std::string> last = "not read";
  std::thread blocked([&] { last = reader.readLine(); });
  input.waitDrained();
  stop.write("x");
  // The join must come before last is looked at, since the other thread writes it.
  blocked.join();
  EXPECT_EQ(last, std::nullopt);
  EXPECT_EQ(reader.readLine(), std::nullopt);
}

// waitForInput answers at once for a whole line already read, an end of input or new bytes,
// and runs out of time on a silent peer, even with half a line read.
TEST(LineReader, WaitForInputSeesLinesBytesAndTheEndButNotSilence) {
  Pipe input;
  input.write("one\ntwo\nthr");
  LineReader reader(input.readFd());
  EXPECT_TRUE(reader.waitForInput(0)) << "bytes not read yet";
  EXPECT_EQ(reader.readLine(), "one");
  // "two" is in the reader's buffer, nothing is left in the pipe.
  EXPECT_TRUE(reader.waitForInput(0)) << "a whole line already read";
  EXPECT_EQ(reader.readLine(), "two");
  // The buffered "thr" must not count as input, or a caller would go on to block in readLine.
  EXPECT_FALSE(reader.waitForInput(20)) << "half a line and a silent peer";
  input.write("ee\n");
  EXPECT_TRUE(reader.waitForInput(-1));
  EXPECT_EQ(reader.readLine(), "three");
  EXPECT_FALSE(reader.waitForInput(0));
  input.closeWrite();
  EXPECT_TRUE(reader.waitForInput(-1)) << "the end of input";
  EXPECT_EQ(reader.readLine(), std::nullopt);
  // The end keeps answering true, so a loop that waits and then reads gets to see it again and
  // does not hang.
  EXPECT_TRUE(reader.waitForInput(-1)) << "still the end";
}

// A readable stop descriptor also ends a wait.
TEST(LineReader, WaitForInputEndsWhenTheStopDescriptorIsReadable) {
  Pipe input;
  Pipe stop;
  LineReader reader(input.readFd());
  reader.endInputWhenReadable(stop.readFd());
  EXPECT_FALSE(reader.waitForInput(0));
  stop.write("x");
  EXPECT_TRUE(reader.waitForInput(-1));
  EXPECT_EQ(reader.readLine(), std::nullopt);
}

TEST(LineChannel, AnswersOnTheSocketItReadsFrom) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  std::thread server([fd = fds[1]] {
    // The server echoes until its input ends, then closes its socket. The client's shutdown of its
    // sending side causes that end, and the close in turn ends the client's input.
    LineChannel channel(fd, LineFraming{});
    while (auto line = channel.readLine()) {
      if (!channel.writeLine("got " + *line)) break;
    }
    ::close(fd);
  });
  LineChannel client(fds[0], LineFraming{});
  ASSERT_TRUE(client.writeLine("one"));
  // Both requests go out before an answer is read, so the answers must queue up and come back in
  // order.
  ASSERT_TRUE(client.writeLine("two"));
  EXPECT_EQ(client.readLine(), "got one");
  EXPECT_EQ(client.readLine(), "got two");
  ::shutdown(fds[0], SHUT_WR);
  EXPECT_EQ(client.readLine(), std::nullopt);
  server.join();
  ::close(fds[0]);
}

TEST(LineWriter, EachLineArrivesWholeFromManyThreads) {
  Pipe pipe;
  std::vector<std::string> expected;
  // At 20000 bytes a line is above the size up to which Linux keeps a pipe write in one piece
  // (4096), so keeping lines whole is up to the writer. The list is complete before the threads
  // start, as they hold references into it.
  for (char c : std::string("abcd")) expected.push_back(std::string(20000, c));
  std::vector<std::string> got;
  std::thread reading([&] {
    LineReader reader(pipe.readFd());
    got = readAll(reader);
  });
  {
    LineWriter writer(pipe.writeFd());
    std::vector<std::thread> threads;
    for (const auto& line : expected)
      threads.emplace_back([&writer, &line] {
        for (int i = 0; i < 50; ++i) EXPECT_TRUE(writer.writeLine(line));
      });
    for (auto& t : threads) t.join();
  }
  // Closed once the writing threads are done; this gives the reading thread its end of input,
  // without which the join would wait forever.
  pipe.closeWrite();
  reading.join();
  // Four threads with 50 lines each.
  ASSERT_EQ(got.size(), 200u);
  const std::set<std::string> allowed(expected.begin(), expected.end());
  for (const auto& line : got) EXPECT_TRUE(allowed.count(line)) << "interleaved line";
}

// Writing to a pipe without a reader raises SIGPIPE, which by default ends the process. writeLine
// has to return false instead.
TEST(LineWriter, ClosedReaderIsAFailureNotADeath) {
  Pipe pipe;
  pipe.closeRead();
  LineWriter writer(pipe.writeFd());
  EXPECT_FALSE(writer.writeLine("nobody listens"));
}

}  // namespace
}  // namespace base
