/*
 * Runs the notification reader in-process against temporary SQLite files and checks its status,
 * its one line of JSON and its error texts. Cases on the shared fixture write rows through db_,
 * whose connection stays open, and then read them back through runWith. The answer holds a cursor,
 * the latest time among the rows whatever their application, and the items of the allowed
 * applications that are later than `since`. Cases that need a change at a certain moment call
 * run() directly with hooks, and the time limits are met by moving a fake clock rather than by
 * waiting. Failure cases build their own files, so that a dropped table or a view does not touch
 * the fixture.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "NotifTestSupport.h"
#include "base/util.h"

namespace notif {
namespace {

using base::json::Json;
using testing::NotifDb;
using testing::payload;
using testing::PlistFormat;
using testing::Row;
using testing::runNotif;
using testing::TempDir;

constexpr char kMail[] = "com.example.mail";
constexpr char kChat[] = "com.example.chat";
constexpr char kNews[] = "com.example.news";

// Gives each test a fresh database with three known applications and no rows. Tests refer to the
// applications by the ids 1 (mail), 2 (chat) and 3 (news) that the constructor assigns.
class NotifReaderTest : public ::testing::Test {
 protected:
  NotifReaderTest() : db_(dir_.file("db")) {
    db_.addApp(1, kMail);
    db_.addApp(2, kChat);
    db_.addApp(3, kNews);
  }

  // Puts the fixture's own --db in front of the given arguments, so a test that builds another
  // database has to call runNotif instead.
  testing::RunResult runWith(std::vector<std::string> extra) {
    std::vector<std::string> args{"--db", db_.path()};
    args.insert(args.end(), extra.begin(), extra.end());
    return runNotif(args);
  }

  // Rows in insertion order that differs from time order, from three applications.
  void addMixedRows() {
    // The fields are record id, application id, payload, then the delivered, last request and
    // request dates, then presented. A row's time is the first usable date: 300.5 for row 10,
    // 100.25 for row 11 (not its request date 90), 200 for row 12 and 250 for row 13. Time order
    // is therefore 11, 12, 13, 10.
    db_.addRow({10, 1, payload({"Boss", "Q3", "Numbers please"}), 300.5, {}, {}, 1});
    db_.addRow({11, 2, payload({"Anna", "", "hi"}, PlistFormat::kXml), {}, 100.25, 90, 0});
    db_.addRow({12, 3, payload({"Daily", "", "news"}), 200, {}, {}, 1});
    db_.addRow({13, 2, payload({"Ben", "Re:", "ok"}), {}, {}, 250, 1});
  }

  // Declared before db_, because the database file is created inside this directory, and members
  // are destroyed in reverse, which closes the connection before the directory object goes.
  TempDir dir_;
  NotifDb db_;
};

// With no rows there is no latest time, and the cursor comes out as 0 rather than null.
TEST_F(NotifReaderTest, EmptyTableGivesCursorZero) {
  const auto result = runWith({"--since", "0", "--apps", kMail});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.json, Json::parse(R"({"ok":true,"cursor":0,"items":[]})")) << result.output;
}

TEST_F(NotifReaderTest, OutputIsOneCompactLine) {
  addMixedRows();
  const auto result = runWith({"--since", "0", "--apps", kMail});
  ASSERT_FALSE(result.output.empty());
  EXPECT_EQ(result.output.find('\n'), result.output.size() - 1);
  // A pretty-printed object would have a blank after each colon. This works only while no listed
  // text contains a colon followed by a blank itself.
  EXPECT_EQ(result.output.find(": "), std::string::npos);
}

// The order of --apps does not matter: chat is named first, yet the items follow their times.
// Stored dates count seconds from 2001, and ts counts milliseconds from 1970, so 100.25 becomes
// (100.25 + 978307200) * 1000 = 978307300250. The news row is left out because its application is
// not named.
TEST_F(NotifReaderTest, SinceZeroListsAllowedAppsInTimeOrder) {
  addMixedRows();
  const auto result = runWith({"--since", "0", "--apps", std::string(kChat) + "," + kMail});
  ASSERT_EQ(result.status, 0) << result.output;
  const Json expected = Json::parse(R"({"ok":true,"cursor":300.5,"items":[
    {"rec_id":11,"app":"com.example.chat","who":"Anna","subt":"","body":"hi",
     "ts":978307300250,"presented":false},
    {"rec_id":13,"app":"com.example.chat","who":"Ben","subt":"Re:","body":"ok",
     "ts":978307450000,"presented":true},
    {"rec_id":10,"app":"com.example.mail","who":"Boss","subt":"Q3","body":"Numbers please",
     "ts":978307500500,"presented":true}]})");
  EXPECT_EQ(result.json, expected) << result.output;
}

TEST_F(NotifReaderTest, SinceAtOrAboveTheCursorListsNothing) {
  addMixedRows();
  // The bound is exclusive: 300.5 equals the time of the newest row and still lists nothing. The
  // cursor stays at the database's latest time even when `since` lies beyond it.
  for (const char* since : {"300.5", "301", "1e9"}) {
    const auto result = runWith({"--since", since, "--apps", kMail});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.json["cursor"], 300.5);
    EXPECT_EQ(result.json["items"], Json::array()) << since;
  }
}

TEST_F(NotifReaderTest, SinceJustBelowTheCursorListsTheNewest) {
  addMixedRows();
  const auto result = runWith({"--since", "300.4", "--apps", kMail});
  ASSERT_EQ(result.json["items"].size(), 1u) << result.output;
  EXPECT_EQ(result.json["items"][0]["rec_id"], 10);
}

TEST_F(NotifReaderTest, CursorReadBackAsSinceListsNothingNew) {
  addMixedRows();
  // A time with more digits than a double can hold. If the cursor were printed with too few digits
  // and came out lower than the stored value, the same row would be listed again on every call.
  db_.addRow({14, 1, payload({"t", "", ""}), 301.123456789012345, {}, {}, 1});
  const auto first = runWith({"--since", "0", "--apps", kMail});
  const std::string cursor = first.json["cursor"].dump();
  const auto second = runWith({"--since", cursor, "--apps", kMail});
  EXPECT_EQ(second.json["items"], Json::array()) << cursor;
}

TEST_F(NotifReaderTest, ListingOfSeveralMegabytesIsOneValidLine) {
  constexpr int kRows = 3000;
  // One transaction around the inserts avoids a commit, and its disk work, for each of the 3000
  // rows.
  db_.exec("BEGIN");
  const std::string body(900, 'b');
  for (int i = 1; i <= kRows; ++i) {
    // Odd i goes to application 2 and even i to application 1, so the listing has to interleave
    // both. Times run from 1001 to 4000 in step with the record ids.
    db_.addRow({i, 1 + i % 2, payload({"t" + std::to_string(i), "", body}), 1000.0 + i, {}, {}, 1});
  }
  db_.exec("COMMIT");
  const auto result = runWith({"--since", "0", "--apps", std::string(kMail) + "," + kChat});
  ASSERT_EQ(result.status, 0);
  // The bodies alone make 3000 * 900 = 2,700,000 bytes, above the 2,097,152 asked for here, so the
  // output cannot fit in a small buffer or a single pipe-sized write.
  EXPECT_GT(result.output.size(), 2u << 20);
  EXPECT_EQ(result.output.find('\n'), result.output.size() - 1);
  const Json& items = result.json["items"];
  ASSERT_EQ(items.size(), static_cast<std::size_t>(kRows));
  for (int i = 0; i < kRows; ++i) {
    ASSERT_EQ(items[i]["rec_id"], i + 1);
    ASSERT_EQ(items[i]["body"], body);
  }
  EXPECT_EQ(result.json["cursor"], 1000.0 + kRows);
}

// Three ways to allow nothing: no --apps at all, a list of only blanks and commas, and an
// identifier in the wrong case. The last shows that identifiers are compared case-sensitively.
// None of them is an error, and the cursor is still reported.
TEST_F(NotifReaderTest, WithoutAllowedAppsOnlyTheCursorIsReported) {
  addMixedRows();
  for (std::vector<std::string> apps :
       {std::vector<std::string>{}, {"--apps", " , ,\t,"}, {"--apps", "COM.EXAMPLE.MAIL"}}) {
    std::vector<std::string> args{"--since", "0"};
    args.insert(args.end(), apps.begin(), apps.end());
    const auto result = runWith(args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.json["cursor"], 300.5);
    EXPECT_EQ(result.json["items"], Json::array()) << result.output;
  }
}

TEST_F(NotifReaderTest, AppsWithBlanksAndEmptyPiecesAdmitExactlyThoseApps) {
  addMixedRows();
  const auto result =
      runWith({"--since", "0", "--apps", std::string(" ") + kMail + " ,\t" + kNews + "\t,,"});
  std::vector<std::int64_t> ids;
  for (const auto& item : result.json["items"]) ids.push_back(item["rec_id"]);
  // The news row (time 200) comes before the mail row (300.5). The empty pieces admit nothing
  // extra, so the chat rows stay out.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{12, 10})) << result.output;
}

// A missing, non-numeric, NaN or negative --since counts as no starting point: the caller gets a
// cursor to begin from, not the whole history and not a failure.
TEST_F(NotifReaderTest, WithoutSinceOnlyTheCursorIsReported) {
  addMixedRows();
  for (std::vector<std::string> since :
       {std::vector<std::string>{}, {"--since", "abc"}, {"--since", "nan"}, {"--since", "-1"}}) {
    std::vector<std::string> args{"--apps", kMail};
    args.insert(args.end(), since.begin(), since.end());
    const auto result = runWith(args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.json["cursor"], 300.5);
    EXPECT_EQ(result.json["items"], Json::array());
  }
}

TEST_F(NotifReaderTest, UndecodablePayloadGivesItsErrorItemOnly) {
  // Row 20 holds bytes that are no property list and row 21 holds NULL. Both must still appear, so
  // that one bad row does not hide the good one after it.
  db_.addRow({20, 1, std::string("definitely not a plist"), 10, {}, {}, 1});
  db_.addRow({21, 1, std::nullopt, 11, {}, {}, 1});
  db_.addRow({22, 1, payload({"fine", "", ""}), 12, {}, {}, 1});
  const auto result = runWith({"--since", "0", "--apps", kMail});
  ASSERT_EQ(result.status, 0);
  const Json& items = result.json["items"];
  ASSERT_EQ(items.size(), 3u) << result.output;
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(items[i].size(), 3u) << items[i];  // rec_id, app, error only
    EXPECT_EQ(items[i]["app"], kMail);
    EXPECT_TRUE(items[i]["error"].get<std::string>().starts_with("plist: ")) << items[i];
  }
  EXPECT_EQ(items[0]["rec_id"], 20);
  EXPECT_EQ(items[1]["rec_id"], 21);
  EXPECT_EQ(items[2]["who"], "fine");
}

// A huge payload is skipped like one that does not decode, and the rows after it still come.
TEST_F(NotifReaderTest, PayloadBeyondTheSizeLimitGivesAnErrorItem) {
  // One byte more than 4 MiB: 4,194,304 + 1.
  constexpr int kOverLimit = (4 << 20) + 1;
  // SQLite makes the large values itself, once as a blob and once cast to text, because the size
  // limit has to hold for both storage classes.
  db_.exec(
      "INSERT INTO record (rec_id, app_id, data, delivered_date, presented) VALUES "
      "(30, 1, zeroblob(" +
      std::to_string(kOverLimit) +
      "), 10, 1), "
      "(31, 1, CAST(zeroblob(" +
      std::to_string(kOverLimit) + ") AS TEXT), 11, 1)");
  db_.addRow({32, 1, payload({"fine", "", ""}), 12, {}, {}, 1});
  const auto result = runWith({"--since", "0", "--apps", kMail});
  ASSERT_EQ(result.status, 0);
  const Json& items = result.json["items"];
  // Only the start of the output is shown on failure, in case the large payloads did end up in it.
  ASSERT_EQ(items.size(), 3u) << result.output.substr(0, 300);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(items[i],
              (Json{{"rec_id", 30 + i}, {"app", kMail}, {"error", "plist: payload too large"}}));
  }
  EXPECT_EQ(items[2]["who"], "fine");
}

TEST_F(NotifReaderTest, TimeFallsBackThroughTheDatesToThePayloadDate) {
  // With numeric dates a row whose dates are all null or not positive is never newer than
  // a cursor. Text and blob values are: SQLite orders them above every number, a text
  // reads as 0 and a blob of digits as its number, which makes such rows reachable.
  db_.addRow({30, 1, payload({.titl = "a", .date = 500}), {}, {}, {}, 1});
  // The word cannot be turned into a number, so the REAL column keeps it as text. It reads as 0,
  // the two request dates are null, and the payload's date 500 gives 978307700000.
  db_.exec("UPDATE record SET delivered_date = 'soon' WHERE rec_id = 30");
  db_.addRow({31, 1, payload({.titl = "b"}), {}, {}, {}, 1});
  // Text, a negative number, a null and a payload without a date: nothing usable is left, so ts is
  // null.
  db_.exec("UPDATE record SET delivered_date = 'x', request_last_date = -4 WHERE rec_id = 31");
  // With all three dates set, the delivered date 40 wins over 30 and 20 and gives 978307240000.
  db_.addRow({32, 1, payload({.titl = "c"}), 40, 30, 20, 1});
  db_.addRow({33, 2, payload({.titl = "not listed"}), {}, {}, {}, 1});
  // The blob holds the digits 99999 and sorts above the two texts, so it is the latest value for
  // the cursor. Its row belongs to the chat application and stays out of the listing.
  db_.exec("UPDATE record SET delivered_date = x'3939393939' WHERE rec_id = 33");
  const auto result = runWith({"--since", "0", "--apps", kMail});
  ASSERT_EQ(result.status, 0) << result.output;
  const Json& items = result.json["items"];
  ASSERT_EQ(items.size(), 3u) << result.output;
  EXPECT_EQ(items[0]["who"], "c");
  EXPECT_EQ(items[0]["ts"], 978307240000);
  // Looked up by title, so that the test does not depend on how the two text dates sort against
  // each other.
  std::map<std::string, Json> byTitle;
  for (const auto& item : items) byTitle[item["who"]] = item["ts"];
  EXPECT_EQ(byTitle["a"], 978307700000);
  EXPECT_TRUE(byTitle["b"].is_null()) << result.output;
}

// The cursor is a plain double and can carry 1e300, but as milliseconds it is far beyond a 64-bit
// integer, so only ts is given up and the row is still listed.
TEST_F(NotifReaderTest, TimeTooLargeForMillisecondsGivesNullTs) {
  db_.addRow({40, 1, payload({"huge", "", ""}), 1e300, {}, {}, 1});
  const auto result = runWith({"--since", "0", "--apps", kMail});
  ASSERT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(result.json["cursor"], 1e300);
  ASSERT_EQ(result.json["items"].size(), 1u);
  EXPECT_TRUE(result.json["items"][0]["ts"].is_null());
}

TEST_F(NotifReaderTest, NonFiniteCursorFailsEncodingWithStatusOne) {
  // SQLite stores 1e999 as infinity; JSON has no way to say it.
  db_.addRow({41, 1, payload({"inf", "", ""}), {}, {}, {}, 1});
  db_.exec("UPDATE record SET delivered_date = 1e999 WHERE rec_id = 41");
  const auto result = runWith({"--since", "0", "--apps", kMail});
  EXPECT_EQ(result.status, 1);
  // Compared byte for byte. Here "ok" stands before "error", while the failure lines compared as
  // text in the tests below have the keys in alphabetical order.
  EXPECT_EQ(result.output, "{\"ok\":false,\"error\":\"json encode failed\"}\n");
}

TEST_F(NotifReaderTest, InvalidUtf8InTextsIsReplacedNotFatal) {
  // The byte 0xFF never occurs in UTF-8. The identifier still matches the same raw bytes in
  // --apps, and the replacement by U+FFFD shows up in the output.
  db_.addApp(9, "com.bad\xff");
  db_.addRow({42, 9, payload({"t\xfe", "", ""}), 5, {}, {}, 1});
  const auto result = runWith({"--since", "0", "--apps", "com.bad\xff"});
  ASSERT_EQ(result.status, 0) << result.output;
  ASSERT_EQ(result.json["items"].size(), 1u);
  EXPECT_EQ(result.json["items"][0]["app"], "com.bad\uFFFD");
}

TEST_F(NotifReaderTest, TextAfterANulReachesTheHost) {
  testing::BinaryPlistWriter w;
  // The explicit length 5 keeps the bytes after the NUL. The payload() helper passes C strings to
  // the library, which would end the title at "Ann", hence the hand-built property list.
  const auto req = w.dict({{w.ascii("titl"), w.ascii(std::string("Ann\0e", 5))}});
  db_.addRow({43, 1, w.finish(w.dict({{w.ascii("req"), req}})), 5, {}, {}, 1});
  const auto result = runWith({"--since", "0", "--apps", kMail});
  ASSERT_EQ(result.status, 0) << result.output;
  // Searched in the raw output, to see the NUL written as an escape with the letter after it
  // intact.
  EXPECT_NE(result.output.find(R"("who":"Ann\u0000e")"), std::string::npos) << result.output;
}

TEST_F(NotifReaderTest, RowsWithoutAnAppRowAreNotListed) {
  // No application has the id 77. The row cannot be matched to an allowed identifier, but its time
  // still moves the cursor.
  db_.addRow({50, 77, payload({"orphan", "", ""}), 60, {}, {}, 1});
  const auto result = runWith({"--since", "0", "--apps", kMail});
  EXPECT_EQ(result.json["cursor"], 60);
  EXPECT_EQ(result.json["items"], Json::array());
}

TEST_F(NotifReaderTest, NotificationCommittedBetweenCursorAndListingIsNotListed) {
  TempDir dir;
  // In WAL mode this connection can commit while the reader is in the middle of a read. With a
  // rollback journal the insert in the hook could find the database locked and throw.
  NotifDb wal(dir.file("wal.db"), /*wal=*/true);
  wal.addApp(1, kMail);
  wal.addRow({1, 1, payload({"old", "", ""}), 100, {}, {}, 1});

  NotifState state =
      parseOptions(std::vector<std::string>{"--db", wal.path(), "--since", "0", "--apps", kMail});
  RunHooks hooks;
  // Commits a row at time 200 after the cursor has been settled at 100 and before the rows are
  // listed.
  hooks.afterCursor = [&] { wal.addRow({2, 1, payload({"new", "", ""}), 200, {}, {}, 1}); };
  base::VirtualClock clock;
  const NotifReport report = run(state, clock, hooks);

  // The new row lies past the cursor, so the next call lists it; listing it now as well
  // would deliver it twice.
  EXPECT_EQ(report.cursor, 100);
  ASSERT_EQ(report.items.size(), 1u);
  EXPECT_EQ(report.items[0].who, "old");

  // Goes on as a caller would, handing the cursor back as `since`. The row held back the first
  // time must now come, and the old one must not come again.
  state.since = report.cursor;
  const NotifReport next = run(state, clock);
  EXPECT_EQ(next.cursor, 200);
  ASSERT_EQ(next.items.size(), 1u);
  EXPECT_EQ(next.items[0].who, "new");
}

TEST_F(NotifReaderTest, StepErrorDuringListingFailsTheRun) {
  // A view stands in for the table so that the third row fails while it is read; the
  // cursor query never evaluates the failing column.
  TempDir dir;
  NotifDb broken(dir.file("broken.db"));
  // The smallest 64-bit integer has no positive counterpart, so abs() raises "integer overflow".
  // The CASE confines this to record 3, which lets two good rows be read first.
  broken.exec(
      "DROP TABLE record;"
      "CREATE TABLE raw (rec_id INTEGER PRIMARY KEY, app_id INTEGER, data BLOB, d REAL);"
      "CREATE VIEW record AS SELECT rec_id, app_id, data, d AS delivered_date,"
      " NULL AS request_last_date, NULL AS request_date,"
      " CASE WHEN rec_id = 3 THEN abs(-9223372036854775807 - 1) ELSE 1 END AS presented"
      " FROM raw;");
  broken.addApp(1, kMail);
  for (int i = 1; i <= 4; ++i) {
    sqlite3_stmt* stmt = nullptr;
    // The rows go into the underlying table because SQLite does not allow inserts into a plain
    // view, which rules out addRow.
    sqlite3_prepare_v2(broken.handle(), "INSERT INTO raw VALUES (?, 1, ?, ?)", -1, &stmt, nullptr);
    const std::string data = payload({"n", "", ""});
    sqlite3_bind_int(stmt, 1, i);
    sqlite3_bind_blob(stmt, 2, data.data(), static_cast<int>(data.size()), SQLITE_TRANSIENT);
    sqlite3_bind_double(stmt, 3, i * 10.0);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_DONE);
    sqlite3_finalize(stmt);
  }
  const auto result = runNotif({"--db", broken.path(), "--since", "0", "--apps", kMail});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.json["ok"], false) << result.output;
  EXPECT_EQ(result.json["error"], "step rows: integer overflow") << result.output;
  // Even though the cursor was already known and two rows had been read, a failed run reports
  // nothing but the error, so a caller cannot move on past rows it did not get.
  EXPECT_FALSE(result.json.contains("cursor"));
}

// One way to break the database and the error it must lead to. The name also becomes part of the
// test's name, so it must be unique and made of letters, digits or underscores.
struct FailureCase {
  std::string name;
  std::string setupSql;  // run on a fresh database before the program
  std::vector<std::string> extraArgs;
  std::string expectedError;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FailureCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class NotifReaderFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(NotifReaderFailures, ReportTheFailedStepWithStatusOne) {
  TempDir dir;
  {
    // The inner scope closes the writing connection before the program opens the file.
    NotifDb db(dir.file("db"));
    db.exec(GetParam().setupSql);
  }
  std::vector<std::string> args{"--db", dir.file("db")};
  args.insert(args.end(), GetParam().extraArgs.begin(), GetParam().extraArgs.end());
  const auto result = runNotif(args);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.json, (Json{{"ok", false}, {"error", GetParam().expectedError}}))
      << result.output;
}

// The cursor query reads `record` alone, so the first case fails there without further arguments.
// The second gets past it: its row at time 5 is later than `since` 0 and an application is named,
// so the listing is prepared and misses `app`.
INSTANTIATE_TEST_SUITE_P(
    Steps, NotifReaderFailures,
    ::testing::Values(
        FailureCase{
            "NoRecordTable", "DROP TABLE record", {}, "prepare cursor: no such table: record"},
        FailureCase{"NoAppTable",
                    "DROP TABLE app; INSERT INTO record VALUES (1, 1, NULL, 5, NULL, NULL, 1)",
                    {"--since", "0", "--apps", "a"},
                    "prepare rows: no such table: app"}),
    [](const auto& info) { return info.param.name; });

TEST(NotifReaderOpen, MissingDatabaseFailsWithStatusOne) {
  TempDir dir;
  // The parent directory is missing as well, so the file could not even be created.
  const auto result = runNotif({"--db", dir.file("absent/db"), "--since", "0"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.json,
            Json::parse(R"({"ok":false,"error":"sqlite open: unable to open database file"})"))
      << result.output;
}

// SQLite does not look at the file's header while opening it. The content is found wrong when the
// first statement is prepared, which is why the error names the cursor step and not the open.
TEST(NotifReaderOpen, FileThatIsNotADatabaseFails) {
  TempDir dir;
  ASSERT_TRUE(base::writeFileAtomically(dir.file("text"), std::string(4096, 'x')));
  const auto result = runNotif({"--db", dir.file("text")});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.json["error"], "prepare cursor: file is not a database") << result.output;
}

TEST(NotifReaderOpen, PathThatIsNotARegularFileIsRefusedWithoutWaiting) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("directory").c_str(), 0700), 0);
  // The waiting writer means that a reader which did open the FIFO would return and fail the
  // comparison below, not hang the test.
  testing::FifoWithWriter fifo(dir.file("fifo"));
  for (const std::string& path :
       {dir.file("fifo"), dir.file("directory"), std::string("/dev/null")}) {
    const auto result = runNotif({"--db", path, "--since", "0", "--apps", kMail});
    EXPECT_EQ(result.status, 1) << path;
    EXPECT_EQ(result.output, "{\"error\":\"sqlite open: not a regular file\",\"ok\":false}\n")
        << path;
  }
}

// A check of the path before opening is not enough, since the path may name something else a
// moment later. The refusal has to hold for what was actually opened, and the open itself must not
// block.
TEST(NotifReaderOpenDeathTest, FileReplacedByAFifoAfterTheCheckIsRefusedWithoutWaiting) {
  TempDir dir;
  { NotifDb db(dir.file("db")); }
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  RunHooks hooks;
  // rename() replaces the database in one step, so the path exists throughout and changes from a
  // regular file to a FIFO.
  hooks.beforeOpen = [&] { rename(dir.file("fifo").c_str(), dir.file("db").c_str()); };
  const NotifState state = parseOptions(std::vector<std::string>{"--db", dir.file("db")});
  // Nobody ever opens the FIFO for writing: an open() that waited for a writer would wait
  // until the alarm ends the child process.
  EXPECT_EXIT(
      {
        alarm(60);
        base::VirtualClock clock;
        std::string error;
        try {
          run(state, clock, hooks);
        } catch (const NotifError& e) {
          // The parent sees only the exit code, so the text is compared inside the child: the
          // expected error gives 0, while another error or a normal return, which leaves the
          // string empty, gives 1.
          error = e.description;
        }
        std::_Exit(error == "sqlite open: not a regular file" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(NotifReaderTimeLimit, ExpensiveRecordViewGivesUpAfterTheLimit) {
  // Millions of rows behind `record`: without a limit the cursor query runs for seconds;
  // a real database could make it run for ever.
  TempDir dir;
  {
    NotifDb db(dir.file("db"));
    db.exec(
        "DROP TABLE record;"
        "CREATE VIEW record AS WITH RECURSIVE n(i) AS"
        " (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000000)"
        " SELECT i AS rec_id, 1 AS app_id, NULL AS data, i AS delivered_date,"
        " NULL AS request_last_date, NULL AS request_date, 1 AS presented FROM n;");
  }
  // Each reading moves the time on by one second. Counting from a first reading at 1 s, the sixth
  // at 6 s is already 5 s later, so the run gives up after a few looks at the clock.
  testing::TickingClock clock(std::chrono::seconds(1));
  const auto result = runNotif({"--db", dir.file("db"), "--since", "0", "--apps", kMail}, &clock);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, "{\"error\":\"step cursor: gave up after 5 s\",\"ok\":false}\n");
  // Leaves room for a few extra readings but fails if the query goes on long after the limit.
  EXPECT_LE(clock.readings(), 10);
}

TEST_F(NotifReaderTest, ListingPastTheTimeLimitFailsTheRun) {
  db_.exec("BEGIN");
  for (int i = 1; i <= 300; ++i) db_.addRow({i, 1, payload({"t", "", ""}), 1000.0 + i, {}, {}, 1});
  db_.exec("COMMIT");
  base::VirtualClock clock;
  RunHooks hooks;
  // The clock stands still apart from this jump, so the cursor query cannot run out of time. The
  // listing fails only because the limit covers both queries together; a count started afresh for
  // the listing would never advance.
  hooks.afterCursor = [&] { clock.advance(kQueryTimeLimit); };
  const NotifState state =
      parseOptions(std::vector<std::string>{"--db", db_.path(), "--since", "0", "--apps", kMail});
  std::size_t listed = 0;
  try {
    // The overload with a callback hands over items one at a time. Counting them tells, should the
    // run wrongly succeed, how many came through.
    run(
        state, [&](const NotifItem&) { ++listed; }, clock, hooks);
    ADD_FAILURE() << "the run succeeded with " << listed << " items";
  } catch (const NotifError& error) {
    EXPECT_EQ(error.description, "step rows: gave up after 5 s");
  }
}

TEST(NotifReaderOpen, DbPathIsAPathNotAUri) {
  // As a URI this would open the database in the temporary directory; as a path it names
  // a file "file:<dir>/db" under the working directory, which does not exist.
  TempDir dir;
  { NotifDb db(dir.file("db")); }
  const auto uri = runNotif({"--db", "file:" + dir.file("db")});
  EXPECT_EQ(uri.status, 1);
  EXPECT_EQ(uri.json["error"], "sqlite open: unable to open database file") << uri.output;
  // The same file opens by its plain path, so the failure above is due to the "file:" prefix and
  // not to the database.
  const auto plain = runNotif({"--db", dir.file("db")});
  EXPECT_EQ(plain.status, 0) << plain.output;
}

TEST(NotifReaderOpen, DatabaseIsOpenedReadOnly) {
  TempDir dir;
  const std::string path = dir.file("db");
  { NotifDb db(path); }
  const auto before = base::readFile(path);
  // Without this, two failed reads would compare as equal at the end and the test would pass
  // without having looked at the file.
  ASSERT_TRUE(before);
  const auto result = runNotif({"--db", path, "--since", "0"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(base::readFile(path), before);
}

}  // namespace
}  // namespace notif
