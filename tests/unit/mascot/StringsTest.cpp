// The pet's text table: defaults, the host's replacements and lists, placeholders.
#include <gtest/gtest.h>

#include "mascot/MascotStrings.h"

namespace mascot {
namespace {

// Exercises the text table that holds the pet's wording. A lookup names a key and a default; a
// text applied by the host replaces that default, and then placeholders are filled in. Updates add
// up, each touching only the keys it mentions. Lists follow another rule than texts: an empty text
// counts, an empty list does not.
TEST(MascotStringsTest, DefaultsUntilTheHostReplacesThem) {
  MascotStrings L;
  EXPECT_EQ(L.s("menu.quit", "Quit"), "Quit");
  EXPECT_EQ(L.s("bubble.skinPicked", "Nice, {skin}!", {{"skin", "Blob"}}), "Nice, Blob!");

  LabelsUpdate u;
  u.texts["menu.quit"] = "";
  u.texts["bubble.skinPicked"] = "{skin}! I love {skin}";
  L.apply(u);
  EXPECT_EQ(L.s("menu.quit", "Quit"), "") << "an empty text is a text";
  EXPECT_EQ(L.s("bubble.skinPicked", "Nice, {skin}!", {{"skin", "Blob"}}), "Blob! I love Blob");

  LabelsUpdate later;
  later.texts["bubble.back"] = "Back!";
  L.apply(later);
  EXPECT_EQ(L.s("menu.quit", "Quit"), "") << "keys not mentioned keep their value";
  EXPECT_EQ(L.s("bubble.back", "I'm back~"), "Back!");
}

TEST(MascotStringsTest, PlaceholdersAreReplacedInOnePass) {
  // Inserted values are not scanned again, so {msg} arriving as a name stays literal. Unknown
  // names, other letter case, empty braces and an unclosed brace are left as they stand.
  struct Case {
    const char* text;
    Placeholders values;
    const char* out;
  } cases[] = {
      {"Couldn't install {name}: {msg}",
       {{"name", "web"}, {"msg", "failed"}},
       "Couldn't install web: failed"},
      // A value holding another placeholder's braces stays as it came.
      {"Couldn't install {name}: {msg}",
       {{"name", "{msg}"}, {"msg", "disk full"}},
       "Couldn't install {msg}: disk full"},
      {"Hi {name}", {{"name", "{name}"}}, "Hi {name}"},
      {"no placeholder", {{"name", "x"}}, "no placeholder"},
      {"{unknown} {name", {{"name", "x"}}, "{unknown} {name"},
      {"{Name}", {{"name", "x"}}, "{Name}"},
      {"{}{n}{", {{"n", "4"}}, "{}4{"},
      {"caf\u00e9 {n} \U0001F389", {{"n", "\u2713"}}, "caf\u00e9 \u2713 \U0001F389"},
  };
  for (const auto& c : cases) EXPECT_EQ(substitutePlaceholders(c.text, c.values), c.out) << c.text;
}

TEST(MascotStringsTest, ChatterList) {
  MascotStrings L;
  ASSERT_EQ(L.chatter().size(), 6u);
  EXPECT_EQ(L.chatter().front(), "Whatcha working on?");
  LabelsUpdate empty;
  empty.lists["chatter"] = {};
  L.apply(empty);
  EXPECT_EQ(L.chatter().size(), 6u) << "an empty list keeps the built-in lines";
  // A list with entries replaces the built-in lines as a whole; nothing is merged.
  LabelsUpdate mine;
  mine.lists["chatter"] = {"one", "two"};
  L.apply(mine);
  EXPECT_EQ(L.chatter(), (std::vector<std::string>{"one", "two"}));
}

TEST(MascotStringsTest, GreetingByHour) {
  // Indexed by hour: night is 23 to 4, morning 5 to 10, noon 11 to 13, afternoon 14 to 17 and
  // evening 18 to 22. Night wraps past midnight, so both ends of the table carry it.
  const char* expected[24] = {
      "greet.night",     "greet.night",     "greet.night",     "greet.night",   "greet.night",
      "greet.morning",   "greet.morning",   "greet.morning",   "greet.morning", "greet.morning",
      "greet.morning",   "greet.noon",      "greet.noon",      "greet.noon",    "greet.afternoon",
      "greet.afternoon", "greet.afternoon", "greet.afternoon", "greet.evening", "greet.evening",
      "greet.evening",   "greet.evening",   "greet.evening",   "greet.night"};
  for (int h = 0; h < 24; ++h) EXPECT_EQ(greetingKey(h), expected[h]) << h;
  EXPECT_EQ(greetingDefault("greet.morning"), "Good morning! Let's crush today \u2600\uFE0F");
}

}  // namespace
}  // namespace mascot
