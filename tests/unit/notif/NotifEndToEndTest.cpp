// Runs the built executable and checks what the host sees: standard output and exit status.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "NotifTestSupport.h"
#include "support/Programs.h"

namespace notif {
namespace {

using testing::NotifDb;
using testing::payload;
using testing::TempDir;

// A program still running after a minute is killed (no status): the host must never wait for
// ever.
support::Finished runExecutable(const std::vector<std::string>& arguments) {
  return support::runToEnd(support::programPath("nerolet-notif"), arguments);
}

TEST(NotifEndToEnd, ListsNotificationsAndExitsZero) {
  TempDir dir;
  NotifDb db(dir.file("db"));
  db.addApp(1, "com.example.mail");
  db.addRow({7, 1, payload({"Hi", "Sub", "Body"}), 10, {}, {}, 0});
  const auto result =
      runExecutable({"--apps", "com.example.mail", "--since", "0", "--db", db.path()});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out,
            "{\"ok\":true,\"items\":[{\"rec_id\":7,\"app\":\"com.example.mail\",\"who\":\"Hi\","
            "\"subt\":\"Sub\",\"body\":\"Body\",\"ts\":978307210000,\"presented\":false}],"
            "\"cursor\":10}\n");
}

TEST(NotifEndToEnd, MissingDatabaseExitsOne) {
  TempDir dir;
  const auto result = runExecutable({"--db", dir.file("missing.db")});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "{\"error\":\"sqlite open: unable to open database file\",\"ok\":false}\n");
}

TEST(NotifEndToEnd, FifoAsDatabaseIsRefusedAtOnce) {
  TempDir dir;
  ASSERT_EQ(mkfifo(dir.file("db").c_str(), 0600), 0);
  const auto result = runExecutable({"--since", "0", "--db", dir.file("db")});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "{\"error\":\"sqlite open: not a regular file\",\"ok\":false}\n");
}

}  // namespace
}  // namespace notif
