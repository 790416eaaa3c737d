/*
 * Implements the helpers for identifiers, Base64, files and processes on top of libuuid, OpenSSL
 * and Linux system calls. Atomic writes fill a uniquely named temporary file and then rename it
 * over the target. Launches go through spawnProgram, and both waitForExit and runProgram collect
 * the child through one waiting loop that works against a steady-clock deadline. ProcessEnds keeps
 * a map from process id to an open process descriptor, which its queries fill and mark and its
 * sweep thins out. Where no descriptor can be opened, it falls back on processEnded, which reads
 * the status file under /proc through readFile.
 */
#include "base/util.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <thread>

#include "base/write_all.h"

extern char** environ;

namespace base {

namespace {

std::string generateUuid(bool upper) {
  uuid_t id;
  uuid_generate_random(id);
  // The text form takes 36 characters plus the terminating NUL that libuuid writes; the NUL is
  // left out of the returned string.
  char text[37];
  if (upper)
    uuid_unparse_upper(id, text);
  else
    uuid_unparse_lower(id, text);
  return std::string(text, 36);
}

// Maps a Base64 digit to its value from 0 to 63, or -1 for other characters. '=' also gives -1,
// which is how base64Decode rejects padding in the wrong place.
int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Textual only, without touching the file system: "a/b" gives "a", "/a" gives "/", and a bare "a"
// gives "." so that the result can always be prefixed to a file name.
std::string directoryOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

enum class WaitOutcome { kExited, kTimedOut, kLost };

// Waits until `pid` has exited or `deadline` passes. kLost when the status cannot be had
// (for example someone set SIGCHLD to be ignored, so the kernel reaped the child).
WaitOutcome waitUntil(pid_t pid, std::chrono::steady_clock::time_point deadline, int& status) {
  using namespace std::chrono;
  // Stays -1 where process descriptors are unavailable, and the loop then falls back to short
  // sleeps.
  int pidfd = -1;
#ifdef SYS_pidfd_open
  pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#endif
  WaitOutcome outcome;
  for (;;) {
    // The child is checked before the clock, so one that has already exited is reported as exited
    // even when the limit is zero. An interrupted call goes on to the deadline check and is tried
    // again on the next pass.
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      outcome = WaitOutcome::kExited;
      break;
    }
    if (r < 0 && errno != EINTR) {
      outcome = WaitOutcome::kLost;
      break;
    }
    auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
    if (left <= 0) {
      outcome = WaitOutcome::kTimedOut;
      break;
    }
    if (pidfd >= 0) {
      // Readable once the child has exited.
      pollfd p{pidfd, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(std::min<long long>(left + 1, INT_MAX)));
    } else {
      // Without a descriptor nothing wakes this thread, so it sleeps at most 2 ms between checks,
      // and less when the deadline is nearer.
      std::this_thread::sleep_for(milliseconds(std::min<long long>(left, 2)));
    }
  }
  if (pidfd >= 0) ::close(pidfd);
  return outcome;
}

}  // namespace

std::string uuidUpper() {
  return generateUuid(true);
}
std::string uuidLower() {
  return generateUuid(false);
}

std::string base64Encode(std::string_view bytes) {
  std::string out;
  if (bytes.empty()) return out;
  // Every 3 input bytes, the last group rounded up, become 4 characters: 4 bytes need 4 * ((4 + 2)
  // / 3) = 8. The extra byte holds the NUL that EVP_EncodeBlock appends, which the final resize
  // drops.
  out.resize(4 * ((bytes.size() + 2) / 3) + 1);
  // EVP_EncodeBlock takes an int length; encode in slices that are a multiple of 3 bytes.
  constexpr std::size_t kSlice = 3 * (1u << 28);
  std::size_t written = 0;
  // Only the last slice can have a length that is not a multiple of 3, so padding appears only at
  // the very end. The NUL after an earlier slice is overwritten by the next one.
  for (std::size_t pos = 0; pos < bytes.size(); pos += kSlice) {
    std::size_t len = std::min(kSlice, bytes.size() - pos);
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                            reinterpret_cast<const unsigned char*>(bytes.data() + pos),
                            static_cast<int>(len));
    written += static_cast<std::size_t>(n);
  }
  out.resize(written);
  return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
  // Empty text passes this test and decodes to an empty string, not to a failure.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + static_cast<std::size_t>(k)];
      // Padding counts only in the last two places of the last group; elsewhere '=' falls through
      // to base64Value and fails.
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++padding;
        continue;
      }
      if (padding > 0) return std::nullopt;  // data after padding
      v[k] = base64Value(c);
      if (v[k] < 0) return std::nullopt;
    }
    // Four 6-bit values make 24 bits, or three bytes. "TWE=" has the values 19, 22, 4 and 0,
    // giving 0x4D6100; with one padding character only the first two bytes, "Ma", are kept.
    const unsigned triple = (static_cast<unsigned>(v[0]) << 18) |
                            (static_cast<unsigned>(v[1]) << 12) |
                            (static_cast<unsigned>(v[2]) << 6) | static_cast<unsigned>(v[3]);
    out.push_back(static_cast<char>((triple >> 16) & 0xFF));
    if (padding < 2) out.push_back(static_cast<char>((triple >> 8) & 0xFF));
    if (padding < 1) out.push_back(static_cast<char>(triple & 0xFF));
  }
  return out;
}

bool writeFileAtomically(const std::string& path, std::string_view contents, FileMode mode) {
  if (path.empty() || path.back() == '/') return false;
  // A short prefix of the name keeps the temporary name within NAME_MAX.
  const std::string temp =
      directoryOf(path) + "/." + baseNameOf(path).substr(0, 64) + "." + uuidLower() + ".tmp";
  const mode_t createMode = mode == FileMode::kPrivate ? 0600 : 0666;
  // O_EXCL makes the open fail if the temporary name already exists, so an existing file is never
  // overwritten here.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, createMode);
  if (fd < 0) return false;
  // Each later step runs only if the ones before it succeeded, but the descriptor is closed in
  // either case. A failed close also counts, since it can report a write error.
  bool ok = true;
  // The umask may have taken more than we asked for; private files are exactly 0600.
  if (mode == FileMode::kPrivate && ::fchmod(fd, 0600) != 0) ok = false;
  if (ok) ok = writeAll(fd, contents);
  // The data must reach the disk before the rename; otherwise a crash could leave the new name
  // pointing at incomplete contents.
  if (ok) ok = ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  // rename replaces whatever is at `path`, a symbolic link included, without following it.
  if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

std::optional<std::string> readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // Read straight into a string of the file's size (one more byte to meet its end in the
  // same read): no copy through a buffer and no regrowth, which touch pages twice over.
  struct stat st {};
  // Files under /proc report a size of zero, so they start with 4096 bytes and grow as needed.
  std::string out(::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1
                                                          : std::size_t{4096},
                  '\0');
  std::size_t used = 0;
  for (;;) {
    if (used == out.size()) out.resize(out.size() * 2);  // the file grew since
    ssize_t n = ::read(fd, out.data() + used, out.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  ::close(fd);
  out.resize(used);
  return out;
}

std::optional<int> spawnProgram(const std::vector<std::string>& argv, const SpawnOptions& options) {
  if (argv.empty() || argv[0].empty()) return std::nullopt;

  // These pointers borrow from the caller's strings, which is enough because posix_spawn has
  // finished with them when it returns. The casts only satisfy its signature.
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  std::vector<char*> envp;
  // An environment that is present but empty still gets its terminating null, so the child starts
  // with no variables at all instead of inheriting ours.
  if (options.environment) {
    envp.reserve(options.environment->size() + 1);
    for (const auto& e : *options.environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!options.inheritStandardInput)
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // A child holding our pipes or sockets open would keep their peers waiting.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif

  // The child starts with default signal handling (we ignore SIGPIPE) and nothing blocked.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, args[0], &actions, &attr, args.data(),
                         options.environment ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0 || pid <= 0) return std::nullopt;
  // The caller now has a child to collect, for example with waitForExit; until then it remains as
  // a zombie after exiting.
  return pid;
}

namespace {
// "No real limit" must not overflow a deadline.
std::chrono::steady_clock::time_point deadlineAfter(std::chrono::milliseconds limit) {
  // A negative limit becomes zero, and a huge one such as milliseconds::max() becomes ten years,
  // which still fits when added to the current time.
  const auto clamped = std::clamp(limit, std::chrono::milliseconds(0),
                                  std::chrono::milliseconds(std::chrono::hours(24 * 365 * 10)));
  return std::chrono::steady_clock::now() + clamped;
}
}  // namespace

std::optional<int> waitForExit(int pid, std::chrono::milliseconds limit) {
  int status = 0;
  // On a timeout the child is neither killed nor collected, so the caller may wait for it again.
  if (waitUntil(pid, deadlineAfter(limit), status) != WaitOutcome::kExited) return std::nullopt;
  return status;
}

SpawnResult runProgram(const std::vector<std::string>& argv, std::chrono::milliseconds timeLimit) {
  SpawnResult result;
  std::optional<int> spawned = spawnProgram(argv);
  if (!spawned) return result;
  const pid_t pid = *spawned;
  result.started = true;

  int status = 0;
  WaitOutcome outcome = waitUntil(pid, deadlineAfter(timeLimit), status);
  if (outcome == WaitOutcome::kTimedOut) {
    ::kill(pid, SIGKILL);
    result.timedOut = true;
    pid_t r;
    // After SIGKILL this wait has no deadline; it repeats only when a signal interrupts it.
    while ((r = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (r != pid) outcome = WaitOutcome::kLost;
  }
  // With the status lost, started stays true while exitStatus and signal both remain empty. After
  // a timeout the status is still decoded, so signal normally holds SIGKILL, or exitStatus is set
  // if the child finished just before the kill.
  if (outcome == WaitOutcome::kLost) return result;
  if (WIFEXITED(status))
    result.exitStatus = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    result.signal = WTERMSIG(status);
  return result;
}

std::string executableDirectory() {
  char buffer[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return ".";
  // readlink does not terminate the buffer, so the string is built from the returned length.
  return directoryOf(std::string(buffer, static_cast<std::size_t>(n)));
}

}  // namespace base

namespace base {

bool processEnded(int pid) {
  if (pid <= 0 || pid == ::getpid()) return false;
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  // The state follows the command name, which may hold any character but ends the last ')'.
  const auto stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return false;
  const auto close = stat->rfind(')');
  if (close == std::string::npos || close + 2 >= stat->size()) return false;
  // In "12 (a) b) Z 1" the last ')' is followed by a space and then the state, hence the offset of
  // 2.
  const char state = (*stat)[close + 2];
  return state == 'Z' || state == 'X';
}

ProcessEnds::ProcessEnds() : self_(static_cast<int>(::getpid())) {}

ProcessEnds::~ProcessEnds() {
  for (const auto& [pid, w] : watched_) ::close(w.fd);
}

// Marks the entry as asked about, which keeps it through the next sweep. On failure errno is still
// that of pidfd_open, and both callers read it to recognise ESRCH, so nothing that changes errno
// may come between.
int ProcessEnds::watch(int pid) {
  auto it = watched_.find(pid);
  if (it == watched_.end()) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return -1;
    it = watched_.emplace(pid, Watched{fd, true}).first;
  }
  it->second.asked = true;
  return it->second.fd;
}

bool ProcessEnds::ended(int pid) {
  if (pid <= 0 || pid == self_) return false;
  const int fd = watch(pid);
  if (fd < 0) return errno == ESRCH || processEnded(pid);
  pollfd p{fd, POLLIN, 0};
  // Readable once the process has exited, collected or not.
  if (::poll(&p, 1, 0) <= 0 || (p.revents & POLLIN) == 0) return false;
  // Forgotten: the number may name another process later.
  ::close(fd);
  // The next question about this number opens a fresh descriptor.
  watched_.erase(pid);
  return true;
}

bool ProcessEnds::anyEnded(std::span<const int> pids) {
  bool any = false;
  polled_.clear();
  // The loop does not stop at the first ended process, so the remaining ones are still marked and
  // survive the next sweep. An ended process that is being watched keeps this answer true until
  // ended() forgets it.
  for (const int pid : pids) {
    if (pid <= 0 || pid == self_) continue;
    const int fd = watch(pid);
    if (fd >= 0) {
      polled_.push_back({fd, POLLIN, 0});
    } else if (errno == ESRCH || processEnded(pid)) {
      any = true;
    }
  }
  if (any || polled_.empty()) return any;
  if (::poll(polled_.data(), polled_.size(), 0) <= 0) return false;
  return std::any_of(polled_.begin(), polled_.end(),
                     [](const pollfd& p) { return (p.revents & POLLIN) != 0; });
}

// Clears the mark on entries used since the last sweep and drops those without one. A process last
// asked about before one sweep is therefore closed by the following one.
void ProcessEnds::sweep() {
  for (auto it = watched_.begin(); it != watched_.end();) {
    if (!it->second.asked) {
      ::close(it->second.fd);
      it = watched_.erase(it);
    } else {
      it->second.asked = false;
      ++it;
    }
  }
}

}  // namespace base
