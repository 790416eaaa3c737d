// The session's general pasteboard: one text for every process of a desktop, counted changes,
// a private file in a shared desktop, and refusals of what it cannot safely hold or read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/util.h"
#include "platform/Desktop.h"
#include "platform/appkit/Pasteboard.h"
#include "platform/sim/World.h"
#include "support/TempDir.h"

namespace platform {
namespace {

using appkit::Pasteboard;

TEST(Pasteboard, CopiesAreCountedAndClearedInMemory) {
  ScopedDesktop desk{sim::World::inMemory()};
  Pasteboard& board = Pasteboard::general();
  EXPECT_EQ(board.stringForType(), std::nullopt);
  const auto start = board.changeCount();
  EXPECT_TRUE(board.setString("first"));
  EXPECT_TRUE(board.setString("second \xF0\x9F\x91\x8D"));
  EXPECT_EQ(board.stringForType(), "second \xF0\x9F\x91\x8D");
  EXPECT_EQ(board.changeCount(), start + 2);
  EXPECT_FALSE(board.setString("rich", "public.rtf")) << "plain text only";
  EXPECT_EQ(board.stringForType("public.rtf"), std::nullopt);
  EXPECT_EQ(board.clearContents(), start + 3);
  EXPECT_EQ(board.stringForType(), std::nullopt);
  EXPECT_FALSE(board.setString(std::string((16 << 20) + 1, 'x'))) << "larger than it holds";
  EXPECT_EQ(board.changeCount(), start + 3);
}

TEST(Pasteboard, EveryProcessOfASharedDesktopSeesTheLatestCopyInAPrivateFile) {
  support::TempDir tmp("nerolet-pasteboard");
  const std::string dir = tmp.path() + "/desk";
  std::string error;
  auto one = sim::World::openDirectory(dir, "{}", &error);
  auto two = sim::World::openDirectory(dir, "{}", &error);
  ASSERT_TRUE(one && two) << error;
  ASSERT_EQ(one->setPasteboard("from one"), 1);
  EXPECT_EQ(two->pasteboard().text, "from one");
  ASSERT_EQ(two->setPasteboard("line\nwith \"quotes\""), 2);
  EXPECT_EQ(one->pasteboard().text, "line\nwith \"quotes\"");
  EXPECT_EQ(one->pasteboard().changeCount, 2);
  struct stat st {};
  ASSERT_EQ(::stat((dir + "/pasteboard.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "what a person copies is private";
  ASSERT_EQ(one->setPasteboard(std::nullopt), 3);
  EXPECT_EQ(two->pasteboard().text, std::nullopt);

  // A file put there by someone else's hand, or garbage, reads as an empty pasteboard.
  std::filesystem::remove(dir + "/pasteboard.json");
  std::filesystem::create_symlink(tmp.path() + "/elsewhere.json", dir + "/pasteboard.json");
  ASSERT_TRUE(base::writeFileAtomically(tmp.path() + "/elsewhere.json",
                                        R"({"changeCount":7,"text":"planted"})"));
  EXPECT_EQ(two->pasteboard().text, std::nullopt) << "not through a link";
  std::filesystem::remove(dir + "/pasteboard.json");
  const std::string withNul("{\"text\":\"a\0b\"}", 15);
  ASSERT_TRUE(base::writeFileAtomically(dir + "/pasteboard.json", withNul));
  EXPECT_EQ(two->pasteboard().text, std::nullopt);
  // The next copy replaces whatever stood there.
  ASSERT_TRUE(two->setPasteboard("fresh"));
  EXPECT_EQ(one->pasteboard().text, "fresh");
}

}  // namespace
}  // namespace platform
