// tandrel's side of the link to the virtual cursor program `nerolet-overlay`: turns what
// an action is about to do into one cursor record, starts the overlay on demand, sends the
// record over its Unix socket and waits for the acknowledgement (so an action waits until
// the cursor has arrived), and falls back to command files the overlay polls.
//
// Threading: callers reach the bridge from one thread at a time (the daemon's main thread
// or a command-line run). Every exchange with the overlay is serialised by the bridge's own
// lock anyway, which is released before any glide wait and never held with another lock.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/cursor_link.h"
#include "base/geometry.h"
#include "base/line_io.h"
#include "base/util.h"
#include "tandrel/support/VirtualInput.h"

namespace tandrel {

class OutputStream;

// The record the overlay reads. Absent fields are left out of the JSON form.
struct VirtualCursorCommand {
  std::string id;    // upper-case UUID, echoed by the acknowledgement
  std::string kind;  // "click", "drag", "scroll", "keyboard" or "window"
  std::optional<double> x;
  std::optional<double> y;
  std::optional<double> fromX;
  std::optional<double> fromY;
  std::optional<double> toX;
  std::optional<double> toY;
  std::optional<std::string> direction;
  std::optional<std::string> label;
  std::optional<double> w;
  std::optional<double> h;
  std::optional<std::uint32_t> windowID;
};

// One compact JSON object; no value when a number is not finite (such a record is never sent).
std::optional<std::string> encodeVirtualCursorCommand(const VirtualCursorCommand& command);

enum class SocketSendResult {
  kAcknowledged,                // a reply line with this command's id arrived
  kSentWithoutAcknowledgement,  // written, but no matching reply; connection closed
  kNotSent,                     // no connection or the write failed; connection closed
};

// Seconds to wait after a cursor record went to the command file, so that the caller's
// action still happens after the cursor has had time to get there.
double estimatedGlideSeconds(std::optional<base::Point> lastRestingPoint, base::Point glidePoint);

// The link's fixed files (base/cursor_link.h). They lie in the shared /tmp, so every use checks
// ownership and never follows a symbolic link; tests point them into a private directory.
struct CursorLinkPaths {
  std::string socket{base::cursor_link::kSocketPath};
  std::string pidFile{base::cursor_link::kPidFilePath};
  std::string cursorCommandFile{base::cursor_link::kCursorCommandFilePath};
  std::string windowCommandFile{base::cursor_link::kWindowCommandFilePath};
};

// One window of the window-server list, as far as the bridge needs it.
struct CursorWindowCandidate {
  std::uint32_t id = 0;
  std::int32_t owningPid = 0;
  std::int64_t layer = 0;
  base::Rect bounds;
};

// Where the bridge finds the window a command belongs to. An empty function is replaced by
// the window server's (`backgroundTargetWindow`, `windowServerWindows`).
struct CursorWindowSource {
  // The window of `pid` that receives background pointer events at `point`.
  std::function<std::optional<std::uint32_t>(std::int32_t pid, base::Point point)> windowContaining;
  // The complete window-server list (on screen or not), in the window server's order.
  std::function<std::vector<CursorWindowCandidate>()> allWindows;
};

struct VirtualCursorBridgeOptions {
  CursorLinkPaths paths;
  // Off: nothing is shown and no overlay is started (the settings' showVirtualInput).
  bool enabled = true;
  // Directory holding `nerolet-overlay`. Empty: the directory of the running executable.
  std::function<std::optional<std::string>()> overlayDirectory;
  // Starts the overlay without waiting for it (argv[0] is its path); the process id, or none
  // when it could not be started. Empty: base::spawnProgram.
  std::function<std::optional<pid_t>(const std::vector<std::string>& argv,
                                     const base::SpawnOptions& options)>
      launch;
  CursorWindowSource windows;
  // Where the warning lines go. Null: standard error.
  OutputStream* diagnostics = nullptr;
};

class VirtualCursorBridge final : public VirtualInputOverlay {
 public:
  // Glide and start-up waits go through `clock`.
  explicit VirtualCursorBridge(base::Clock& clock, VirtualCursorBridgeOptions options = {});
  ~VirtualCursorBridge();
  VirtualCursorBridge(const VirtualCursorBridge&) = delete;
  VirtualCursorBridge& operator=(const VirtualCursorBridge&) = delete;

  // Never fails towards the caller. Cursor commands return once the overlay acknowledged,
  // failed to within the receive time-out, or (file path) after the estimated glide time.
  void showVirtualInputOverlay(const VirtualInputEffect& effect,
                               std::optional<std::int32_t> targetPid = std::nullopt) override;

  bool virtualCursorServerIsRunning();
  std::optional<std::string> resolveOverlayBinary();
  void ensureVirtualCursorServerRunning();

  std::optional<base::Point> cursorShadow() const;
  const CursorLinkPaths& paths() const { return options_.paths; }

 private:
  bool enabled() const;
  std::optional<std::uint32_t> windowIdFor(const VirtualInputEffect& effect,
                                           std::int32_t pid) const;
  void sendCursorCommandSynced(const VirtualCursorCommand& command, base::Point glidePoint,
                               base::Point restingPoint);
  void sendWindowCommand(const VirtualCursorCommand& command);
  int connectCursorSocketLocked();
  SocketSendResult socketRoundTripLocked(const std::string& record, const std::string& commandId);
  void closeSocketLocked();
  void reapExitedChildren();
  void warn(const std::string& line);

  base::Clock& clock_;
  VirtualCursorBridgeOptions options_;
  std::mutex cursorIPCLock_;
  int cursorSocketFD_ = -1;                           // guarded by cursorIPCLock_
  std::unique_ptr<base::LineChannel> cursorChannel_;  // on cursorSocketFD_; guarded likewise
  mutable std::mutex shadowLock_;
  std::optional<base::Point> cursorShadow_;
  std::atomic<bool> warnedMissingOverlayBinary_{false};
  std::mutex childrenLock_;
  std::vector<pid_t> launchedChildren_;
};

// A process of the kernel's list, as far as the reaper needs it.
struct ProcessEntry {
  pid_t pid = 0;
  uid_t realUid = 0;
  uid_t effectiveUid = 0;
  std::string shortName;  // the kernel's short command name
};

// Every process of the system; no value when the list cannot be read.
std::optional<std::vector<ProcessEntry>> listAllProcesses();

struct StrayOverlayReaperOptions {
  std::function<std::optional<std::vector<ProcessEntry>>()> listProcesses;  // empty: the kernel's
  std::function<int(pid_t, int)> sendSignal;  // empty: kill(2); returns 0 when delivered
  OutputStream* diagnostics = nullptr;        // null: standard error
};

// Terminates overlays left over from an earlier daemon: our own user's processes named
// `nerolet-overlay` other than this process. Called once at daemon start while the switch
// is on; the daemon then calls `removeOverlayPidFile`.
void reapStrayOverlayProcesses(const StrayOverlayReaperOptions& options = {});

// Deletes the overlay pid file; a missing file and any failure are ignored.
void removeOverlayPidFile(const CursorLinkPaths& paths = {});

}  // namespace tandrel
