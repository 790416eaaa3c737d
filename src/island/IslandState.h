// The island's one model object: everything the island shows is read from it, the host's
// state updates and labels write into it, and the view's gestures and buttons act through
// its operations.
//
// Observation: every assignment to an observable field (even of an equal value) is reported
// to the observer with the field and the spring it was made in, if any, so the view can
// re-render and animate. Plain fields are not reported.
//
// Threading: main thread only. Delayed work (the collapse after the pointer leaves) goes
// through the Scheduler, which runs it on the main thread too.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/geometry.h"
#include "island/Scheduler.h"

namespace island {

enum class AgentPhase { idle, thinking, executing, responding, blocked, done, sending, error };

// The phase's raw string ("idle", "thinking", ...).
std::string_view rawValue(AgentPhase phase);
// Exact, case-sensitive match of a raw string; none for anything else.
std::optional<AgentPhase> agentPhaseFromRaw(std::string_view raw);
// thinking, executing, responding, blocked and sending.
bool isActive(AgentPhase phase);

enum class IslandMode { compact, expanded };

// A spring animation: response time (seconds) and damping fraction.
struct Spring {
  double response = 0;
  double dampingFraction = 0;
  friend bool operator==(const Spring&, const Spring&) = default;
};

struct BlockToolCall {
  std::string id;
  std::string name;
  std::string displayName;
  friend bool operator==(const BlockToolCall&, const BlockToolCall&) = default;
};

// An approval or question the user must answer.
struct BlockData {
  std::string type = "confirmation";
  std::string id;
  std::string title = "Confirm";
  std::string message;
  std::string confirmLabel = "Allow";
  std::string cancelLabel = "Deny";
  std::string severity = "warning";
  std::string alwaysAllowLabel = "Always Allow";
  bool alwaysAllowAvailable = true;
  std::vector<BlockToolCall> toolCalls;
  std::vector<std::string> choices;
  std::optional<std::string> suggested;
  std::optional<std::string> sessionId;
  friend bool operator==(const BlockData&, const BlockData&) = default;
};

// The sixteen texts the user sees; the host may replace them with a labels message.
struct IslandLabels {
  std::string statusSending = "Sending...";
  std::string statusThinking = "Thinking...";
  std::string statusResponding = "Writing...";
  std::string statusExecuting = "Running";
  std::string statusBlocked = "Waiting";
  std::string statusDone = "Done";
  std::string statusIdle = "Ready";
  std::string statusError = "Error";
  std::string btnStop = "Stop";
  std::string btnChat = "Chat";
  std::string btnWindow = "Window";
  std::string btnHide = "Hide";
  std::string btnDetach = "Detach";
  std::string btnAttach = "Attach";
  std::string blockAwaiting = "Awaiting your response \u2014 buttons below.";
  std::string blockAnswer = "Answer in window";
  friend bool operator==(const IslandLabels&, const IslandLabels&) = default;
};

// Where each label comes from in a labels message: labels[group][key].
struct LabelKey {
  const char* group;
  const char* key;
  std::string IslandLabels::*field;
};
extern const LabelKey kLabelKeys[16];

// A decoded state-update message. Each value is absent when the message lacks it or gives it
// with the wrong JSON type; `blockData` is present when the message's blockData is an object.
struct StateUpdate {
  std::optional<std::string> state;
  std::optional<std::string> toolName;
  std::optional<std::int64_t> steps;
  std::optional<std::string> content;
  std::optional<std::string> contentHtml;
  std::optional<BlockData> blockData;
};

// A message to the host: `type` and the optional keys, each written only when present.
struct OutgoingMessage {
  std::string type;
  std::optional<std::string> responseType;
  std::optional<std::string> id;
  std::optional<std::string> decision;
  std::optional<std::string> message;
  friend bool operator==(const OutgoingMessage&, const OutgoingMessage&) = default;
};

// A block-response line: string keys to string values, in writing order.
using BlockResponse = std::vector<std::pair<std::string, std::string>>;

// The observable fields.
enum class Field {
  phase,
  toolName,
  steps,
  content,
  contentHtml,
  contentHeight,
  blockData,
  blockHeight,
  mode,
  isVisible,
  isHovered,
  labels,
  islandFrame,
  isDetached,
  snapPreview,
  // The notch measurement (the plain fields hasNotch, notchWidth, notchHeight) was replaced
  // through setNotch, so that the view follows the island to another screen at once.
  notch,
};

class IslandState {
 public:
  struct Services {
    Scheduler* scheduler = nullptr;
    // The pointer in the top-left coordinates of the first of this program's windows whose
    // frame holds it (edges included); none when no window holds it.
    std::function<std::optional<base::Point>()> pointerInWindow;
    // Writes one block-response line (the host link's writer).
    std::function<void(const BlockResponse&)> writeBlockResponse;
  };
  using Observer = std::function<void(Field, const std::optional<Spring>&)>;

  explicit IslandState(Services services);
  ~IslandState();
  IslandState(const IslandState&) = delete;
  IslandState& operator=(const IslandState&) = delete;

  void setObserver(Observer observer) { observer_ = std::move(observer); }

  // --- Observable fields ---
  AgentPhase phase() const { return phase_; }
  const std::string& toolName() const { return toolName_; }
  std::int64_t steps() const { return steps_; }
  const std::string& content() const { return content_; }
  const std::string& contentHtml() const { return contentHtml_; }
  double contentHeight() const { return contentHeight_; }
  const std::optional<BlockData>& blockData() const { return blockData_; }
  double blockHeight() const { return blockHeight_; }
  IslandMode mode() const { return mode_; }
  bool isVisible() const { return isVisible_; }
  bool isHovered() const { return isHovered_; }
  const IslandLabels& labels() const { return labels_; }
  base::Rect islandFrame() const { return islandFrame_; }
  bool isDetached() const { return isDetached_; }
  bool snapPreview() const { return snapPreview_; }

  void setContentHeight(double v, std::optional<Spring> s = {}) {
    assign(Field::contentHeight, contentHeight_, v, s);
  }
  void setBlockHeight(double v, std::optional<Spring> s = {}) {
    assign(Field::blockHeight, blockHeight_, v, s);
  }
  void setMode(IslandMode v, std::optional<Spring> s = {}) { assign(Field::mode, mode_, v, s); }
  void setIsVisible(bool v, std::optional<Spring> s = {}) {
    assign(Field::isVisible, isVisible_, v, s);
  }
  void setLabels(IslandLabels v, std::optional<Spring> s = {}) {
    assign(Field::labels, labels_, std::move(v), s);
  }
  void setIslandFrame(base::Rect v, std::optional<Spring> s = {}) {
    assign(Field::islandFrame, islandFrame_, v, s);
  }
  void setIsDetached(bool v, std::optional<Spring> s = {}) {
    assign(Field::isDetached, isDetached_, v, s);
  }
  void setSnapPreview(bool v, std::optional<Spring> s = {}) {
    assign(Field::snapPreview, snapPreview_, v, s);
  }

  // Replaces the notch measurement after a move to another screen, and tells the view.
  void setNotch(bool has, double width, double height) {
    hasNotch = has;
    notchWidth = width;
    notchHeight = height;
    if (observer_) observer_(Field::notch, std::nullopt);
  }

  // --- Plain fields ---
  bool hasNotch = false;
  double notchWidth = 224;
  double notchHeight = 38;
  std::function<void(const OutgoingMessage&)> onAction;
  std::function<void()> onReattach;
  std::function<void(bool ended)> onMovePanel;
  // Present once a collapse has been scheduled since the last accepted hover enter, whether
  // it has run or not.
  bool hasHoverLeaveWork() const { return hoverLeaveWork_.has_value(); }

  // --- Operations ---
  void updateFromJSON(const StateUpdate& d);
  // `pointer`: where the event that reported the entry put the pointer, in the top-left
  // coordinates of the window that received it; without it, the pointer as the services read
  // it now. The event's own location is the one to trust: by the time the event is handled the
  // pointer may have been read elsewhere, or not yet be known to have moved.
  void handleHoverEnter(std::optional<base::Point> pointer = std::nullopt);
  void handleHoverLeave();
  void toggleExpand();
  void toggleDetach();
  void requestStop();
  void openQuickInput();
  void expandToMain();
  void requestHide();
  // Writes the answer, then dismisses the block (also when nothing could be written).
  void respondToBlock(const BlockResponse& response);

 private:
  template <typename T, typename U>
  void assign(Field field, T& member, U&& value, const std::optional<Spring>& spring) {
    member = std::forward<U>(value);
    if (observer_) observer_(field, spring);
  }
  void sendAction(const char* type);

  Services services_;
  Observer observer_;

  AgentPhase phase_ = AgentPhase::idle;
  std::string toolName_;
  std::int64_t steps_ = 0;
  std::string content_;
  std::string contentHtml_;
  double contentHeight_ = 0;
  std::optional<BlockData> blockData_;
  double blockHeight_ = 0;
  IslandMode mode_ = IslandMode::compact;
  bool isVisible_ = true;
  bool isHovered_ = false;
  IslandLabels labels_;
  base::Rect islandFrame_;
  bool isDetached_ = false;
  bool snapPreview_ = false;
  std::optional<Scheduler::WorkId> hoverLeaveWork_;
  // The scheduled collapse holds this weakly: it does nothing once the state is gone.
  std::shared_ptr<IslandState*> self_;
};

// The springs the state animates with.
namespace springs {
inline constexpr Spring kToggleExpand{0.42, 0.85};
inline constexpr Spring kHoverExpand{0.38, 0.8};
inline constexpr Spring kCollapse{0.45, 1.0};
inline constexpr Spring kBlockDismiss{0.3, 0.8};
inline constexpr Spring kBlockedExpand{0.38, 0.8};
}  // namespace springs

}  // namespace island
