// Where the pet keeps its files, and the two small settings it saves there.
//
// The data directory (default ~/.nerolet/mascot, or --data-dir) holds current_skin.txt,
// mascot_size.txt and a user skins directory ("skins") whose catalogue entries and images
// win over the shipped ones in the shipped skins directory (--skins-dir, default the user
// skins directory itself).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace mascot {

// A skin's file as a catalogue names it must be a plain file name: no separator, not "."
// or "..", nothing empty and no NUL. Anything else could reach outside the skins
// directories.
bool isSafeSkinFileName(std::string_view name);

// Creates `path` and its missing parents. Only the directories made here get mode 0700:
// an existing directory (a home named by --data-dir, say) keeps its mode. A chmod that
// fails does not fail the call. False when the directory does not exist afterwards.
bool createPrivateDirectories(const std::string& path);

// The most each of the pet's files may hold: a longer one is refused whole, as a setting or
// picture nobody meant to write.
inline constexpr std::size_t kMaxSettingFileBytes = 4096;     // mascot_size.txt, current_skin.txt
inline constexpr std::size_t kMaxCatalogFileBytes = 1 << 20;  // skins.json
inline constexpr std::size_t kMaxSkinPictureBytes = 16 << 20;
// A skin picture wider or taller than this is refused before it is decoded.
inline constexpr int kMaxSkinPicturePixels = 4096;

// The contents of a regular file of at most `maxBytes`; none for anything else (a device, a
// FIFO, a directory, a longer file). Never waits on a FIFO or a device.
std::optional<std::string> readBoundedFile(const std::string& path, std::size_t maxBytes);

struct MascotPaths {
  std::string dataDir;
  std::string bundledSkinsDir;

  // `home` is the user's home directory. Empty options count as absent. Creates the user
  // skins directory (failure ignored).
  static MascotPaths configure(const std::optional<std::string>& dataDir,
                               const std::optional<std::string>& skinsDir, const std::string& home);

  std::string userSkinsDir() const { return dataDir + "/skins"; }
  std::string currentSkinPath() const { return dataDir + "/current_skin.txt"; }
  std::string sizePath() const { return dataDir + "/mascot_size.txt"; }
  std::string bundledCatalogPath() const { return bundledSkinsDir + "/skins.json"; }
  std::string userCatalogPath() const { return userSkinsDir() + "/skins.json"; }

  // The user skins directory's file, else the shipped one; none when neither exists or
  // the name is not a plain file name.
  std::optional<std::string> resolveSkinImage(std::string_view file) const;

  // The PNG bytes of a skin's picture, as resolveSkinImage finds it; none when there is no
  // such file or it is not a regular file of at most kMaxSkinPictureBytes whose picture is at
  // most kMaxSkinPicturePixels each way.
  std::optional<std::string> readSkinPicture(std::string_view file) const;

  // The saved skin name, trimmed; none when the file cannot be read.
  std::optional<std::string> readCurrentSkin() const;
  // Atomically, mode 0600, the name and a line feed. False on failure (the file keeps its
  // old content).
  bool writeCurrentSkin(std::string_view file) const;
  // The width as a decimal integer and a line feed, atomically with mode 0600.
  bool writeSize(double width) const;
};

}  // namespace mascot
