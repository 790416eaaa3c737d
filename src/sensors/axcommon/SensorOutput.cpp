#include "sensors/axcommon/SensorOutput.h"

#include <cmath>

#include "base/json.h"
#include "base/number.h"

namespace sensors::ax {

std::int64_t timestampMs(const base::Clock& clock) {
  return base::saturatingCast<std::int64_t>(clock.wallNowMs());
}

void replaceNonFiniteNumbers(Json& value) {
  if (value.is_number_float()) {
    if (!std::isfinite(value.get<double>())) value = 0;
  } else if (value.is_structured()) {
    for (Json& item : value) replaceNonFiniteNumbers(item);
  }
}

bool JsonLineOutput::write(Json object) {
  replaceNonFiniteNumbers(object);
  std::string line;
  try {
    line = base::json::compact(object);
  } catch (const std::exception&) {
    // Cannot happen after the numbers were made finite; a line that cannot be encoded is
    // left out rather than written broken.
    return true;
  }
  return writer_.writeLine(line);
}

void SingleOutput::emitOnce(Json result) {
  std::lock_guard lock(emitLock_);
  if (!didEmit_) {
    didEmit_ = true;
    output_.write(std::move(result));
  }
  endProcess_(0);
}

bool SingleOutput::didEmit() const {
  std::lock_guard lock(emitLock_);
  return didEmit_;
}

}  // namespace sensors::ax
