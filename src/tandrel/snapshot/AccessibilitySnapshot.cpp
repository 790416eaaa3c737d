#include "tandrel/snapshot/AccessibilitySnapshot.h"

#include <array>
#include <chrono>
#include <string_view>
#include <utility>

#include "base/clock.h"
#include "base/text.h"
#include "platform/ax.h"
#include "tandrel/support/CapturedWindowValidation.h"
#include "tandrel/support/Services.h"

namespace tandrel {

namespace ax = platform::ax;

namespace {

// Web areas fill their subtrees lazily after the first request; this is how long we give them
// before walking once more.
constexpr auto kEmptyWebAreaRewalkPause = std::chrono::milliseconds(700);

// Windows that belong with the focused window even when they are not focused themselves.
// A constant table: nothing to build at run time, nothing to race on.
constexpr std::array<std::string_view, 4> kAuxiliaryWindowSubroles = {
    "AXDialog", "AXSystemDialog", "AXSheet", "AXFloatingWindow"};

bool isAuxiliaryWindowSubrole(std::string_view subrole) {
  for (std::string_view candidate : kAuxiliaryWindowSubroles) {
    if (candidate == subrole) return true;
  }
  return false;
}

bool contains(const std::vector<AXElement>& list, const AXElement& element) {
  for (const AXElement& item : list) {
    if (item == element) return true;
  }
  return false;
}

base::Rect toRect(const RectJSON& rect) {
  return {rect.x, rect.y, rect.width, rect.height};
}

RectJSON toRectJSON(const base::Rect& rect) {
  const base::Rect normalised = rect.standardized();
  return {normalised.x(), normalised.y(), normalised.width(), normalised.height()};
}

std::optional<std::int32_t> elementPid(const AXElement& element) {
  ax::Pid pid = 0;
  if (ax::getPid(element, pid) != ax::kAXErrorSuccess) return std::nullopt;
  return pid;
}

std::vector<std::optional<AXWindowBinding>> bindWindows(
    PrivateSymbols& symbols, const std::vector<AXElement>& windows,
    const std::vector<WindowServerWindowGeometry>& serverWindows) {
  std::vector<std::optional<AXWindowBinding>> bindings;
  bindings.reserve(windows.size());
  for (const AXElement& window : windows) {
    const std::optional<std::int32_t> pid = elementPid(window);
    const std::optional<RectJSON> rect = pid ? axRect(window) : std::nullopt;
    if (!pid || !rect) {
      bindings.emplace_back();
      continue;
    }
    bindings.push_back(captureAXWindowBinding(*pid, toRect(*rect), axWindowNumber(symbols, window),
                                              serverWindows));
  }
  return bindings;
}

RenderedTreeSnapshot walk(base::Clock& clock, const SnapshotSurfaces& surfaces,
                          const std::vector<std::optional<AXWindowBinding>>& bindings,
                          std::int64_t characterLimit) {
  // A fresh renderer per walk: its deadline starts now and its index numbering at 0.
  AccessibilityTreeRenderer renderer(clock, characterLimit);
  return renderer.renderForest(surfaces.windows, bindings, surfaces.menus);
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::size_t size = lines.size();
  for (const std::string& line : lines) size += line.size();
  std::string text;
  text.reserve(size);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  return text;
}

// The captured window of the first window, confirmed live; none whenever anything disagrees,
// since a snapshot must never name a window it cannot vouch for.
std::optional<WindowServerWindowGeometry> confirmedFirstWindow(
    PrivateSymbols& symbols, const AXElement& firstWindow,
    const std::optional<AXWindowBinding>& binding, const CapturedWindowLookup& lookup) {
  if (!binding) return std::nullopt;
  const std::optional<RectJSON> rect = axRect(firstWindow);
  if (!rect) return std::nullopt;
  try {
    return validatedCapturedAXWindow(binding, elementPid(firstWindow),
                                     axWindowNumber(symbols, firstWindow), toRect(*rect), lookup);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::vector<AXElement> snapshotWindows(const AXElement& application) {
  std::vector<AXElement> windows;
  if (std::optional<AXElement> first = focusedOrMainWindow(application)) windows.push_back(*first);

  for (const AXElement& window : axElements(application, "AXWindows")) {
    if (contains(windows, window)) continue;
    const bool modal = axBool(window, "AXModal").value_or(false);
    const std::optional<std::string> subrole = axString(window, "AXSubrole");
    if (modal || (subrole && isAuxiliaryWindowSubrole(*subrole))) windows.push_back(window);
  }

  // The candidates are fixed before the scan: sheets found here are not searched for sheets of
  // their own, and windows left out above are still searched for sheets.
  std::vector<AXElement> candidates = windows;
  for (const AXElement& window : axElements(application, "AXWindows")) candidates.push_back(window);
  for (const AXElement& candidate : candidates) {
    std::vector<AXElement> found = axElements(candidate, "AXSheets");
    for (const AXElement& child : axElements(candidate, "AXChildren")) found.push_back(child);
    for (const AXElement& element : found) {
      const std::optional<std::string> role = axString(element, "AXRole");
      if (!role || (*role != "AXSheet" && *role != "AXDialog")) continue;
      if (!contains(windows, element)) windows.push_back(element);
    }
  }
  return windows;
}

SnapshotSurfaces snapshotSurfaces(const AXElement& application) {
  SnapshotSurfaces surfaces;
  // The first menu-bar item is the application menu, which every application has and which
  // says nothing about its state.
  if (std::optional<AXElement> menuBar = axElement(application, "AXMenuBar")) {
    std::vector<AXElement> items = childElements(*menuBar);
    if (!items.empty()) surfaces.menus.assign(items.begin() + 1, items.end());
  }
  surfaces.windows = snapshotWindows(application);
  return surfaces;
}

std::string appStateText(const RunningApplication& app, const std::string& query,
                         const std::optional<WindowJSON>& window,
                         const std::optional<std::string>& treeText,
                         const std::optional<std::string>& focusedSummary,
                         const std::optional<std::string>& selectedText) {
  const std::string displayName = app.localizedName.value_or(query);
  const std::string appLabel = app.bundleIdentifier.value_or(app.localizedName.value_or(query));

  std::string title;
  if (window && window->title) title = base::text::trimWhitespaceAndNewlines(*window->title);
  if (title.empty()) title = displayName;
  std::string quoted;
  for (char c : title) {
    if (c == '"') quoted += '\\';
    quoted += c;
  }

  std::string text = "App=" + appLabel + " (pid " + std::to_string(app.processIdentifier) + ")";
  text += "\nWindow: \"" + quoted + "\", App: " + displayName + ".";
  if (treeText && !treeText->empty()) {
    text += '\n';
    text += *treeText;
  }
  if (selectedText && !base::text::trimWhitespaceAndNewlines(*selectedText).empty()) {
    text += "\n\nSelected text: [" + *selectedText + "]";
  } else if (focusedSummary) {
    text += "\n\nThe focused UI element is " + *focusedSummary + ".";
  }
  return text;
}

DetailedSnapshot snapshotDetailed(Services& services, const SnapshotRequest& request,
                                  const SnapshotSources& sources) {
  const std::string& app = request.app;
  const RunningApplication running = resolveApp(app);
  const ax::Pid pid = running.processIdentifier;
  // A hung application would read as one without windows.
  requireRespondingApplication(running);

  const AXElement application = ax::createApplication(pid);
  // Browsers and Electron applications build their accessibility trees only when asked to;
  // applications that do not know these attributes are walked all the same.
  ax::setAttributeValue(application, "AXManualAccessibility", ax::Value::boolean(true));
  ax::setAttributeValue(application, "AXEnhancedUserInterface", ax::Value::boolean(true));

  const SnapshotSurfaces surfaces = snapshotSurfaces(application);
  const std::optional<AXElement> firstWindow =
      surfaces.windows.empty() ? std::nullopt : std::optional<AXElement>(surfaces.windows.front());

  // Read once and shared by every binding, so all windows are bound against the same list.
  const std::vector<WindowServerWindowGeometry> serverWindows =
      sources.windowList ? sources.windowList() : windowServerWindows();
  const std::vector<std::optional<AXWindowBinding>> bindings =
      bindWindows(services.symbols, surfaces.windows, serverWindows);

  if (request.showOverlay && firstWindow) {
    if (std::optional<RectJSON> rect = axRect(*firstWindow)) {
      services.overlay.showVirtualInputOverlay(VirtualInputEffect::Window{toRect(*rect)}, pid);
    }
  }

  const std::int64_t characterLimit =
      request.showFullText ? kUnlimitedCharacters : kDefaultCharacterLimit;
  std::optional<WindowJSON> windowRecord;
  std::optional<std::string> treeText;
  RenderedTreeSnapshot rendered;
  if (firstWindow) {
    for (const AXElement& window : surfaces.windows) {
      ax::setMessagingTimeout(window, kMessagingTimeoutSeconds);
    }
    rendered = walk(services.clock, surfaces, bindings, characterLimit);
    // An empty web area is usually one still filling in; a walk that ran out of time would
    // only run out again, so only a complete walk is repeated.
    if (rendered.stats.emptyWebAreaCount >= 1 && !rendered.stats.timedOut) {
      services.clock.sleepFor(kEmptyWebAreaRewalkPause);
      rendered = walk(services.clock, surfaces, bindings, characterLimit);
    }

    WindowJSON record;
    record.title = axString(*firstWindow, "AXTitle");
    record.bounds = axRect(*firstWindow);
    if (rendered.root) {
      // Moved, not copied: nothing reads the rendered tree after this.
      record.tree = std::move(*rendered.root);
    } else {
      AccessibilityTreeRenderer fallback(services.clock, characterLimit);
      record.tree = fallback.makeNode(
          *firstWindow, 0, axString(*firstWindow, "AXRole").value_or("unknown"), {}, std::nullopt);
    }
    windowRecord = std::move(record);
    treeText = joinLines(rendered.lines);
  }

  const std::string stateText = appStateText(running, app, windowRecord, treeText,
                                             rendered.focusedSummary, rendered.selectedText);

  bool wantScreenshot = request.includeScreenshot;
  if (!wantScreenshot && request.screenshotIfTextUnder) {
    const std::size_t characters = base::text::graphemeCount(stateText);
    wantScreenshot = *request.screenshotIfTextUnder > 0 &&
                     characters < static_cast<std::uint64_t>(*request.screenshotIfTextUnder);
  }

  const CapturedWindowLookup lookup = sources.windowLookup
                                          ? CapturedWindowLookup(sources.windowLookup)
                                          : CapturedWindowLookup(windowServerWindowGeometry);
  std::optional<WindowServerWindowGeometry> confirmed;
  if (firstWindow && !bindings.empty()) {
    confirmed = confirmedFirstWindow(services.symbols, *firstWindow, bindings.front(), lookup);
  }

  std::optional<CapturedScreenshot> screenshot;
  if (wantScreenshot) {
    screenshot = captureScreenshot(
        windowRecord ? windowRecord->bounds : std::nullopt,
        confirmed ? std::optional<std::uint32_t>(confirmed->id) : std::nullopt, sources.screenshot);
  }

  DetailedSnapshot result;
  SnapshotJSON& snapshot = result.snapshot;
  snapshot.app = running.localizedName.value_or(app);
  snapshot.bundleIdentifier = running.bundleIdentifier;
  snapshot.pid = pid;
  snapshot.window = std::move(windowRecord);
  if (confirmed) {
    snapshot.windowId = confirmed->id;
    snapshot.windowOwnerPid = confirmed->owningPid;
    snapshot.windowServerBounds = toRectJSON(confirmed->bounds);
  }
  if (screenshot) {
    snapshot.screenshotPngBase64 = std::move(screenshot->pngBase64);
    snapshot.screenshotPixelWidth = screenshot->pixelWidth;
    snapshot.screenshotPixelHeight = screenshot->pixelHeight;
  }
  snapshot.appStateText = stateText;
  snapshot.treeText = std::move(treeText);
  snapshot.stats = rendered.stats;
  result.handles = std::move(rendered.handles);
  return result;
}

}  // namespace tandrel
