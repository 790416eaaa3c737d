// Listing 100,000 notifications: the whole program against the same SELECT in the sqlite3
// shell over the same file. The difference is what decoding and writing cost us.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <plist/plist.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/util.h"
#include "sensors/notif/NotifReader.h"

namespace {

// Counts stay within int in the delivery-time formula below: the largest product is 99,999 * 7919
// = 791,892,081. Above 271,182 rows, i * 7919 would pass the int limit, so a larger count needs
// 64-bit arithmetic there.
constexpr int kNotifications = 100'000;
// The order matters: entry k is stored under app_id k + 1, and notification i uses entry i % 5
// both in its payload and in its row. The literal 5 in those places has to follow the length of
// this array.
constexpr const char* kApps[] = {"com.example.mail", "com.example.chat", "com.example.news",
                                 "com.example.calendar", "com.example.notes"};
// Has to name every entry of kApps, so that the allow-list covers all the rows that the shell's
// SELECT returns.
constexpr char kAllowed[] =
    "com.example.mail,com.example.chat,com.example.news,com.example.calendar,com.example.notes";
// Each inserted row has a positive delivered_date, so COALESCE stops at its first argument and the
// WHERE clause drops nothing: the shell lists all 100,000 rows, sorted by that column.
constexpr char kListingSql[] =
    "SELECT r.rec_id, a.identifier, r.data, r.delivered_date,       r.request_last_date, "
    "r.request_date, r.presented  FROM record r JOIN app a ON a.app_id = r.app_id WHERE "
    "COALESCE(r.delivered_date, r.request_last_date, r.request_date) > 0 ORDER BY "
    "COALESCE(r.delivered_date, r.request_last_date, r.request_date)";

// Builds the blob for notification i. For i = 7 the title is "Sender 7", the subtitle is empty
// because 7 % 3 is 1, and the app is kApps[2], which agrees with the app_id of 3 that the row
// gets.
std::string binaryPayload(int i) {
  plist_t root = plist_new_dict();
  plist_t req = plist_new_dict();
  const std::string title = "Sender " + std::to_string(i % 997);
  const std::string body = "Message number " + std::to_string(i) +
                           ": the meeting moved to the big room, bring the slides please.";
  plist_dict_set_item(req, "titl", plist_new_string(title.c_str()));
  plist_dict_set_item(req, "subt", plist_new_string(i % 3 == 0 ? "Project" : ""));
  plist_dict_set_item(req, "body", plist_new_string(body.c_str()));
  // The dictionary takes ownership of what is set into it, so req and its strings belong to root
  // from here on and the single plist_free(root) releases the whole tree.
  plist_dict_set_item(root, "req", req);
  plist_dict_set_item(root, "date", plist_new_real(700000000.0 + i));
  plist_dict_set_item(root, "app", plist_new_string(kApps[i % 5]));
  char* bytes = nullptr;
  std::uint32_t length = 0;
  plist_to_bin(root, &bytes, &length);
  // Copied with its explicit length, because a binary plist may contain zero bytes that would cut
  // a C string short.
  std::string out(bytes, length);
  plist_to_bin_free(bytes);
  plist_free(root);
  return out;
}

// SQLITE_DONE counts as success because that is what sqlite3_step returns for a finished INSERT.
// The message is copied into the exception, so it doesn't depend on the connection afterwards.
void check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
}

// Built once per process, removed at exit.
class BenchDatabase {
 public:
  BenchDatabase() {
    // mkdtemp overwrites the six X characters in place, which is why the pattern is a mutable
    // string and is read back into dir_ only after the call.
    std::string pattern = (std::filesystem::temp_directory_path() / "notif-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    path_ = (dir_ / "db").string();
    sqlite3* db = nullptr;
    check(sqlite3_open(path_.c_str(), &db), db);
    // The closing BEGIN leaves a transaction open across all the inserts until COMMIT. Without it
    // SQLite would commit each row on its own, and building the file would take far longer.
    check(sqlite3_exec(db,
                       "CREATE TABLE app (app_id INTEGER PRIMARY KEY, identifier TEXT);"
                       "CREATE TABLE record (rec_id INTEGER PRIMARY KEY, app_id INTEGER,"
                       " data BLOB, delivered_date REAL, request_last_date REAL,"
                       " request_date REAL, presented INTEGER);"
                       "BEGIN;",
                       nullptr, nullptr, nullptr),
          db);
    for (int i = 0; i < 5; ++i) {
      const std::string sql =
          "INSERT INTO app VALUES (" + std::to_string(i + 1) + ", '" + kApps[i] + "')";
      check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db);
    }
    sqlite3_stmt* insert = nullptr;
    // The literal NULL fills request_last_date without using up a parameter, so parameter 5 is
    // request_date and parameter 6 is presented.
    check(sqlite3_prepare_v2(db, "INSERT INTO record VALUES (?, ?, ?, ?, NULL, ?, ?)", -1, &insert,
                             nullptr),
          db);
    for (int i = 0; i < kNotifications; ++i) {
      const std::string data = binaryPayload(i);
      sqlite3_bind_int64(insert, 1, i + 1);
      sqlite3_bind_int64(insert, 2, i % 5 + 1);
      // SQLITE_TRANSIENT makes SQLite take its own copy. Bindings outlive sqlite3_reset, while
      // data is destroyed at the end of each pass.
      sqlite3_bind_blob(insert, 3, data.data(), static_cast<int>(data.size()), SQLITE_TRANSIENT);
      // Inserted out of time order, so the listing has to sort.
      sqlite3_bind_double(insert, 4, 700000000.0 + (i * 7919) % kNotifications + 0.25);
      sqlite3_bind_double(insert, 5, 699999000.0 + i);
      sqlite3_bind_int(insert, 6, i % 2);
      check(sqlite3_step(insert), db);
      // A stepped statement must be reset before its parameters can be bound again for the next
      // row.
      sqlite3_reset(insert);
    }
    // Finalized before the close, since sqlite3_close refuses a connection that still has
    // statements.
    sqlite3_finalize(insert);
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    sqlite3_close(db);
  }
  ~BenchDatabase() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::filesystem::path dir_;
  std::string path_;
};

// The first caller builds the file. The benchmarks reach this while preparing their arguments,
// ahead of their loops, so the building is not timed.
const BenchDatabase& database() {
  static const BenchDatabase db;
  return db;
}

std::vector<std::string> notifArgs() {
  return {"--db", database().path(), "--since", "0", "--apps", kAllowed};
}

// Tries each PATH entry in order and returns the first executable match, or an empty string. With
// "/usr/bin:/bin" the colon is at 8, so the second entry starts at 9 and ends at the string's
// length, 13; start then becomes 14 and the loop ends.
std::string findInPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t colon = dirs.find(':', start);
    if (colon == std::string::npos) colon = dirs.size();
    const std::string candidate = dirs.substr(start, colon - start) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = colon + 1;
  }
  return {};
}

// Calls the program's entry function directly, so process start-up is left out, and its output
// goes to /dev/null.
void BM_NotifRunInProcess(benchmark::State& state) {
  const auto args = notifArgs();
  const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  base::RealClock clock;
  for (auto _ : state) {
    if (notif::run(args, devNull, clock) != 0) {
      state.SkipWithError("nerolet-notif run failed");
      break;
    }
  }
  close(devNull);
}

void BM_NotifExecutable(benchmark::State& state) {
  std::vector<std::string> argv{NEROLET_BIN_DIR "/nerolet-notif"};
  if (access(argv[0].c_str(), X_OK) != 0) {
    state.SkipWithError("nerolet-notif is not built");
    return;
  }
  const auto args = notifArgs();
  // notifArgs holds no program name, as notif::run takes none; here the executable's path already
  // stands in front.
  argv.insert(argv.end(), args.begin(), args.end());
  for (auto _ : state) {
    const auto result = base::runProgram(argv, std::chrono::minutes(2));
    // The status is optional, so its presence is tested before its value; a run without one counts
    // as failed.
    if (!result.exitStatus || *result.exitStatus != 0) {
      state.SkipWithError("nerolet-notif exited with a failure");
      break;
    }
  }
}

void BM_Sqlite3ShellSameSelect(benchmark::State& state) {
  const std::string shell = findInPath("sqlite3");
  if (shell.empty()) {
    state.SkipWithError("the sqlite3 shell is not installed");
    return;
  }
  // The SQL travels as one argument, which the shell runs before exiting instead of reading
  // commands from its input.
  const std::vector<std::string> argv{shell, "-readonly", database().path(), kListingSql};
  for (auto _ : state) {
    const auto result = base::runProgram(argv, std::chrono::minutes(2));
    if (!result.exitStatus || *result.exitStatus != 0) {
      state.SkipWithError("sqlite3 exited with a failure");
      break;
    }
  }
}

// Wall time is used because two of the three do their work in a child process, whose CPU time the
// benchmark's own CPU clock does not include.
BENCHMARK(BM_NotifRunInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NotifExecutable)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sqlite3ShellSameSelect)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
