#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "NotifTestSupport.h"
#include "sensors/notif/NotifPayload.h"

namespace notif {
namespace {

using testing::payload;
using testing::PayloadSpec;
using testing::PlistFormat;
using testing::writePlist;

class NotifPayloadFormats : public ::testing::TestWithParam<PlistFormat> {};

TEST_P(NotifPayloadFormats, ReadsTitleSubtitleBodyAndDate) {
  const auto result = decodePayload(
      payload({"Anna", "Lunch", "See you at 12 \u2014 ok?", 700000000.25}, GetParam()));
  ASSERT_TRUE(result.payload) << result.error;
  EXPECT_EQ(result.payload->who, "Anna");
  EXPECT_EQ(result.payload->subt, "Lunch");
  EXPECT_EQ(result.payload->body, "See you at 12 \u2014 ok?");
  EXPECT_EQ(result.payload->date, 700000000.25);
}

TEST_P(NotifPayloadFormats, MissingReqGivesEmptyTexts) {
  const auto result = decodePayload(payload({.date = 5, .withReq = false}, GetParam()));
  ASSERT_TRUE(result.payload) << result.error;
  EXPECT_EQ(result.payload->who, "");
  EXPECT_EQ(result.payload->subt, "");
  EXPECT_EQ(result.payload->body, "");
  EXPECT_EQ(result.payload->date, 5);
}

TEST_P(NotifPayloadFormats, WronglyTypedEntriesAreIgnored) {
  plist_t root = plist_new_dict();
  plist_t req = plist_new_dict();
  plist_dict_set_item(req, "titl", plist_new_uint(7));
  plist_dict_set_item(req, "body", plist_new_string("kept"));
  plist_dict_set_item(root, "req", req);
  plist_dict_set_item(root, "date", plist_new_string("yesterday"));
  const auto result = decodePayload(writePlist(root, GetParam()));
  ASSERT_TRUE(result.payload) << result.error;
  EXPECT_EQ(result.payload->who, "");
  EXPECT_EQ(result.payload->body, "kept");
  EXPECT_EQ(result.payload->date, std::nullopt);
}

TEST_P(NotifPayloadFormats, ReqThatIsNotADictionaryGivesEmptyTexts) {
  plist_t root = plist_new_dict();
  plist_dict_set_item(root, "req", plist_new_string("titl"));
  plist_dict_set_item(root, "date", plist_new_uint(42));
  const auto result = decodePayload(writePlist(root, GetParam()));
  ASSERT_TRUE(result.payload) << result.error;
  EXPECT_EQ(result.payload->who, "");
  EXPECT_EQ(result.payload->date, 42);
}

TEST_P(NotifPayloadFormats, TopLevelArrayCountsAsAnEmptyDictionary) {
  plist_t root = plist_new_array();
  plist_array_append_item(root, plist_new_string("x"));
  const auto result = decodePayload(writePlist(root, GetParam()));
  ASSERT_TRUE(result.payload) << result.error;
  EXPECT_EQ(result.payload->who, "");
  EXPECT_EQ(result.payload->date, std::nullopt);
}

TEST_P(NotifPayloadFormats, ModestNestingStillDecodes) {
  plist_t root = plist_new_dict();
  plist_t inner = plist_new_array();
  for (int i = 0; i < 50; ++i) {
    plist_t outer = plist_new_array();
    plist_array_append_item(outer, inner);
    inner = outer;
  }
  plist_dict_set_item(root, "deep", inner);
  plist_t req = plist_new_dict();
  plist_dict_set_item(req, "titl", plist_new_string("t"));
  plist_dict_set_item(root, "req", req);
  const auto result = decodePayload(writePlist(root, GetParam()));
  ASSERT_TRUE(result.payload) << result.error;
  EXPECT_EQ(result.payload->who, "t");
}

INSTANTIATE_TEST_SUITE_P(BinaryAndXml, NotifPayloadFormats,
                         ::testing::Values(PlistFormat::kBinary, PlistFormat::kXml),
                         [](const auto& info) {
                           return info.param == PlistFormat::kBinary ? "Binary" : "Xml";
                         });

TEST(NotifPayload, XmlWithManyEmptyElementsIsNotMistakenForDeepNesting) {
  plist_t root = plist_new_dict();
  plist_t flags = plist_new_array();
  for (int i = 0; i < 2000; ++i) plist_array_append_item(flags, plist_new_bool(i % 2));
  plist_dict_set_item(root, "flags", flags);
  const auto result = decodePayload(writePlist(root, PlistFormat::kXml));
  EXPECT_TRUE(result.payload) << result.error;
}

TEST(NotifPayload, NegativeIntegerDateStaysNegative) {
  const std::string xml =
      "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>date</key>"
      "<integer>-5</integer></dict></plist>";
  const auto result = decodePayload(xml);
  ASSERT_TRUE(result.payload) << result.error;
  EXPECT_EQ(result.payload->date, -5);
}

// Built only when its test runs: every test process instantiates all parameters.
struct BadPayload {
  std::string name;
  std::string (*make)();
};

std::string truncatedBinary() {
  std::string bin = payload({"a", "b", "c", 1});
  return bin.substr(0, bin.size() - 5);
}

// Hand-built binary property list: `levels` one-element arrays, each holding the next.
std::string nestedBinaryArrays(std::uint32_t levels) {
  auto bigEndian = [](std::string& s, std::uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  std::string s = "bplist00";
  std::string offsets;
  for (std::uint32_t i = 0; i < levels; ++i) {
    bigEndian(offsets, s.size(), 8);
    if (i + 1 < levels) {
      s.push_back(static_cast<char>(0xA1));
      bigEndian(s, i + 1, 4);
    } else {
      s.push_back(static_cast<char>(0x08));  // false
    }
  }
  const std::uint64_t table = s.size();
  s += offsets;
  s.append(6, '\0');
  s.push_back(8);
  s.push_back(4);
  bigEndian(s, levels, 8);
  bigEndian(s, 0, 8);
  bigEndian(s, table, 8);
  return s;
}

// 40 objects, each an array referencing the next one twice: 2^40 nodes once expanded.
std::string exponentialBinaryArrays() {
  auto bigEndian = [](std::string& s, std::uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  constexpr int kObjects = 40;
  std::string s = "bplist00";
  std::string offsets;
  for (int i = 0; i < kObjects; ++i) {
    bigEndian(offsets, s.size(), 8);
    if (i + 1 < kObjects) {
      s.push_back(static_cast<char>(0xA2));
      s.push_back(static_cast<char>(i + 1));
      s.push_back(static_cast<char>(i + 1));
    } else {
      s.push_back(static_cast<char>(0x09));  // true
    }
  }
  const std::uint64_t table = s.size();
  s += offsets;
  s.append(6, '\0');
  s.push_back(8);
  s.push_back(1);
  bigEndian(s, kObjects, 8);
  bigEndian(s, 0, 8);
  bigEndian(s, table, 8);
  return s;
}

std::string cyclicBinaryArray() {
  // One array (at byte 8) whose only element is itself.
  std::string s = "bplist00";
  s.push_back(static_cast<char>(0xA1));
  s.push_back(0);
  s.push_back(8);  // offset table at byte 10: one 1-byte entry
  s.append(6, '\0');
  s.push_back(1);  // offset size
  s.push_back(1);  // reference size
  s.append(7, '\0');
  s.push_back(1);     // one object
  s.append(8, '\0');  // top object 0
  s.append(7, '\0');
  s.push_back(10);  // where the offset table starts
  return s;
}

std::string deepXml(int levels) {
  std::string s = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
  for (int i = 0; i < levels; ++i) s += "<array>";
  for (int i = 0; i < levels; ++i) s += "</array>";
  return s + "</plist>";
}

std::string deepXmlHiddenBehindCommentedEndTags(int levels) {
  std::string s = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
  for (int i = 0; i < levels; ++i) s += "<array><!-- </array> -->";
  for (int i = 0; i < levels; ++i) s += "</array>";
  return s + "</plist>";
}

void PrintTo(const BadPayload& p, std::ostream* os) {
  *os << p.name;
}

class NotifBadPayloads : public ::testing::TestWithParam<BadPayload> {};

TEST_P(NotifBadPayloads, GiveAPlistErrorAndNoCrash) {
  const auto result = decodePayload(GetParam().make());
  EXPECT_FALSE(result.payload);
  EXPECT_TRUE(result.error.starts_with("plist: ")) << result.error;
  EXPECT_GT(result.error.size(), 7u);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, NotifBadPayloads,
    ::testing::Values(BadPayload{"Empty", [] { return std::string(); }},
                      BadPayload{"PlainText", [] { return std::string("not a plist"); }},
                      BadPayload{"BinaryHeaderOnly", [] { return std::string("bplist00"); }},
                      BadPayload{"BinaryGarbage",
                                 [] { return "bplist00" + std::string(40, '\xff'); }},
                      BadPayload{"TruncatedBinary", truncatedBinary},
                      BadPayload{"DeepBinary", [] { return nestedBinaryArrays(200000); }},
                      BadPayload{"ExponentialBinary", exponentialBinaryArrays},
                      BadPayload{"CyclicBinary", cyclicBinaryArray},
                      BadPayload{"DeepXml", [] { return deepXml(200000); }},
                      BadPayload{"DeepXmlBehindComments",
                                 [] { return deepXmlHiddenBehindCommentedEndTags(5000); }}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace notif
