// Whole writes to file descriptors: the one loop that survives interrupts and partial writes.
#pragma once

#include <span>
#include <string_view>

namespace base {

// Writes every byte of `bytes`, retrying after a signal interrupted the call (EINTR) and after
// partial writes. False when the descriptor fails (the bytes before the failure were written).
// A socket whose peer has gone answers false without raising SIGPIPE; for pipes and other
// descriptors SIGPIPE is as the process set it (see ignoreSigpipe in base/line_io.h).
bool writeAll(int fd, std::string_view bytes);

// The same for several pieces written as one gathered sequence (writev), in order; any number
// of pieces, empty ones included.
bool writeAll(int fd, std::span<const std::string_view> pieces);

}  // namespace base
