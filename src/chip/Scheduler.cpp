/*
 * Passes delayed work and its token straight to the main queue; cancelling token 0, no work, does
 * nothing.
 */
#include "chip/Scheduler.h"

#include "platform/appkit/Application.h"

namespace chip {

Scheduler::Token MainQueueScheduler::after(double seconds, std::function<void()> work) {
  return platform::appkit::main_queue::asyncAfter(seconds, std::move(work));
}

void MainQueueScheduler::cancel(Token token) {
  if (token != 0) platform::appkit::main_queue::cancel(token);
}

}  // namespace chip
