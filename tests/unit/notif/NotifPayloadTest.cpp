/*
 * Checks decodePayload, which reads a binary or XML property list and yields the texts titl, subt
 * and body of its req dictionary together with an optional date, or an error beginning with
 * "plist: ". Ordinary inputs are built as library trees and serialised by writePlist; inputs that
 * need exact bytes are assembled by hand or with BinaryPlistWriter. The tests go from normal
 * payloads through hostile shapes and NUL characters to a comparison in which randomly changed
 * binary payloads are read both by decodePayload and by libraryReading.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "NotifTestSupport.h"
#include "sensors/notif/NotifPayload.h"

namespace notif {
namespace {

using testing::payload;
using testing::PayloadSpec;
using testing::PlistFormat;
using testing::writePlist;

// Tests of this suite run once per format, so both readers are held to the same results.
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

// A payload without req is no error: the texts are empty and the date beside it is still read.
TEST_P(NotifPayloadFormats, MissingReqGivesEmptyTexts) {
  const auto result = decodePayload(payload({.date = 5, .withReq = false}, GetParam()));
  ASSERT_TRUE(result.payload) << result.error;
  EXPECT_EQ(result.payload->who, "");
  EXPECT_EQ(result.payload->subt, "");
  EXPECT_EQ(result.payload->body, "");
  EXPECT_EQ(result.payload->date, 5);
}

// A value of the wrong type counts as absent and is not converted: the number 7 does not become
// the title "7". Its neighbours are unaffected, so body is still read.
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

// The string has the same letters as a key that is looked up, but only a dictionary may be
// searched. The date here is an integer node, which is accepted as well as a real.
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

// The loop wraps the innermost array 50 times, which makes 51 arrays below the root dictionary.
// The depth limit must leave room for this, even under a key that is not read.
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

// Booleans are written in XML as tags without an end tag. A depth count that took each of them for
// an opening would reach 2000 levels, while the real depth stays at a few.
TEST(NotifPayload, XmlWithManyEmptyElementsIsNotMistakenForDeepNesting) {
  plist_t root = plist_new_dict();
  plist_t flags = plist_new_array();
  for (int i = 0; i < 2000; ++i) plist_array_append_item(flags, plist_new_bool(i % 2));
  plist_dict_set_item(root, "flags", flags);
  const auto result = decodePayload(writePlist(root, PlistFormat::kXml));
  EXPECT_TRUE(result.payload) << result.error;
}

// Read as an unsigned 64-bit number, -5 would come out as 2^64 - 5, about 1.8e19.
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
  // A plain function pointer takes both the named builders below and lambdas without captures.
  std::string (*make)();
};

// The trailer at the end of a binary property list finishes with the eight-byte position of the
// offset table, so losing five bytes makes the list unreadable while its signature stays intact.
std::string truncatedBinary() {
  std::string bin = payload({"a", "b", "c", 1});
  return bin.substr(0, bin.size() - 5);
}

// Hand-built binary property list: `levels` one-element arrays, each holding the next.
std::string nestedBinaryArrays(std::uint32_t levels) {
  // Appends v in n bytes, highest byte first: 0x0102 in two bytes gives 01 02.
  auto bigEndian = [](std::string& s, std::uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  std::string s = "bplist00";
  std::string offsets;
  for (std::uint32_t i = 0; i < levels; ++i) {
    // The offset is taken before the object is appended. An array takes five bytes here, one
    // marker and a four-byte reference, so object 0 starts at 8, object 1 at 13 and object i at 8
    // + 5i.
    bigEndian(offsets, s.size(), 8);
    if (i + 1 < levels) {
      s.push_back(static_cast<char>(0xA1));
      // Four bytes per reference, because indices up to 199999 do not fit in two.
      bigEndian(s, i + 1, 4);
    } else {
      s.push_back(static_cast<char>(0x08));  // false
    }
  }
  const std::uint64_t table = s.size();
  s += offsets;
  // The trailer is 32 bytes: six zeros, the offset size, the reference size, then three eight-byte
  // numbers for the object count, the top object and the start of the offset table. The sizes must
  // match the widths used above.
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
      // An array of two elements, both referring to the next object. The input stays tiny, with
      // 118 bytes of objects, so a limit on input size would not catch it; the work has to be
      // bounded by the nodes visited.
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
  // The reference names object 0, which is this array, so a reader that just follows references
  // never comes to an end.
  s.push_back(0);
  s.push_back(8);  // offset table at byte 10: one 1-byte entry
  s.append(6, '\0');
  s.push_back(1);  // offset size
  s.push_back(1);  // reference size
  // Seven zeros and the byte after them form one eight-byte number, highest byte first; the table
  // position below is built the same way.
  s.append(7, '\0');
  s.push_back(1);     // one object
  s.append(8, '\0');  // top object 0
  s.append(7, '\0');
  s.push_back(10);  // where the offset table starts
  return s;
}

// The tags are balanced, so what must be refused is the depth and not the syntax.
std::string deepXml(int levels) {
  std::string s = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
  for (int i = 0; i < levels; ++i) s += "<array>";
  for (int i = 0; i < levels; ++i) s += "</array>";
  return s + "</plist>";
}

// Each level also holds an end tag inside a comment. A count that does not skip comments would go
// up and down by one per level and never see the real depth.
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
  // The prefix alone has seven characters, so a reason must follow it.
  EXPECT_GT(result.error.size(), 7u);
}

// BinaryGarbage keeps the signature so that it reaches the binary reader. With 200000 levels a
// reader that recurses once per level can exhaust the stack, which would end the test process
// instead of failing one test. The names become part of the test names, so they must be unique and
// free of spaces and punctuation.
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

using namespace std::string_literals;
using testing::BinaryPlistWriter;

// A payload whose `req` holds the given title and body objects, under keys of either form.
std::string binaryPayloadWith(BinaryPlistWriter& w, BinaryPlistWriter::Ref title,
                              BinaryPlistWriter::Ref body, bool utf16Keys = false) {
  // Copying the characters one by one into UTF-16 is right only for ASCII names, which is all that
  // is passed here.
  auto key = [&](std::string_view name) {
    return utf16Keys ? w.utf16(std::u16string(name.begin(), name.end())) : w.ascii(name);
  };
  // Objects are written from the inside out: a dictionary refers to its keys and values, so these
  // need their references first, and finish takes the top object last.
  const auto req = w.dict({{key("titl"), title}, {key("body"), body}});
  return w.finish(w.dict({{key("req"), req}}));
}

// Wraps the given entries in req and adds no date. The s suffix makes the first part a
// std::string, so the entries may contain NUL bytes without being cut.
std::string xmlPayload(std::string_view reqEntries) {
  return "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>req</key><dict>"s +
         std::string(reqEntries) + "</dict></dict></plist>";
}

// The forms differ only in how the bytes are made; each must decode to the same two texts that the
// test below expects.
struct NulCase {
  std::string name;
  std::string (*make)();
};

void PrintTo(const NulCase& c, std::ostream* os) {
  *os << c.name;
}

class NotifPayloadNul : public ::testing::TestWithParam<NulCase> {};

// The body begins with two NULs, so a reader that treats the text as a C string would return it
// empty, and would return "a" for the title.
TEST_P(NotifPayloadNul, TextsKeepWhatFollowsANul) {
  const auto result = decodePayload(GetParam().make());
  ASSERT_TRUE(result.payload) << result.error;
  EXPECT_EQ(result.payload->who, "a\0b"s);
  EXPECT_EQ(result.payload->body, "\0\0end"s);
}

// In the CDATA case the second text is spread over plain characters, a CDATA section and plain
// characters again, so the parts must be joined with a NUL kept from both kinds.
INSTANTIATE_TEST_SUITE_P(
    Forms, NotifPayloadNul,
    ::testing::Values(
        NulCase{"BinaryAscii",
                [] {
                  BinaryPlistWriter w;
                  return binaryPayloadWith(w, w.ascii("a\0b"s), w.ascii("\0\0end"s));
                }},
        NulCase{"BinaryUtf16",
                [] {
                  BinaryPlistWriter w;
                  return binaryPayloadWith(w, w.utf16(u"a\0b"s), w.utf16(u"\0\0end"s),
                                           /*utf16Keys=*/true);
                }},
        NulCase{
            "Xml",
            [] {
              return xmlPayload(
                  "<key>titl</key><string>a\0b</string><key>body</key><string>\0\0end</string>"s);
            }},
        NulCase{"XmlInCdata",
                [] {
                  return xmlPayload(
                      "<key>titl</key><string><![CDATA[a\0b]]></string>"
                      "<key>body</key><string>\0<![CDATA[\0]]>end</string>"s);
                }}),
    [](const auto& info) { return info.param.name; });

// Compared as a C string, "titl\0x" equals "titl" and its value "wrong" would be taken first. For
// body no proper key exists, so the text must stay empty.
TEST(NotifPayload, KeyHoldingANulIsNotTakenForWhatPrecedesIt) {
  BinaryPlistWriter w;
  const auto req = w.dict({{w.ascii("titl\0x"s), w.ascii("wrong")},
                           {w.ascii("titl"), w.ascii("right")},
                           {w.utf16(u"body\0"s), w.ascii("wrong")}});
  const std::string binary = w.finish(w.dict({{w.ascii("req"), req}}));
  const std::string xml = xmlPayload(
      "<key>titl\0x</key><string>wrong</string><key>titl</key><string>right</string>"
      "<key>body\0</key><string>wrong</string>"s);
  for (const std::string& bytes : {binary, xml}) {
    const auto result = decodePayload(bytes);
    ASSERT_TRUE(result.payload) << result.error;
    EXPECT_EQ(result.payload->who, "right");
    EXPECT_EQ(result.payload->body, "");
  }
}

// The extra NUL comes after the closing tag and belongs to no text, so it is neither kept nor a
// reason to refuse.
TEST(NotifPayload, XmlEndingInANulAsACStringStillDecodes) {
  const auto result = decodePayload(xmlPayload("<key>titl</key><string>t</string>") + '\0');
  ASSERT_TRUE(result.payload) << result.error;
  EXPECT_EQ(result.payload->who, "t");
}

// The three texts name the same character, U+10FFFD, as a hexadecimal reference, as a decimal one
// (1114109) and as raw UTF-8. A check that looks for just one of these spellings would miss the
// others.
TEST(NotifPayload, XmlNulBesideCharactersOfTheLastPlaneIsRefusedNotCut) {
  // The NUL cannot be told apart from those characters after decoding.
  for (const std::string& text : {"a\0b&#x10FFFD;"s, "a\0b&#1114109;"s, "a\0b\xF4\x8F\xBF\xBD"s}) {
    const auto result = decodePayload(xmlPayload("<key>titl</key><string>" + text + "</string>"));
    EXPECT_FALSE(result.payload) << result.payload->who;
    EXPECT_EQ(result.error, "plist: NUL character that cannot be kept");
  }
  // U+FFFD lies outside the last plane, so here the NUL can be kept and the text comes out whole.
  const auto below = decodePayload(xmlPayload("<key>titl</key><string>a\0&#xFFFD;</string>"s));
  ASSERT_TRUE(below.payload) << below.error;
  EXPECT_EQ(below.payload->who, "a\0\uFFFD"s);
}

// How the property-list library reads a payload when it builds the whole tree: the
// reference for payloads without NUL bytes in their texts and keys.
std::optional<NotifPayload> libraryReading(const std::string& bytes) {
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
  // The library leaves root null when it cannot read the bytes; that is the only sign of failure
  // used here.
  if (root == nullptr) return std::nullopt;
  NotifPayload out;
  auto text = [](plist_t dict, const char* key, std::string& value) {
    plist_t node = plist_dict_get_item(dict, key);
    std::uint64_t length = 0;
    // The pointer refers to memory of the node, so the text is copied before plist_free below. A
    // missing node or one that is not a string gives null and leaves the value empty.
    const char* data = node ? plist_get_string_ptr(node, &length) : nullptr;
    if (data != nullptr) value.assign(data, length);
  };
  if (plist_get_node_type(root) == PLIST_DICT) {
    plist_t req = plist_dict_get_item(root, "req");
    if (req != nullptr && plist_get_node_type(req) == PLIST_DICT) {
      text(req, "titl", out.who);
      text(req, "subt", out.subt);
      text(req, "body", out.body);
    }
    plist_t date = plist_dict_get_item(root, "date");
    if (date != nullptr && plist_get_node_type(date) == PLIST_REAL) {
      double value = 0;
      plist_get_real_val(date, &value);
      out.date = value;
    } else if (date != nullptr && plist_get_node_type(date) == PLIST_UINT) {
      std::uint64_t value = 0;
      plist_get_uint_val(date, &value);
      // The library hands out the integer as unsigned. Going through the signed type turns 2^64 -
      // 5 back into -5; a direct conversion to double would give about 1.8e19.
      out.date = static_cast<double>(static_cast<std::int64_t>(value));
    }
  }
  plist_free(root);
  return out;
}

// Changed bytes can turn a date into NaN, which plain equality would report as a difference even
// when both readers agree. Two absent numbers are equal; an absent one and a present one are not.
bool sameNumber(std::optional<double> a, std::optional<double> b) {
  if (!a || !b) return a.has_value() == b.has_value();
  return std::isnan(*a) ? std::isnan(*b) : *a == *b;
}

// Turns a failing input into text for the message, so that it can be rebuilt. The casts matter
// where char is signed: a byte such as 0xff would otherwise give a negative index.
std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    out += kDigits[static_cast<unsigned char>(c) >> 4];
    out += kDigits[static_cast<unsigned char>(c) & 0x0F];
  }
  return out;
}

// Payloads with every kind of object the library writes, shared texts, counts of one and
// two bytes, surrogate pairs, and keys of both text forms.
std::vector<std::string> seedPayloads() {
  std::vector<std::string> seeds;
  seeds.push_back(payload({"Anna", "Lunch", "See you at 12 \u2014 ok?", 700000000.25}));
  {
    plist_t root = plist_new_dict();
    plist_t req = plist_new_dict();
    std::string longTitle;
    // One round adds seven UTF-16 units, as the emoji takes two, so the title has 280. That is
    // more than a one-byte count can hold.
    for (int i = 0; i < 40; ++i) longTitle += "Zo\u00eb \U0001F600 ";
    plist_dict_set_item(req, "titl", plist_new_string(longTitle.c_str()));
    // The same text appears again under "iden", which gives the writer a chance to store it once
    // and refer to it twice.
    plist_dict_set_item(req, "subt", plist_new_string("Zo\u00eb"));
    plist_dict_set_item(req, "body", plist_new_string(""));
    plist_dict_set_item(req, "iden", plist_new_string("Zo\u00eb"));
    plist_dict_set_item(root, "req", req);
    plist_dict_set_item(root, "date", plist_new_uint(42));
    plist_dict_set_item(root, "data", plist_new_data("\x01\x02\x03", 3));
    plist_t flags = plist_new_array();
    // Twenty elements are more than the low half of a marker byte can count, so the count follows
    // in a byte of its own.
    for (int i = 0; i < 20; ++i) plist_array_append_item(flags, plist_new_bool(i % 3 == 0));
    plist_dict_set_item(root, "flags", flags);
    plist_dict_set_item(root, "when", plist_new_date(700000000, 5));
    plist_dict_set_item(root, "uid", plist_new_uid(7));
    plist_dict_set_item(root, "neg", plist_new_uint(static_cast<std::uint64_t>(-5)));
    plist_dict_set_item(root, "big", plist_new_uint(std::uint64_t{1} << 40));
    plist_dict_set_item(root, "pi", plist_new_real(3.25));
    seeds.push_back(writePlist(root, PlistFormat::kBinary));
  }
  {
    plist_t root = plist_new_dict();
    // Here req is an array that contains the string "titl"; it has to be passed over like any
    // value that is not a dictionary.
    plist_t req = plist_new_array();
    plist_array_append_item(req, plist_new_string("titl"));
    plist_dict_set_item(root, "req", req);
    plist_dict_set_item(root, "date", plist_new_real(-1.5));
    seeds.push_back(writePlist(root, PlistFormat::kBinary));
  }
  {
    plist_t root = plist_new_array();
    plist_array_append_item(root, plist_new_dict());
    plist_array_append_item(root, plist_new_string("req"));
    seeds.push_back(writePlist(root, PlistFormat::kBinary));
  }
  {
    BinaryPlistWriter w;
    seeds.push_back(binaryPayloadWith(w, w.utf16(u"\u00e9t\u00e9 \U0001F600"), w.ascii("plain"),
                                      /*utf16Keys=*/true));
  }
  {
    BinaryPlistWriter w;
    const auto req = w.dict({{w.ascii("titl"), w.ascii("a")}, {w.ascii("body"), w.ascii("b")}});
    // Raw objects fix the exact encoding: an eight-byte integer holding -2 and then a four-byte
    // real holding 1.5. The explicit lengths keep the zero bytes of the second one.
    const auto date = w.raw(std::string("\x13\xff\xff\xff\xff\xff\xff\xff\xfe", 9));
    const auto real = w.raw(std::string("\x22\x3f\xc0\x00\x00", 5));
    seeds.push_back(
        w.finish(w.dict({{w.ascii("req"), req}, {w.ascii("date"), date}, {w.ascii("x"), real}})));
  }
  return seeds;
}

TEST(NotifPayloadAgreement, MutatedBinaryPayloadsReadAsTheLibraryReadsThem) {
  // With a fixed seed the mutants are the same on each run.
  std::mt19937 random(20240517);
  int decoded = 0;
  int refused = 0;
  for (const std::string& seed : seedPayloads()) {
    // An untouched seed must decode; otherwise refusals of its mutants would show nothing.
    ASSERT_TRUE(decodePayload(seed).payload) << hex(seed);
    for (int round = 0; round < 600; ++round) {
      std::string bytes = seed;
      // One, two or three bytes are changed in turn. A drawn byte may equal the old one, so some
      // mutants are the seed itself.
      const int changes = 1 + round % 3;
      for (int i = 0; i < changes; ++i) {
        // The signature stays, so that every mutant is read as a binary property list.
        const std::size_t at = 8 + random() % (bytes.size() - 8);
        bytes[at] = static_cast<char>(random() % 256);
      }
      const auto ours = decodePayload(bytes);
      const auto reference = libraryReading(bytes);
      if (!ours.payload) {
        ++refused;
        // Refused before the library sees it (limits and graphs that cannot be followed),
        // or refused by the library itself.
        if (reference) {
          // When the library can read the bytes, only these three reasons justify a refusal. A
          // different error would mean that decodePayload rejects a payload it should be able to
          // follow.
          EXPECT_TRUE(ours.error == "plist: malformed binary property list" ||
                      ours.error == "plist: nesting too deep" ||
                      ours.error == "plist: too many objects")
              << ours.error << " " << hex(bytes);
        }
        continue;
      }
      ++decoded;
      // The other direction has no exceptions: what decodes here must also be readable by the
      // library.
      ASSERT_TRUE(reference) << "the library refuses " << hex(bytes);
      const NotifPayload& p = *ours.payload;
      // The reference does not hold for texts with NUL characters, so such mutants count as
      // decoded but their values are not compared.
      if ((p.who + p.subt + p.body).find('\0') != std::string::npos) continue;
      EXPECT_EQ(p.who, reference->who) << hex(bytes);
      EXPECT_EQ(p.subt, reference->subt) << hex(bytes);
      EXPECT_EQ(p.body, reference->body) << hex(bytes);
      EXPECT_TRUE(sameNumber(p.date, reference->date)) << hex(bytes);
    }
  }
  // Both outcomes are well represented, or the comparison says little.
  EXPECT_GT(decoded, 500);
  EXPECT_GT(refused, 500);
}

}  // namespace
}  // namespace notif
