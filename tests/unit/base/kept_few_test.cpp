#include "base/kept_few.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace base {
namespace {

// Three kept: each new one past the third takes the place of the oldest, in turn, and what is
// kept is found until then.
TEST(KeptFew, ANewOneTakesThePlaceOfTheOldest) {
  KeptFew<std::string, 3> kept;
  auto has = [&](const std::string& s) {
    return kept.find([&](const std::string& k) { return k == s; }) != nullptr;
  };
  EXPECT_FALSE(has("a"));
  for (const char* s : {"a", "b", "c"}) EXPECT_EQ(kept.keep(s), s);
  EXPECT_TRUE(has("a") && has("b") && has("c"));
  kept.keep("d");
  EXPECT_FALSE(has("a"));
  EXPECT_TRUE(has("b") && has("c") && has("d"));
  kept.keep("e");
  EXPECT_FALSE(has("b"));
  EXPECT_TRUE(has("c") && has("d") && has("e"));
  *kept.find([](const std::string& k) { return k == "d"; }) = "D";
  EXPECT_TRUE(has("D"));
  kept.clear();
  EXPECT_FALSE(has("c") || has("D") || has("e"));
  kept.keep("f");
  EXPECT_TRUE(has("f"));
}

}  // namespace
}  // namespace base
