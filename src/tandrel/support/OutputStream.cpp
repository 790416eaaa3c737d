#include "tandrel/support/OutputStream.h"

#include <unistd.h>

#include <cerrno>

namespace tandrel {

void FdOutputStream::write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace tandrel
