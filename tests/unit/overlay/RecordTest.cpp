#include "overlay/record.h"

#include <gtest/gtest.h>

#include <string>

namespace overlay {
namespace {

struct Case {
  const char* name;
  std::string text;
  bool accepted;
};

std::string nested(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
}

class RecordReaderTable : public ::testing::TestWithParam<Case> {};

TEST_P(RecordReaderTable, AcceptsOrRejects) {
  const Case& c = GetParam();
  EXPECT_EQ(read_record(c.text).has_value(), c.accepted) << c.text.substr(0, 200);
}

INSTANTIATE_TEST_SUITE_P(
    Records, RecordReaderTable,
    ::testing::Values(
        Case{"minimal", R"({"id":"a","kind":"click"})", true},
        Case{"white_space_around", " \t\r\n{\"id\":\"a\",\"kind\":\"k\"} \n", true},
        Case{"unknown_keys_any_type", R"({"id":"a","kind":"k","label":{"x":[1,{"y":null}]},"direction":"up","Id":5})", true},
        Case{"missing_id", R"({"kind":"click"})", false},
        Case{"missing_kind", R"({"id":"a"})", false},
        Case{"id_number", R"({"id":5,"kind":"click"})", false},
        Case{"id_null", R"({"id":null,"kind":"click"})", false},
        Case{"kind_array", R"({"id":"a","kind":["click"]})", false},
        Case{"duplicate_id", R"({"id":"a","id":"b","kind":"k"})", false},
        Case{"duplicate_x_both_null", R"({"id":"a","kind":"k","x":null,"x":null})", false},
        Case{"duplicate_unknown_key_is_fine", R"({"id":"a","kind":"k","q":1,"q":2})", true},
        Case{"x_string_digits", R"({"id":"a","kind":"k","x":"12"})", false},
        Case{"x_bool", R"({"id":"a","kind":"k","x":true})", false},
        Case{"x_object", R"({"id":"a","kind":"k","x":{}})", false},
        Case{"x_exponent", R"({"id":"a","kind":"k","x":-1.5e2})", true},
        Case{"x_out_of_double_range", R"({"id":"a","kind":"k","x":1e400})", false},
        Case{"x_huge_integer_fits_double", R"({"id":"a","kind":"k","x":123456789012345678901234567890})", true},
        Case{"window_id_max_u64", R"({"id":"a","kind":"k","windowID":18446744073709551615})", true},
        Case{"window_id_too_large", R"({"id":"a","kind":"k","windowID":18446744073709551616})", false},
        Case{"window_id_negative", R"({"id":"a","kind":"k","windowID":-1})", false},
        Case{"window_id_fraction", R"({"id":"a","kind":"k","windowID":1.0})", false},
        Case{"window_id_exponent", R"({"id":"a","kind":"k","windowID":1e2})", false},
        Case{"window_id_null", R"({"id":"a","kind":"k","windowID":null})", true},
        Case{"array_eleven", R"(["a","click",1,2,null,null,null,null,null,null,7])", true},
        Case{"array_ten", R"(["a","click",1,2,null,null,null,null,null,null])", false},
        Case{"array_twelve", R"(["a","click",1,2,null,null,null,null,null,null,7,8])", false},
        Case{"array_id_null", R"([null,"click",1,2,null,null,null,null,null,null,null])", false},
        Case{"array_nested_value", R"(["a","click",[1],2,null,null,null,null,null,null,null])", false},
        Case{"scalar_top_level", R"("a")", false},
        Case{"two_records", R"({"id":"a","kind":"k"}{"id":"b","kind":"k"})", false},
        Case{"trailing_comma", R"({"id":"a","kind":"k",})", false},
        Case{"raw_tab_in_string", "{\"id\":\"a\tb\",\"kind\":\"k\"}", false},
        Case{"lone_surrogate", R"({"id":"\ud800","kind":"k"})", false},
        Case{"surrogate_pair", R"({"id":"\ud83d\ude00","kind":"k"})", true},
        Case{"invalid_utf8", "{\"id\":\"\xC3\x28\",\"kind\":\"k\"}", false},
        Case{"byte_order_mark", "\xEF\xBB\xBF{\"id\":\"a\",\"kind\":\"k\"}", false},
        Case{"comment", "{\"id\":\"a\",\"kind\":\"k\"} // no", false},
        Case{"depth_128_in_skipped_value", R"({"id":"a","kind":"k","z":)" + nested(127) + "}", true},
        Case{"depth_129_in_skipped_value", R"({"id":"a","kind":"k","z":)" + nested(128) + "}", false}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(RecordReader, ReadsEveryFieldInObjectAndArrayForm) {
  const auto object = read_record(
      R"({"id":"i","kind":"drag","x":1,"y":2,"fromX":3,"fromY":4,"toX":5,"toY":6,"w":7,"h":8,"windowID":9,"label":"L"})");
  const auto array = read_record(R"(["i","drag",1,2,3,4,5,6,7,8,9])");
  ASSERT_TRUE(object && array);
  EXPECT_EQ(*object, *array);
  EXPECT_EQ(object->fromY, 4);
  EXPECT_EQ(object->h, 8);
  EXPECT_EQ(object->windowID, 9u);
}

TEST(RecordReader, NullLeavesAnOptionalFieldNotGiven) {
  const auto r = read_record(R"({"id":"i","kind":"click","x":null,"y":3})");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->x.has_value());
  EXPECT_EQ(r->y, 3);
}

TEST(RecordReader, DecodesEscapesInKeysAndValues) {
  const auto r = read_record(R"({"\u0069d":"a\/b\tc","kind":"click"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, "a/b\tc");
}

TEST(ReplyLine, EscapesOnlyWhatJsonRequires) {
  EXPECT_EQ(reply_line("abc"), "{\"id\":\"abc\",\"done\":true}\n");
  EXPECT_EQ(json_string("a/b"), "\"a/b\"");
  EXPECT_EQ(json_string("q\"b\\"), "\"q\\\"b\\\\\"");
  EXPECT_EQ(json_string("\b\t\n\f\r"), "\"\\b\\t\\n\\f\\r\"");
  EXPECT_EQ(json_string(std::string("\x00\x01\x1f\x7f", 4)), "\"\\u0000\\u0001\\u001f\x7f\"");
  EXPECT_EQ(json_string("é😀"), "\"é😀\"");
}

TEST(ReplyLine, RoundTripsThroughTheReader) {
  const std::string id = std::string("x\x02\"\\/\t\xe2\x80\xa8y");
  const auto back = read_record("{\"id\":" + json_string(id) + ",\"kind\":\"k\"}");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->id, id);
}

}  // namespace
}  // namespace overlay
