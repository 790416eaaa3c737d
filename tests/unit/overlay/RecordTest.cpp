/*
 * Pins down which JSON texts the record reader takes, what it makes of them, and how replies are
 * written. A table of named cases and a directory of malformed files settle acceptance; the tests
 * after them check the values read. Replies are compared byte for byte and then sent back through
 * the reader, so that both directions agree on escaping.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/util.h"
#include "overlay/record.h"

namespace overlay {
namespace {

// The text is a std::string because some cases hold NUL bytes. The name becomes part of the test's
// name, so it must be unique and made of letters, digits and underscores.
struct Case {
  const char* name;
  std::string text;
  bool accepted;
};

// nested(3) is "[[[]]]". The record around it adds one level, so nested(127) reaches depth 128,
// the deepest accepted, and nested(128) reaches 129.
std::string nested(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') +
         std::string(static_cast<std::size_t>(depth), ']');
}

class RecordReaderTable : public ::testing::TestWithParam<Case> {};

// The message is cut to 200 characters because some texts hold hundreds of digits or brackets.
TEST_P(RecordReaderTable, AcceptsOrRejects) {
  const Case& c = GetParam();
  EXPECT_EQ(read_record(c.text).has_value(), c.accepted) << c.text.substr(0, 200);
}

// The NUL cases give their length in full, since a string built from a bare literal stops at the
// first NUL. The plain record is 21 bytes, so 22 takes in the NUL and 24 also the two braces after
// it; without the lengths those two cases would be a valid record. In array form the place decides
// the field: the third entry is x, so 1e400 there is refused although a skipped key may hold it.
INSTANTIATE_TEST_SUITE_P(
    Records, RecordReaderTable,
    ::testing::Values(
        Case{"minimal", R"({"id":"a","kind":"click"})", true},
        Case{"white_space_around", " \t\r\n{\"id\":\"a\",\"kind\":\"k\"} \n", true},
        Case{"unknown_keys_any_type",
             R"({"id":"a","kind":"k","label":{"x":[1,{"y":null}]},"direction":"up","Id":5})", true},
        Case{"duplicate_unknown_key_is_fine", R"({"id":"a","kind":"k","q":1,"q":2})", true},
        Case{"x_exponent", R"({"id":"a","kind":"k","x":-1.5e2})", true},
        Case{"x_huge_integer_fits_double",
             R"({"id":"a","kind":"k","x":123456789012345678901234567890})", true},
        Case{"window_id_max_u64", R"({"id":"a","kind":"k","windowID":18446744073709551615})", true},
        Case{"window_id_null", R"({"id":"a","kind":"k","windowID":null})", true},
        Case{"array_eleven", R"(["a","click",1,2,null,null,null,null,null,null,7])", true},
        Case{"surrogate_pair", R"({"id":"\ud83d\ude00","kind":"k"})", true},
        Case{"depth_128_in_skipped_value", R"({"id":"a","kind":"k","z":)" + nested(127) + "}",
             true},
        Case{"depth_129_in_skipped_value", R"({"id":"a","kind":"k","z":)" + nested(128) + "}",
             false},
        // Keys the record does not read are skipped whatever number they hold...
        Case{"skipped_number_beyond_double", R"({"id":"a","kind":"k","z":1e400})", true},
        Case{"skipped_negative_beyond_double", R"({"z":[-1.5e99999],"id":"a","kind":"k"})", true},
        Case{"skipped_two_to_the_64", R"({"id":"a","kind":"k","n":18446744073709551616})", true},
        Case{"skipped_huge_in_array_record_is_a_field", R"(["a","k",1e400,0,0,0,0,0,0,0,0])",
             false},
        // ...while the fields refuse what no double holds, and take what rounds to zero.
        Case{"x_beyond_double", R"({"id":"a","kind":"k","x":1e400})", false},
        Case{"h_beyond_double_without_exponent",
             R"({"id":"a","kind":"k","h":-)" + std::string(400, '9') + "}", false},
        Case{"x_below_double_rounds_to_zero", R"({"id":"a","kind":"k","x":1e-400})", true},
        Case{"y_below_double_without_exponent",
             R"({"id":"a","kind":"k","y":0.)" + std::string(400, '0') + "1}", true},
        Case{"window_id_two_to_the_64", R"({"id":"a","kind":"k","windowID":18446744073709551616})",
             false},
        Case{"skipped_value_still_json", R"({"id":"a","kind":"k","z":01})", false},
        // A NUL ends nothing: the bytes after it are part of the text.
        Case{"bytes_after_nul", std::string("{\"id\":\"a\",\"kind\":\"k\"}\0{}", 24), false},
        Case{"nul_at_the_end", std::string("{\"id\":\"a\",\"kind\":\"k\"}\0", 22), false},
        Case{"nul_inside_a_string", std::string("{\"id\":\"a\0b\",\"kind\":\"k\"}", 23), false},
        // Only JSON white space may surround the record.
        Case{"carriage_returns_around", "\r\n{\"id\":\"a\",\"kind\":\"k\"}\r\n", true},
        Case{"form_feed_before", "\f{\"id\":\"a\",\"kind\":\"k\"}", false},
        Case{"no_break_space_after", "{\"id\":\"a\",\"kind\":\"k\"}\u00a0", false},
        Case{"vertical_tab_after", "{\"id\":\"a\",\"kind\":\"k\"}\v", false}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Records no reader may take: tests/inputs/overlay-records/, one file each, as a client could
// send them (the file's bytes, exactly).
TEST(RecordReader, RejectsEveryKeptMalformedRecord) {
  const std::filesystem::path dir =
      std::string(NEROLET_SOURCE_DIR) + "/tests/inputs/overlay-records";
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) files.push_back(entry.path());
  // An empty directory would let the loop below pass without checking anything.
  ASSERT_FALSE(files.empty()) << dir;
  for (const auto& file : files) {
    const auto text = base::readFile(file.string());
    // Keeps a file that could not be read apart from a record that was refused.
    ASSERT_TRUE(text) << file;
    EXPECT_FALSE(read_record(*text)) << file.filename();
  }
}

// The array gives the fields by position: id, kind, x, y, fromX, fromY, toX, toY, w, h, windowID.
// The numbers 1 to 9 all differ, so two swapped fields would show. The extra label in the object
// is skipped and does not affect equality.
TEST(RecordReader, ReadsEveryFieldInObjectAndArrayForm) {
  const auto object = read_record(
      R"({"id":"i","kind":"drag","x":1,"y":2,"fromX":3,"fromY":4,"toX":5,"toY":6,"w":7,"h":8,"windowID":9,"label":"L"})");
  const auto array = read_record(R"(["i","drag",1,2,3,4,5,6,7,8,9])");
  ASSERT_TRUE(object && array);
  EXPECT_EQ(*object, *array);
  // Equality alone would also hold if both forms were read wrongly in the same way, so a few
  // fields are checked by value.
  EXPECT_EQ(object->fromY, 4);
  EXPECT_EQ(object->h, 8);
  EXPECT_EQ(object->windowID, 9u);
}

// Null is accepted but counts as absent, not as 0; otherwise a click without a place would go to
// the screen's edge.
TEST(RecordReader, NullLeavesAnOptionalFieldNotGiven) {
  const auto r = read_record(R"({"id":"i","kind":"click","x":null,"y":3})");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->x.has_value());
  EXPECT_EQ(r->y, 3);
}

// The key is spelled with an escape for "i", so it matches "id" only if keys are decoded before
// they are compared.
TEST(RecordReader, DecodesEscapesInKeysAndValues) {
  const auto r = read_record(R"({"\u0069d":"a\/b\tc","kind":"click"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, "a/b\tc");
}

TEST(ReplyLine, EscapesOnlyWhatJsonRequires) {
  EXPECT_EQ(reply_line("abc"), "{\"id\":\"abc\",\"done\":true}\n");
  // JSON permits an escaped slash but does not require it, so it is written plain.
  EXPECT_EQ(json_string("a/b"), "\"a/b\"");
  EXPECT_EQ(json_string("q\"b\\"), "\"q\\\"b\\\\\"");
  EXPECT_EQ(json_string("\b\t\n\f\r"), "\"\\b\\t\\n\\f\\r\"");
  EXPECT_EQ(json_string(std::string("\x00\x01\x1f\x7f", 4)), "\"\\u0000\\u0001\\u001f\x7f\"");
  EXPECT_EQ(json_string("é😀"), "\"é😀\"");
}

TEST(ReplyLine, RoundTripsThroughTheReader) {
  // Mixes a control byte, a quote, a backslash, a tab and the three UTF-8 bytes of U+2028, which
  // JSON allows unescaped.
  const std::string id = std::string("x\x02\"\\/\t\xe2\x80\xa8y");
  const auto back = read_record("{\"id\":" + json_string(id) + ",\"kind\":\"k\"}");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->id, id);
}

}  // namespace
}  // namespace overlay
