// The chip's keys: Tab takes the suggestion, Esc throws it away, 1 to 3 pick an option. They are
// system-wide hot keys for exactly as long as a chip is shown, so that meanwhile they do not
// reach the application the user types in; each press becomes a call on the chip controller,
// handed to the main queue.
//
// Threading: main thread only.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "chip/HotKeyCenter.h"

namespace chip {

class HotKeyController {
 public:
  using Post = std::function<void(std::function<void()>)>;
  using Diagnostic = std::function<void(const std::string& line)>;
  struct Callbacks {
    std::function<void()> onAccept;
    std::function<void()> onDismiss;
    std::function<void(int index)> onChoice;
  };

  // Installs the hot-key handler on `center` (which must outlive this object); presses are
  // handed to `post` (the main queue). Install failures are reported through `diagnostic`.
  HotKeyController(HotKeyCenter& center, Callbacks callbacks, Post post, Diagnostic diagnostic);
  // Releases every key still registered.
  ~HotKeyController();
  HotKeyController(const HotKeyController&) = delete;
  HotKeyController& operator=(const HotKeyController&) = delete;

  // Tab and Esc, unless they count as registered already. When both are refused the next call
  // tries again.
  void registerKeys();
  // The keys 1 up to `count`, at most 3, replacing the option keys registered before.
  void registerChoice(std::size_t count);
  void unregisterChoice();
  // Tab, Esc and the option keys.
  void unregister();

  bool isRegistered() const { return registered_; }
  bool hasHandler() const { return handlerRef_ != 0; }

 private:
  HotKeyCenter& center_;
  // Shared with the handler, which may outlive nothing: it only reads them.
  std::shared_ptr<Callbacks> callbacks_;
  Diagnostic diagnostic_;
  EventHotKeyRef acceptRef_ = 0;
  EventHotKeyRef dismissRef_ = 0;
  std::array<EventHotKeyRef, 3> choiceRefs_{};
  EventHandlerRef handlerRef_ = 0;
  bool registered_ = false;
};

}  // namespace chip
