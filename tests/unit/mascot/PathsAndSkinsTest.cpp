// Where the pet's files are, how the two catalogues merge, which skin is current, and how
// the settings are saved.
#include <cairo.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "TempDir.h"
#include "base/util.h"
#include "mascot/MascotCore.h"
#include "mascot/MascotPaths.h"
#include "mascot/MascotSkins.h"

namespace mascot {
namespace {

using testing::TempDir;

// Runs the path, catalogue and option code on real files in temporary directories and checks
// results, file modes and contents. Options lead to a pair of directories, one for the user's data
// and one for shipped skins; settings are saved in the first, and catalogues and pictures are
// looked up in both. The tests also pin what happens with hostile or damaged input: unsafe names,
// broken JSON, huge numbers, and files that are endless, blocking or too large. Those last reads
// run in a child process, because a wrong one could hang or exhaust memory.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  // A path that cannot be examined gives 0, which matches none of the modes expected below, so a
  // missing file fails the check.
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

  // The trailing slash is dropped, so paths built from the directory compare equal to those
  // written without it. The skins folder is made below the given data directory too.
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
  // Sizes are stored as whole numbers, a half going up: 90.5 becomes 91. The saving itself made
  // the three missing directories a, b and c.
  EXPECT_EQ(base::readFile(paths.sizePath()), "91\n");
  EXPECT_EQ(modeOf(home / "a"), 0700u);
  EXPECT_EQ(modeOf(home / "a/b/c"), 0700u);

  if (::geteuid() != 0) {  // root writes anywhere
    home.write("locked/.keep", "");
    ::chmod((home / "locked").c_str(), 0500);
    MascotPaths locked{home / "locked/data", home / "locked/data/skins"};
    EXPECT_FALSE(locked.writeSize(120));
  }
  // A plain file cannot hold a directory, whatever the permissions, so unlike the locked case this
  // one holds for root as well.
  home.write("file", "x");
  MascotPaths underFile{home / "file/data", home / "file/data/skins"};
  EXPECT_FALSE(underFile.writeSize(120)) << "a data directory below a plain file";
  EXPECT_FALSE(underFile.writeCurrentSkin("x.png"));
}

TEST(MascotPathsTest, SkinFileNamesStayInsideTheSkinsDirectories) {
  // Refused are the empty name, the two dot entries and anything with a slash or backslash. Dots
  // alone do no harm inside a longer name, so ..png is an ordinary file name.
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
  // This file exists, and ../secret.png seen from the shipped directory would reach it. The empty
  // answers below therefore come from the name being refused, not from the file being absent.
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
  // Entries without a usable file name are skipped one by one, leaving a, b and c of the seven. A
  // missing name falls back to the file name, as b.png shows.
  ASSERT_EQ(skins.size(), 3u);
  EXPECT_EQ(skins[0], (SkinDef{"a.png", "Alpha", 1.0, 0.9, 1.25}));
  EXPECT_EQ(skins[1], (SkinDef{"b.png", "b.png", 0.5, 0.5, 1})) << "wrong types take defaults";
  EXPECT_EQ(skins[2].file, "c.png");

  // Each of these voids the whole catalogue. In the last one the number 3 among the entries takes
  // a.png with it, whereas an object with a bad file name costs only itself.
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
  // Shipped order comes first. The user's b.png takes the place of the shipped one, so the
  // picker's order stays put, and the new d.png and e.png follow in the user's order.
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
  // The saved name wins if it is in the list; otherwise the index passed in is kept, as with 2,
  // unless it is out of range, as 5 is, and then 0 is used. An empty list also gives 0, so a
  // caller must check for that before indexing.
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

// Runs `check` in a child process that may take at most 512 MiB more address space than it
// has, and answers whether it returned true within five seconds: a read that never ends, or
// that fills the memory, is a failure, not a test that hangs or a machine that swaps.
bool checkInChild(const std::function<bool()>& check) {
  const pid_t pid = ::fork();
  // The child leaves through _exit, so it does not go on with the remaining tests, run exit
  // handlers or flush output buffers copied by the fork.
  if (pid == 0) {
    long pages = 0;
    // The first field of statm is the total size of the process in pages. The limit is set on top
    // of it, since an absolute one could lie below what the test program already occupies.
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t limit = static_cast<rlim_t>(pages) * ::sysconf(_SC_PAGESIZE) + (rlim_t{512} << 20);
    const rlimit r{limit, limit};
    ::setrlimit(RLIMIT_AS, &r);
    ::_exit(check() ? 0 : 1);
  }
  if (pid < 0) return false;
  const auto status = base::waitForExit(pid, std::chrono::seconds(5));
  // No status means the child is still running after five seconds. It is killed and then waited
  // for, so that no zombie stays behind.
  if (!status) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return false;
  }
  // A child ended by a signal, for instance after failing to get memory, counts as a failure too.
  return WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

void writePicture(const std::string& path, int width, int height) {
  // The picture stays blank, as only its width and height matter to the tests. The surface belongs
  // to this function and is released after writing.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_surface_write_to_png(s, path.c_str());
  cairo_surface_destroy(s);
}

// Each of the pet's files replaced by an endless device, by a FIFO nobody writes to, or by a
// regular file over its limit (whose start reads as valid): the pet goes on as if the file
// were missing, at once.
TEST(MascotFilesTest, OnlyRegularFilesOfBoundedSizeAreRead) {
  enum class Kind { kDevZero, kFifo, kTooLarge };
  struct File {
    std::string name;      // relative to the test's root
    std::string tooLarge;  // a valid file over its limit
  };
  const std::string catalog = R"({"skins": [{"file": "disc.png"}]})";
  const std::vector<File> files{
      {"data/mascot_size.txt", std::string(kMaxSettingFileBytes, ' ') + "150"},
      {"data/current_skin.txt", "disc.png" + std::string(kMaxSettingFileBytes, ' ')},
      {"shipped/skins.json", catalog + std::string(kMaxCatalogFileBytes, ' ')},
      {"data/skins/skins.json", catalog + std::string(kMaxCatalogFileBytes, ' ')},
      {"data/skins/disc.png", ""},  // written as a picture too wide
  };
  for (const auto& f : files) {
    // Five files in three kinds make fifteen runs, each in a fresh directory, so just one file is
    // bad at a time and the rest are missing.
    for (Kind kind : {Kind::kDevZero, Kind::kFifo, Kind::kTooLarge}) {
      TempDir root;
      MascotPaths paths{root / "data", root / "shipped"};
      std::filesystem::create_directories(root / "data/skins");
      std::filesystem::create_directories(root / "shipped");
      const std::string path = root / f.name;
      switch (kind) {
        case Kind::kDevZero:
          std::filesystem::create_symlink("/dev/zero", path);
          break;
        case Kind::kFifo:
          ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
          break;
        case Kind::kTooLarge:
          if (f.tooLarge.empty()) {
            writePicture(path, kMaxSkinPicturePixels + 1, 1);
          } else {
            root.write(f.name, f.tooLarge);
          }
          break;
      }
      // All four readers run each time, and every one must give its answer for a missing file. For
      // a FIFO the danger is the opening, which normally blocks until a writer comes; for the
      // device it is a read without end.
      const bool refused = checkInChild([&] {
        return MascotScale::load(paths.sizePath()) == kDefaultMascotWidth &&
               paths.readCurrentSkin() == std::nullopt && loadSkinCatalogs(paths).empty() &&
               paths.readSkinPicture("disc.png") == std::nullopt;
      });
      EXPECT_TRUE(refused) << f.name << " as kind " << static_cast<int>(kind);
    }
  }

  // What the limits let through.
  TempDir root;
  MascotPaths paths{root / "data", root / "shipped"};
  // Padding and number together are exactly the limit, which is still accepted. The picture below
  // is likewise exactly as wide as allowed.
  root.write("data/mascot_size.txt", std::string(kMaxSettingFileBytes - 3, ' ') + "150");
  EXPECT_EQ(MascotScale::load(paths.sizePath()), 150);
  std::filesystem::create_directories(root / "data/skins");
  writePicture(root / "data/skins/disc.png", kMaxSkinPicturePixels, 2);
  EXPECT_NE(paths.readSkinPicture("disc.png"), std::nullopt);
  EXPECT_EQ(readBoundedFile(root.path(), 100), std::nullopt) << "a directory";
}

TEST(MascotSkinsTest, RatioIsKeptToWhatAScreenCanShow) {
  // Positive ratios are pulled into the allowed range, so 1e9 drops to the maximum and 1e-9 rises
  // to the minimum. Zero and negative ones come through unchanged, so users of the ratio must
  // expect them.
  const struct {
    const char* ratio;
    double read;
  } cases[] = {{"1e9", kMaxSkinRatio}, {"1e308", kMaxSkinRatio}, {"4", 4}, {"1.25", 1.25},
               {"0.25", 0.25},         {"1e-9", kMinSkinRatio},  {"0", 0}, {"-3", -3}};
  for (const auto& c : cases) {
    // The number is pasted in as text, so it passes through the JSON parser just as one from a
    // catalogue file would.
    const auto skins = parseSkinCatalog(std::string(R"({"skins": [{"file": "a.png", "ratio": )") +
                                        c.ratio + "}]}");
    ASSERT_EQ(skins.size(), 1u);
    EXPECT_EQ(skins[0].ratio, c.read) << c.ratio;
  }
  // An anchor far outside the picture would place it nowhere.
  const struct {
    const char* anchor;
    double read;
  } anchors[] = {{"-1e308", kMinSkinAnchor},
                 {"1e308", kMaxSkinAnchor},
                 {"0.3", 0.3},
                 {"-0.5", -0.5},
                 {"1", 1}};
  for (const auto& a : anchors) {
    const auto skins = parseSkinCatalog(std::string(R"({"skins": [{"file": "a.png", "cx": )") +
                                        a.anchor + R"(, "cy": )" + a.anchor + "}]}");
    ASSERT_EQ(skins.size(), 1u);
    EXPECT_EQ(skins[0].cx, a.read) << a.anchor;
    EXPECT_EQ(skins[0].cy, a.read) << a.anchor;
  }
  // The largest pet with the tallest skin still fits on a small screen's height.
  EXPECT_LE(MascotScale::panelSize(kMaxMascotWidth, kMaxSkinRatio).height, 1344);
}

}  // namespace
}  // namespace mascot

#include "mascot/MascotProgram.h"

namespace mascot {
namespace {

TEST(ProgramOptionsTest, DirectoryOptions) {
  // Options may come in either order, and a repeated one does not override the first. One without
  // a following value counts as not given, which differs from an empty value.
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
