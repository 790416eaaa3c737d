// The one owner of the chip's life: a show command becomes a chip on screen with its keys and
// its time to live, and the chip ends in exactly one way (accepted or chosen, dismissed,
// expired), each reported to the host with one line. It also owns the status orb, which the
// host's status command drives directly.
//
// Threading: main thread only. Key presses arrive through the main queue and expiries through
// the scheduler, both after their chip may have ended; each checks that its chip is still the
// current one.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "chip/ChipCommands.h"
#include "chip/HotKeyController.h"
#include "chip/Scheduler.h"

namespace chip {

// Where the chip is drawn (the chip's window, or a fake).
class ChipSurface {
 public:
  virtual ~ChipSurface() = default;
  // Shows the command's content; in place without animation, otherwise fading and sliding in.
  virtual void show(const ShowCommand& command, bool inPlace) = 0;
  // Fades the chip out and takes it off the screen.
  virtual void hide() = 0;
  virtual bool isVisible() const = 0;
};

// The status orb's three requests.
class OrbControl {
 public:
  virtual ~OrbControl() = default;
  virtual void working() = 0;
  virtual void done() = 0;
  virtual void hide() = 0;
};

// Where the outcome of a chip goes (the host link).
class ChipHost {
 public:
  virtual ~ChipHost() = default;
  virtual void accepted(const std::string& id) = 0;
  virtual void chosen(const std::string& id, int index) = 0;
  virtual void dismissed(const std::string& id) = 0;
  virtual void expired(const std::string& id) = 0;
};

class ChipController : public std::enable_shared_from_this<ChipController> {
 public:
  struct Services {
    std::shared_ptr<ChipSurface> overlay;
    std::shared_ptr<OrbControl> orb;
    HotKeyCenter* hotKeyCenter = nullptr;  // must outlive the controller
    Scheduler* scheduler = nullptr;        // must outlive the controller
    ChipHost* host = nullptr;              // must outlive the controller
    HotKeyController::Post post;           // the main queue
    HotKeyController::Diagnostic diagnostic;
  };
  // Creates the hot-key controller, whose presses reach the new controller weakly.
  static std::shared_ptr<ChipController> make(Services services);
  ~ChipController();
  ChipController(const ChipController&) = delete;
  ChipController& operator=(const ChipController&) = delete;

  void handleShow(const ShowCommand& command);
  void handleAccept();
  void handleChoice(int index);
  // Esc and the host's hide: the same.
  void handleDismiss(bool userInitiated);
  void handleExpire(const std::string& id);
  // Takes the chip down and releases its keys and timer; writes nothing.
  void teardown();

  OrbControl& orb() { return *orb_; }
  const std::optional<std::string>& currentID() const { return currentID_; }
  std::size_t currentOptionCount() const { return currentOptionCount_; }
  const HotKeyController& hotKeys() const { return *hotKey_; }

 private:
  explicit ChipController(Services services);
  void stopTimer();

  std::shared_ptr<ChipSurface> overlay_;
  std::shared_ptr<OrbControl> orb_;
  std::size_t currentOptionCount_ = 0;
  std::unique_ptr<HotKeyController> hotKey_;
  std::optional<std::string> currentID_;
  Scheduler& scheduler_;
  ChipHost& host_;
  Scheduler::Token ttlTimer_ = 0;
  // Counts shows: an expiry that was already on its way when its chip was shown again with the
  // same id must not end the renewed chip.
  std::uint64_t showGeneration_ = 0;
};

}  // namespace chip
