#include "platform/sim/SharedStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "base/fnv1a.h"
#include "base/util.h"
#include "base/write_all.h"

namespace platform::sim {

namespace {
std::atomic<std::uint64_t>* counter(void* map) {
  return static_cast<std::atomic<std::uint64_t>*>(map);
}

void flockRetryFd(int fd, int op) {
  while (::flock(fd, op) != 0 && errno == EINTR) {
  }
}

// The event log keeps its newest lines: past this size it is cut to about half of it.
constexpr std::uint64_t kEventLogBytes = 4 << 20;
// An input queue read to its end starts again from empty once it is this long.
constexpr std::uint64_t kInputQueueBytes = 64 << 10;

// The desktop directory and those in it hold what the programs show and are sent: made private,
// and one that is not a directory of this user's (a symbolic link, say) is not used.
bool privateDirectory(const std::string& path, std::string& why) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    why = "cannot be made";
    return false;
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    why = "cannot be read";
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    why = S_ISLNK(st.st_mode) ? "is a symbolic link" : "is not a directory";
    errno = ENOTDIR;
    return false;
  }
  if (st.st_uid != ::geteuid()) {
    why = "belongs to another user";
    errno = EPERM;
    return false;
  }
  if ((st.st_mode & 022) != 0) {
    why = "may be written by other users";
    errno = EPERM;
    return false;
  }
  return true;
}

// Appends one line with a single write under O_APPEND, so concurrent writers never interleave;
// `flags` says whether the file is made when missing. Answers the file's size after the write
// (0 when nothing was written).
std::uint64_t appendLine(const std::string& path, std::string_view line, int flags,
                         bool sharedLock = false) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | flags, 0600);
  if (fd < 0) return 0;
  // The reader of an input queue empties it under an exclusive lock once it has read it all.
  if (sharedLock) flockRetryFd(fd, LOCK_SH);
  std::string buf(line);
  buf.push_back('\n');
  std::uint64_t size = 0;
  struct stat st {};
  if (base::writeAll(fd, buf) && ::fstat(fd, &st) == 0)
    size = static_cast<std::uint64_t>(st.st_size);
  ::close(fd);
  return size;
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    if (nl == std::string::npos) break;  // an unfinished last line is not read yet
    if (nl > start) out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}
}  // namespace

std::unique_ptr<SharedStore> SharedStore::open(const std::string& directory, std::string* error) {
  auto fail = [&](const std::string& what) -> std::unique_ptr<SharedStore> {
    if (error)
      *error = "desktop directory " + directory + ": " + what + ": " + std::strerror(errno);
    return nullptr;
  };
  // The directories above it are made as for any file; it and its own are private.
  std::error_code ec;
  const std::filesystem::path parent = std::filesystem::path(directory).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  std::string why;
  for (const std::string& dir :
       {directory, directory + "/input", directory + "/appkit", directory + "/notices"}) {
    if (!privateDirectory(dir, why)) {
      if (error) *error = "desktop directory " + dir + " " + why + ": " + std::strerror(errno);
      return nullptr;
    }
  }
  std::unique_ptr<SharedStore> s(new SharedStore());
  s->dir_ = directory;
  // There to be watched from the start.
  for (const char* name : {"screens", "activations"}) {
    const int fd =
        ::open(s->noticePath(name).c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
  }
  s->lockFd_ = ::open((directory + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (s->lockFd_ < 0) return fail("cannot open the lock file");
  s->genFd_ = ::open((directory + "/generation").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (s->genFd_ < 0) return fail("cannot open the generation file");
  struct stat st {};
  if (::fstat(s->genFd_, &st) != 0) return fail("cannot stat the generation file");
  if (st.st_size < static_cast<off_t>(sizeof(std::uint64_t)) &&
      ::ftruncate(s->genFd_, sizeof(std::uint64_t)) != 0)
    return fail("cannot size the generation file");
  void* map =
      ::mmap(nullptr, sizeof(std::uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, s->genFd_, 0);
  if (map == MAP_FAILED) return fail("cannot map the generation file");
  s->genMap_ = map;
  return s;
}

SharedStore::~SharedStore() {
  if (genMap_) ::munmap(genMap_, sizeof(std::uint64_t));
  if (genFd_ >= 0) ::close(genFd_);
  if (lockFd_ >= 0) ::close(lockFd_);
}

std::uint64_t SharedStore::generation() const {
  return counter(genMap_)->load(std::memory_order_acquire);
}

void SharedStore::lockShared() {
  flockRetryFd(lockFd_, LOCK_SH);
}
void SharedStore::lockExclusive() {
  flockRetryFd(lockFd_, LOCK_EX);
}
void SharedStore::unlock() {
  flockRetryFd(lockFd_, LOCK_UN);
}

std::optional<std::string> SharedStore::readWorld() const {
  return base::readFile(dir_ + "/world.json");
}

namespace {
constexpr std::string_view kJournalMagic = "nerolet-journal ";

std::uint64_t checksum(std::string_view bytes) {
  return base::fnv1a64(bytes);
}

std::string hex16(std::uint64_t v) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

// The journal's id from its first line ("nerolet-journal <id>\n"); 0 when it has none.
std::uint64_t journalId(std::string_view text, std::size_t& headerEnd) {
  auto nl = text.find('\n');
  if (!text.starts_with(kJournalMagic) || nl == std::string_view::npos) return 0;
  std::uint64_t id = 0;
  for (char c : text.substr(kJournalMagic.size(), nl - kJournalMagic.size())) {
    if (c < '0' || c > '9' || id > (UINT64_MAX - 9) / 10) return 0;
    id = id * 10 + static_cast<std::uint64_t>(c - '0');
  }
  headerEnd = nl + 1;
  return id;
}

// Opens the journal without waiting on it: a pipe or a device put in its place would block
// every reader, so anything but a regular file is no journal. -1 when there is none.
int openJournal(const std::string& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads [offset, end of file) of an open file.
std::string readFrom(int fd, std::uint64_t offset) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(offset + out.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}
}  // namespace

std::uint64_t SharedStore::newJournalId() {
  std::random_device random;
  std::uint64_t id = 0;
  while (id == 0) id = (static_cast<std::uint64_t>(random()) << 32) ^ random();
  return id;
}

bool SharedStore::writeWorld(std::string_view json, std::uint64_t journal) {
  // The world first: a journal left by a writer that died in between names another world and
  // is ignored.
  if (!base::writeFileAtomically(dir_ + "/world.json", json, base::FileMode::kPrivate))
    return false;
  std::string header =
      journal ? std::string(kJournalMagic) + std::to_string(journal) + "\n" : std::string();
  bool ok = base::writeFileAtomically(dir_ + "/world.journal", header, base::FileMode::kPrivate);
  counter(genMap_)->fetch_add(1, std::memory_order_acq_rel);
  return ok;
}

SharedStore::JournalRead SharedStore::readJournal(std::uint64_t id, std::uint64_t offset) const {
  JournalRead out;
  const std::string path = dir_ + "/world.journal";
  int fd = openJournal(path, O_RDONLY);
  if (fd < 0) {
    // None (a desktop made before journals, or one lost): the world file is all there is.
    out.fromStart = true;
    return out;
  }
  char head[64];
  ssize_t n = ::pread(fd, head, sizeof head, 0);
  std::size_t headerEnd = 0;
  out.id = n > 0 ? journalId(std::string_view(head, static_cast<std::size_t>(n)), headerEnd) : 0;
  if (out.id == 0) {
    ::close(fd);
    out.fromStart = true;
    return out;
  }
  if (out.id != id || offset < headerEnd) {
    out.fromStart = true;
    offset = headerEnd;
  }
  const std::string text = readFrom(fd, offset);
  ::close(fd);
  std::size_t at = 0;
  for (;;) {
    auto nl = text.find('\n', at);
    if (nl == std::string::npos) break;  // a torn last record
    std::string_view line(text.data() + at, nl - at);
    if (line.size() < 17 || line[16] != ' ' ||
        hex16(checksum(line.substr(17))) != line.substr(0, 16))
      break;
    out.records.emplace_back(line.substr(17));
    out.starts.push_back(offset + at);
    at = nl + 1;
  }
  out.end = offset + at;
  return out;
}

bool SharedStore::appendJournal(std::uint64_t id, std::string_view record, std::uint64_t& end) {
  if (id == 0 || record.find('\n') != std::string_view::npos) return false;
  int fd = openJournal(dir_ + "/world.journal", O_RDWR);
  if (fd < 0) return false;
  char head[64];
  ssize_t n = ::pread(fd, head, sizeof head, 0);
  std::size_t headerEnd = 0;
  struct stat st {};
  bool ok =
      n > 0 && journalId(std::string_view(head, static_cast<std::size_t>(n)), headerEnd) == id &&
      end >= headerEnd && ::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) >= end;
  // A torn or damaged tail (from a writer that died) is cut off before the record goes after it.
  if (ok && static_cast<std::uint64_t>(st.st_size) > end)
    ok = ::ftruncate(fd, static_cast<off_t>(end)) == 0;
  std::string line;
  if (ok) {
    line.reserve(record.size() + 18);
    line += hex16(checksum(record));
    line += ' ';
    line += record;
    line += '\n';
    std::size_t done = 0;
    while (ok && done < line.size()) {
      ssize_t w =
          ::pwrite(fd, line.data() + done, line.size() - done, static_cast<off_t>(end + done));
      if (w < 0 && errno == EINTR) continue;
      ok = w > 0;
      if (ok) done += static_cast<std::size_t>(w);
    }
  }
  ::close(fd);
  if (!ok) return false;
  end += line.size();
  counter(genMap_)->fetch_add(1, std::memory_order_acq_rel);
  return true;
}

void SharedStore::appendEvent(std::string_view line) {
  const std::string path = dir_ + "/events.jsonl";
  if (appendLine(path, line, O_CREAT) <= kEventLogBytes) return;
  // Writers hold the desktop's lock, so nothing is appended while the log is cut.
  auto text = base::readFile(path);
  if (!text) return;
  const std::size_t from = text->find('\n', text->size() - kEventLogBytes / 2);
  if (from == std::string::npos) return;
  base::writeFileAtomically(path, std::string_view(*text).substr(from + 1),
                            base::FileMode::kPrivate);
}
std::vector<std::string> SharedStore::readEvents() const {
  auto text = base::readFile(dir_ + "/events.jsonl");
  return text ? splitLines(*text) : std::vector<std::string>{};
}
void SharedStore::clearEvents() {
  base::writeFileAtomically(dir_ + "/events.jsonl", "", base::FileMode::kPrivate);
}

std::string SharedStore::noticePath(std::string_view name) const {
  return dir_ + "/notices/" + std::string(name);
}

void SharedStore::raiseNotice(std::string_view name) {
  const int fd =
      ::open(noticePath(name).c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // Written in place, so that a watch of the file sees it; what is written does not matter.
  const std::uint64_t g = generation();
  (void)!::pwrite(fd, &g, sizeof g, 0);
  ::close(fd);
}

std::string SharedStore::inputPath(std::int32_t pid) const {
  return dir_ + "/input/" + std::to_string(pid) + ".jsonl";
}

bool SharedStore::createInput(std::int32_t pid) {
  const std::string path = inputPath(pid);
  ::unlink(path.c_str());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

void SharedStore::removeInput(std::int32_t pid) {
  ::unlink(inputPath(pid).c_str());
}

void SharedStore::appendInput(std::int32_t pid, std::string_view line) {
  // Only into a queue its program opened: lines for a process that does not read would wait
  // for the next process to get its pid.
  appendLine(inputPath(pid), line, 0, true);
}

std::vector<std::string> SharedStore::readInput(std::int32_t pid, std::uint64_t& offset) const {
  const int fd = ::open(inputPath(pid).c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text = readFrom(fd, offset);
  std::vector<std::string> lines;
  const auto end = text.rfind('\n');
  if (end != std::string::npos) {
    text.resize(end + 1);
    lines = splitLines(text);
    offset += end + 1;
  }
  // Read to its end and long: emptied, unless a writer has added to it meanwhile.
  if (offset >= kInputQueueBytes) {
    flockRetryFd(fd, LOCK_EX);
    struct stat st {};
    if (::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) == offset &&
        ::ftruncate(fd, 0) == 0)
      offset = 0;
    flockRetryFd(fd, LOCK_UN);
  }
  ::close(fd);
  return lines;
}

}  // namespace platform::sim
