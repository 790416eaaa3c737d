// What the chip's tests share: a hot-key center that behaves like the system's (a registered key
// with exactly its modifiers goes to the chip, anything else to the focused application), a
// scheduler on the virtual clock, a main queue drained by hand, and hot-key controllers that
// record what they do.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "chip/HotKeyCenter.h"
#include "chip/HotKeyController.h"
#include "chip/Scheduler.h"

namespace chip::testing {

class FakeHotKeyCenter final : public HotKeyCenter {
 public:
  struct Registration {
    std::uint32_t keyCode = 0;
    std::uint32_t modifiers = 0;
    EventHotKeyID id;
    std::uint32_t options = 0;
    EventHotKeyRef ref = 0;
  };

  // What the next install answers.
  OSStatus installStatus = noErr;
  // Keys another program holds: registering them is refused.
  std::set<std::uint32_t> takenKeys;

  OSStatus installHotKeyPressedHandler(HotKeyPressedHandler h, EventHandlerRef* outRef) override {
    ++installs;
    if (installStatus != noErr) return installStatus;
    handler = std::move(h);
    *outRef = 77;
    return noErr;
  }
  OSStatus registerEventHotKey(std::uint32_t keyCode, std::uint32_t modifiers, EventHotKeyID id,
                               std::uint32_t options, EventHotKeyRef* outRef) override {
    ++registerCalls;
    if (takenKeys.count(keyCode) != 0) return eventHotKeyExistsErr;
    *outRef = nextRef++;
    live.push_back({keyCode, modifiers, id, options, *outRef});
    return noErr;
  }
  OSStatus unregisterEventHotKey(EventHotKeyRef ref) override {
    auto it =
        std::find_if(live.begin(), live.end(), [&](const Registration& r) { return r.ref == ref; });
    if (it == live.end()) {
      ++unknownReleases;
      return -9879;  // not a registered key
    }
    live.erase(it);
    return noErr;
  }

  // A key press on the keyboard: true when a registration took it (the chip's handler ran),
  // false when it reached the focused application.
  bool press(std::uint32_t keyCode, std::uint32_t modifiers = 0) {
    for (const Registration& r : live) {
      if (r.keyCode == keyCode && r.modifiers == modifiers) {
        if (handler) handler(HotKeyPressedEvent{r.id});
        return true;
      }
    }
    return false;
  }
  std::set<std::uint32_t> capturedKeys() const {
    std::set<std::uint32_t> keys;
    for (const Registration& r : live) keys.insert(r.keyCode);
    return keys;
  }

  HotKeyPressedHandler handler;
  std::vector<Registration> live;
  int installs = 0;
  int registerCalls = 0;
  int unknownReleases = 0;
  EventHotKeyRef nextRef = 1;
};

// Delayed work on the virtual clock: it runs when the test advances the clock.
class VirtualScheduler final : public Scheduler {
 public:
  explicit VirtualScheduler(base::VirtualClock& clock) : clock_(clock) {}
  Token after(double seconds, std::function<void()> work) override {
    return clock_.scheduleAfter(
        std::chrono::duration_cast<base::Duration>(std::chrono::duration<double>(seconds)),
        std::move(work));
  }
  void cancel(Token token) override { clock_.cancel(token); }

 private:
  base::VirtualClock& clock_;
};

// A main queue the test drains.
class ManualQueue {
 public:
  void post(std::function<void()> work) { pending_.push_back(std::move(work)); }
  std::size_t drain() {
    std::size_t ran = 0;
    while (!pending_.empty()) {
      auto work = std::move(pending_.front());
      pending_.erase(pending_.begin());
      work();
      ++ran;
    }
    return ran;
  }
  std::size_t size() const { return pending_.size(); }

 private:
  std::vector<std::function<void()>> pending_;
};

// Makes hot-key controllers that record what they do: their callbacks in `calls`, their
// diagnostics in `diagnostics`, and the work they post in `queue`, which the test drains.
class RecordingControllers {
 protected:
  std::unique_ptr<HotKeyController> make(HotKeyCenter& center) {
    return std::make_unique<HotKeyController>(
        center,
        HotKeyController::Callbacks{
            [this] { calls.push_back("accept"); }, [this] { calls.push_back("dismiss"); },
            [this](int i) { calls.push_back("choice " + std::to_string(i)); }},
        [this](std::function<void()> work) { queue.post(std::move(work)); },
        [this](const std::string& line) { diagnostics.push_back(line); });
  }

  ManualQueue queue;
  std::vector<std::string> diagnostics;
  std::vector<std::string> calls;
};

}  // namespace chip::testing
