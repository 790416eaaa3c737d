// The create-pet and install-skill requests: limits, name safety and what may wait.
#include <gtest/gtest.h>

#include "mascot/MascotRequests.h"

namespace mascot {
namespace {

// Checks what is cut, refused or held back before a request goes out. Text is cut by whole visible
// characters, not bytes: 150 families of 18 bytes each become 100, or 1800 bytes. Photos stop at
// four.
TEST(CreatePetRequestTest, LimitsAreUserPerceivedCharacters) {
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // one character
  std::string name;
  for (int i = 0; i < 150; ++i) name += family;
  std::string prompt;
  for (int i = 0; i < 4100; ++i) prompt += "e\u0301";
  auto m = makeCreatePetRequest("id", prompt, {"1", "2", "3", "4", "5", "6"}, name);
  EXPECT_EQ(m.name.size(), 100 * family.size()) << "no family split apart";
  EXPECT_EQ(m.prompt.size(), 4000 * std::string("e\u0301").size());
  EXPECT_EQ(m.imagePaths, (std::vector<std::string>{"1", "2", "3", "4"}));
  EXPECT_EQ(makeCreatePetRequest("id", "dog", {}, "Rex").imagePaths.size(), 0u);
}

// A name has 1 to 128 ASCII characters and starts with a letter or digit, which rules out hidden
// files and command options. Two dots in a row are refused, single ones are not.
TEST(SkillNameTest, OnlySafeNamesAreSent) {
  struct Case {
    std::string name;
    bool safe;
  } cases[] = {
      {std::string(128, 'a'), true},
      {std::string(129, 'a'), false},
      {".hidden", false},
      {"-rf", false},
      {"_x", false},
      {"a..b", false},
      {"web-search_v2.1", true},
      {"a.b.c", true},
      {"9lives", true},
      {"", false},
      {"a/b", false},
      {"a b", false},
      {"caf\u00e9", false},
      {"a\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isSafeSkillName(c.name), c.safe) << c.name;
}

TEST(RequestTrackerTest, AtMostOnePetAndOneInstallPerSkillWait) {
  RequestTracker t;
  EXPECT_TRUE(t.beginPetRequest());
  EXPECT_FALSE(t.beginPetRequest());
  t.endPetRequest();
  EXPECT_TRUE(t.beginPetRequest());
  EXPECT_TRUE(t.beginSkillRequest("web"));
  EXPECT_TRUE(t.beginSkillRequest("pdf"));
  // Waiting is tracked by skill name, so web is refused while pdf was not, until its own end call
  // frees it.
  EXPECT_FALSE(t.beginSkillRequest("web"));
  t.endSkillRequest("web");
  EXPECT_TRUE(t.beginSkillRequest("web"));
}

}  // namespace
}  // namespace mascot
