// Skin catalogues (skins.json) and the choice of the current skin.
//
// A catalogue is {"skins": [{"file", "name", "cx", "cy", "ratio"}, ...]}. The shipped one
// is read first, then the user's; a user entry with the same file replaces the shipped
// entry where it stands, the others follow in their own order.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mascot {

struct MascotPaths;

struct SkinDef {
  std::string file;
  std::string name;
  double cx = 0.5;
  double cy = 0.5;
  double ratio = 1;
  friend bool operator==(const SkinDef&, const SkinDef&) = default;
};

// The range a skin's `ratio` (height / width) is brought into: at the largest pet size the
// panel stays within 1344 points.
inline constexpr double kMinSkinRatio = 0.25;
inline constexpr double kMaxSkinRatio = 4;
// The range of a skin's anchor (`cx`, `cy`): a picture's width or height beyond either edge,
// so that the anchored picture's place stays a finite number.
inline constexpr double kMinSkinAnchor = -1;
inline constexpr double kMaxSkinAnchor = 2;

// The entries of one catalogue's text; nothing for text that is not such a catalogue (a
// `skins` array holding anything but objects included). Objects without a usable `file`
// are skipped; numbers of the wrong type, or not finite, take their defaults; a positive
// ratio is clamped to kMinSkinRatio...kMaxSkinRatio, the anchor to kMinSkinAnchor...kMaxSkinAnchor.
std::vector<SkinDef> parseSkinCatalog(std::string_view text);

// Adds `more` to `into`: same file replaces in place, new files are appended.
void mergeSkins(std::vector<SkinDef>& into, const std::vector<SkinDef>& more);

// Both catalogues merged (shipped first, then the user's). A missing or broken file adds
// nothing.
std::vector<SkinDef> loadSkinCatalogs(const MascotPaths& paths);

// The index of the first skin with that file.
std::optional<std::size_t> indexOfSkin(const std::vector<SkinDef>& skins, std::string_view file);

// The current skin after a load: the saved name when the list has it, else the old index
// while it is still inside the list, else 0.
std::size_t chooseSkinIndex(const std::vector<SkinDef>& skins,
                            const std::optional<std::string>& savedFile, std::size_t currentIndex);

}  // namespace mascot
