#include "tandrel/daemon/ProviderDaemon.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <utility>

#include "base/json.h"
#include "base/number.h"
#include "base/text.h"
#include "base/util.h"
#include "tandrel/daemon/ParameterReaders.h"
#include "tandrel/daemon/ProviderDaemonError.h"
#include "tandrel/daemon/VisualActionTarget.h"

namespace tandrel {

namespace {

using Json = nlohmann::json;

constexpr const char* kNoSession =
    "No provider session is available. Call sessions.attach or state.get with app first.";
constexpr const char* kEncodeFailedLine =
    R"({"jsonrpc":"2.0","id":null,"error":{"code":-32603,"message":"Failed to encode response"}})";

std::string lowered(const std::string& text) {
  return base::text::lowercased(text);
}

[[noreturn]] void noSession() {
  throw ProviderDaemonError(daemon_error_code::kServerError, kNoSession);
}

// Hashes are compared only within this process, so a per-process random seed keeps a host
// from crafting two states that collide on purpose.
std::uint64_t processHashSeed() {
  static const std::uint64_t seed = [] {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
  }();
  return seed;
}

class ContentHasher {
 public:
  explicit ContentHasher(std::uint64_t seed) : state_(seed ^ 0xcbf29ce484222325ULL) {}

  void u64(std::uint64_t value) {
    for (int i = 0; i < 8; ++i) byte(static_cast<unsigned char>(value >> (8 * i)));
  }
  // Length first, so that "ab"+"c" and "a"+"bc" differ.
  void text(std::string_view value) {
    u64(value.size());
    for (unsigned char c : value) byte(c);
  }
  template <typename T>
  void optional(const std::optional<T>& value) {
    if (!value) {
      byte(0);
      return;
    }
    byte(1);
    u64(static_cast<std::uint64_t>(static_cast<std::int64_t>(*value)));
  }
  void absent() { byte(0); }
  std::int64_t finish() const {
    // splitmix64 finaliser: spreads the FNV state over all bits.
    std::uint64_t z = state_ + 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return static_cast<std::int64_t>(z ^ (z >> 31));
  }

 private:
  void byte(unsigned char c) {
    state_ ^= c;
    state_ *= 0x100000001b3ULL;
  }
  std::uint64_t state_;
};

}  // namespace

FdLineSource::FdLineSource(int fd) : reader_(std::make_unique<base::LineReader>(fd)) {}
FdLineSource::~FdLineSource() = default;
std::optional<std::string> FdLineSource::readLine() {
  return reader_->readLine();
}

struct ProviderDaemon::Registry {
  mutable std::mutex lock;
  std::map<std::string, std::shared_ptr<ProviderSession>> sessionsById;
  std::map<std::string, std::shared_ptr<ProviderSession>> sessionsByApp;
};

ProviderDaemon::ProviderDaemon(ProviderOperations& operations, base::Clock& clock,
                               ProviderDaemonOptions options)
    : operations_(operations),
      clock_(clock),
      options_(options),
      registry_(std::make_shared<Registry>()) {}

ProviderDaemon::~ProviderDaemon() = default;

// ---------------------------------------------------------------------------------------------
// Loop and wire format.

void ProviderDaemon::run(LineSource& input, OutputStream& output) {
  while (std::optional<std::string> line = input.readLine()) {
    if (base::text::trimWhitespaceAndNewlines(base::text::replaceInvalidUtf8(*line)).empty())
      continue;
    handle(*line, output);
    // A long-lived daemon builds large snapshots; hand freed memory back after each request.
    malloc_trim(0);
  }
}

void ProviderDaemon::handle(std::string_view line, OutputStream& output) {
  Json request;
  try {
    request = Json::parse(base::text::replaceInvalidUtf8(line));
  } catch (const std::exception& error) {
    writeError(nullptr, daemon_error_code::kServerError, error.what(), nullptr, output);
    return;
  }
  if (!request.is_object() && !request.is_array()) {
    writeError(nullptr, daemon_error_code::kServerError,
               "JSON text did not start with an array or an object.", nullptr, output);
    return;
  }
  if (!request.is_object()) {
    writeError(nullptr, daemon_error_code::kInvalidPayload, "Invalid JSON-RPC payload", nullptr,
               output);
    return;
  }
  const Json id = request.contains("id") ? request["id"] : Json(nullptr);
  const std::string method = request.contains("method") && request["method"].is_string()
                                 ? request["method"].get<std::string>()
                                 : "";
  const Json params = request.contains("params") && request["params"].is_object()
                          ? request["params"]
                          : Json::object();
  try {
    Json result = call(method, params);
    writeResponse(id, result, output);
  } catch (const ProviderDaemonError& error) {
    writeError(id, error.code(), error.description(), error.data(), output);
  } catch (const ActionError& actionError) {
    const ProviderDaemonError error = daemonError(actionError);
    writeError(id, error.code(), error.description(), error.data(), output);
  } catch (const std::exception& error) {
    writeError(id, daemon_error_code::kServerError, error.what(), nullptr, output);
  } catch (...) {
    writeError(id, daemon_error_code::kServerError, "Unknown error", nullptr, output);
  }
}

void ProviderDaemon::writeResponse(const Json& id, const Json& result, OutputStream& output) {
  writeJSON(Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", result}}, output);
}

void ProviderDaemon::writeError(const Json& id, std::int64_t code, const std::string& message,
                                const Json* data, OutputStream& output) {
  Json error{{"code", code}, {"message", message}};
  if (data != nullptr) error["data"] = *data;
  writeJSON(Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", error}}, output);
}

void ProviderDaemon::writeJSON(const Json& response, OutputStream& output) {
  std::string text;
  try {
    text = base::json::compact(response);
  } catch (...) {
    text = kEncodeFailedLine;
  }
  output.write(text);
  output.write("\n");
}

// ---------------------------------------------------------------------------------------------
// Method table.

const ProviderDaemon::MethodEntry ProviderDaemon::kMethods[] = {
    {"provider.info", &ProviderDaemon::providerInfo},
    {"apps.list", &ProviderDaemon::appsList},
    {"sessions.attach", &ProviderDaemon::sessionsAttach},
    {"sessions.detach", &ProviderDaemon::sessionsDetach},
    {"state.get", &ProviderDaemon::stateGet},
    {"targets.resolve", &ProviderDaemon::targetsResolve},
    {"actions.click", &ProviderDaemon::actionsClick},
    {"actions.performSecondaryAction", &ProviderDaemon::actionsPerformSecondaryAction},
    {"actions.scroll", &ProviderDaemon::actionsScroll},
    {"actions.drag", &ProviderDaemon::actionsDrag},
    {"actions.typeText", &ProviderDaemon::actionsTypeText},
    {"actions.typeAt", &ProviderDaemon::actionsTypeAt},
    {"actions.pressKey", &ProviderDaemon::actionsPressKey},
    {"actions.setValue", &ProviderDaemon::actionsSetValue},
};

Json ProviderDaemon::call(const std::string& method, const Json& params) {
  for (const MethodEntry& entry : kMethods) {
    if (method == entry.name) return (this->*entry.method)(params);
  }
  throw ProviderDaemonError(daemon_error_code::kMethodNotFound, "Method not found: " + method);
}

SnapshotRequest ProviderDaemon::snapshotRequest(const std::string& app,
                                                const SnapshotOptions& options, bool showFullText) {
  SnapshotRequest request(app);
  request.showFullText = showFullText;
  request.showOverlay = options.showOverlay;
  request.includeScreenshot = options.includeScreenshot;
  request.screenshotIfTextUnder = options.screenshotIfTextUnder;
  return request;
}

Json ProviderDaemon::providerInfo(const Json&) {
  return Json{{"name", "tandrel-macos"},
              {"platform", "macos"},
              {"protocolVersion", 1},
              {"pid", options_.pid.value_or(static_cast<std::int32_t>(::getpid()))}};
}

Json ProviderDaemon::appsList(const Json&) {
  Json apps = toJSON(operations_.runningApps());
  if (!base::json::allNumbersFinite(apps))
    throw std::runtime_error("The application list could not be encoded.");
  return Json{{"apps", std::move(apps)}};
}

Json ProviderDaemon::sessionsAttach(const Json& params) {
  const std::string app = requiredString(params, "app");
  SnapshotOptions options;
  options.showOverlay = optionalBool(paramValue(params, "show_overlay")).value_or(true);
  options.includeScreenshot = optionalBool(paramValue(params, "include_screenshot")).value_or(true);
  options.screenshotIfTextUnder =
      optionalInt(paramValue(params, "screenshot_if_text_under"), "screenshot_if_text_under");
  return attach(app, options);
}

Json ProviderDaemon::sessionsDetach(const Json& params) {
  std::shared_ptr<ProviderSession> session = lookupSession(params);
  if (!session) noSession();
  detach(session);
  return Json{{"ok", true}};
}

Json ProviderDaemon::stateGet(const Json& params) {
  SnapshotOptions options;
  options.showOverlay = optionalBool(paramValue(params, "show_overlay")).value_or(true);
  options.includeScreenshot = optionalBool(paramValue(params, "include_screenshot")).value_or(true);
  options.screenshotIfTextUnder =
      optionalInt(paramValue(params, "screenshot_if_text_under"), "screenshot_if_text_under");
  std::shared_ptr<ProviderSession> session = sessionFrom(params, true, options);
  const bool showFullText = optionalBool(paramValue(params, "show_full_text")).value_or(false);
  clearElementHooks();
  DetailedSnapshot taken =
      operations_.snapshotDetailed(snapshotRequest(session->appQuery, options, showFullText));
  {
    std::lock_guard<std::mutex> guard(registry_->lock);
    commitGenerationLocked(std::move(taken), *session, options.includeScreenshot);
  }
  return stateResult(session, false);
}

// ---------------------------------------------------------------------------------------------
// Sessions.

std::shared_ptr<ProviderSession> ProviderDaemon::lookupSession(const Json& params) {
  std::lock_guard<std::mutex> guard(registry_->lock);
  std::shared_ptr<ProviderSession> found;
  if (auto id = optionalText(params, "sessionId")) {
    auto it = registry_->sessionsById.find(*id);
    if (it != registry_->sessionsById.end()) found = it->second;
  }
  if (!found) {
    if (auto app = optionalText(params, "app")) {
      auto it = registry_->sessionsByApp.find(lowered(*app));
      if (it != registry_->sessionsByApp.end()) found = it->second;
    }
  }
  if (found) found->lastUsedAt = clock_.now();
  return found;
}

std::shared_ptr<ProviderSession> ProviderDaemon::sessionFrom(const Json& params, bool allowAttach,
                                                             const SnapshotOptions& options) {
  if (auto session = lookupSession(params)) return session;
  std::optional<std::string> app = optionalText(params, "app");
  if (!allowAttach || !app) noSession();
  attach(*app, options);
  std::lock_guard<std::mutex> guard(registry_->lock);
  auto it = registry_->sessionsByApp.find(lowered(*app));
  if (it == registry_->sessionsByApp.end()) noSession();
  return it->second;
}

Json ProviderDaemon::attach(const std::string& app, const SnapshotOptions& options) {
  const std::string alias = lowered(app);
  std::shared_ptr<ProviderSession> known;
  {
    std::lock_guard<std::mutex> guard(registry_->lock);
    auto it = registry_->sessionsByApp.find(alias);
    if (it != registry_->sessionsByApp.end()) known = it->second;
  }
  if (known) {
    clearElementHooks();
    DetailedSnapshot taken =
        operations_.snapshotDetailed(snapshotRequest(known->appQuery, options, false));
    {
      std::lock_guard<std::mutex> guard(registry_->lock);
      commitGenerationLocked(std::move(taken), *known, options.includeScreenshot);
    }
    return stateResult(known, false);
  }

  clearElementHooks();
  DetailedSnapshot taken = operations_.snapshotDetailed(snapshotRequest(app, options, false));
  std::shared_ptr<ProviderSession> session;
  {
    std::lock_guard<std::mutex> guard(registry_->lock);
    for (const auto& [id, candidate] : registry_->sessionsById) {
      if (candidate->snapshot.pid == taken.snapshot.pid) {
        session = candidate;
        break;
      }
    }
    if (session) {
      // The same running process reached under another name: one more alias of its session.
      commitGenerationLocked(std::move(taken), *session, options.includeScreenshot);
      registry_->sessionsByApp[alias] = session;
    } else {
      session = std::make_shared<ProviderSession>();
      session->id = "session-" + base::uuidUpper();
      session->appQuery = app;
      session->revision = 1;
      session->stateHashByRevision[1] = contentHash(taken.snapshot, taken.handles);
      session->snapshot = std::move(taken.snapshot);
      session->elementCache = std::move(taken.handles);
      session->lastUsedAt = clock_.now();
      registry_->sessionsById[session->id] = session;
      registry_->sessionsByApp[alias] = session;
      if (session->snapshot.bundleIdentifier) {
        registry_->sessionsByApp[lowered(*session->snapshot.bundleIdentifier)] = session;
      }
      registry_->sessionsByApp[lowered(session->snapshot.app)] = session;
      evictIdleSessionsLocked(session);
    }
  }
  return stateResult(session, false);
}

void ProviderDaemon::removeSessionLocked(const std::shared_ptr<ProviderSession>& session) {
  registry_->sessionsById.erase(session->id);
  std::erase_if(registry_->sessionsByApp,
                [&](const auto& entry) { return entry.second == session; });
}

void ProviderDaemon::detach(const std::shared_ptr<ProviderSession>& session) {
  std::lock_guard<std::mutex> guard(registry_->lock);
  removeSessionLocked(session);
}

void ProviderDaemon::evictIdleSessionsLocked(const std::shared_ptr<ProviderSession>& keep) {
  if (registry_->sessionsById.size() <= kSessionLimit) return;
  std::size_t excess = registry_->sessionsById.size() - kSessionLimit;
  std::vector<std::shared_ptr<ProviderSession>> candidates;
  for (const auto& [id, session] : registry_->sessionsById) {
    if (session != keep) candidates.push_back(session);
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const auto& a, const auto& b) { return a->lastUsedAt < b->lastUsedAt; });
  for (std::size_t i = 0; i < excess && i < candidates.size(); ++i)
    removeSessionLocked(candidates[i]);
}

void ProviderDaemon::commitGenerationLocked(DetailedSnapshot taken, ProviderSession& session,
                                            bool includeScreenshot) {
  SnapshotJSON& fresh = taken.snapshot;
  const SnapshotJSON& current = session.snapshot;
  // A state read without a screenshot of a window that has not moved keeps the pixel size of
  // the last screenshot, so that pixels picked from that screenshot stay usable.
  if (!includeScreenshot && !fresh.screenshotPixelWidth && fresh.windowId && current.windowId &&
      *fresh.windowId == *current.windowId && fresh.windowOwnerPid == current.windowOwnerPid &&
      fresh.windowServerBounds == current.windowServerBounds) {
    fresh.screenshotPixelWidth = current.screenshotPixelWidth;
    fresh.screenshotPixelHeight = current.screenshotPixelHeight;
  }
  session.snapshot = std::move(fresh);
  session.revision += 1;
  session.elementCache = std::move(taken.handles);
  session.stateHashByRevision[session.revision] =
      contentHash(session.snapshot, session.elementCache);
  session.lastUsedAt = clock_.now();
  session.dirty = false;
  if (session.revision > kHashHistory) {
    const std::int64_t oldestKept = session.revision - kHashHistory + 1;
    std::erase_if(session.stateHashByRevision,
                  [&](const auto& entry) { return entry.first < oldestKept; });
  }
}

std::int64_t ProviderDaemon::contentHash(
    const SnapshotJSON& snapshot, const std::map<std::int64_t, CachedAXTarget>& elementCache) {
  ContentHasher hasher(processHashSeed());
  hasher.text(snapshot.appStateText.value_or(""));
  hasher.u64(static_cast<std::uint32_t>(snapshot.pid));
  hasher.optional(snapshot.windowId);
  hasher.optional(snapshot.windowOwnerPid);
  for (const auto& [index, target] : elementCache) {
    hasher.u64(static_cast<std::uint64_t>(index));
    hasher.optional(target.owningPid);
    if (std::holds_alternative<AXTargetMenuSurface>(target.surface)) {
      hasher.text("menu");
      continue;
    }
    const auto& window = std::get<AXTargetWindowSurface>(target.surface);
    hasher.text("window");
    if (window.binding) {
      hasher.optional(std::optional<std::uint32_t>(window.binding->id));
      hasher.optional(std::optional<std::int32_t>(window.binding->owningPid));
      hasher.optional(std::optional<std::int32_t>(window.binding->sourcePid));
    } else {
      hasher.absent();
      hasher.absent();
      hasher.absent();
      hasher.u64(window.window.hash());
    }
  }
  return hasher.finish();
}

Json ProviderDaemon::stateResult(const std::shared_ptr<ProviderSession>& session, bool ok) {
  std::int64_t revision;
  bool dirty;
  SnapshotJSON snapshot;
  {
    std::lock_guard<std::mutex> guard(registry_->lock);
    revision = session->revision;
    dirty = session->dirty;
    snapshot = session->snapshot;
  }
  Json result{{"sessionId", session->id},
              {"revision", revision},
              {"dirty", dirty},
              {"state", toJSON(snapshot)}};
  if (snapshot.windowId) result["windowId"] = *snapshot.windowId;
  if (ok) result["ok"] = true;
  if (!base::json::allNumbersFinite(result)) {
    throw std::runtime_error(
        "The state could not be encoded: it holds a number that is not finite.");
  }
  return result;
}

namespace {

void addOutcome(Json& result, const std::optional<ActionOutcome>& outcome) {
  if (!outcome) return;
  result["path"] = outcome->path;
  result["verified"] = outcome->verified;
  result["effect"] = wireName(outcome->effect);
  if (outcome->escalation) {
    result["escalation"] = Json{{"recommended", wireName(outcome->escalation->recommended)},
                                {"reason", outcome->escalation->reason}};
  }
}

}  // namespace

Json ProviderDaemon::refreshResult(const std::shared_ptr<ProviderSession>& session, bool ok,
                                   const std::optional<ActionOutcome>& outcome, double settleMs) {
  clearElementHooks();
  if (settleMs > 0) {
    clock_.sleepFor(std::chrono::duration_cast<base::Duration>(
        std::chrono::duration<double, std::milli>(settleMs)));
  }
  // The action has already happened. Answering an error now would make a host that retries
  // on errors click or type a second time, so a failed refresh answers success with the last
  // committed state marked dirty (and the session re-checks content before its next action).
  std::optional<DetailedSnapshot> taken;
  try {
    taken = operations_.snapshotDetailed(SnapshotRequest(session->appQuery));
  } catch (...) {
    std::lock_guard<std::mutex> guard(registry_->lock);
    session->dirty = true;
  }
  if (taken) {
    std::lock_guard<std::mutex> guard(registry_->lock);
    commitGenerationLocked(std::move(*taken), *session, true);
  }
  Json result;
  try {
    result = stateResult(session, ok);
  } catch (...) {
    std::lock_guard<std::mutex> guard(registry_->lock);
    session->dirty = true;
    result = Json{{"sessionId", session->id}, {"revision", session->revision}, {"dirty", true}};
    if (ok) result["ok"] = true;
  }
  addOutcome(result, outcome);
  return result;
}

// ---------------------------------------------------------------------------------------------
// Action checks and hooks.

void ProviderDaemon::clearElementHooks() {
  operations_.setElementHooks({}, {});
}

ProviderDaemonError ProviderDaemon::staleError(const std::shared_ptr<ProviderSession>& session,
                                               const std::string& message) {
  clearElementHooks();
  DetailedSnapshot taken = operations_.snapshotDetailed(SnapshotRequest(session->appQuery));
  {
    std::lock_guard<std::mutex> guard(registry_->lock);
    commitGenerationLocked(std::move(taken), *session, true);
  }
  Json latest = stateResult(session, false);
  return ProviderDaemonError(
      daemon_error_code::kStale, message,
      Json{{"reason", daemon_error_reason::kStaleState}, {"latest", std::move(latest)}});
}

std::shared_ptr<ProviderSession> ProviderDaemon::checkedSessionForAction(const Json& params) {
  std::shared_ptr<ProviderSession> session = lookupSession(params);
  if (!session) noSession();
  if (optionalBool(paramValue(params, "skip_state_check")).value_or(false)) return session;

  const std::optional<std::int64_t> requested =
      optionalInt(paramValue(params, "revision"), "revision");
  std::int64_t arrival;
  bool dirty;
  {
    std::lock_guard<std::mutex> guard(registry_->lock);
    arrival = session->revision;
    dirty = session->dirty;
  }
  validateVisualActionRevision(params, requested, arrival);

  if (requested && (*requested != arrival || dirty)) {
    std::optional<std::int64_t> requestedHash;
    {
      std::lock_guard<std::mutex> guard(registry_->lock);
      auto it = session->stateHashByRevision.find(*requested);
      if (it != session->stateHashByRevision.end()) requestedHash = it->second;
    }
    clearElementHooks();
    // The re-check shows no window highlight: nothing has been acted on yet.
    SnapshotRequest recheck(session->appQuery);
    recheck.showOverlay = false;
    DetailedSnapshot taken = operations_.snapshotDetailed(recheck);
    std::int64_t freshHash;
    {
      std::lock_guard<std::mutex> guard(registry_->lock);
      commitGenerationLocked(std::move(taken), *session, true);
      freshHash = session->stateHashByRevision.at(session->revision);
    }
    Json latest = stateResult(session, false);
    if (!requestedHash) {
      throw ProviderDaemonError(
          daemon_error_code::kStale,
          "State revision " + std::to_string(*requested) + " is no longer tracked (current " +
              std::to_string(arrival) + "). Re-read state before acting.",
          Json{{"reason", daemon_error_reason::kStaleState}, {"latest", std::move(latest)}});
    }
    if (*requestedHash != freshHash) {
      throw ProviderDaemonError(
          daemon_error_code::kStale,
          "App state changed since revision " + std::to_string(*requested) +
              ". Re-read state before acting.",
          Json{{"reason", daemon_error_reason::kStaleState}, {"latest", std::move(latest)}});
    }
  }

  if (std::optional<std::string> indexText = elementIndex(params);
      indexText && !indexText->empty()) {
    if (std::optional<std::int64_t> index = base::parseInt64(*indexText)) {
      bool cached;
      {
        std::lock_guard<std::mutex> guard(registry_->lock);
        cached = session->elementCache.count(*index) > 0;
      }
      if (!cached) {
        throw staleError(session, "Element index " + std::to_string(*index) +
                                      " is not in the current state (revision " +
                                      std::to_string(arrival) + "). Re-read state before acting.");
      }
    }
  }

  installElementHooks(session);
  return session;
}

void ProviderDaemon::installElementHooks(const std::shared_ptr<ProviderSession>& session) {
  std::weak_ptr<Registry> weakRegistry = registry_;
  std::weak_ptr<ProviderSession> weakSession = session;
  ElementHandleResolver handle = [weakRegistry,
                                  weakSession](std::int64_t index) -> std::optional<AXElement> {
    auto registry = weakRegistry.lock();
    auto current = weakSession.lock();
    if (!registry || !current) return std::nullopt;
    std::lock_guard<std::mutex> guard(registry->lock);
    auto it = current->elementCache.find(index);
    if (it == current->elementCache.end()) return std::nullopt;
    return it->second.element;
  };

  std::map<std::int64_t, CachedAXTarget> cache;
  {
    std::lock_guard<std::mutex> guard(registry_->lock);
    cache = session->elementCache;
  }
  AXTargetServices services = operations_.axTargetServices();
  ElementWindowResolver window =
      [cache = std::move(cache),
       services](const AXElement& element) -> std::optional<WindowServerWindowGeometry> {
    const CachedAXTarget* entry = nullptr;
    for (const auto& [index, target] : cache) {
      if (target.element == element) {
        entry = &target;
        break;
      }
    }
    if (entry == nullptr) return std::nullopt;
    return validatedTargetSurfaceWindow(*entry, element, services,
                                        "The AX target changed process. Take a fresh snapshot.");
  };
  operations_.setElementHooks(std::move(handle), std::move(window));
}

std::optional<VisualActionTarget> ProviderDaemon::visualTarget(
    const std::shared_ptr<ProviderSession>& session, const Json& params) {
  if (!hasAnyVisualActionMetadata(params)) return std::nullopt;
  SnapshotJSON snapshot;
  {
    std::lock_guard<std::mutex> guard(registry_->lock);
    snapshot = session->snapshot;
  }
  return resolveVisualActionTarget(
      params, snapshot.windowOwnerPid.value_or(snapshot.pid), snapshot.windowId,
      snapshot.windowServerBounds, snapshot.screenshotPixelWidth, snapshot.screenshotPixelHeight,
      [this](std::uint32_t id) { return operations_.windowServerWindowGeometry(id); });
}

template <typename Operation>
Json ProviderDaemon::actionFrame(const Json& params, bool resolvesVisualTarget,
                                 Operation operation) {
  std::shared_ptr<ProviderSession> session = checkedSessionForAction(params);
  // Every way out of an action leaves both hooks empty.
  struct HookGuard {
    ProviderDaemon* daemon;
    ~HookGuard() { daemon->clearElementHooks(); }
  } guard{this};
  std::optional<VisualActionTarget> visual;
  if (resolvesVisualTarget) visual = visualTarget(session, params);
  std::optional<ActionOutcome> outcome = operation(session->appQuery, visual);
  return refreshResult(session, true, outcome, options_.settleMs);
}

// ---------------------------------------------------------------------------------------------
// Action methods.

Json ProviderDaemon::actionsClick(const Json& params) {
  return actionFrame(
      params, true, [&](const std::string& app, const std::optional<VisualActionTarget>& visual) {
        ClickRequest request;
        request.app = app;
        request.role = optionalText(params, "role");
        request.name = optionalText(params, "name");
        if (!visual) {
          request.x = optionalDouble(paramValue(params, "x"), "x");
          request.y = optionalDouble(paramValue(params, "y"), "y");
        }
        request.placeholder = optionalText(params, "placeholder");
        request.elementIndex = elementIndex(params);
        request.clickCount =
            optionalInt(paramValue(params, "click_count"), "click_count").value_or(1);
        request.mouseButton = operations_.mouseButtonKind(optionalText(params, "mouse_button"));
        request.allowGlobalPointerFallback =
            optionalBool(paramValue(params, "allow_global_pointer_fallback"));
        request.forcePointer = true;
        if (!visual)
          request.forcePointer = optionalBool(paramValue(params, "pointer")).value_or(false);
        if (visual) {
          request.x = visual->point.x;
          request.y = visual->point.y;
          request.targetWindow = visual->window;
        }
        return std::optional<ActionOutcome>(operations_.performClick(request));
      });
}

Json ProviderDaemon::actionsPerformSecondaryAction(const Json& params) {
  return actionFrame(params, false,
                     [&](const std::string& app, const std::optional<VisualActionTarget>&) {
                       const std::string index = requiredElementIndex(params);
                       const std::string action = requiredString(params, "action");
                       operations_.performSecondaryAction(app, index, action);
                       return std::optional<ActionOutcome>();
                     });
}

Json ProviderDaemon::actionsScroll(const Json& params) {
  return actionFrame(
      params, true, [&](const std::string& app, const std::optional<VisualActionTarget>& visual) {
        const std::string direction = requiredString(params, "direction");
        const double pages = optionalDouble(paramValue(params, "pages"), "pages").value_or(1);
        std::optional<double> x, y;
        if (!visual) {
          x = optionalDouble(paramValue(params, "x"), "x");
          y = optionalDouble(paramValue(params, "y"), "y");
        } else {
          x = visual->point.x;
          y = visual->point.y;
        }
        const std::optional<std::string> index = elementIndex(params);
        std::optional<BackgroundTargetWindow> window;
        if (visual) window = visual->window;
        return std::optional<ActionOutcome>(
            operations_.performScroll(app, direction, pages, x, y, index, window));
      });
}

Json ProviderDaemon::actionsDrag(const Json& params) {
  return actionFrame(params, false,
                     [&](const std::string& app, const std::optional<VisualActionTarget>&) {
                       const double fromX = requiredDouble(params, "from_x");
                       const double fromY = requiredDouble(params, "from_y");
                       const double toX = requiredDouble(params, "to_x");
                       const double toY = requiredDouble(params, "to_y");
                       const std::optional<bool> allowGlobal =
                           optionalBool(paramValue(params, "allow_global_pointer_fallback"));
                       operations_.performDrag(app, fromX, fromY, toX, toY, allowGlobal);
                       return std::optional<ActionOutcome>();
                     });
}

Json ProviderDaemon::actionsTypeText(const Json& params) {
  return actionFrame(
      params, false, [&](const std::string& app, const std::optional<VisualActionTarget>&) {
        const std::string text = requiredString(params, "text");
        const TextInputMode mode = operations_.textInputMode(optionalText(params, "mode"));
        return std::optional<ActionOutcome>(operations_.typeText(text, app, mode));
      });
}

Json ProviderDaemon::actionsTypeAt(const Json& params) {
  return actionFrame(
      params, true, [&](const std::string& app, const std::optional<VisualActionTarget>& visual) {
        const std::optional<std::string> role = optionalText(params, "role");
        const std::optional<std::string> name = optionalText(params, "name");
        std::optional<double> x, y;
        if (!visual) {
          x = optionalDouble(paramValue(params, "x"), "x");
          y = optionalDouble(paramValue(params, "y"), "y");
        } else {
          x = visual->point.x;
          y = visual->point.y;
        }
        const std::optional<std::string> placeholder = optionalText(params, "placeholder");
        const std::optional<std::string> index = elementIndex(params);
        const std::string text = requiredString(params, "text");
        const TextInputMode mode = operations_.textInputMode(optionalText(params, "mode"));
        std::optional<BackgroundTargetWindow> window;
        if (visual) window = visual->window;
        return std::optional<ActionOutcome>(
            operations_.typeAt(app, role, name, x, y, placeholder, index, text, mode, window));
      });
}

Json ProviderDaemon::actionsPressKey(const Json& params) {
  return actionFrame(params, false,
                     [&](const std::string& app, const std::optional<VisualActionTarget>&) {
                       const std::string key = requiredString(params, "key");
                       operations_.pressKey(key, app);
                       return std::optional<ActionOutcome>();
                     });
}

Json ProviderDaemon::actionsSetValue(const Json& params) {
  return actionFrame(
      params, false, [&](const std::string& app, const std::optional<VisualActionTarget>&) {
        const std::optional<std::string> role = optionalText(params, "role");
        const std::optional<std::string> name = optionalText(params, "name");
        const std::optional<std::string> placeholder = optionalText(params, "placeholder");
        const std::optional<std::string> index = elementIndex(params);
        const std::string value = requiredStringAllowingEmpty(params, "value");
        operations_.setValue(app, role, name, placeholder, index, value);
        return std::optional<ActionOutcome>();
      });
}

// ---------------------------------------------------------------------------------------------
// Target resolution.

Json ProviderDaemon::targetsResolve(const Json& params) {
  std::shared_ptr<ProviderSession> session = lookupSession(params);
  if (!session) noSession();
  std::int64_t revision;
  SnapshotJSON snapshot;
  std::map<std::int64_t, CachedAXTarget> cache;
  {
    std::lock_guard<std::mutex> guard(registry_->lock);
    revision = session->revision;
    snapshot = session->snapshot;
    cache = session->elementCache;
  }
  validateStrictTargetRevision(strictTargetInteger(paramValue(params, "revision")), revision);

  ResolvedDesktopTarget target;
  if (hasAnyVisualActionMetadata(params)) {
    std::optional<VisualActionTarget> visual = resolveVisualActionTarget(
        params, snapshot.windowOwnerPid.value_or(snapshot.pid), snapshot.windowId,
        snapshot.windowServerBounds, snapshot.screenshotPixelWidth, snapshot.screenshotPixelHeight,
        [this](std::uint32_t id) { return operations_.windowServerWindowGeometry(id); });
    target = resolvedVisualDesktopTarget(*visual);
  } else {
    const std::optional<std::int64_t> index = strictTargetInteger(paramValue(params, "index"));
    if (!index || *index < 0) {
      throw ProviderDaemonError(daemon_error_code::kInvalidParams,
                                "targets.resolve requires a non-negative index");
    }
    auto it = cache.find(*index);
    if (it == cache.end()) {
      throw ProviderDaemonError(
          daemon_error_code::kStale,
          "Element index " + std::to_string(*index) +
              " is not in the current target generation. Take a fresh desktop snapshot.",
          Json{{"reason", daemon_error_reason::kStaleTargetIndex},
               {"current_revision", revision},
               {"index", *index}});
    }
    target = resolveAXDesktopTarget(it->second, operations_.axTargetServices());
  }

  const WindowServerForegroundSample sample =
      operations_.windowServerForegroundSample(target.point);
  std::optional<std::int32_t> frontmostPid;
  if (sample.frontmostLayerZeroWindow) frontmostPid = sample.frontmostLayerZeroWindow->owningPid;
  validateForegroundResolvedTarget(target.pid, target.window, target.point, frontmostPid,
                                   sample.frontmostLayerZeroWindow, sample.topmostWindowAtPoint);
  return target.json();
}

// ---------------------------------------------------------------------------------------------
// Views.

std::size_t ProviderDaemon::sessionCount() const {
  std::lock_guard<std::mutex> guard(registry_->lock);
  return registry_->sessionsById.size();
}

std::shared_ptr<ProviderSession> ProviderDaemon::sessionById(const std::string& id) const {
  std::lock_guard<std::mutex> guard(registry_->lock);
  auto it = registry_->sessionsById.find(id);
  return it == registry_->sessionsById.end() ? nullptr : it->second;
}

std::shared_ptr<ProviderSession> ProviderDaemon::sessionByAlias(const std::string& alias) const {
  std::lock_guard<std::mutex> guard(registry_->lock);
  auto it = registry_->sessionsByApp.find(alias);
  return it == registry_->sessionsByApp.end() ? nullptr : it->second;
}

std::vector<std::string> ProviderDaemon::aliasesOf(
    const std::shared_ptr<ProviderSession>& session) const {
  std::lock_guard<std::mutex> guard(registry_->lock);
  std::vector<std::string> aliases;
  for (const auto& [alias, candidate] : registry_->sessionsByApp) {
    if (candidate == session) aliases.push_back(alias);
  }
  return aliases;
}

}  // namespace tandrel
