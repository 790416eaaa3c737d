/*
 * Checks the base utilities against the running system: identifiers, Base64, file reads and atomic
 * writes, child processes and the detection of ended ones. The file tests on a shared fixture each
 * get a new folder under /tmp, so they can compare its exact contents and notice a temporary file
 * left behind. The process tests use real children, where the order of signalling, waiting and
 * collecting decides which answer is right. Some of them read /proc and so need Linux.
 */
#include "base/util.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "base/text.h"

namespace base {
namespace {

TEST(Uuid, RandomVersion4InBothCases) {
  // The fixed 4 is the version. The digit after the next dash is 8, 9, A or B because its top two
  // bits are always 10.
  auto upper =
      text::Regex::compile("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  auto lower =
      text::Regex::compile("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  ASSERT_TRUE(upper && lower);
  const std::string a = uuidUpper(), b = uuidUpper();
  EXPECT_TRUE(upper->fullMatch(a)) << a;
  EXPECT_TRUE(lower->fullMatch(uuidLower()));
  EXPECT_NE(a, b);
}

TEST(Base64, KnownVectorsWithoutLineBreaks) {
  // The lengths cover each remainder by 3, and so two, one or no padding signs. The last text is
  // given its length because a NUL would end it: 00 FF splits into the six-bit values 0, 15 and
  // 60, which are "A", "P" and "8".
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\0\xFF", 2), "AP8="},
  };
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(base64Encode(plain), encoded);
    EXPECT_EQ(base64Decode(encoded), plain);
  }
  std::string big(1000, '\0');
  // As 7 is odd, i * 7 runs through all 256 byte values before it repeats.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  const std::string encoded = base64Encode(big);
  // The 1000 bytes become 1336 characters, far beyond the line length at which some encoders
  // break.
  EXPECT_EQ(encoded.find('\n'), std::string::npos);
  EXPECT_EQ(base64Decode(encoded), big);
}

TEST(Base64, DecodeRejectsMalformedText) {
  // Covers lengths that are no multiple of four, white space, foreign characters, and padding that
  // is too long, misplaced or followed by more data.
  for (const char* bad : {"Zg=", "Zm9v\n", "Z===", "Zg==Zg==", "Zm9v!AAA", "Zm=v", " Zm9v", "===="})
    EXPECT_FALSE(base64Decode(bad)) << bad;
}

// The test framework runs SetUp and TearDown around each test, so no two tests see each other's
// files. Tests use it under alias names, which only changes the suite they are listed in.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp puts the chosen name over the X characters.
    char pattern[] = "/tmp/nerolet-base-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  // Runs even when SetUp failed; dir_ is then empty and the quotes keep it as one empty argument,
  // which removes nothing.
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir_.c_str());
    while (dirent* e = ::readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
        names.push_back(e->d_name);
    ::closedir(d);
    // readdir returns names in no set order, so they are sorted to compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }
  // Uses lstat so that a symbolic link is reported as a link and not as its target.
  static mode_t modeOf(const std::string& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0);
    return st.st_mode;
  }
  std::string dir_;
};

// The umask belongs to the whole process, so it is put back when the scope ends, also when a
// failed assertion leaves the test early.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t m) : old_(::umask(m)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

using AtomicWrite = TempDir;

TEST_F(AtomicWrite, WritesReplacesAndLeavesNoTemporaryFiles) {
  const std::string p = path("settings.json");
  ASSERT_TRUE(writeFileAtomically(p, "first"));
  // The length is given so that the NUL inside is written too; without it the text would end at
  // "sec".
  ASSERT_TRUE(writeFileAtomically(p, std::string("sec\0ond", 7)));
  EXPECT_EQ(readFile(p), std::string("sec\0ond", 7));
  EXPECT_EQ(entries(), std::vector<std::string>{"settings.json"});
}

using ReadFile = TempDir;

TEST_F(ReadFile, ReadsEveryByteWhateverTheSize) {
  // The sizes sit on and around 4096, a common buffer size, where a read loop may drop or repeat a
  // block.
  for (const std::size_t size : {0, 1, 4095, 4096, 4097, 65536, 300001}) {
    std::string bytes(size, '\0');
    // The pattern repeats every 251 bytes, which does not divide 4096, so a lost or doubled block
    // shifts it and shows.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 % 251);
    const std::string p = path("file");
    ASSERT_TRUE(writeFileAtomically(p, bytes));
    EXPECT_EQ(readFile(p), bytes) << size;
  }
}

TEST(ReadFileOfTheSystem, ReadsFilesThatReportNoSize) {
  // /proc files say they are empty and are not: the read goes on to the end regardless.
  // The map of this process's memory runs to many pages, each mapping ending in its flags.
  const auto text = readFile("/proc/self/smaps");
  ASSERT_TRUE(text);
  EXPECT_GT(text->size(), 3 * 4096u);
  ASSERT_TRUE(text->ends_with("\n"));
  // Starting before the final line feed finds the one that ends the line above the last.
  const std::size_t lastLine = text->rfind('\n', text->size() - 2);
  ASSERT_NE(lastLine, std::string::npos);
  EXPECT_TRUE(text->substr(lastLine + 1).starts_with("VmFlags:")) << text->substr(lastLine + 1);
}

TEST_F(AtomicWrite, LongestFileNameStillWorks) {
  // 255 bytes is the usual limit for a name on Linux, so a temporary name made by adding to this
  // one would be too long to create.
  const std::string name(255, 'n');
  ASSERT_TRUE(writeFileAtomically(path(name), "x"));
  EXPECT_EQ(readFile(path(name)), "x");
  EXPECT_EQ(entries(), std::vector<std::string>{name});
}

TEST_F(AtomicWrite, PrivateModeIsExactly0600WhateverTheUmask) {
  // The mask 0277 takes write permission from the owner too: a file merely created with 0600 would
  // end up as 0400.
  for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
    ScopedUmask scope(mask);
    const std::string p = path("private");
    ASSERT_TRUE(writeFileAtomically(p, "secret", FileMode::kPrivate));
    EXPECT_EQ(modeOf(p) & 07777, 0600u) << std::oct << mask;
  }
  ScopedUmask scope(022);
  ASSERT_TRUE(writeFileAtomically(path("public"), "x"));
  // The default mode does follow the umask: 0666 without the bits of 022 is 0644.
  EXPECT_EQ(modeOf(path("public")) & 07777, 0644u);
}

TEST_F(AtomicWrite, SymlinkAtDestinationIsReplacedNotFollowed) {
  const std::string victim = path("victim");
  ASSERT_TRUE(writeFileAtomically(victim, "keep"));
  ASSERT_EQ(::symlink(victim.c_str(), path("link").c_str()), 0);
  ASSERT_TRUE(writeFileAtomically(path("link"), "new", FileMode::kPrivate));
  EXPECT_TRUE(S_ISREG(modeOf(path("link"))));
  EXPECT_EQ(readFile(path("link")), "new");
  EXPECT_EQ(readFile(victim), "keep");

  const std::string absent = path("absent");
  ASSERT_EQ(::symlink(absent.c_str(), path("dangling").c_str()), 0);
  ASSERT_TRUE(writeFileAtomically(path("dangling"), "x"));
  // Had the write gone through the dangling link, this file would now exist.
  EXPECT_FALSE(readFile(absent));
}

TEST_F(AtomicWrite, FailuresReportFalseAndLeaveNothing) {
  EXPECT_FALSE(writeFileAtomically(path("no/such/dir/file"), "x"));
  ASSERT_EQ(::mkdir(path("sub").c_str(), 0755), 0);
  ASSERT_TRUE(writeFileAtomically(path("sub/inner"), "x"));
  EXPECT_FALSE(writeFileAtomically(path("sub"), "x"));  // a non-empty directory is in the way
  // Only the folder is left, so the failed write also removed its temporary file.
  EXPECT_EQ(entries(), std::vector<std::string>{"sub"});
  EXPECT_FALSE(readFile(path("missing")));
}

TEST(RunProgram, ReportsExitStatusAndSignal) {
  auto r = runProgram({"/bin/sh", "-c", "exit 3"}, std::chrono::seconds(10));
  EXPECT_TRUE(r.started);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitStatus, 3);
  EXPECT_FALSE(r.signal);

  // The shell sends the signal to itself through $$. A child ends either with a status or by a
  // signal, so the other field stays empty.
  r = runProgram({"/bin/sh", "-c", "kill -TERM $$"}, std::chrono::seconds(10));
  EXPECT_EQ(r.signal, SIGTERM);
  EXPECT_FALSE(r.exitStatus);

  // An effectively unlimited wait must not overflow the deadline.
  r = runProgram({"/bin/true"}, std::chrono::milliseconds::max());
  EXPECT_EQ(r.exitStatus, 0);
}

TEST(RunProgram, KillsAndReapsOnTimeout) {
  const auto start = std::chrono::steady_clock::now();
  auto r = runProgram({"/bin/sleep", "30"}, std::chrono::milliseconds(200));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(r.started);
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.signal, SIGKILL);
  // Far below the 30 seconds of the child, so the call did not simply wait for it to finish.
  EXPECT_LT(elapsed, std::chrono::seconds(10));
  EXPECT_GE(elapsed, std::chrono::milliseconds(200));
}

TEST(RunProgram, NullStreamsAndNoInheritedDescriptors) {
  // Standard input is the null device: read hits end of input at once.
  auto r = runProgram({"/bin/sh", "-c", "read x; exit $?"}, std::chrono::seconds(10));
  // The shell's read returns 1 at the end of input.
  EXPECT_EQ(r.exitStatus, 1);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);  // deliberately without close-on-exec
  // The shell looks for the pipe's descriptor number among its own open files: 9 means that it was
  // inherited, 0 that it was not.
  const std::string probe =
      "test -e /proc/self/fd/" + std::to_string(fds[1]) + " && exit 9; exit 0";
  r = runProgram({"/bin/sh", "-c", probe}, std::chrono::seconds(10));
  ::close(fds[0]);
  ::close(fds[1]);
  EXPECT_EQ(r.exitStatus, 0);
}

TEST(RunProgram, UnstartableCommands) {
  EXPECT_FALSE(runProgram({}, std::chrono::seconds(1)).started);
  // A program that cannot be executed is reported as not started, rather than by an exit status
  // such as the 127 a shell would give.
  EXPECT_FALSE(runProgram({"/no/such/program"}, std::chrono::seconds(1)).started);
  EXPECT_FALSE(
      runProgram({"sh", "-c", "exit 0"}, std::chrono::seconds(1)).started);  // no PATH search
}

TEST(WaitForExit, GivesTheStatusOrNothingWhileTheChildRuns) {
  auto sleeper = spawnProgram({"/bin/sleep", "30"});
  ASSERT_TRUE(sleeper);
  // Running out of time leaves the child alone and uncollected, so it can be waited for again
  // below.
  EXPECT_EQ(waitForExit(*sleeper, std::chrono::milliseconds(50)), std::nullopt);
  ::kill(*sleeper, SIGKILL);
  const auto killed = waitForExit(*sleeper, std::chrono::seconds(10));
  ASSERT_TRUE(killed);
  // The value is the raw wait status, so it has to be read through the W macros; runProgram hands
  // out status and signal already separated.
  EXPECT_TRUE(WIFSIGNALED(*killed));
  EXPECT_EQ(WTERMSIG(*killed), SIGKILL);
  EXPECT_EQ(waitForExit(*sleeper, std::chrono::seconds(1)), std::nullopt) << "reaped already";

  auto exiting = spawnProgram({"/bin/sh", "-c", "exit 3"});
  ASSERT_TRUE(exiting);
  const auto exited = waitForExit(*exiting, std::chrono::seconds(10));
  ASSERT_TRUE(exited);
  EXPECT_TRUE(WIFEXITED(*exited));
  EXPECT_EQ(WEXITSTATUS(*exited), 3);
}

TEST(ExecutableDirectory, HoldsThisTestProgram) {
  const std::string dir = executableDirectory();
  ASSERT_FALSE(dir.empty());
  // Looks for a file called base_tests, so the test program must be built under that name.
  EXPECT_TRUE(readFile(dir + "/base_tests").has_value());
}

// A child that has exited is over whether or not its parent has collected it yet; the
// watching form answers the same, asked before and after the end.
TEST(ProcessEnded, RunningExitedAndUncollected) {
  ProcessEnds ends;
  // Asks the one-off check and the watching object about the same process and returns the answer
  // they must share.
  const auto both = [&](int pid) {
    const bool once = processEnded(pid);
    EXPECT_EQ(ends.ended(pid), once) << pid;
    return once;
  };
  EXPECT_FALSE(both(static_cast<int>(::getpid())));
  // Neither 0 nor -1 names a single process; kill would take them as groups, so they have to count
  // as not ended.
  EXPECT_FALSE(both(0));
  EXPECT_FALSE(both(-1));
  // Keeps the child alive until the test lets go: it blocks reading the pipe for as long as a
  // write end is open.
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  const pid_t child = ::fork();
  // The child first closes its own copy of the write end, or it would never see the end of its
  // input. It leaves with _exit so that it runs none of the test program's exit handlers.
  if (child == 0) {
    char c;
    ::close(gate[1]);
    (void)!::read(gate[0], &c, 1);
    ::_exit(0);
  }
  ::close(gate[0]);
  EXPECT_FALSE(both(child)) << "running";
  const int self = static_cast<int>(::getpid());
  // The list holds this process, a number that is no process and the child twice, so neither odd
  // entries nor duplicates may upset the answer.
  const std::vector<int> programs = {self, 0, child, child};
  EXPECT_FALSE(ends.anyEnded(programs)) << "running";
  ends.sweep();
  EXPECT_FALSE(ends.ended(child)) << "still watched after a sweep that found it asked";
  ::close(gate[1]);  // the child reads the end of its input and exits
  siginfo_t info{};
  // Waits for the exit but leaves the child uncollected: a zombie.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  // This is why the null signal alone cannot tell that a process is over.
  EXPECT_EQ(::kill(child, 0), 0) << "a zombie still answers the null signal";
  EXPECT_TRUE(ends.anyEnded(programs));
  EXPECT_TRUE(ends.anyEnded(programs)) << "a look forgets nothing";
  EXPECT_FALSE(ends.anyEnded(std::vector<int>{self, -1})) << "this process and no process";
  EXPECT_TRUE(both(child));
  EXPECT_TRUE(ends.ended(child)) << "asked again";
  // Collecting comes last, because from here on the system no longer knows the number as this
  // child.
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  EXPECT_TRUE(both(child)) << "collected: no such process";
  EXPECT_TRUE(ends.anyEnded(programs)) << "collected, never watched again";
}

}  // namespace
}  // namespace base
