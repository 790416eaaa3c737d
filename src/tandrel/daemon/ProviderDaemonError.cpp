#include "tandrel/daemon/ProviderDaemonError.h"

#include <utility>

#include "base/json.h"

namespace tandrel {

ProviderDaemonError::ProviderDaemonError(std::int64_t code, std::string description)
    : code_(code), description_(std::move(description)) {}

ProviderDaemonError::ProviderDaemonError(std::int64_t code, std::string description,
                                         const nlohmann::json& data)
    : code_(code),
      description_(std::move(description)),
      data_(std::make_shared<const nlohmann::json>(data)) {}

}  // namespace tandrel
