/*
 * Checks the single line of JSON that encodeReport writes for a NotifReport. There are two
 * references: referenceDocument builds the same report with the JSON library and is compared after
 * parsing, so only values count, while expectedLine puts the line together as text and so also
 * fixes key order and escaping. The remaining tests cover the cursor, which must survive as the
 * same double or make the encoding fail, and the object written for a failure.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "sensors/notif/NotifOutput.h"

namespace notif {
namespace {

using base::json::Json;

// The same report built as a document and written by the JSON library: the reference.
Json referenceDocument(const NotifReport& report) {
  // An explicit array, because a default Json is null and a report without items would then not
  // compare equal to an empty list.
  Json items = Json::array();
  for (const NotifItem& item : report.items) {
    Json entry = {{"rec_id", item.recId}, {"app", item.app}};
    // An item with an error carries just its id, its app and the error; the text, time and
    // presented keys are absent, not empty.
    if (item.error) {
      entry["error"] = *item.error;
    } else {
      entry["who"] = item.who;
      entry["subt"] = item.subt;
      entry["body"] = item.body;
      // A missing time stays in the object as null, so the key is present either way.
      entry["ts"] = item.ts ? Json(*item.ts) : Json(nullptr);
      entry["presented"] = item.presented;
    }
    items.push_back(entry);
  }
  return Json{{"ok", true}, {"cursor", report.cursor}, {"items", items}};
}

NotifItem notification(std::string who, std::string body) {
  NotifItem item;
  item.recId = 1;
  item.app = "com.example.app";
  item.who = std::move(who);
  item.body = std::move(body);
  item.ts = 978307200123;
  return item;
}

TEST(NotifOutput, AgreesWithTheJsonLibraryOnAwkwardTexts) {
  NotifReport report;
  report.cursor = 752000000.123456789;
  report.items.push_back(notification("quote \" backslash \\ slash /", "tab\tline\nret\r"));
  using namespace std::string_literals;
  // The s suffix keeps the text whole; as a plain C string it would end at the NUL after "nul ".
  report.items.push_back(
      notification("nul \0 bell \x07 esc \x1b del \x7f"s, "\u00e9\u4e2d\U0001F600 \u2028"));
  report.items.push_back(notification("bad \xff\xfe utf8 \xe4\xb8", "overlong \xc0\xaf"));
  NotifItem unreadable;
  // The smallest 64-bit integer, written as a difference because 9223372036854775808 does not fit
  // the signed type before the minus is applied.
  unreadable.recId = -9223372036854775807 - 1;
  unreadable.app = "com.x";
  unreadable.error = "plist: not a property list";
  report.items.push_back(unreadable);
  NotifItem noTime = notification("", "");
  noTime.ts.reset();
  noTime.presented = true;
  report.items.push_back(noTime);

  const auto encoded = encodeReport(report);
  ASSERT_TRUE(encoded);
  // The report is one line for its reader, so the line breaks inside the texts above must appear
  // as escapes.
  EXPECT_EQ(encoded->find('\n'), std::string::npos);
  const auto parsed = base::json::parse(*encoded);
  ASSERT_TRUE(parsed) << *encoded;
  const auto reference = base::json::parse(base::json::compact(referenceDocument(report)));
  ASSERT_TRUE(reference);
  EXPECT_EQ(*parsed, *reference) << *encoded;
}

// A text as the JSON library writes it, invalid UTF-8 replaced: the bytes the line must hold.
std::string libraryText(const std::string& text) {
  return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Works only for items as notification() makes them: ts must be set, since it is dereferenced, and
// neither an error nor a true presented is written. The cursor comes as text, so its exact
// spelling is checked as well.
std::string expectedLine(const std::vector<NotifItem>& items, std::string_view cursor) {
  std::string line = R"({"ok":true,"items":[)";
  for (const NotifItem& item : items) {
    if (&item != &items.front()) line += ',';
    line += R"({"rec_id":)" + std::to_string(item.recId) + R"(,"app":)" + libraryText(item.app) +
            R"(,"who":)" + libraryText(item.who) + R"(,"subt":)" + libraryText(item.subt) +
            R"(,"body":)" + libraryText(item.body) + R"(,"ts":)" + std::to_string(*item.ts) +
            R"(,"presented":false})";
  }
  return line + R"(],"cursor":)" + std::string(cursor) + "}";
}

TEST(NotifOutput, TextsAreWrittenByteForByteAsTheJsonLibraryWritesThem) {
  // Texts of every length around the eight-byte steps of the scan, mixing what is copied
  // with what is escaped or replaced, at every position.
  static constexpr const char* kPieces[] = {
      "a",      "Zq",     "\"",         "\\",   "\n",       "\x01",     "\x1f",         "\x7f",
      "\u00e9", "\u4e2d", "\U0001F600", "\xff", "\xe4\xb8", "\xc0\xaf", "\xed\xa0\x80", " "};
  // The fixed seed gives the same texts on each run, so a failure can be repeated.
  std::mt19937 random(7);
  std::vector<NotifItem> items;
  for (int i = 0; i < 1500; ++i) {
    std::string text;
    const int pieces = static_cast<int>(random() % 24);
    for (int k = 0; k < pieces; ++k) text += kPieces[random() % std::size(kPieces)];
    // The 0 to 19 leading x's shift the same text, so its special bytes fall at other offsets in
    // body than in who.
    NotifItem item = notification(text, std::string(random() % 20, 'x') + text);
    item.recId = i;
    // The cut counts bytes and can split a character, leaving an incomplete sequence at the end of
    // subt.
    item.subt = text.substr(0, text.size() / 2);
    items.push_back(std::move(item));
  }
  NotifReport report;
  report.cursor = 300.5;
  report.items = items;
  EXPECT_EQ(encodeReport(report), expectedLine(items, "300.5"));
}

TEST(NotifOutput, ItemLargerThanAPieceOfTheLineIsWrittenWhole) {
  std::vector<NotifItem> items;
  items.push_back(notification("small", "before"));
  // A little over 1 MiB in one text. The quote and the control byte at its end show that escaping
  // still works after the long plain run, and the small items on both sides show that the order is
  // kept.
  items.push_back(notification("large", std::string(std::size_t{1} << 20, 'b') + "\"end\x01"));
  items.push_back(notification("small", "after"));
  for (std::size_t i = 0; i < items.size(); ++i) items[i].recId = static_cast<std::int64_t>(i);
  NotifReport report;
  report.cursor = 1;
  report.items = items;
  EXPECT_EQ(encodeReport(report), expectedLine(items, "1"));
}

TEST(NotifOutput, CursorReadsBackAsTheSameNumber) {
  // The values include the smallest positive double, 5e-324, and one with many digits; a fixed
  // number of decimals would lose both.
  for (double cursor : {0.0, 300.5, 752000000.1234567, 1e300, 5e-324}) {
    NotifReport report;
    report.cursor = cursor;
    const auto parsed = base::json::parse(encodeReport(report).value());
    ASSERT_TRUE(parsed);
    EXPECT_EQ((*parsed)["cursor"].get<double>(), cursor);
  }
}

// JSON has no spelling for infinity or NaN, so the whole report is refused instead of being
// written with a null or a made-up number.
TEST(NotifOutput, NonFiniteCursorCannotBeEncoded) {
  for (double cursor :
       {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN()}) {
    NotifReport report;
    report.cursor = cursor;
    EXPECT_EQ(encodeReport(report), std::nullopt) << cursor;
  }
}

TEST(NotifOutput, FailureObject) {
  EXPECT_EQ(encodeFailure("sqlite open: x \"y\""),
            R"({"error":"sqlite open: x \"y\"","ok":false})");
}

}  // namespace
}  // namespace notif
