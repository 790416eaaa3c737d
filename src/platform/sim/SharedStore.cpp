#include "platform/sim/SharedStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/util.h"
#include "base/write_all.h"

namespace platform::sim {

namespace {
std::atomic<std::uint64_t>* counter(void* map) { return static_cast<std::atomic<std::uint64_t>*>(map); }

// Appends one line with a single write under O_APPEND, so concurrent writers never interleave.
void appendLine(const std::string& path, std::string_view line) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string buf(line);
  buf.push_back('\n');
  (void)base::writeAll(fd, buf);
  ::close(fd);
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
    if (error) *error = "desktop directory " + directory + ": " + what + ": " + std::strerror(errno);
    return nullptr;
  };
  std::error_code ec;
  std::filesystem::create_directories(directory, ec);
  std::filesystem::create_directories(directory + "/input", ec);
  std::filesystem::create_directories(directory + "/surfaces", ec);
  std::unique_ptr<SharedStore> s(new SharedStore());
  s->dir_ = directory;
  s->lockFd_ = ::open((directory + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (s->lockFd_ < 0) return fail("cannot open the lock file");
  s->genFd_ = ::open((directory + "/generation").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (s->genFd_ < 0) return fail("cannot open the generation file");
  struct stat st {};
  if (::fstat(s->genFd_, &st) != 0) return fail("cannot stat the generation file");
  if (st.st_size < static_cast<off_t>(sizeof(std::uint64_t)) && ::ftruncate(s->genFd_, sizeof(std::uint64_t)) != 0)
    return fail("cannot size the generation file");
  void* map = ::mmap(nullptr, sizeof(std::uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, s->genFd_, 0);
  if (map == MAP_FAILED) return fail("cannot map the generation file");
  s->genMap_ = map;
  return s;
}

SharedStore::~SharedStore() {
  if (genMap_) ::munmap(genMap_, sizeof(std::uint64_t));
  if (genFd_ >= 0) ::close(genFd_);
  if (lockFd_ >= 0) ::close(lockFd_);
}

std::uint64_t SharedStore::generation() const { return counter(genMap_)->load(std::memory_order_acquire); }

static void flockRetry(int fd, int op) {
  while (::flock(fd, op) != 0 && errno == EINTR) {
  }
}
void SharedStore::lockShared() { flockRetry(lockFd_, LOCK_SH); }
void SharedStore::lockExclusive() { flockRetry(lockFd_, LOCK_EX); }
void SharedStore::unlock() { flockRetry(lockFd_, LOCK_UN); }

std::optional<std::string> SharedStore::readWorld() const { return base::readFile(dir_ + "/world.json"); }

bool SharedStore::writeWorld(std::string_view json) {
  if (!base::writeFileAtomically(dir_ + "/world.json", json, base::FileMode::kPrivate)) return false;
  counter(genMap_)->fetch_add(1, std::memory_order_acq_rel);
  return true;
}

void SharedStore::appendEvent(std::string_view line) { appendLine(dir_ + "/events.jsonl", line); }
std::vector<std::string> SharedStore::readEvents() const {
  auto text = base::readFile(dir_ + "/events.jsonl");
  return text ? splitLines(*text) : std::vector<std::string>{};
}
void SharedStore::clearEvents() { base::writeFileAtomically(dir_ + "/events.jsonl", "", base::FileMode::kPrivate); }

void SharedStore::appendInput(std::int32_t pid, std::string_view line) {
  appendLine(dir_ + "/input/" + std::to_string(pid) + ".jsonl", line);
}
std::vector<std::string> SharedStore::readInput(std::int32_t pid, std::uint64_t& offset) const {
  auto text = base::readFile(dir_ + "/input/" + std::to_string(pid) + ".jsonl");
  if (!text || offset >= text->size()) return {};
  auto end = text->rfind('\n');
  if (end == std::string::npos || end < offset) return {};
  auto lines = splitLines(text->substr(offset, end + 1 - offset));
  offset = end + 1;
  return lines;
}

}  // namespace platform::sim
