#include "overlay/cursor/palette.h"

#include <gtest/gtest.h>

#include <ostream>

namespace overlay::cursor {
namespace {

struct Case {
  const char* name;
  const char* expected;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << '"' << c.name << '"';
}

class PaletteChoice : public ::testing::TestWithParam<Case> {};

TEST_P(PaletteChoice, PicksTheExpectedSet) {
  EXPECT_EQ(Palette::for_instance(GetParam().name).name, GetParam().expected)
      << "name: \"" << GetParam().name << "\"";
}

INSTANTIATE_TEST_SUITE_P(
    Names, PaletteChoice,
    ::testing::Values(
        // The start-up names.
        Case{"", "default_blue"}, Case{"default", "default_blue"},
        // Table names, case-sensitive; "Default" is just another name and is hashed.
        Case{"default_blue", "default_blue"}, Case{"cobalt", "cobalt"}, Case{"orchid", "orchid"},
        Case{"Default", "mint_lime"},
        // Numeric suffixes rotate from 1.
        Case{"cursor-1", "soft_purple"}, Case{"cursor-2", "rose_gold"}, Case{"cursor-9", "cobalt"},
        Case{"cursor-10", "soft_purple"}, Case{"cursor-+5", "aqua"}, Case{"a.b_c-3", "mint_lime"},
        Case{"cursor-18446744073709551615", "orchid"},
        // Single-letter suffixes, either case.
        Case{"pointer_b", "rose_gold"}, Case{"x.Z", "chartreuse"}, Case{"k.a", "soft_purple"},
        Case{"k.j", "soft_purple"},
        // Everything else is hashed over the whole name.
        Case{"cursor-0", "aqua"}, Case{"agent", "soft_purple"}, Case{"abc", "cobalt"},
        Case{"cursor-", "crimson"}, Case{"cursor-+", "aqua"},
        Case{"cursor-18446744073709551616", "soft_purple"}));

TEST(Palette, CarriesTheTableNameAndColours) {
  const Palette p = Palette::for_instance("cursor-1");
  EXPECT_EQ(p.name, "soft_purple");
  // #EEE2FF: red is the least significant byte, alpha opaque.
  EXPECT_EQ(p.colors[0], 0xFFFFE2EEu);
  EXPECT_EQ(p.colors[4], 0xFFFFEEF6u);
  EXPECT_EQ(Palette::for_instance("default").colors[1], 0xFFE8C05Eu);
}

TEST(Palette, HashRunsOverCodePointsNotBytes) {
  // U+00E9 hashed as one code point lands on index 1; hashing its two UTF-8 bytes would give 0.
  EXPECT_EQ(Palette::for_instance("\xC3\xA9").name, "rose_gold");
}

}  // namespace
}  // namespace overlay::cursor
