/*
 * Connects the chip's hot-key interface to the platform's event calls. Installing stores the
 * handler in the center and gives the platform its address; a key press then comes back through
 * hotKeyPressed(), which finds the handler by that address. Platform references travel to callers
 * as integers, with 0 for none.
 */
#include "chip/HotKeyCenter.h"

namespace chip {
namespace {

namespace carbon = platform::carbon;

// The platform calls its handlers with a plain function and the context given at install: this
// one turns the event into the chip's form and asks the handler the center keeps.
carbon::OSStatus hotKeyPressed(carbon::EventHandlerCallRef, carbon::EventRef event,
                               void* userData) {
  // An empty handler is answered as not handled, since calling it would throw.
  const auto* handler = static_cast<const HotKeyPressedHandler*>(userData);
  if (handler == nullptr || !*handler) return carbon::eventNotHandledErr;
  HotKeyPressedEvent pressed;
  carbon::EventHotKeyID id;
  // If the id can't be read, the handler still runs, with directObject left empty.
  if (carbon::getEventParameter(event, carbon::kEventParamDirectObject, carbon::typeEventHotKeyID,
                                nullptr, sizeof id, nullptr, &id) == carbon::noErr) {
    pressed.directObject = EventHotKeyID{id.signature, id.id};
  }
  return (*handler)(pressed);
}

carbon::EventHotKeyRef platformRef(EventHotKeyRef ref) {
  return reinterpret_cast<carbon::EventHotKeyRef>(static_cast<std::uintptr_t>(ref));
}

}  // namespace

SystemHotKeyCenter::~SystemHotKeyCenter() {
  // The platform holds the address of handler_, so the registration must go before the member
  // does.
  if (installed_ != nullptr) carbon::removeEventHandler(installed_);
}

OSStatus SystemHotKeyCenter::installHotKeyPressedHandler(HotKeyPressedHandler handler,
                                                         EventHandlerRef* outRef) {
  *outRef = 0;
  // The old registration is removed before handler_ is replaced. If the new install fails, no
  // handler is left and outRef stays 0.
  if (installed_ != nullptr) {
    carbon::removeEventHandler(installed_);
    installed_ = nullptr;
  }
  handler_ = std::move(handler);
  const carbon::EventTypeSpec pressed{carbon::kEventClassKeyboard, carbon::kEventHotKeyPressed};
  carbon::EventHandlerRef ref = nullptr;
  const OSStatus status = carbon::installEventHandler(carbon::getEventDispatcherTarget(),
                                                      hotKeyPressed, 1, &pressed, &handler_, &ref);
  if (status != carbon::noErr) return status;
  installed_ = ref;
  *outRef = reinterpret_cast<std::uintptr_t>(ref);
  return noErr;
}

OSStatus SystemHotKeyCenter::registerEventHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                                                 EventHotKeyID id, std::uint32_t options,
                                                 EventHotKeyRef* outRef) {
  carbon::EventHotKeyRef ref = nullptr;
  // The id comes back with each press, which is how the handler tells keys apart.
  const OSStatus status = carbon::registerEventHotKey(
      keyCode, modifiers, {id.signature, id.id}, carbon::getEventDispatcherTarget(), options, &ref);
  *outRef = status == carbon::noErr ? reinterpret_cast<std::uintptr_t>(ref) : 0;
  return status;
}

OSStatus SystemHotKeyCenter::unregisterEventHotKey(EventHotKeyRef ref) {
  return carbon::unregisterEventHotKey(platformRef(ref));
}

}  // namespace chip
