#include "sensors/cursor/CursorIdentifier.h"

#include <openssl/evp.h>

#include "platform/screens.h"

namespace sensors::cursor {

namespace {

CursorKey keyOf(const std::string& tiff) {
  return CursorKey{static_cast<std::int64_t>(tiff.size()), tiffHash(tiff)};
}

}  // namespace

std::string tiffHash(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1) return "";
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xF]);
  }
  return out;
}

void CursorIndex::registerCursor(std::string_view name, const std::optional<std::string>& tiff) {
  if (!tiff) return;
  names_[keyOf(*tiff)] = std::string(name);
}

CursorIdentity CursorIndex::identify(const std::optional<std::string>& tiff) const {
  if (!tiff) return CursorIdentity{"unknown", 0, ""};
  CursorKey key = keyOf(*tiff);
  auto it = names_.find(key);
  return CursorIdentity{it != names_.end() ? it->second : "unknown", key.size, std::move(key.hash)};
}

CursorIndex buildStandardIndex() {
  CursorIndex index;
  for (const StandardCursor& cursor : kStandardCursors) {
    index.registerCursor(cursor.name, platform::cursors::standardCursorTIFF(cursor.property));
  }
  return index;
}

CursorIdentity identifyCurrent(const CursorIndex& index) {
  return index.identify(platform::cursors::currentSystemCursorTIFF());
}

base::Point currentMousePoint() {
  namespace screens = platform::screens;
  const base::Point mouse = screens::cocoaMouseLocation();
  double height = 0;
  bool found = false;
  for (const auto& screen : screens::screens()) {
    if (screen.frame.origin.x == 0 && screen.frame.origin.y == 0) {
      height = screen.frame.height();
      found = true;
      break;
    }
  }
  if (!found) {
    if (auto main = screens::mainScreen()) height = main->frame.height();
  }
  return {mouse.x, height - mouse.y};
}

}  // namespace sensors::cursor
