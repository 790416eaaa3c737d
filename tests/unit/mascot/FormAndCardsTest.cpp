// The create-pet form's and the skill cards' rules, without their windows.
#include <gtest/gtest.h>

#include "ScriptedRandom.h"
#include "mascot/CreatePetForm.h"
#include "mascot/MascotStrings.h"
#include "mascot/SkillCards.h"

namespace mascot {
namespace {

// Checks the rules behind two windows by calling static functions with plain values and comparing
// what they return, so no window is opened. The form half covers what can be submitted, how photos
// are counted and cut, and where the form goes. The card half covers names, selection, button
// states and panel places. Only the skill selection draws random numbers, and those come from a
// script.
TEST(CreatePetFormTest, WhatGenerateSubmits) {
  MascotStrings L;
  EXPECT_FALSE(CreatePetForm::submission(" \n\t", "Rex", {}, L)) << "nothing to make";
  auto photosOnly = CreatePetForm::submission("", "", {"/a.png"}, L);
  ASSERT_TRUE(photosOnly);
  EXPECT_EQ(photosOnly->prompt, "");
  EXPECT_EQ(photosOnly->name, "My Pet");
  auto trimmed = CreatePetForm::submission("  a red fox \n", "  Foxy ", {}, L);
  EXPECT_EQ(trimmed->prompt, "a red fox");
  EXPECT_EQ(trimmed->name, "Foxy");
  LabelsUpdate u;
  u.texts["create.defaultName"] = "Buddy";
  L.apply(u);
  // A blank name trims to nothing and takes the default, which is read from the label table and so
  // follows the label applied just above.
  EXPECT_EQ(CreatePetForm::submission("cat", " ", {}, L)->name, "Buddy");
}

TEST(CreatePetFormTest, PhotoStatusAndKeptPhotos) {
  MascotStrings L;
  EXPECT_EQ(CreatePetForm::photoStatus(0, L), "no photos");
  EXPECT_EQ(CreatePetForm::photoStatus(1, L), "1 photo added");
  EXPECT_EQ(CreatePetForm::photoStatus(3, L), "3 photos added");
  EXPECT_EQ(CreatePetForm::photoStatus(6, L), "4 photos added (first 4)");
  EXPECT_EQ(CreatePetForm::keptPhotos({"1", "2", "3", "4", "5", "6"}),
            (std::vector<std::string>{"1", "2", "3", "4"}));
}

TEST(CreatePetFormTest, PlacementBesideThePet) {
  const base::Rect screen{0, 25, 1440, 875};
  // The form is 380 by 254 with a gap of 12 to the pet: x is 600 - 380 - 12 = 208, and y centres
  // it on the pet, 300 + 84 - 127 = 257.
  EXPECT_EQ(CreatePetForm::origin({600, 300, 168, 168}, screen), (base::Point{208, 257}));
  EXPECT_EQ(CreatePetForm::origin({10, 300, 168, 168}, screen).x, 190)
      << "no room left: to the right";
  EXPECT_EQ(CreatePetForm::origin({200, 300, 1250, 168}, screen).x, 1440 - 380 - 8) << "pulled in";
  // Centring would give 0 + 25 - 127 = -102, so y is raised to 8 points above the frame's lower
  // bound, 25 + 8 = 33.
  EXPECT_EQ(CreatePetForm::origin({600, 0, 168, 50}, screen).y, 33);
  EXPECT_EQ(CreatePetForm::origin({600, 880, 168, 50}, screen).y, 900 - 254 - 8);
}

TEST(SkillCardsTest, PrettyNames) {
  // Hyphens separate words and empty pieces vanish, while an underscore stays. Only a word's first
  // character is raised, by Unicode rules: a leading sharp s grows to SS, one inside a word is
  // untouched.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"web-search", "Web Search"},   {"pdf_tools", "Pdf_tools"},
               {"my--notes", "My Notes"},      {"", ""},
               {"-lead-trail-", "Lead Trail"}, {"\u00e9t\u00e9", "\u00c9t\u00e9"},
               {"stra\u00dfe", "Stra\u00dfe"}, {"\u00dfx", "SSx"}};
  for (const auto& c : cases) EXPECT_EQ(SkillCards::prettyName(c.in), c.out) << c.in;
}

TEST(SkillCardsTest, SelectionLeavesInstalledSkillsOutAndShowsAtMostThree) {
  testing::ScriptedRandom random;
  const std::vector<SkillEntry> catalog{{"a", ""}, {"b", ""}, {"c", ""}, {"d", ""}, {"e", ""}};
  for (int round = 0; round < 20; ++round) {
    // With b and d installed just three candidates remain, so these changing draws may alter the
    // order but must not repeat or lose a skill. Values too large for a range are clamped by the
    // script.
    random.ints = {round % 5, round % 3, 1, 0};
    auto picked = SkillCards::select(catalog, {"b", "d"}, random);
    ASSERT_EQ(picked.size(), 3u);
    std::set<std::string> names;
    for (const auto& p : picked) names.insert(p.name);
    EXPECT_EQ(names, (std::set<std::string>{"a", "c", "e"}));
  }
  EXPECT_EQ(SkillCards::select(catalog, {"a", "b", "c", "d"}, random).size(), 1u);
  EXPECT_TRUE(SkillCards::select(catalog, {"a", "b", "c", "d", "e"}, random).empty());
}

TEST(SkillCardsTest, InstallButtonStates) {
  EXPECT_EQ(SkillCards::afterClick(true), InstallButtonState::installing);
  EXPECT_EQ(SkillCards::afterClick(false), InstallButtonState::retry);
  EXPECT_FALSE(SkillCards::buttonEnabled(InstallButtonState::installing));
  EXPECT_FALSE(SkillCards::buttonEnabled(InstallButtonState::done));
  EXPECT_TRUE(SkillCards::buttonEnabled(InstallButtonState::retry));
  EXPECT_EQ(SkillCards::buttonText(InstallButtonState::done).second, "\u2713 Done");
}

TEST(SkillCardsTest, PanelsBesideThePet) {
  const base::Rect screen{0, 25, 1440, 875};
  EXPECT_EQ(SkillCards::panelOrigin({20, 300, 168, 168}, screen).x, 200)
      << "right of a pet at the left edge";
  EXPECT_EQ(SkillCards::panelOrigin({20, 300, 1300, 168}, screen).x, 1440 - 400 - 8);
  // The detail card goes right of the card panel when the left has no room, unchecked.
  EXPECT_EQ(SkillCards::detailOrigin({200, 300, 400, 318}, 100, 100, screen).x, 610);
  // With room on the left the card keeps the same gap of 10: 900 - 10 - 420 = 470. On the right it
  // was 200 + 400 + 10 = 610.
  EXPECT_EQ(SkillCards::detailOrigin({900, 300, 400, 318}, 100, 100, screen),
            (base::Point{470, 350}));
  EXPECT_EQ(SkillCards::detailBodyHeight(15.2), 20);
  EXPECT_EQ(SkillCards::detailBodyHeight(5000), 420);
}

}  // namespace
}  // namespace mascot
