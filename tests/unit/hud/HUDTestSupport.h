// What the display's in-process tests share: a pipe, the published picture of the display's
// panel, and a look at the desktop's window entry of it.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "platform/appkit/DesktopWindows.h"
#include "platform/sim/World.h"

namespace hud::testing {

struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      read = fds[0];
      write = fds[1];
    }
  }
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  void closeRead() {
    if (read >= 0) ::close(read);
    read = -1;
  }
  void closeWrite() {
    if (write >= 0) ::close(write);
    write = -1;
  }
  // Everything up to the end of the input (the write end must be closed).
  std::string drain() {
    std::string all;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(read, buffer, sizeof buffer)) > 0)
      all.append(buffer, static_cast<std::size_t>(n));
    return all;
  }
  bool send(const std::string& line) {
    const std::string bytes = line + "\n";
    return ::write(write, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
};

// The desktop's entry of a window of this process (none when it is not in the list).
inline std::optional<platform::sim::Window> windowEntry(const platform::sim::World& world,
                                                        std::uint32_t number) {
  for (const auto& w : world.snapshot().windows) {
    if (w.number == number && number != 0) return w;
  }
  return std::nullopt;
}

// The last picture the window published; null when none.
inline platform::appkit::ImageRef publishedPicture(const platform::sim::World& world,
                                                   std::uint32_t number) {
  const auto entry = windowEntry(world, number);
  return entry ? platform::appkit::desktop::publishedSurface(world, *entry) : nullptr;
}

// A premultiplied 0xAARRGGBB pixel that shows the display's teal (green well above red).
inline bool isTeal(std::uint32_t pixel) {
  const int r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF;
  return (pixel >> 24) > 0 && g > r + 8;
}

}  // namespace hud::testing
