#include "mascot/MascotPaths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/text.h"
#include "base/util.h"
#include "mascot/MascotCore.h"

namespace mascot {
namespace {

bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// "a/b/c/" -> "a/b/c"; the root stays "/".
std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

bool isSafeSkinFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    if (c == '/' || c == '\\' || c == '\0') return false;
  }
  return true;
}

bool createPrivateDirectories(const std::string& rawPath) {
  const std::string path = withoutTrailingSlashes(rawPath);
  if (path.empty()) return false;
  if (isDirectory(path)) return true;
  // Every prefix ending before a separator, then the whole path.
  std::vector<std::string> prefixes;
  for (std::size_t i = 1; i < path.size(); ++i) {
    if (path[i] == '/' && path[i - 1] != '/') prefixes.push_back(path.substr(0, i));
  }
  prefixes.push_back(path);
  for (const auto& prefix : prefixes) {
    if (isDirectory(prefix)) continue;
    if (::mkdir(prefix.c_str(), 0700) != 0) {
      if (errno == EEXIST && isDirectory(prefix)) continue;  // made meanwhile by someone else
      return false;
    }
    // The umask may have taken bits; a directory of ours is exactly owner-only. A failure
    // here leaves a usable directory, so it does not fail the save.
    (void)::chmod(prefix.c_str(), 0700);
  }
  return isDirectory(path);
}

MascotPaths MascotPaths::configure(const std::optional<std::string>& dataDir,
                                   const std::optional<std::string>& skinsDir,
                                   const std::string& home) {
  MascotPaths paths;
  paths.dataDir = dataDir && !dataDir->empty() ? withoutTrailingSlashes(*dataDir)
                                               : withoutTrailingSlashes(home) + "/.nerolet/mascot";
  paths.bundledSkinsDir =
      skinsDir && !skinsDir->empty() ? withoutTrailingSlashes(*skinsDir) : paths.userSkinsDir();
  (void)createPrivateDirectories(paths.userSkinsDir());
  return paths;
}

std::optional<std::string> MascotPaths::resolveSkinImage(std::string_view file) const {
  if (!isSafeSkinFileName(file)) return std::nullopt;
  for (const auto& dir : {userSkinsDir(), bundledSkinsDir}) {
    std::string candidate = dir + "/" + std::string(file);
    if (exists(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> MascotPaths::readCurrentSkin() const {
  auto text = base::readFile(currentSkinPath());
  if (!text) return std::nullopt;
  return base::text::trimWhitespaceAndNewlines(*text);
}

bool MascotPaths::writeCurrentSkin(std::string_view file) const {
  (void)createPrivateDirectories(dataDir);
  return base::writeFileAtomically(currentSkinPath(), std::string(file) + "\n",
                                   base::FileMode::kPrivate);
}

bool MascotPaths::writeSize(double width) const {
  if (!createPrivateDirectories(dataDir)) return false;
  const int whole = static_cast<int>(MascotScale::normalizedWidth(width));
  return base::writeFileAtomically(sizePath(), std::to_string(whole) + "\n",
                                   base::FileMode::kPrivate);
}

}  // namespace mascot
