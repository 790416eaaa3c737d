// The JSON-RPC daemon of tandrel: one request per line in, one response per line out, on
// one thread, until the input ends. It keeps one session per application with the latest
// snapshot, its element cache and a revision number, refuses actions planned on a state
// whose content has since changed, and resolves element and screenshot-pixel targets.
//
// Layers: LineSource/OutputStream own the bytes (tests hand in memory); `handle` turns a line
// into id, method and params and one response; `call` is the method table; the operations of
// the snapshot and action sides are reached only through ProviderOperations with C++ values,
// never with JSON.
//
// Threading: `run`, `handle` and `call` run on one thread, one request at a time. The session
// store's lock guards the sessions; it is held only for lookups and commits, never across a
// snapshot, an action, a settle sleep or a hook call.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/geometry.h"
#include "base/line_io.h"
#include "tandrel/actions/ActionOutcome.h"
#include "tandrel/daemon/MethodParams.h"
#include "tandrel/daemon/ProviderDaemonError.h"
#include "tandrel/daemon/SessionStore.h"
#include "tandrel/daemon/TargetResolver.h"
#include "tandrel/snapshot/AccessibilitySnapshot.h"
#include "tandrel/snapshot/Models.h"
#include "tandrel/support/OutputStream.h"
#include "tandrel/support/Services.h"
#include "tandrel/support/WindowServer.h"

namespace tandrel {

// Everything the daemon asks of the snapshot and action sides, in C++ values. The live
// implementation (makeLiveProviderOperations) calls the real operations; tests substitute
// recorders. Called only from the daemon's thread, never with the daemon lock held.
class ProviderOperations {
 public:
  virtual ~ProviderOperations() = default;

  virtual DetailedSnapshot snapshotDetailed(const SnapshotRequest& request) = 0;
  virtual std::vector<RunningAppJSON> runningApps() = 0;

  virtual ActionOutcome performClick(const ClickRequest& request) = 0;
  virtual void performSecondaryAction(const SecondaryActionRequest& request) = 0;
  virtual ActionOutcome performScroll(const ScrollRequest& request) = 0;
  virtual void performDrag(const DragRequest& request) = 0;
  virtual ActionOutcome typeText(const TypeTextRequest& request) = 0;
  virtual ActionOutcome typeAt(const TypeAtRequest& request) = 0;
  virtual void pressKey(const PressKeyRequest& request) = 0;
  virtual void setValue(const SetValueRequest& request) = 0;

  // The two element hooks of the action side; empty functions clear them.
  virtual void setElementHooks(ElementHandleResolver handle, ElementWindowResolver window) = 0;

  virtual std::optional<WindowServerWindowGeometry> windowServerWindowGeometry(
      std::uint32_t windowId) = 0;
  virtual WindowServerForegroundSample windowServerForegroundSample(base::Point at) = 0;
  virtual AXTargetServices axTargetServices() = 0;
};

// The real operations on the services the program built.
std::unique_ptr<ProviderOperations> makeLiveProviderOperations(Services& services);

// Where request lines come from.
class LineSource {
 public:
  virtual ~LineSource() = default;
  // The next line without its line feed; none at end of input.
  virtual std::optional<std::string> readLine() = 0;
  // True when the line just read stands for one that was too long to keep (its text is gone).
  virtual bool lastLineOverlong() const { return false; }
  // Whether readLine would return at once or within `timeout`; false when the time ran out.
  // A source that cannot tell says true.
  virtual bool waitForInput(std::chrono::milliseconds /*timeout*/) { return true; }
};

// Lines of a file descriptor (standard input in the program). A line longer than
// `maxLineBytes` is dropped and reported, so that its sender still gets an answer.
class FdLineSource final : public LineSource {
 public:
  static constexpr std::size_t kMaxLineBytes = 64 * 1024 * 1024;
  explicit FdLineSource(int fd, std::size_t maxLineBytes = kMaxLineBytes);
  ~FdLineSource() override;
  std::optional<std::string> readLine() override;
  bool lastLineOverlong() const override;
  bool waitForInput(std::chrono::milliseconds timeout) override;

 private:
  std::unique_ptr<base::LineReader> reader_;
};

// Options that tests and benchmarks change; the defaults are the program's.
struct ProviderDaemonOptions {
  // Milliseconds every action waits before its new snapshot (the program passes its
  // settings' actionSettleMs).
  double settleMs = 200;
  // The process id answered by provider.info; none: this process.
  std::optional<std::int32_t> pid;
  // Free memory the allocator may keep between requests; more is handed back to the system
  // once the host pauses (ProviderDaemon::kPauseBeforeTrim).
  std::size_t freeBytesKeptUntrimmed = std::size_t{32} << 20;
};

// A method's answer: the result object and, for a method that answers with a state, the state
// already encoded, which goes into the result as its "state" member. A state of thousands of
// elements would cost more to build as a document than to take.
struct ProviderReply {
  // Every method without a state answers with its result object alone.
  ProviderReply(nlohmann::json result) : result(std::move(result)) {}  // NOLINT: implicit
  ProviderReply(nlohmann::json result, std::string encodedState)
      : result(std::move(result)), encodedState(std::move(encodedState)) {}
  nlohmann::json result;
  std::optional<std::string> encodedState;
};

class ProviderDaemon {
 public:
  static constexpr std::size_t kSessionLimit = SessionStore::kSessionLimit;
  // Requests are a few levels deep; anything nested deeper is refused before it is built.
  static constexpr std::size_t kMaxRequestDepth = 64;
  static constexpr std::int64_t kHashHistory = SessionStore::kHashHistory;
  // How long the host must send nothing before freed memory goes back to the system.
  static constexpr std::chrono::milliseconds kPauseBeforeTrim{200};
  // The largest response buffer (and state buffer) kept for the next response.
  static constexpr std::size_t kResponseBufferKept = std::size_t{8} << 20;

  // Session times and the settle wait go through `clock`.
  ProviderDaemon(ProviderOperations& operations, base::Clock& clock,
                 ProviderDaemonOptions options = {});
  ~ProviderDaemon();
  ProviderDaemon(const ProviderDaemon&) = delete;
  ProviderDaemon& operator=(const ProviderDaemon&) = delete;

  // Reads until the end of input; every non-blank line gets exactly one response line.
  void run(LineSource& input, OutputStream& output);
  // One line in, one response out; never throws.
  void handle(std::string_view line, OutputStream& output);
  // The method table: the answer, or a thrown error.
  ProviderReply call(const std::string& method, const nlohmann::json& params);

  // Read-only views for tests and diagnostics.
  std::size_t sessionCount() const { return sessions_->size(); }
  std::shared_ptr<ProviderSession> sessionById(const std::string& id) const {
    return sessions_->byId(id);
  }
  std::shared_ptr<ProviderSession> sessionByAlias(const std::string& alias) const {
    return sessions_->byAlias(alias);
  }
  std::vector<std::string> aliasesOf(const std::shared_ptr<ProviderSession>& session) const {
    return sessions_->aliasesOf(session);
  }
  const SessionStore& sessions() const { return *sessions_; }

 private:
  using Method = ProviderReply (ProviderDaemon::*)(const nlohmann::json& params);
  struct MethodEntry {
    const char* name;
    Method method;
  };
  static const MethodEntry kMethods[];

  // Methods.
  ProviderReply providerInfo(const nlohmann::json& params);
  ProviderReply appsList(const nlohmann::json& params);
  ProviderReply sessionsAttach(const nlohmann::json& params);
  ProviderReply sessionsDetach(const nlohmann::json& params);
  ProviderReply stateGet(const nlohmann::json& params);
  ProviderReply targetsResolve(const nlohmann::json& params);
  ProviderReply actionsClick(const nlohmann::json& params);
  ProviderReply actionsPerformSecondaryAction(const nlohmann::json& params);
  ProviderReply actionsScroll(const nlohmann::json& params);
  ProviderReply actionsDrag(const nlohmann::json& params);
  ProviderReply actionsTypeText(const nlohmann::json& params);
  ProviderReply actionsTypeAt(const nlohmann::json& params);
  ProviderReply actionsPressKey(const nlohmann::json& params);
  ProviderReply actionsSetValue(const nlohmann::json& params);

  // Sessions.
  std::shared_ptr<ProviderSession> lookupSession(const SessionParams& params);
  DetailedSnapshot snapshot(const std::string& app, const StateReadParams& read);
  // Commits `taken` as the session's next revision; the state it replaces is kept in `retired_`.
  void commit(ProviderSession& session, DetailedSnapshot taken, bool includeScreenshot);
  ProviderReply attach(const std::string& app, const StateReadParams& read);
  // The session's state as an answer, and as a document for the data of an error.
  ProviderReply stateReply(const std::shared_ptr<ProviderSession>& session, bool ok);
  nlohmann::json stateResult(const std::shared_ptr<ProviderSession>& session, bool ok);
  ProviderReply refreshResult(const std::shared_ptr<ProviderSession>& session, bool ok,
                              const std::optional<ActionOutcome>& outcome, double settleMs);

  // Action checks.
  std::shared_ptr<ProviderSession> checkedSessionForAction(const nlohmann::json& params);
  ProviderDaemonError staleError(const std::shared_ptr<ProviderSession>& session,
                                 const std::string& message);
  void installElementHooks(const std::shared_ptr<ProviderSession>& session);
  void clearElementHooks();
  std::optional<VisualActionTarget> visualTarget(const std::shared_ptr<ProviderSession>& session,
                                                 const nlohmann::json& params);
  // Runs an action method's operation and answers with the refreshed state.
  template <typename Operation>
  ProviderReply actionFrame(const nlohmann::json& params, bool resolvesVisualTarget,
                            Operation operation);

  void writeResponse(const nlohmann::json& id, ProviderReply reply, OutputStream& output);
  void writeError(const nlohmann::json& id, std::int64_t code, const std::string& message,
                  const nlohmann::json* data, OutputStream& output);
  // With `encodedState`, that text is the "state" member of the response's result.
  void writeJSON(const nlohmann::json& response, OutputStream& output,
                 const std::string* encodedState = nullptr);
  bool muchMemoryFree() const;

  ProviderOperations& operations_;
  base::Clock& clock_;
  ProviderDaemonOptions options_;
  // Shared so that the element hook can hold it weakly and outlive neither daemon nor session.
  std::shared_ptr<SessionStore> sessions_;
  std::string responseBuffer_;
  // The text of the last state answered, kept like the response buffer.
  std::string stateBuffer_;
  // The states the request in hand replaced, let go of after its answer.
  std::vector<RetiredState> retired_;
};

// Reads standard input (fd 0) and answers on `io.out` until the input ends. Reaps stray
// overlays first when the virtual cursor is on.
void runProviderDaemon(CommandIO& io, Services& services);

}  // namespace tandrel
