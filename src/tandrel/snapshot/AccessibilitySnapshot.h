// The snapshot side of tandrel in one include: access helpers, node lines, keep and summary
// rules, the tree renderer and the application list, plus snapshot assembly itself: the one
// road by which the daemon and the command line get an application's state.
//
// Everything here runs synchronously on the caller's thread and blocks it (accessibility
// messaging, the overlay command, the re-walk pause, the screenshot tool). Callers must not
// hold the daemon lock while calling.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tandrel/snapshot/AXAccessHelpers.h"
#include "tandrel/snapshot/AccessibilityTreeRenderer.h"
#include "tandrel/snapshot/Models.h"
#include "tandrel/snapshot/NodeLines.h"
#include "tandrel/snapshot/RenderRules.h"
#include "tandrel/snapshot/RunningApplications.h"
#include "tandrel/snapshot/ScreenshotCapture.h"
#include "tandrel/snapshot/TextRules.h"

namespace tandrel {

struct Services;

// One snapshot: the record and, for each element index it shows, the live element behind it.
struct DetailedSnapshot {
  SnapshotJSON snapshot;
  std::map<std::int64_t, CachedAXTarget> handles;
};

// What a snapshot walks: the windows (the first one is the focused or main window when the
// application reports one) and the menu-bar items without the first (the application menu).
struct SnapshotSurfaces {
  std::vector<AXElement> windows;
  std::vector<AXElement> menus;
};

// What a snapshot is asked for.
struct SnapshotRequest {
  explicit SnapshotRequest(std::string app) : app(std::move(app)) {}

  std::string app;  // a name, bundle identifier, path or pid
  bool showFullText = false;
  // The virtual cursor highlights the window read.
  bool showOverlay = true;
  bool includeScreenshot = true;
  // Also asks for a screenshot when the app state text has fewer user-perceived characters.
  std::optional<std::int64_t> screenshotIfTextUnder;
};

// Where a snapshot reads the window list, the live windows and the screenshot from; an empty
// member means the real one. Tests and benchmarks replace them to observe or skip the window
// server and the screenshot tool.
struct SnapshotSources {
  std::function<std::vector<WindowServerWindowGeometry>()> windowList;
  std::function<std::optional<WindowServerWindowGeometry>(std::uint32_t)> windowLookup;
  ScreenshotCaptureOptions screenshot;
};

// Throws only the CLIError of resolveApp (no running application matches the request's app);
// every later failure degrades the snapshot instead.
DetailedSnapshot snapshotDetailed(Services& services, const SnapshotRequest& request,
                                  const SnapshotSources& sources = {});

// Never fails: missing attributes give empty lists.
SnapshotSurfaces snapshotSurfaces(const AXElement& application);
// Focused or main window, then the modal and auxiliary windows, then sheets and dialogs.
std::vector<AXElement> snapshotWindows(const AXElement& application);

// The text block heading a snapshot: the app line, the window line, the tree lines and at
// most one closing pair (selected text, else focused element).
std::string appStateText(const RunningApplication& app, const std::string& query,
                         const std::optional<WindowJSON>& window,
                         const std::optional<std::string>& treeText,
                         const std::optional<std::string>& focusedSummary,
                         const std::optional<std::string>& selectedText);

}  // namespace tandrel
