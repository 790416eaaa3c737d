// Background pointer click and its self-test.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/geometry.h"
#include "tandrel/support/Services.h"
#include "tandrel/support/WindowServer.h"

namespace tandrel {

// A left click (a double click for any count of 2 or more) inside one window of one process
// through the private pointer calls, without moving the pointer or raising the application.
// True only when the whole sequence was posted; false, with nothing posted, when a pointer
// symbol is missing or an event source or event cannot be created.
bool skyLightBackgroundClick(Services& services, std::int32_t pid, std::uint32_t windowId,
                             base::Point screenPoint, base::Point windowLocal,
                             std::int64_t clickCount);

inline constexpr const char* kBackgroundSelfTestReportPath = "/tmp/tandrel-bg-selftest.txt";

// What the command `background-selftest` was asked: the process, and optionally its window
// and a screen point; the one-line report goes to `reportPath`.
struct BackgroundSelfTestRequest {
  std::int32_t pid = 0;
  std::optional<std::uint32_t> window;
  std::optional<double> x;
  std::optional<double> y;
  std::string reportPath = kBackgroundSelfTestReportPath;
};

// Clicks the point (or the centre of the largest window) in the background and writes the
// report. Throws CLIError for a point that is not finite.
void runBackgroundSelfTest(Services& services, const BackgroundSelfTestRequest& request);

}  // namespace tandrel
