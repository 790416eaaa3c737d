// Temporary notification databases and payloads written by a real property-list writer.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <plist/plist.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "sensors/notif/NotifReader.h"
#include "support/TempDir.h"

namespace notif::testing {

enum class PlistFormat { kBinary, kXml };

struct PayloadSpec {
  std::optional<std::string> titl = std::nullopt;
  std::optional<std::string> subt = std::nullopt;
  std::optional<std::string> body = std::nullopt;
  std::optional<double> date = std::nullopt;
  bool withReq = true;
};

inline std::string writePlist(plist_t root, PlistFormat format) {
  char* bytes = nullptr;
  std::uint32_t length = 0;
  if (format == PlistFormat::kBinary) {
    plist_to_bin(root, &bytes, &length);
  } else {
    plist_to_xml(root, &bytes, &length);
  }
  std::string out(bytes, length);
  if (format == PlistFormat::kBinary) {
    plist_to_bin_free(bytes);
  } else {
    plist_to_xml_free(bytes);
  }
  plist_free(root);
  return out;
}

inline std::string payload(const PayloadSpec& spec, PlistFormat format = PlistFormat::kBinary) {
  plist_t root = plist_new_dict();
  if (spec.withReq) {
    plist_t req = plist_new_dict();
    if (spec.titl) plist_dict_set_item(req, "titl", plist_new_string(spec.titl->c_str()));
    if (spec.subt) plist_dict_set_item(req, "subt", plist_new_string(spec.subt->c_str()));
    if (spec.body) plist_dict_set_item(req, "body", plist_new_string(spec.body->c_str()));
    plist_dict_set_item(root, "req", req);
  }
  if (spec.date) plist_dict_set_item(root, "date", plist_new_real(*spec.date));
  return writePlist(root, format);
}

// Binary property lists put together object by object, for what the library's writer cannot
// produce (texts with NUL bytes, keys of any kind). Objects are laid out in the order they
// are added; references take two bytes.
class BinaryPlistWriter {
 public:
  using Ref = std::uint16_t;

  Ref ascii(std::string_view bytes) { return add(counted(0x5, bytes.size()) + std::string(bytes)); }
  Ref utf16(std::u16string_view units) {
    std::string object = counted(0x6, units.size());
    for (const char16_t unit : units) {
      object += static_cast<char>(unit >> 8);
      object += static_cast<char>(unit & 0xFF);
    }
    return add(object);
  }
  Ref integer(std::uint8_t value) { return add(std::string{'\x10', static_cast<char>(value)}); }
  Ref dict(const std::vector<std::pair<Ref, Ref>>& entries) {
    std::string object = counted(0xD, entries.size());
    for (const auto& entry : entries) appendBigEndian(object, entry.first, 2);
    for (const auto& entry : entries) appendBigEndian(object, entry.second, 2);
    return add(object);
  }
  // Any object, marker included.
  Ref raw(std::string object) { return add(std::move(object)); }

  std::string finish(Ref top) const {
    std::string out = "bplist00";
    std::vector<std::size_t> offsets;
    for (const std::string& object : objects_) {
      offsets.push_back(out.size());
      out += object;
    }
    const std::size_t table = out.size();
    for (const std::size_t offset : offsets) appendBigEndian(out, offset, 4);
    out.append(6, '\0');
    out += '\x04';  // offset size
    out += '\x02';  // reference size
    appendBigEndian(out, objects_.size(), 8);
    appendBigEndian(out, top, 8);
    appendBigEndian(out, table, 8);
    return out;
  }

 private:
  static void appendBigEndian(std::string& out, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  }
  static std::string counted(unsigned kind, std::size_t count) {
    std::string head;
    if (count < 15) {
      head += static_cast<char>((kind << 4) | count);
    } else {
      head += static_cast<char>((kind << 4) | 0xF);
      head += '\x11';  // a two-byte integer follows
      appendBigEndian(head, count, 2);
    }
    return head;
  }
  Ref add(std::string object) {
    objects_.push_back(std::move(object));
    return static_cast<Ref>(objects_.size() - 1);
  }

  std::vector<std::string> objects_;
};

struct TempDir : support::TempDir {
  TempDir() : support::TempDir("notif-test") {}
};

// A FIFO at `path` with a child process that opens it for writing and ends at once. A
// reader's open() returns only once the child has opened the FIFO, so code that opens it
// goes on (and reads end-of-file) instead of hanging for ever; code that never opens it
// leaves the child waiting until the destructor ends it.
class FifoWithWriter {
 public:
  explicit FifoWithWriter(const std::string& path) {
    if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      const int fd = open(path.c_str(), O_WRONLY);
      _exit(fd < 0 ? 1 : 0);
    }
  }
  ~FifoWithWriter() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  FifoWithWriter(const FifoWithWriter&) = delete;
  FifoWithWriter& operator=(const FifoWithWriter&) = delete;

 private:
  pid_t pid_ = -1;
};

struct Row {
  std::int64_t recId;
  std::int64_t appId;
  std::optional<std::string> data;  // stored as a blob
  std::optional<double> delivered, requestLast, request;
  std::int64_t presented = 1;
};

// A database with the notification center's tables, written through its own connection.
class NotifDb {
 public:
  explicit NotifDb(std::string path, bool wal = false) : path_(std::move(path)) {
    if (sqlite3_open(path_.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("open failed");
    if (wal) exec("PRAGMA journal_mode=WAL");
    exec(
        "CREATE TABLE app (app_id INTEGER PRIMARY KEY, identifier TEXT);"
        "CREATE TABLE record (rec_id INTEGER PRIMARY KEY, app_id INTEGER, data BLOB,"
        " delivered_date REAL, request_last_date REAL, request_date REAL, presented INTEGER);");
  }
  ~NotifDb() { sqlite3_close(db_); }
  NotifDb(const NotifDb&) = delete;
  NotifDb& operator=(const NotifDb&) = delete;

  const std::string& path() const { return path_; }
  sqlite3* handle() const { return db_; }

  void exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      std::string text = message ? message : "?";
      sqlite3_free(message);
      throw std::runtime_error("sql failed: " + text + " in " + sql);
    }
  }

  void addApp(std::int64_t appId, const std::string& identifier) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db_, "INSERT INTO app VALUES (?, ?)", -1, &stmt, nullptr);
    sqlite3_bind_int64(stmt, 1, appId);
    sqlite3_bind_text(stmt, 2, identifier.data(), static_cast<int>(identifier.size()),
                      SQLITE_TRANSIENT);
    step(stmt);
  }

  void addRow(const Row& row) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db_, "INSERT INTO record VALUES (?, ?, ?, ?, ?, ?, ?)", -1, &stmt, nullptr);
    sqlite3_bind_int64(stmt, 1, row.recId);
    sqlite3_bind_int64(stmt, 2, row.appId);
    if (row.data) {
      sqlite3_bind_blob(stmt, 3, row.data->data(), static_cast<int>(row.data->size()),
                        SQLITE_TRANSIENT);
    }
    const std::optional<double> dates[] = {row.delivered, row.requestLast, row.request};
    for (int i = 0; i < 3; ++i) {
      if (dates[i]) sqlite3_bind_double(stmt, 4 + i, *dates[i]);
    }
    sqlite3_bind_int64(stmt, 7, row.presented);
    step(stmt);
  }

 private:
  static void step(sqlite3_stmt* stmt) {
    const int rc = sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) throw std::runtime_error("insert failed");
  }

  std::string path_;
  sqlite3* db_ = nullptr;
};

struct RunResult {
  int status = -1;
  std::string output;  // everything written, line feed included
  base::json::Json json;
};

// Time moves on by `step` at every reading, so a run meets its time limit after a known
// number of looks at the clock, without waiting.
class TickingClock final : public base::Clock {
 public:
  explicit TickingClock(base::Duration step) : step_(step) {}
  base::MonoTime now() const override {
    ++readings_;
    return now_ += step_;
  }
  double wallNowMs() const override { return 1.7e12; }
  void sleepFor(base::Duration d) override { now_ += d; }
  int readings() const { return readings_; }

 private:
  base::Duration step_;
  mutable base::MonoTime now_{};
  mutable int readings_ = 0;
};

// Runs the whole program in-process with its output in an anonymous file. The clock stands
// still unless one is given.
inline RunResult runNotif(const std::vector<std::string>& args,
                          const base::Clock* clock = nullptr) {
  RunResult result;
  const int fd = memfd_create("notif-out", 0);
  if (fd < 0) throw std::runtime_error("memfd_create failed");
  base::VirtualClock still;
  result.status = notif::run(args, fd, clock ? *clock : still);
  const off_t size = lseek(fd, 0, SEEK_END);
  result.output.resize(static_cast<std::size_t>(size));
  if (pread(fd, result.output.data(), result.output.size(), 0) != size) {
    close(fd);
    throw std::runtime_error("short read");
  }
  close(fd);
  if (!result.output.empty() && result.output.back() == '\n') {
    if (auto parsed = base::json::parse(
            std::string_view(result.output).substr(0, result.output.size() - 1))) {
      result.json = std::move(*parsed);
    }
  }
  return result;
}

}  // namespace notif::testing
