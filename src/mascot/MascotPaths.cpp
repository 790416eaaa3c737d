/*
 * Resolves, reads and writes the pet's files under a data directory and a directory of shipped
 * skins. configure fixes both directories first, and the other paths derive from them. A skin name
 * is checked before it is joined to a directory, then the file is read under a byte limit and its
 * picture size is checked before the bytes are handed out. Failures come back as an empty optional
 * or false, not as exceptions of this code's own.
 */
#include "mascot/MascotPaths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "base/png.h"
#include "base/text.h"
#include "base/util.h"
#include "mascot/MascotCore.h"

namespace mascot {
namespace {

// stat follows symbolic links, so a link to a directory counts as one.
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

// Type and size are checked on the open descriptor rather than on the path, so the file checked is
// the file read even if the path is replaced in between.
std::optional<std::string> readBoundedFile(const std::string& path, std::size_t maxBytes) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
      static_cast<std::uint64_t>(st.st_size) <= maxBytes) {
    // One byte over the limit tells a file that grew since fstat from one that did not.
    std::string text(maxBytes + 1, '\0');
    std::size_t done = 0;
    bool ok = true;
    // read may return fewer bytes than asked for, so it is repeated until the end of the file, an
    // error or a full buffer. With a limit of 4096 the buffer holds 4097 bytes, and filling it
    // means the file is too long.
    while (done < text.size()) {
      const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ok = false;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    if (ok && done <= maxBytes) {
      text.resize(done);
      out = std::move(text);
    }
  }
  ::close(fd);
  return out;
}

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
  // mkdir makes one level at a time, so parents come first. "/a/b//c" gives "/a", "/a/b" and then
  // the whole path; the second of two adjacent slashes adds no prefix.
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
  // userSkinsDir() is built from dataDir, so dataDir must be set before this line.
  paths.bundledSkinsDir =
      skinsDir && !skinsDir->empty() ? withoutTrailingSlashes(*skinsDir) : paths.userSkinsDir();
  (void)createPrivateDirectories(paths.userSkinsDir());
  return paths;
}

std::optional<std::string> MascotPaths::resolveSkinImage(std::string_view file) const {
  if (!isSafeSkinFileName(file)) return std::nullopt;
  // The order gives the user's file precedence over a shipped one of the same name. Only existence
  // is tested here; readBoundedFile later refuses a directory or a device.
  for (const auto& dir : {userSkinsDir(), bundledSkinsDir}) {
    std::string candidate = dir + "/" + std::string(file);
    if (exists(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> MascotPaths::readSkinPicture(std::string_view file) const {
  const auto path = resolveSkinImage(file);
  if (!path) return std::nullopt;
  auto bytes = readBoundedFile(*path, kMaxSkinPictureBytes);
  if (!bytes) return std::nullopt;
  // A small file can claim a picture far too large to decode.
  const auto size = base::png::readPixelSize(*bytes);
  if (!size || size->width > kMaxSkinPicturePixels || size->height > kMaxSkinPicturePixels) {
    return std::nullopt;
  }
  return bytes;
}

std::optional<std::string> MascotPaths::readCurrentSkin() const {
  auto text = readBoundedFile(currentSkinPath(), kMaxSettingFileBytes);
  if (!text) return std::nullopt;
  // Removes the line feed that writeCurrentSkin adds. A file holding only whitespace gives an
  // empty string, not an absent value.
  return base::text::trimWhitespaceAndNewlines(*text);
}

bool MascotPaths::writeCurrentSkin(std::string_view file) const {
  (void)createPrivateDirectories(dataDir);
  return base::writeFileAtomically(currentSkinPath(), std::string(file) + "\n",
                                   base::FileMode::kPrivate);
}

bool MascotPaths::writeSize(double width) const {
  if (!createPrivateDirectories(dataDir)) return false;
  // The cast drops any fraction, so the file holds a whole number.
  const int whole = static_cast<int>(MascotScale::normalizedWidth(width));
  return base::writeFileAtomically(sizePath(), std::to_string(whole) + "\n",
                                   base::FileMode::kPrivate);
}

}  // namespace mascot
