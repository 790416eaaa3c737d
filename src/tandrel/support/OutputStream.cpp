#include "tandrel/support/OutputStream.h"

#include "base/write_all.h"

namespace tandrel {

void FdOutputStream::write(std::string_view bytes) {
  // A failed write is not reported (see OutputStream): nobody is left to tell.
  (void)base::writeAll(fd_, bytes);
}

}  // namespace tandrel
