/*
 * Tests the overlay's polling side from the bottom up: parsing a parent pid, deciding whether that
 * parent is still there, reading command records from files, sleeping until something changes, and
 * turning a record into cursor commands. Process checks take their system calls as lambdas and
 * polls take the time as an argument, so those cases turn on values the test sets. File cases
 * first write the content and then date the file, because a poll judges its age against the `now`
 * it is given. The waiter cases run on real kernel notices, and the dispatch cases drain a fresh
 * command queue to see what was sent, in order.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>

#include "TestCells.h"
#include "overlay/poller.h"
#include "support/TempDir.h"

namespace overlay::poller {
namespace {

namespace cur = overlay::cursor;
using std::chrono::system_clock;
using namespace std::chrono_literals;

using support::TempDir;

// Rewrites in place, so an existing file keeps its inode, unlike the rename used for replacements.
// The stream is a temporary: the text is flushed and the file closed by the end of the statement,
// before a following touch() or poll.
void write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Sets the file's modification time and answers it.
system_clock::time_point touch(const std::string& path, system_clock::time_point when) {
  // Split into whole seconds and the rest: 1.5 s is 1,500,000,000 ns, giving tv_sec 1 and tv_nsec
  // 500,000,000. This holds for times from 1970 on; an earlier one would leave a negative
  // remainder.
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  // Index 0 is the access time and index 1 the modification time; both get the same value.
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(ns / 1'000'000'000);
  times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(ns % 1'000'000'000);
  EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  return when;
}

// The id is pasted in unescaped, so callers must pass text without quotes or backslashes. Both
// coordinates are given, which makes it a complete click.
std::string record(const std::string& id) {
  return R"({"id":")" + id + R"(","kind":"click","x":10,"y":20})";
}

struct PidCase {
  const char* text;
  std::optional<pid_t> expected;
};

// The bounds are those of a 32-bit signed pid: 2147483647 passes and one more is refused. The
// twenty-digit value exceeds 64 bits as well, so it must be caught as overflow and not wrapped
// into some other pid.
TEST(ParentPid, ParsesSignedDecimalWithWhiteSpace) {
  // The \xff literal is split in two because a hex escape takes in the hex digits that follow it;
  // joined, "\xff12" would be a single character out of range.
  const PidCase cases[] = {
      {"4242", 4242},
      {" 4242\t\n", 4242},
      {"+4242", 4242},
      {"2147483647", 2147483647},
      {"4242a", std::nullopt},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"+", std::nullopt},
      {"2147483648", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"4 2", std::nullopt},
      {"0x10", std::nullopt},
      {"\xff"
       "12",
       std::nullopt},
      // Zero and negative values would address process groups: no parent.
      {"0", std::nullopt},
      {"-1", std::nullopt},
      {"-4242", std::nullopt},
      {"-2147483648", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_parent_pid(c.text), c.expected) << '"' << c.text << '"';
  // Null is what getenv returns for an unset variable, so it has to mean "no pid" and not be read
  // as text.
  EXPECT_EQ(parse_parent_pid(nullptr), std::nullopt);
}

// The first lambda stands in for the signal probe and returns an errno value, 0 for success; the
// second reports the current parent. That one says 1 throughout and the watch still finds its
// process, so with a pid given the probe decides.
TEST(ParentWatch, WatchedProcessIsGoneOnAnyErrorButPermission) {
  int error = 0;
  pid_t asked = 0;
  ParentWatch watch(77, {[&](pid_t p) {
                           asked = p;
                           return error;
                         },
                         [] { return pid_t{1}; }});
  EXPECT_FALSE(watch.parent_gone());
  EXPECT_EQ(asked, 77);
  // EPERM means that the process was found but may not be signalled, so it proves the process
  // exists. ESRCH means that there is no such process.
  error = EPERM;
  EXPECT_FALSE(watch.parent_gone()) << "there, under another user";
  error = ESRCH;
  EXPECT_TRUE(watch.parent_gone());
}

// The probe answers ESRCH from the start, so a watch that asked it without having a pid would
// report the parent gone at the first check. What counts here is the change of parent from 500 to
// 1.
TEST(ParentWatch, WithoutPidEndsOnceReparentedToInit) {
  pid_t parent = 500;
  ParentWatch watch(std::nullopt, {[](pid_t) { return ESRCH; }, [&] { return parent; }});
  EXPECT_FALSE(watch.parent_gone());
  parent = 1;
  EXPECT_TRUE(watch.parent_gone());

  // The parent is already 1 when the watch is made, so seeing 1 later is no sign of a loss.
  // Without this distinction a program started by init would end at its first check.
  ParentWatch born_under_init(std::nullopt, {[](pid_t) { return ESRCH; }, [] { return pid_t{1}; }});
  EXPECT_FALSE(born_under_init.parent_gone());
}

// Uses the real system calls. The first check holds whether or not the child has exited yet,
// because its pid stays taken until waitpid collects it.
TEST(ParentWatch, RealProcessThatExitedIsGone) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // _exit leaves without running the exit handlers and stream flushes that the child inherited
  // from the test program.
  if (child == 0) ::_exit(0);
  ParentWatch watch = ParentWatch::of_this_process(child);
  EXPECT_FALSE(watch.parent_gone()) << "a zombie is still there";
  // A zombie still answers signal 0; once reaped it is gone.
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(watch.parent_gone());
}

// Members are built in order of declaration, so dir must come before path and path before file.
// `now` is taken once per test, which makes the ages set through touch() exact.
class CommandFileTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::string path = dir.file("command.json");
  CommandFile file{path};
  system_clock::time_point now = system_clock::now();
};

TEST_F(CommandFileTest, ActsOnceUntilTheIdChanges) {
  write(path, record("one"));
  touch(path, now - 1s);
  auto r = file.poll(now);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->x, 10);
  EXPECT_FALSE(file.poll(now)) << "the same record stays in its file";
  // Same id with a new modification time: the file is looked at again, but the id decides, so
  // nothing is acted on.
  write(path, record("one"));
  touch(path, now);
  EXPECT_FALSE(file.poll(now)) << "rewritten with the same id";
  write(path, record("two"));
  touch(path, now);
  EXPECT_TRUE(file.poll(now));
}

// An age of exactly 2 s passes and 2 s plus 1 ns does not. The test relies on a file system that
// stores times to the nanosecond.
TEST_F(CommandFileTest, AgeLimitIsTwoSecondsInclusive) {
  write(path, record("exact"));
  touch(path, now - 2s);
  EXPECT_TRUE(file.poll(now));
  write(path, record("older"));
  touch(path, now - 2s - 1ns);
  EXPECT_FALSE(file.poll(now));
  EXPECT_EQ(file.last_seen_id(), "older") << "remembered although too old";
  // The id was remembered when the record was refused for its age, so a fresh date alone does not
  // bring it back. Otherwise touching a stale file would replay its command.
  touch(path, now);
  EXPECT_FALSE(file.poll(now)) << "an old record is not looked at again once fresh";
  // A date one hour ahead gives a negative age, which is within the limit. The record is still
  // taken just once.
  write(path, record("future"));
  touch(path, now + 1h);
  EXPECT_TRUE(file.poll(now));
  EXPECT_FALSE(file.poll(now));
}

// A file dated beyond what a time point holds counts as fresh; its date is still part of what
// tells the file's states apart.
TEST_F(CommandFileTest, FileDatedFarAheadIsFresh) {
  write(path, record("far"));
  timespec times[2];
  // touch() cannot set this date, since its argument is a time point. A 64-bit count of
  // nanoseconds ends about 9.2 billion seconds after 1970, and this lies a trillion seconds past
  // now.
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count() +
      1'000'000'000'000);
  times[0].tv_nsec = times[1].tv_nsec = 0;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  auto r = file.poll(now + 1s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, "far");
  EXPECT_FALSE(file.poll(now + 1s));
  EXPECT_FALSE(file.poll(now + 1s));
}

TEST_F(CommandFileTest, HalfRecordIsRetriedUntilWhole) {
  write(path, R"({"id":"x","kind":"cli)");
  EXPECT_FALSE(file.poll(now));
  EXPECT_FALSE(file.poll(now));
  // No id may be kept from a record that did not parse. Had "x" been remembered here, the whole
  // record with that id would be passed over below.
  EXPECT_FALSE(file.last_seen_id());
  write(path, record("x"));
  touch(path, now);
  EXPECT_TRUE(file.poll(now));
}

// A file left unchanged for a while is not read again each pass; its replacement is, even
// with the same size, as tandrel replaces the file whole.
TEST_F(CommandFileTest, ReplacementOfASettledFileIsRead) {
  write(path, record("one"));
  const auto later = now + 1s;  // the file's last change lies well before this pass
  ASSERT_TRUE(file.poll(later));
  EXPECT_FALSE(file.poll(later));
  // "one" and "two" are equally long, so the size cannot tell the files apart. The rename swaps
  // the directory entry in one step, so a reader finds the old record or the new one but no
  // half-written text.
  write(path + ".new", record("two"));
  std::filesystem::rename(path + ".new", path);
  auto r = file.poll(later);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, "two");
  EXPECT_FALSE(file.poll(later));
}

TEST_F(CommandFileTest, MissingFileIsNothing) {
  EXPECT_FALSE(file.poll(now));
}

TEST_F(CommandFileTest, RefusesLinksPipesAndOversizedFiles) {
  const std::string target = dir.file("target.json");
  // The target holds a valid record, so the refusal can come only from the link itself.
  write(target, record("via-link"));
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
  EXPECT_FALSE(read_command_file(path)) << "a link planted under the name is not followed";
  EXPECT_FALSE(file.poll(now));
  ::unlink(path.c_str());

  // A plain open for reading on a FIFO waits for a writer. None exists here, so a reader that
  // opened it that way would hang the test.
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  EXPECT_FALSE(read_command_file(path)) << "a FIFO neither blocks nor counts";
  ::unlink(path.c_str());

  // Trailing spaces are legal JSON white space, so the text is still a valid record and only its
  // size, over the limit by the record's own length, can get it refused.
  std::string big = record("big");
  big.append(kMaxFileBytes, ' ');
  write(path, big);
  EXPECT_FALSE(read_command_file(path));
  // The same CommandFile that met the link now takes an ordinary file, so a refusal leaves nothing
  // behind that blocks later records.
  write(path, record("small"));
  touch(path, now);
  EXPECT_TRUE(file.poll(now));
}

// Both files carry the id "same" and both are taken, which would fail if they shared one last id.
// pass() answers true when polling should end.
TEST(PollerPass, EachFileHasItsOwnLastIdAndTheWatchComesFirst) {
  TempDir dir;
  CursorLinkPaths paths{dir.file("sock"), dir.file("command.json"), dir.file("window.json")};
  const auto now = system_clock::now();
  write(paths.command_file, record("same"));
  write(paths.window_file, record("same"));
  touch(paths.command_file, now);
  touch(paths.window_file, now);

  // Captured by reference, so setting it later makes the parent vanish between two passes.
  int error = 0;
  std::vector<std::string> taken;
  Poller poller(paths, ParentWatch(9, {[&](pid_t) { return error; }, [] { return pid_t{2}; }}),
                [&](const VirtualCursorCommand& r) { taken.push_back(r.id); });
  EXPECT_FALSE(poller.pass(now));
  EXPECT_EQ(taken, (std::vector<std::string>{"same", "same"}));
  EXPECT_FALSE(poller.pass(now));
  EXPECT_EQ(taken.size(), 2u);

  // The record is new and fresh, so a pass that read the files before asking the watch would take
  // it and the count would reach 3.
  write(paths.command_file, record("new"));
  touch(paths.command_file, now);
  error = ESRCH;
  EXPECT_TRUE(poller.pass(now));
  EXPECT_EQ(taken.size(), 2u) << "a gone parent ends the pass before any file is read";
}

// --- sleeping between passes ---

TEST(ParentWatch, WaitsOnTheWatchedProcessOrTheStartParent) {
  auto system = [](pid_t parent) {
    // The inner lambda copies `parent`, because it is called after this helper has returned.
    return ParentWatch::System{[](pid_t) { return 0; }, [parent] { return parent; }};
  };
  // A given pid wins over the actual parent; without one the parent at the start is used, unless
  // that is already 1.
  EXPECT_EQ(ParentWatch(77, system(500)).process_to_wait_on(), 77);
  EXPECT_EQ(ParentWatch(std::nullopt, system(500)).process_to_wait_on(), 500);
  EXPECT_EQ(ParentWatch(std::nullopt, system(1)).process_to_wait_on(), std::nullopt)
      << "born under init: nothing to wait for";
}

// The paths are only names; no file exists until a test writes it. Whether it is written before or
// after the waiter is built decides if the waiter begins with the file itself or listens for its
// name.
class PassWaiterTest : public ::testing::Test {
 protected:
  TempDir dir;
  CursorLinkPaths paths{dir.file("sock"), dir.file("command.json"), dir.file("window.json")};
};

// A broken waiter would sleep out its timeout; every wait below that expects a notice finds
// it already queued and returns at once.
TEST_F(PassWaiterTest, WakesForChangesToTheCommandFilesOnly) {
  PassWaiter waiter(paths, std::nullopt);
  ASSERT_TRUE(waiter.waits_for_notices());
  // A zero timeout only looks at what is queued. The answer here shows that setting up the waiter
  // raises no notice of its own, which would spoil the checks below.
  EXPECT_EQ(waiter.wait(0ms), PassWaiter::Wake::kTimeout);

  write(dir.file("other.json"), record("x"));
  EXPECT_EQ(waiter.wait(0ms), PassWaiter::Wake::kTimeout) << "another file of the directory";

  // Replaced in one step, as tandrel writes it...
  write(dir.file("window.json.new"), record("a"));
  std::filesystem::rename(dir.file("window.json.new"), paths.window_file);
  EXPECT_EQ(waiter.wait(10s), PassWaiter::Wake::kFiles);
  // Creating, writing and renaming can raise several notices; the one wake above must have taken
  // them all in.
  EXPECT_EQ(waiter.wait(0ms), PassWaiter::Wake::kTimeout) << "each notice wakes it once";
  // ...written in place...
  write(paths.command_file, record("b"));
  EXPECT_EQ(waiter.wait(10s), PassWaiter::Wake::kFiles);
  // ...or given another time: the age test may answer differently.
  touch(paths.command_file, system_clock::now() - 3s);
  EXPECT_EQ(waiter.wait(10s), PassWaiter::Wake::kFiles);
  EXPECT_TRUE(waiter.waits_for_notices());
}

// Once the files exist they are watched themselves: the rest of their directory (/tmp, where
// everybody writes) no longer wakes the waiter, and every way of changing one of them still
// does, once.
TEST_F(PassWaiterTest, ExistingFilesAreWatchedThemselvesAndTheirDirectoryIsQuiet) {
  write(paths.command_file, record("c"));
  write(paths.window_file, record("w"));
  PassWaiter waiter(paths, std::nullopt);
  ASSERT_TRUE(waiter.waits_for_notices());
  // The entries stand for the command file and then the window file.
  EXPECT_EQ(waiter.files_watched(), (std::vector<bool>{true, true}));

  write(dir.file("other.json"), record("x"));
  ::chmod(dir.file("other.json").c_str(), 0600);
  std::filesystem::rename(dir.file("other.json"), dir.file("moved.json"));
  std::filesystem::remove(dir.file("moved.json"));
  EXPECT_EQ(waiter.wait(0ms), PassWaiter::Wake::kTimeout);
  // Stronger than the timeout above: the waiter was not merely left asleep, it received no notice
  // at all about the other files.
  EXPECT_EQ(waiter.stray_notices(), 0u) << "other files of the directory were heard of";

  struct Change {
    const char* what;
    std::function<void(const std::string&)> make;
  };
  // The order matters: the changes after the replacement act on the new file behind the name, so
  // they are heard only if the watch has moved from the old file to that one.
  const std::vector<Change> changes{
      {"written in place", [](const std::string& p) { write(p, record("b")); }},
      {"replaced in one step",
       [](const std::string& p) {
         write(p + ".new", record("r"));
         std::filesystem::rename(p + ".new", p);
       }},
      {"given another time", [](const std::string& p) { touch(p, system_clock::now() - 3s); }},
      {"given another mode", [](const std::string& p) { ::chmod(p.c_str(), 0640); }},
  };
  for (const std::string* file : {&paths.command_file, &paths.window_file}) {
    for (const Change& change : changes) {
      change.make(*file);
      EXPECT_EQ(waiter.wait(10s), PassWaiter::Wake::kFiles) << *file << ": " << change.what;
      // One change must cost one wake. A leftover notice would also be mistaken for the next
      // change in the list and hide a missed one.
      EXPECT_EQ(waiter.wait(0ms), PassWaiter::Wake::kTimeout) << *file << ": " << change.what;
      EXPECT_EQ(waiter.files_watched(), (std::vector<bool>{true, true}))
          << *file << ": " << change.what;
    }
  }

  // A record written by a writer that has not closed the file yet is heard of too.
  const int fd = ::open(paths.window_file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Follows one writer through its steps: emptying at open, writing, closing. Each must wake the
  // waiter, since a pass in between can find half a record, which is retried only when another
  // pass comes.
  EXPECT_EQ(waiter.wait(10s), PassWaiter::Wake::kFiles) << "emptied";
  const std::string text = record("open");
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  EXPECT_EQ(waiter.wait(10s), PassWaiter::Wake::kFiles) << "written, still open";
  ::close(fd);
  EXPECT_EQ(waiter.wait(10s), PassWaiter::Wake::kFiles) << "closed";
  EXPECT_TRUE(waiter.waits_for_notices());
  EXPECT_EQ(waiter.stray_notices(), 0u);
}

// A file that goes away is listened for by its name again, and watched itself once back.
TEST_F(PassWaiterTest, ARemovedFileIsHeardOfWhenItComesBack) {
  write(paths.command_file, record("c"));
  PassWaiter waiter(paths, std::nullopt);
  EXPECT_EQ(waiter.files_watched(), (std::vector<bool>{true, false}));

  std::filesystem::remove(paths.command_file);
  // The removal itself counts as a change to the file, and the waiter falls back to listening for
  // the name.
  EXPECT_EQ(waiter.wait(10s), PassWaiter::Wake::kFiles);
  EXPECT_EQ(waiter.files_watched(), (std::vector<bool>{false, false}));
  EXPECT_EQ(waiter.wait(0ms), PassWaiter::Wake::kTimeout);
  // Missing, it is listened for by name: a file made beside it is heard of, and let pass.
  const std::uint64_t stray = waiter.stray_notices();
  write(dir.file("other.json"), record("x"));
  EXPECT_EQ(waiter.wait(0ms), PassWaiter::Wake::kTimeout);
  // Compared with an earlier count because one write can raise more than one notice.
  EXPECT_GT(waiter.stray_notices(), stray);

  write(paths.command_file, record("again"));
  EXPECT_EQ(waiter.wait(10s), PassWaiter::Wake::kFiles);
  EXPECT_EQ(waiter.files_watched(), (std::vector<bool>{true, false}));
  // Written in place on the recreated file, which proves that the new file is being watched and
  // not just its name.
  write(paths.command_file, record("in place"));
  EXPECT_EQ(waiter.wait(10s), PassWaiter::Wake::kFiles);
  EXPECT_TRUE(waiter.waits_for_notices());
}

// Neither file exists yet, so each must be heard of through its own directory. The window file, in
// the second one, is tried first.
TEST_F(PassWaiterTest, FilesInTwoDirectoriesAreBothWatched) {
  TempDir other;
  paths.window_file = other.file("window.json");
  PassWaiter waiter(paths, std::nullopt);
  ASSERT_TRUE(waiter.waits_for_notices());
  write(paths.window_file, record("w"));
  EXPECT_EQ(waiter.wait(10s), PassWaiter::Wake::kFiles);
  write(paths.command_file, record("c"));
  EXPECT_EQ(waiter.wait(10s), PassWaiter::Wake::kFiles);
}

// The pipe holds the child alive until the test lets it go. Both sides drop the end they do not
// use; if the child kept its copy of the write end, its read would never see the end of input.
TEST_F(PassWaiterTest, EndOfTheProcessWakesItAndThenEveryPeriodCounts) {
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(gate[1]);
    char c;
    (void)!::read(gate[0], &c, 1);
    ::_exit(0);
  }
  ::close(gate[0]);
  PassWaiter waiter(paths, child);
  ASSERT_TRUE(waiter.waits_for_notices());
  EXPECT_EQ(waiter.wait(0ms), PassWaiter::Wake::kTimeout);

  ::close(gate[1]);  // the child reads the end of its input and exits
  // Tells the end of the process apart from a file change. From here on the waiter no longer
  // relies on notices, so its caller has to pass at every period.
  EXPECT_EQ(waiter.wait(10s), PassWaiter::Wake::kProcess);
  // Not yet collected, it still answers the parent watch, which must be asked again soon.
  EXPECT_FALSE(waiter.waits_for_notices());
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
}

// A reaped pid and a missing directory each leave the waiter without something to listen to. It
// must say so, or its caller would sleep long while changes go unheard.
TEST_F(PassWaiterTest, WithoutNoticesToHearItPassesEveryPeriod) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  EXPECT_FALSE(PassWaiter(paths, child).waits_for_notices()) << "a process already gone";

  paths.command_file = dir.file("missing/command.json");
  EXPECT_FALSE(PassWaiter(paths, std::nullopt).waits_for_notices())
      << "a directory that cannot be watched";
}

// The window file's directory is removed while it is being watched. The test leaves open which
// wake is reported, as long as the wait does not time out and the waiter stops claiming that
// notices will come.
TEST_F(PassWaiterTest, ADirectoryThatGoesAwayEndsTheWatch) {
  TempDir other;
  const std::string gone = other.file("link");
  std::filesystem::create_directory(gone);
  paths.window_file = gone + "/window.json";
  PassWaiter waiter(paths, std::nullopt);
  ASSERT_TRUE(waiter.waits_for_notices());
  std::filesystem::remove(gone);
  EXPECT_NE(waiter.wait(10s), PassWaiter::Wake::kTimeout);
  EXPECT_FALSE(waiter.waits_for_notices());
}

// --- dispatch ---

struct Sent {
  std::string kind;
  std::vector<cur::OverlayCommand> commands;
};

// Gives the commands one record produces, in the order sent. Each call has its own cells, so
// nothing carries over between records. ASSERT cannot be used in a function that returns a value,
// hence the separate test of r before it is dereferenced.
std::vector<cur::OverlayCommand> dispatched(const std::string& json) {
  testing::TestCells fresh;
  auto r = read_record(json);
  EXPECT_TRUE(r) << json;
  if (r) dispatch(fresh.cells, *r);
  std::vector<cur::OverlayCommand> out;
  for (auto& c : testing::drain(fresh.rx)) {
    // None of these records names a cursor instance, so their commands go to the default one.
    EXPECT_EQ(c.key, "default");
    out.push_back(c.cmd);
  }
  return out;
}

TEST(Dispatch, DragMovesToStartThenToEndAndClicksThere) {
  auto sent = dispatched(R"({"id":"d","kind":"drag","fromX":1,"fromY":2,"toX":30,"toY":40})");
  ASSERT_EQ(sent.size(), 3u);
  const auto& m1 = std::get<cur::MoveTo>(sent[0]);
  EXPECT_EQ(m1.x, 1);
  EXPECT_EQ(m1.y, 2);
  EXPECT_DOUBLE_EQ(m1.heading, std::numbers::pi / 4);
  EXPECT_EQ(std::get<cur::MoveTo>(sent[1]).x, 30);
  EXPECT_EQ(std::get<cur::Click>(sent[2]).y, 40);

  // Without a start the first move falls away, leaving the move to the end and the click. Without
  // an end nothing is sent, even though part of a start is given.
  EXPECT_EQ(dispatched(R"({"id":"d","kind":"drag","toX":30,"toY":40})").size(), 2u);
  EXPECT_EQ(dispatched(R"({"id":"d","kind":"drag","fromX":1})").size(), 0u);
}

// Keyboard and scroll records at exactly (0, 0) count as having no place. One zero is not enough:
// (0, 5) still moves. A click needs both coordinates and moves before it clicks.
TEST(Dispatch, ScrollAndKeyboardAtTheOriginMoveNothing) {
  EXPECT_TRUE(dispatched(R"({"id":"k","kind":"keyboard","x":0,"y":0})").empty());
  EXPECT_EQ(dispatched(R"({"id":"k","kind":"scroll","x":0,"y":5})").size(), 1u);
  auto click = dispatched(R"({"id":"c","kind":"click","x":3,"y":4})");
  ASSERT_EQ(click.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<cur::MoveTo>(click[0]));
  EXPECT_TRUE(std::holds_alternative<cur::Click>(click[1]));
  EXPECT_TRUE(dispatched(R"({"id":"c","kind":"click","x":3})").empty());
  EXPECT_TRUE(dispatched(R"({"id":"c","kind":"Click","x":3,"y":4})").empty())
      << "kinds are case-sensitive";
}

TEST(Dispatch, WindowShowsHighlightThenPinsUnlessZero) {
  auto sent =
      dispatched(R"({"id":"w","kind":"window","x":10,"y":20,"w":300,"h":200,"windowID":77})");
  ASSERT_EQ(sent.size(), 2u);
  const auto& f = std::get<cur::FocusRect>(sent[0]);
  EXPECT_TRUE(f.shown);
  EXPECT_EQ(f.width, 300);
  EXPECT_EQ(f.colour, 0xFFFEDD39u);
  // Red sits in the lowest byte of the packed colour: 0x39 is 3 * 16 + 9 = 57.
  EXPECT_EQ(cur::red(f.colour), 57);
  EXPECT_EQ(std::get<cur::PinAbove>(sent[1]).window, 77u);

  // Window 0 means nothing to pin, so the highlight goes out alone. With the height missing there
  // is no rectangle and nothing is sent.
  EXPECT_EQ(
      dispatched(R"({"id":"w","kind":"window","x":10,"y":20,"w":300,"h":200,"windowID":0})").size(),
      1u);
  EXPECT_TRUE(dispatched(R"({"id":"w","kind":"window","x":10,"y":20,"w":300})").empty());
}

TEST(Dispatch, FarCoordinatesAreKeptInsideTheModelsRange) {
  auto sent = dispatched(R"({"id":"w","kind":"window","x":-1e308,"y":1e308,"w":1e308,"h":1e308})");
  ASSERT_EQ(sent.size(), 1u);
  const auto& f = std::get<cur::FocusRect>(sent[0]);
  // The far edges are checked as well as the corners: unclamped, y + height would be 2e308, which
  // is beyond a double and becomes infinite.
  for (double v : {f.x, f.y, f.width, f.height, f.x + f.width, f.y + f.height}) {
    EXPECT_TRUE(std::isfinite(v));
    EXPECT_LE(std::abs(v), 1e7);
  }
  auto click = dispatched(R"({"id":"c","kind":"click","x":1e308,"y":-1e308})");
  ASSERT_EQ(click.size(), 2u);
  EXPECT_EQ(std::get<cur::MoveTo>(click[0]).x, cur::kCoordinateLimit);
}

}  // namespace
}  // namespace overlay::poller
