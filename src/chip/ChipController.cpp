/*
 * Runs the life of one chip at a time: a show command puts it up with its hot keys and timer, and
 * an accept, choice, dismissal or expiry takes it down and tells the host. Each of these endings
 * calls teardown() first and reports after, so the state is already cleared when the host hears of
 * it. A chip replaced by another show is not reported.
 */
#include "chip/ChipController.h"

namespace chip {

// The callbacks hold weak pointers, which need an existing shared owner, so the hot keys are
// attached after construction. `post` and `diagnostic` are moved out before the rest of `services`
// is handed over.
std::shared_ptr<ChipController> ChipController::make(Services services) {
  HotKeyCenter* center = services.hotKeyCenter;
  auto post = std::move(services.post);
  auto diagnostic = std::move(services.diagnostic);
  std::shared_ptr<ChipController> controller(new ChipController(std::move(services)));
  std::weak_ptr<ChipController> weak = controller;
  HotKeyController::Callbacks callbacks{
      [weak] {
        if (auto c = weak.lock()) c->handleAccept();
      },
      [weak] {
        if (auto c = weak.lock()) c->handleDismiss(true);
      },
      [weak](int index) {
        if (auto c = weak.lock()) c->handleChoice(index);
      },
  };
  controller->hotKey_ = std::make_unique<HotKeyController>(*center, std::move(callbacks),
                                                           std::move(post), std::move(diagnostic));
  return controller;
}

ChipController::ChipController(Services services)
    : overlay_(std::move(services.overlay)),
      orb_(std::move(services.orb)),
      scheduler_(*services.scheduler),
      host_(*services.host) {}

ChipController::~ChipController() {
  stopTimer();
}

void ChipController::stopTimer() {
  if (ttlTimer_ != 0) scheduler_.cancel(ttlTimer_);
  ttlTimer_ = 0;
}

void ChipController::handleShow(const ShowCommand& c) {
  stopTimer();
  // Must be worked out before currentID_ is overwritten, or every visible chip would look like an
  // update of itself.
  const bool inPlace = currentID_ && *currentID_ == c.id && overlay_->isVisible();
  currentID_ = c.id;
  const std::uint64_t generation = ++showGeneration_;
  overlay_->show(c, inPlace);

  if (!c.options) {
    currentOptionCount_ = 0;
    hotKey_->unregisterChoice();
  } else {
    currentOptionCount_ = c.options->size();
    if (currentOptionCount_ > 0) {
      hotKey_->registerChoice(currentOptionCount_);
    } else {
      hotKey_->unregisterChoice();
    }
  }
  hotKey_->registerKeys();

  if (c.ttlMs >= 1) {
    std::weak_ptr<ChipController> weak = weak_from_this();
    const std::string id = c.id;
    // The generation tells apart two shows with the same id, which the id check in handleExpire()
    // would let through.
    ttlTimer_ = scheduler_.after(static_cast<double>(c.ttlMs) / 1000, [weak, id, generation] {
      auto self = weak.lock();
      if (!self || self->showGeneration_ != generation) return;
      // This timer has fired, so teardown() has nothing left to cancel.
      self->ttlTimer_ = 0;
      self->handleExpire(id);
    });
  }
}

void ChipController::handleAccept() {
  if (!currentID_) return;
  const std::string id = *currentID_;
  const std::size_t count = currentOptionCount_;
  teardown();
  if (count < 1) {
    host_.accepted(id);
  } else {
    host_.chosen(id, 0);
  }
}

void ChipController::handleChoice(int index) {
  if (!currentID_ || currentOptionCount_ == 0 || index < 0 ||
      static_cast<std::size_t>(index) >= currentOptionCount_) {
    return;
  }
  const std::string id = *currentID_;
  teardown();
  host_.chosen(id, index);
}

void ChipController::handleDismiss(bool) {
  if (!currentID_) return;
  const std::string id = *currentID_;
  teardown();
  host_.dismissed(id);
}

void ChipController::handleExpire(const std::string& id) {
  // A timer of a chip that was replaced or ended must not end its successor.
  if (!currentID_ || *currentID_ != id) return;
  teardown();
  host_.expired(id);
}

void ChipController::teardown() {
  stopTimer();
  overlay_->hide();
  if (hotKey_) hotKey_->unregister();
  // From here on a late key press or timer finds no chip and reports nothing.
  currentID_.reset();
}

}  // namespace chip
