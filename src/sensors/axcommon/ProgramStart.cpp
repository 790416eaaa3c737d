#include "sensors/axcommon/ProgramStart.h"

#include "platform/appkit/Application.h"

namespace sensors::ax {

void startAccessibilitySensor() {
  platform::appkit::Application::shared().setActivationPolicy(
      platform::appkit::ActivationPolicy::kProhibited);
}

}  // namespace sensors::ax
