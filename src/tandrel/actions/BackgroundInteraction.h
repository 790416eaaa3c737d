// tandrel's view of the window server: the window list, one window's live geometry, the
// foreground sample, the window that receives background pointer events, and the private
// symbols that background delivery looks up at run time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/geometry.h"
#include "platform/cf.h"
#include "platform/cg.h"
#include "platform/dl.h"

namespace tandrel {

struct WindowServerWindowGeometry {
  std::uint32_t id = 0;
  std::int32_t owningPid = 0;
  std::int64_t layer = 0;
  base::Rect bounds;
  std::optional<std::string> ownerName;
  std::optional<std::string> windowName;
  std::optional<double> alpha;
  friend bool operator==(const WindowServerWindowGeometry&, const WindowServerWindowGeometry&) =
      default;
};

struct WindowServerForegroundSample {
  std::optional<WindowServerWindowGeometry> frontmostLayerZeroWindow;
  std::optional<WindowServerWindowGeometry> topmostWindowAtPoint;
};

struct BackgroundTargetWindow {
  std::uint32_t id = 0;
  std::int32_t owningPid = 0;
  // A window-local point is the screen point minus `origin`.
  base::Point origin;
  base::Rect bounds;
  friend bool operator==(const BackgroundTargetWindow&, const BackgroundTargetWindow&) = default;
};

// The windows of the system's own programs (cursor overlay, HUD, chip) that the foreground
// sample looks through.
bool isOwnWindow(const WindowServerWindowGeometry& window);

// The foreground over a front-to-back list, without the window server.
WindowServerForegroundSample windowServerForegroundSample(
    base::Point at, const std::vector<WindowServerWindowGeometry>& orderedWindows);

// Whether a captured window rectangle still describes the live one.
bool backgroundWindowBoundsMatch(const base::Rect& expected, const base::Rect& actual);

// The window server's list for the given options, front to back; empty when unavailable or
// not an array of dictionaries.
std::vector<platform::cf::Dictionary> windowInfoList(platform::cg::CGWindowListOption options);

// One entry, when its number, owner pid, layer and bounds are present with the right kinds;
// optional values of the wrong kind count as absent.
std::optional<WindowServerWindowGeometry> windowEntry(const platform::cf::Dictionary& entry);

// Every window, on screen or not, in list order.
std::vector<WindowServerWindowGeometry> windowServerWindows();

// The live geometry of one window; window number 0 is never looked up.
std::optional<WindowServerWindowGeometry> windowServerWindowGeometry(std::uint32_t windowId);

// The first parsed window of the complete list with that number (0 included).
std::optional<WindowServerWindowGeometry> firstWindowServerWindow(std::uint32_t windowId);

// The foreground at a point, from the on-screen list.
WindowServerForegroundSample windowServerForegroundSample(base::Point at);

// The window of `forPid` that should receive background pointer events at `containing`: the
// frontmost on-screen one, else the largest of all (minimised and other desktops included).
std::optional<BackgroundTargetWindow> backgroundTargetWindow(std::int32_t forPid, base::Point containing);

// Private symbols of background delivery. Each group opens its libraries once per process and
// looks every symbol up once, on first use; a null pointer means absent, and every caller has a
// public fallback for it.
namespace private_symbols {
// Pointer group.
platform::dl::SLEventSetIntegerValueFieldFn slSetIntegerField();
platform::dl::CGEventSetWindowLocationFn cgSetWindowLocation();
platform::dl::SLEventPostToPidFn slEventPostToPid();
// Keyboard group.
platform::dl::SLEventPostToPidFn kbPostToPid();
platform::dl::SLEventSetAuthenticationMessageFn kbSetAuthMessage();
platform::dl::AuthMessageSendFn kbFactoryMsgSend();
// Menu group.
platform::dl::SLPSSetFrontProcessWithOptionsFn menuSetFront();
platform::dl::SLPSGetFrontProcessFn menuGetFront();
platform::dl::CGSMainConnectionIDFn menuMainCID();
platform::dl::SLSGetWindowOwnerFn menuWindowOwner();
platform::dl::SLSGetConnectionPSNFn menuConnPSN();
platform::dl::GetProcessForPIDFn menuGetProcForPID();
platform::dl::SLEventPostToPidFn menuPostToPid();

// Forgets every loader flag and lookup, so a test can install a desktop with other symbols.
void resetForTesting();
}  // namespace private_symbols

}  // namespace tandrel

// Background pointer click and its self-test.
namespace tandrel {

// A left click (a double click for any count of 2 or more) inside one window of one process
// through the private pointer calls, without moving the pointer or raising the application.
// True only when the whole sequence was posted; false, with nothing posted, when a pointer
// symbol is missing or an event source or event cannot be created.
bool skyLightBackgroundClick(std::int32_t pid, std::uint32_t windowId, base::Point screenPoint,
                             base::Point windowLocal, std::int64_t clickCount);

inline constexpr const char* kBackgroundSelfTestReportPath = "/tmp/tandrel-bg-selftest.txt";

// The command `background-selftest`: `args` is the whole argument list (command word
// included); reads --pid (required), --window, --x, --y, --out; writes the one-line report.
// Throws CLIError for a missing or unreadable --pid and for a point that is not finite.
void runBackgroundSelfTest(const std::vector<std::string>& args);

}  // namespace tandrel
