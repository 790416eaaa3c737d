// Where the pet's files are, how the two catalogues merge, which skin is current, and how
// the settings are saved.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TempDir.h"
#include "base/util.h"
#include "mascot/MascotPaths.h"
#include "mascot/MascotSkins.h"

namespace mascot {
namespace {

using testing::TempDir;

mode_t modeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

TEST(MascotPathsTest, OptionsAndDefaults) {
  TempDir home;
  auto d = MascotPaths::configure(std::nullopt, std::nullopt, home.path());
  EXPECT_EQ(d.dataDir, home / ".nerolet/mascot");
  EXPECT_EQ(d.bundledSkinsDir, home / ".nerolet/mascot/skins");
  EXPECT_EQ(d.bundledCatalogPath(), d.userCatalogPath())
      << "one catalogue path without --skins-dir";
  EXPECT_EQ(modeOf(home / ".nerolet"), 0700u) << "made by the pet";
  EXPECT_EQ(modeOf(home / ".nerolet/mascot/skins"), 0700u);

  auto empty = MascotPaths::configure(std::string(), std::string(), home.path());
  EXPECT_EQ(empty.dataDir, d.dataDir) << "an empty option counts as absent";
  EXPECT_EQ(empty.bundledSkinsDir, d.bundledSkinsDir);

  auto given = MascotPaths::configure(home / "data/", home / "shipped", home.path());
  EXPECT_EQ(given.dataDir, home / "data");
  EXPECT_EQ(given.bundledSkinsDir, home / "shipped");
  EXPECT_TRUE(std::filesystem::is_directory(home / "data/skins"));
}

TEST(MascotPathsTest, ExistingDirectoriesKeepTheirMode) {
  TempDir home;
  ::chmod(home.path().c_str(), 0755);
  // --data-dir naming the user's home: the pet must not lock the home to owner-only.
  auto paths = MascotPaths::configure(home.path(), std::nullopt, "/nonexistent");
  ASSERT_TRUE(paths.writeSize(150));
  EXPECT_EQ(modeOf(home.path()), 0755u);
  EXPECT_EQ(modeOf(paths.sizePath()), 0600u);
  EXPECT_EQ(base::readFile(paths.sizePath()), "150\n");
  ASSERT_TRUE(paths.writeCurrentSkin("blob.png"));
  EXPECT_EQ(modeOf(paths.currentSkinPath()), 0600u);
  EXPECT_EQ(base::readFile(paths.currentSkinPath()), "blob.png\n");
}

TEST(MascotPathsTest, SaveMakesMissingDirectoriesPrivateAndFailsHonestly) {
  TempDir home;
  MascotPaths paths{home / "a/b/c", home / "a/b/c/skins"};
  ASSERT_TRUE(paths.writeSize(90.5));
  EXPECT_EQ(base::readFile(paths.sizePath()), "91\n");
  EXPECT_EQ(modeOf(home / "a"), 0700u);
  EXPECT_EQ(modeOf(home / "a/b/c"), 0700u);

  if (::geteuid() != 0) {  // root writes anywhere
    home.write("locked/.keep", "");
    ::chmod((home / "locked").c_str(), 0500);
    MascotPaths locked{home / "locked/data", home / "locked/data/skins"};
    EXPECT_FALSE(locked.writeSize(120));
  }
  home.write("file", "x");
  MascotPaths underFile{home / "file/data", home / "file/data/skins"};
  EXPECT_FALSE(underFile.writeSize(120)) << "a data directory below a plain file";
  EXPECT_FALSE(underFile.writeCurrentSkin("x.png"));
}

TEST(MascotPathsTest, SkinFileNamesStayInsideTheSkinsDirectories) {
  struct Case {
    const char* name;
    bool safe;
  } cases[] = {
      {"blob.png", true},     {"..png", true},      {"..", false},
      {".", false},           {"", false},          {"a/b.png", false},
      {"/etc/passwd", false}, {"..\\x.png", false}, {"../x.png", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isSafeSkinFileName(c.name), c.safe) << c.name;

  TempDir root;
  root.write("secret.png", "not a skin");
  root.write("data/skins/user.png", "u");
  root.write("shipped/both.png", "shipped");
  root.write("data/skins/both.png", "user");
  MascotPaths paths{root / "data", root / "shipped"};
  EXPECT_EQ(paths.resolveSkinImage("user.png"), root / "data/skins/user.png");
  EXPECT_EQ(paths.resolveSkinImage("both.png"), root / "data/skins/both.png") << "the user's wins";
  EXPECT_EQ(paths.resolveSkinImage("../secret.png"), std::nullopt);
  EXPECT_EQ(paths.resolveSkinImage(root / "secret.png"), std::nullopt);
  EXPECT_EQ(paths.resolveSkinImage("missing.png"), std::nullopt);
}

TEST(MascotSkinsTest, CatalogueEntriesAndDefaults) {
  auto skins = parseSkinCatalog(R"({"other": 1, "skins": [
      {"file": "a.png", "name": "Alpha", "cx": 1, "cy": 0.9, "ratio": 1.25},
      {"file": "b.png", "cx": "left", "ratio": null},
      {"name": "no file"},
      {"file": 7},
      {"file": "../escape.png"},
      {"file": "/abs.png"},
      {"file": "c.png", "ratio": 1e308, "cy": -1e308}]})");
  ASSERT_EQ(skins.size(), 3u);
  EXPECT_EQ(skins[0], (SkinDef{"a.png", "Alpha", 1.0, 0.9, 1.25}));
  EXPECT_EQ(skins[1], (SkinDef{"b.png", "b.png", 0.5, 0.5, 1})) << "wrong types take defaults";
  EXPECT_EQ(skins[2].file, "c.png");

  for (const char* broken : {"", "not json", "[]", R"({"skins": {}})", R"({"skin": []})",
                             R"({"skins": [{"file": "a.png"}, 3]})"}) {
    EXPECT_TRUE(parseSkinCatalog(broken).empty()) << broken;
  }
}

TEST(MascotSkinsTest, UserEntriesReplaceShippedOnesInPlace) {
  TempDir root;
  root.write(
      "shipped/skins.json",
      R"({"skins": [{"file": "a.png"}, {"file": "b.png", "name": "Bee"}, {"file": "c.png"}]})");
  root.write(
      "data/skins/skins.json",
      R"({"skins": [{"file": "d.png"}, {"file": "b.png", "name": "My Bee"}, {"file": "e.png"}]})");
  MascotPaths paths{root / "data", root / "shipped"};
  auto skins = loadSkinCatalogs(paths);
  std::vector<std::string> order;
  for (const auto& s : skins) order.push_back(s.file + ":" + s.name);
  EXPECT_EQ(order, (std::vector<std::string>{"a.png:a.png", "b.png:My Bee", "c.png:c.png",
                                             "d.png:d.png", "e.png:e.png"}));

  // Without --skins-dir both paths are one file: loading it twice changes nothing.
  MascotPaths same{root / "data", root / "data/skins"};
  auto once = parseSkinCatalog(*base::readFile(root / "data/skins/skins.json"));
  EXPECT_EQ(loadSkinCatalogs(same), once);

  // A broken user catalogue adds nothing and takes nothing away.
  root.write("data/skins/skins.json", R"({"skins": [1]})");
  EXPECT_EQ(loadSkinCatalogs(paths).size(), 3u);
}

TEST(MascotSkinsTest, CurrentSkinChoice) {
  const std::vector<SkinDef> skins{{"a.png", "A"}, {"b.png", "B"}, {"c.png", "C"}};
  EXPECT_EQ(chooseSkinIndex(skins, std::string("b.png"), 0), 1u);
  EXPECT_EQ(chooseSkinIndex(skins, std::string("unknown.png"), 0), 0u);
  EXPECT_EQ(chooseSkinIndex(skins, std::string("unknown.png"), 2), 2u);
  EXPECT_EQ(chooseSkinIndex(skins, std::nullopt, 5), 0u);
  EXPECT_EQ(chooseSkinIndex({}, std::string("a.png"), 0), 0u);

  TempDir root;
  MascotPaths paths{root.path(), root / "skins"};
  EXPECT_EQ(paths.readCurrentSkin(), std::nullopt);
  root.write("current_skin.txt", "b.png   \n");
  EXPECT_EQ(chooseSkinIndex(skins, paths.readCurrentSkin(), 0), 1u) << "trailing blanks trimmed";
}

}  // namespace
}  // namespace mascot

#include "mascot/MascotProgram.h"

namespace mascot {
namespace {

TEST(ProgramOptionsTest, DirectoryOptions) {
  auto o = parseOptions({"--skins-dir", "/s", "--data-dir", "/d", "--data-dir", "/other"});
  EXPECT_EQ(o.dataDir, "/d") << "the first occurrence";
  EXPECT_EQ(o.skinsDir, "/s");
  EXPECT_EQ(parseOptions({"x", "--data-dir"}).dataDir, std::nullopt) << "last argument";
  EXPECT_EQ(parseOptions({}).skinsDir, std::nullopt);
  // An empty value is passed on; configure treats it as absent.
  EXPECT_EQ(parseOptions({"--data-dir", ""}).dataDir, "");
}

}  // namespace
}  // namespace mascot
