/*
 * Turns system-wide hot-key presses into calls on the owner's callbacks. The constructor installs
 * one handler for all the keys; registerKeys() and registerChoice() then claim the keys from the
 * center, and each press comes back carrying the id it was registered with. The handler maps that
 * id to a callback and posts the call. The stored refs, where 0 means not held, record what must
 * be given back.
 */
#include "chip/HotKeyController.h"

#include "chip/ChipConstants.h"

namespace chip {
namespace {

// Plain keys: no modifier may be held (Shift+Tab and Shift+1 are not the chip's).
constexpr std::uint32_t kNoModifiers = 0;
constexpr std::uint32_t kNoOptions = 0;
constexpr std::array<std::uint32_t, 3> kChoiceKeys = {kVK_ANSI_1, kVK_ANSI_2, kVK_ANSI_3};

}  // namespace

HotKeyController::HotKeyController(HotKeyCenter& center, Callbacks callbacks, Post post,
                                   Diagnostic diagnostic)
    : center_(center),
      callbacks_(std::make_shared<Callbacks>(std::move(callbacks))),
      diagnostic_(std::move(diagnostic)) {
  // The handler and the queued calls hold the callbacks weakly, so a press still waiting in the
  // queue when the controller is destroyed finds nothing to lock and does nothing.
  std::weak_ptr<Callbacks> weak = callbacks_;
  // Reads the pressed key's id and queues the call; the controller's work runs after the
  // handler has returned. The system always gets success back.
  HotKeyPressedHandler handler =
      [weak, post = std::move(post)](const HotKeyPressedEvent& event) -> OSStatus {
    EventHotKeyID id;
    if (getEventParameter(event, &id) != noErr || id.signature != kHotKeySignature) return noErr;
    if (id.id == kAcceptHotKeyID) {
      post([weak] {
        if (auto c = weak.lock(); c && c->onAccept) c->onAccept();
      });
    } else if (id.id == kDismissHotKeyID) {
      post([weak] {
        if (auto c = weak.lock(); c && c->onDismiss) c->onDismiss();
      });
    } else if (id.id >= kChoiceHotKeyBase && id.id < kChoiceHotKeyBase + kChoiceKeys.size()) {
      // The range check keeps the index within 0 to 2: the id kChoiceHotKeyBase + 2, registered
      // for the key 3, gives index 2.
      const int index = static_cast<int>(id.id - kChoiceHotKeyBase);
      post([weak, index] {
        if (auto c = weak.lock(); c && c->onChoice) c->onChoice(index);
      });
    }
    return noErr;
  };
  const OSStatus status = center_.installHotKeyPressedHandler(std::move(handler), &handlerRef_);
  if (status != noErr) {
    // hasHandler() tests this for 0, so a failed install must not leave another value here.
    handlerRef_ = 0;
    if (diagnostic_)
      diagnostic_("chip: hotkey handler install failed status=" + std::to_string(status));
  }
}

HotKeyController::~HotKeyController() {
  unregister();
}

void HotKeyController::registerKeys() {
  if (registered_) return;
  const OSStatus tab = center_.registerEventHotKey(
      kVK_Tab, kNoModifiers, {kHotKeySignature, kAcceptHotKeyID}, kNoOptions, &acceptRef_);
  if (tab != noErr) acceptRef_ = 0;
  const OSStatus esc = center_.registerEventHotKey(
      kVK_Escape, kNoModifiers, {kHotKeySignature, kDismissHotKeyID}, kNoOptions, &dismissRef_);
  if (esc != noErr) dismissRef_ = 0;
  // One granted key is enough to count as registered. The refused one is then not tried again
  // until unregister() clears the flag.
  registered_ = tab == noErr || esc == noErr;
  if (!registered_ && diagnostic_)
    diagnostic_("chip: hotkey register failed (tab=false esc=false)");
}

void HotKeyController::registerChoice(std::size_t count) {
  // Giving back the old keys first lets the set shrink: going from 3 options to 2 frees the key 3.
  unregisterChoice();
  for (std::size_t i = 0; i < count && i < kChoiceKeys.size(); ++i) {
    EventHotKeyRef ref = 0;
    const EventHotKeyID id{kHotKeySignature, kChoiceHotKeyBase + static_cast<std::uint32_t>(i)};
    // A refused option key is simply not the chip's.
    if (center_.registerEventHotKey(kChoiceKeys[i], kNoModifiers, id, kNoOptions, &ref) == noErr)
      choiceRefs_[i] = ref;
  }
}

void HotKeyController::unregisterChoice() {
  for (EventHotKeyRef& ref : choiceRefs_) {
    if (ref != 0) center_.unregisterEventHotKey(ref);
    // Zeroed so that a later call, such as the destructor's, does not release the same ref twice.
    ref = 0;
  }
}

void HotKeyController::unregister() {
  if (acceptRef_ != 0) center_.unregisterEventHotKey(acceptRef_);
  if (dismissRef_ != 0) center_.unregisterEventHotKey(dismissRef_);
  unregisterChoice();
  registered_ = false;
  acceptRef_ = 0;
  dismissRef_ = 0;
}

}  // namespace chip
