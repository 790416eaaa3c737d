/*
 * Holds what the island shows and turns host updates, hovering and user actions into changes of
 * it. Changes to the shown fields go through assign with the field's name and, for changes with a
 * motion of their own, a spring. Leaving the island schedules a collapse, which a block or a
 * detached island holds off; an update that withdraws the block starts it again. Actions leave
 * through onAction, and block answers through a service given at construction.
 */
#include "island/IslandState.h"

#include <array>

#include "island/ContentCleaner.h"

namespace island {
namespace {

// Serves both directions of the name lookup. The array size must match the number of rows: a spare
// row would be value-initialised with an empty name, and an empty raw string would then match it.
constexpr std::array<std::pair<AgentPhase, std::string_view>, 8> kPhases{{
    {AgentPhase::idle, "idle"},
    {AgentPhase::thinking, "thinking"},
    {AgentPhase::executing, "executing"},
    {AgentPhase::responding, "responding"},
    {AgentPhase::blocked, "blocked"},
    {AgentPhase::done, "done"},
    {AgentPhase::sending, "sending"},
    {AgentPhase::error, "error"},
}};

}  // namespace

std::string_view rawValue(AgentPhase phase) {
  for (const auto& [p, raw] : kPhases) {
    if (p == phase) return raw;
  }
  return "idle";
}

// Matches exactly and by case, so "Idle" gives nullopt. The caller chooses the fallback.
std::optional<AgentPhase> agentPhaseFromRaw(std::string_view raw) {
  for (const auto& [p, r] : kPhases) {
    if (r == raw) return p;
  }
  return std::nullopt;
}

// Blocked counts as active although the assistant is waiting. The animated border and the tool
// badge both depend on this answer.
bool isActive(AgentPhase phase) {
  switch (phase) {
    case AgentPhase::thinking:
    case AgentPhase::executing:
    case AgentPhase::responding:
    case AgentPhase::blocked:
    case AgentPhase::sending:
      return true;
    case AgentPhase::idle:
    case AgentPhase::done:
    case AgentPhase::error:
      return false;
  }
  return false;
}

// Ties a section and key to the label member they fill, so a new label needs a row here and a
// larger array size. Missing rows would hold null pointers.
const LabelKey kLabelKeys[16] = {
    {"status", "sending", &IslandLabels::statusSending},
    {"status", "thinking", &IslandLabels::statusThinking},
    {"status", "responding", &IslandLabels::statusResponding},
    {"status", "executing", &IslandLabels::statusExecuting},
    {"status", "blocked", &IslandLabels::statusBlocked},
    {"status", "done", &IslandLabels::statusDone},
    {"status", "idle", &IslandLabels::statusIdle},
    {"status", "error", &IslandLabels::statusError},
    {"buttons", "stop", &IslandLabels::btnStop},
    {"buttons", "chat", &IslandLabels::btnChat},
    {"buttons", "window", &IslandLabels::btnWindow},
    {"buttons", "hide", &IslandLabels::btnHide},
    {"buttons", "detach", &IslandLabels::btnDetach},
    {"buttons", "attach", &IslandLabels::btnAttach},
    {"block", "awaiting", &IslandLabels::blockAwaiting},
    {"block", "answer", &IslandLabels::blockAnswer},
};

// `self_` lets scheduled work find out whether this object still exists: a weak pointer to it
// expires when the state is destroyed.
IslandState::IslandState(Services services)
    : services_(std::move(services)), self_(std::make_shared<IslandState*>(this)) {}

IslandState::~IslandState() {
  if (hoverLeaveWork_ && services_.scheduler) services_.scheduler->cancel(*hoverLeaveWork_);
}

// Applies a whole update, not a patch: a missing tool name or step count is cleared, and a missing
// or unknown phase becomes idle. Content and blocks are the exceptions and can outlast an update
// that omits them.
void IslandState::updateFromJSON(const StateUpdate& d) {
  // Kept from before the assignment, because the last step needs to know whether the phase has
  // just become blocked.
  const AgentPhase old = phase_;
  const AgentPhase next =
      d.state ? agentPhaseFromRaw(*d.state).value_or(AgentPhase::idle) : AgentPhase::idle;
  assign(Field::phase, phase_, next, std::nullopt);
  assign(Field::toolName, toolName_, d.toolName.value_or(std::string()), std::nullopt);
  assign(Field::steps, steps_, d.steps.value_or(0), std::nullopt);

  // Empty cleaned content keeps what is shown, except when the assistant is idle again.
  auto applyContent = [&](Field field, std::string& member, const std::optional<std::string>& raw) {
    std::string cleaned = raw ? cleanContent(*raw) : std::string();
    if (!cleaned.empty()) {
      assign(field, member, std::move(cleaned), std::nullopt);
    } else if (next == AgentPhase::idle) {
      // An empty update while thinking or done leaves the earlier text in place; the same update
      // in idle clears it.
      assign(field, member, std::string(), std::nullopt);
    }
  };
  applyContent(Field::content, content_, d.content);
  applyContent(Field::contentHtml, contentHtml_, d.contentHtml);

  const bool hadBlock = blockData_.has_value();
  if (d.blockData) {
    // A new block is measured anew; the same block keeps its measured height.
    if (!blockData_ || blockData_->id != d.blockData->id)
      assign(Field::blockHeight, blockHeight_, 0.0, std::nullopt);
    // Comes after the comparison of ids above, which needs the previous block. An update without a
    // block keeps the current one while the phase is blocked and withdraws it in any other phase.
    assign(Field::blockData, blockData_, *d.blockData, std::nullopt);
  } else if (next != AgentPhase::blocked) {
    assign(Field::blockData, blockData_, std::nullopt, std::nullopt);
    assign(Field::blockHeight, blockHeight_, 0.0, std::nullopt);
  }

  // While the block was shown, leaving the island scheduled no collapse. With the pointer outside,
  // no further leave event would come, so the collapse is started here.
  if (hadBlock && !blockData_ && !isHovered_) handleHoverLeave();

  // Expands only on entering the blocked phase, so repeated blocked updates do not reopen an
  // island that was collapsed meanwhile.
  if (next == AgentPhase::blocked && old != AgentPhase::blocked && mode_ != IslandMode::expanded) {
    assign(Field::mode, mode_, IslandMode::expanded, springs::kBlockedExpand);
  }
}

void IslandState::handleHoverEnter(std::optional<base::Point> pointer) {
  if (hoverLeaveWork_) {
    // A collapse was scheduled: a stale enter (the pointer already gone) must not undo it.
    const std::optional<base::Point> p =
        pointer ? pointer
                : (services_.pointerInWindow ? services_.pointerInWindow() : std::nullopt);
    // An unknown pointer position counts as outside, and the scheduled collapse stays in force.
    if (!p || !islandFrame_.contains(*p)) return;
    if (services_.scheduler) services_.scheduler->cancel(*hoverLeaveWork_);
  }
  hoverLeaveWork_.reset();
  assign(Field::isHovered, isHovered_, true, std::nullopt);
  // A detached island expands by tapping, so hovering only marks it as hovered.
  if (mode_ == IslandMode::compact && !isDetached_) {
    assign(Field::mode, mode_, IslandMode::expanded, springs::kHoverExpand);
  }
}

void IslandState::handleHoverLeave() {
  assign(Field::isHovered, isHovered_, false, std::nullopt);
  // The hover flag is already cleared at this point, so a later withdrawal of the block can see
  // that the pointer is gone.
  if (blockData_ || isDetached_) return;
  if (!services_.scheduler) return;
  // Leaving again restarts the delay, so at most one collapse is pending.
  if (hoverLeaveWork_) services_.scheduler->cancel(*hoverLeaveWork_);
  std::weak_ptr<IslandState*> weak = self_;
  hoverLeaveWork_ = services_.scheduler->after(0.3, [weak] {
    std::shared_ptr<IslandState*> alive = weak.lock();
    if (!alive) return;
    IslandState& s = **alive;
    // Checks everything again, since the pointer may have returned, a block arrived or the island
    // been detached during the 0.3 seconds.
    if (!s.isHovered_ && !s.blockData_ && !s.isDetached_ && s.mode_ == IslandMode::expanded) {
      s.assign(Field::mode, s.mode_, IslandMode::compact, springs::kCollapse);
    }
  });
}

void IslandState::toggleExpand() {
  const IslandMode next = mode_ == IslandMode::compact ? IslandMode::expanded : IslandMode::compact;
  assign(Field::mode, mode_, next, springs::kToggleExpand);
}

// The flag changes before the callback runs, so onReattach already sees an attached island.
// Detaching calls nothing here.
void IslandState::toggleDetach() {
  assign(Field::isDetached, isDetached_, !isDetached_, std::nullopt);
  if (!isDetached_ && onReattach) onReattach();
}

void IslandState::sendAction(const char* type) {
  if (onAction) onAction(OutgoingMessage{type, {}, {}, {}, {}});
}

void IslandState::requestStop() {
  sendAction("stop-requested");
}
void IslandState::openQuickInput() {
  sendAction("quick-input");
}
void IslandState::expandToMain() {
  sendAction("expand");
}
void IslandState::requestHide() {
  sendAction("hide-requested");
}

// Sends the answer and drops the block without waiting for the host. The block's height may stay
// behind: it is read only while there is a block, and updateFromJSON resets it before storing the
// next one.
void IslandState::respondToBlock(const BlockResponse& response) {
  if (services_.writeBlockResponse) services_.writeBlockResponse(response);
  assign(Field::blockData, blockData_, std::nullopt, springs::kBlockDismiss);
}

}  // namespace island
