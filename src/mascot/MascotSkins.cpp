/*
 * Turns catalogue text into a checked list of skins and picks an entry from it. Loading reads the
 * shipped file and then the user's, parses each by itself and merges the results, with the file
 * name as the identity of a skin. Because merging replaces in place, the position of an entry
 * survives an override, and a later entry wins over an earlier one.
 */
#include "mascot/MascotSkins.h"

#include <algorithm>
#include <cmath>

#include "base/json.h"
#include "base/util.h"
#include "mascot/MascotPaths.h"

namespace mascot {
namespace {

using Json = base::json::Json;

double numberOr(const Json& object, const char* key, double fallback) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return fallback;
  const double value = it->get<double>();
  // A number too large for a double parses as infinity; it would place the picture nowhere.
  return std::isfinite(value) ? value : fallback;
}

}  // namespace

std::vector<SkinDef> parseSkinCatalog(std::string_view text) {
  std::vector<SkinDef> out;
  auto doc = base::json::parse(text);
  if (!doc || !doc->is_object()) return out;
  auto skins = doc->find("skins");
  if (skins == doc->end() || !skins->is_array()) return out;
  // This pass runs before any entry is taken, so one bad element rejects the whole catalogue
  // instead of leaving half of it loaded.
  for (const auto& entry : *skins) {
    if (!entry.is_object()) return {};
  }
  for (const auto& entry : *skins) {
    auto file = entry.find("file");
    if (file == entry.end() || !file->is_string()) continue;
    SkinDef skin;
    skin.file = file->get<std::string>();
    if (!isSafeSkinFileName(skin.file)) continue;
    auto name = entry.find("name");
    skin.name = name != entry.end() && name->is_string() ? name->get<std::string>() : skin.file;
    skin.cx = std::clamp(numberOr(entry, "cx", 0.5), kMinSkinAnchor, kMaxSkinAnchor);
    skin.cy = std::clamp(numberOr(entry, "cy", 0.5), kMinSkinAnchor, kMaxSkinAnchor);
    // Zero and negative ratios are kept as read. Positive ones are clamped: 10 becomes 4 and 0.1
    // becomes 0.25.
    skin.ratio = numberOr(entry, "ratio", 1);
    // A picture far taller or wider than it is wide makes a panel no screen can show.
    if (skin.ratio > 0) skin.ratio = std::clamp(skin.ratio, kMinSkinRatio, kMaxSkinRatio);
    // Merging one entry at a time also settles duplicates inside a single catalogue: the last one
    // with a given file wins, at the first one's position.
    mergeSkins(out, {skin});
  }
  return out;
}

void mergeSkins(std::vector<SkinDef>& into, const std::vector<SkinDef>& more) {
  for (const auto& skin : more) {
    if (auto i = indexOfSkin(into, skin.file)) {
      into[*i] = skin;
    } else {
      into.push_back(skin);
    }
  }
}

std::vector<SkinDef> loadSkinCatalogs(const MascotPaths& paths) {
  std::vector<SkinDef> skins;
  // The order decides who wins: the user's catalogue must come second to override the shipped one.
  for (const auto& path : {paths.bundledCatalogPath(), paths.userCatalogPath()}) {
    if (auto text = readBoundedFile(path, kMaxCatalogFileBytes))
      mergeSkins(skins, parseSkinCatalog(*text));
  }
  return skins;
}

std::optional<std::size_t> indexOfSkin(const std::vector<SkinDef>& skins, std::string_view file) {
  for (std::size_t i = 0; i < skins.size(); ++i) {
    if (skins[i].file == file) return i;
  }
  return std::nullopt;
}

// With three skins and no saved match, index 2 stays 2 and index 5 becomes 0. An empty list also
// gives 0, so a caller must check for emptiness before indexing.
std::size_t chooseSkinIndex(const std::vector<SkinDef>& skins,
                            const std::optional<std::string>& savedFile, std::size_t currentIndex) {
  if (savedFile) {
    if (auto i = indexOfSkin(skins, *savedFile)) return *i;
  }
  return currentIndex < skins.size() ? currentIndex : 0;
}

}  // namespace mascot
