// Runs the built executable and checks what the host sees: standard output and exit status.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "NotifTestSupport.h"

namespace notif {
namespace {

using testing::NotifDb;
using testing::payload;
using testing::TempDir;

struct ProcessResult {
  int status = -1;
  std::string stdoutText;
};

// Temporary paths hold no quote, so single quotes are enough for the shell. A program
// still running after a minute is killed (status 124): the host must never wait for ever.
ProcessResult runExecutable(const std::string& arguments) {
  const std::string command = std::string("timeout -s KILL 60 '") + NEROLET_BIN_DIR +
                              "/nerolet-notif' " + arguments + " 2>/dev/null";
  ProcessResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.stdoutText.append(buffer, n);
  const int raw = pclose(pipe);
  if (raw != -1 && WIFEXITED(raw)) result.status = WEXITSTATUS(raw);
  if (raw != -1 && WIFSIGNALED(raw)) result.status = 128 + WTERMSIG(raw);
  return result;
}

TEST(NotifEndToEnd, ListsNotificationsAndExitsZero) {
  TempDir dir;
  NotifDb db(dir.file("db"));
  db.addApp(1, "com.example.mail");
  db.addRow({7, 1, payload({"Hi", "Sub", "Body"}), 10, {}, {}, 0});
  const auto result = runExecutable("--apps 'com.example.mail' --since 0 --db '" + db.path() + "'");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.stdoutText,
            "{\"ok\":true,\"items\":[{\"rec_id\":7,\"app\":\"com.example.mail\",\"who\":\"Hi\","
            "\"subt\":\"Sub\",\"body\":\"Body\",\"ts\":978307210000,\"presented\":false}],"
            "\"cursor\":10}\n");
}

TEST(NotifEndToEnd, MissingDatabaseExitsOne) {
  TempDir dir;
  const auto result = runExecutable("--db '" + dir.file("missing.db") + "'");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.stdoutText,
            "{\"error\":\"sqlite open: unable to open database file\",\"ok\":false}\n");
}

TEST(NotifEndToEnd, FifoAsDatabaseIsRefusedAtOnce) {
  TempDir dir;
  ASSERT_EQ(mkfifo(dir.file("db").c_str(), 0600), 0);
  const auto result = runExecutable("--since 0 --db '" + dir.file("db") + "'");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.stdoutText, "{\"error\":\"sqlite open: not a regular file\",\"ok\":false}\n");
}

}  // namespace
}  // namespace notif
