// The two requests the pet sends to the host (a new pet, a skill to install) and the
// bookkeeping that keeps at most one create-pet request and one install per skill waiting.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "mascot/MascotMessages.h"

namespace mascot {

inline constexpr std::size_t kMaxPetNameCharacters = 100;
inline constexpr std::size_t kMaxPetPromptCharacters = 4000;
inline constexpr std::size_t kMaxPetImages = 4;

// The request as it goes out: the name and the prompt cut to their first 100 and 4,000
// user-perceived characters, the first four image paths.
out::CreatePet makeCreatePetRequest(std::string id, std::string_view prompt,
                                    const std::vector<std::string>& imagePaths,
                                    std::string_view name);

// A skill name the host may use as a directory or package name: an ASCII letter or digit,
// then at most 127 letters, digits, dots, underscores or hyphens, and never two dots in a
// row.
bool isSafeSkillName(std::string_view name);

// Which requests wait for their reply.
class RequestTracker {
 public:
  bool petRequestInFlight() const { return petInFlight_; }
  // False (nothing changes) while a create-pet request waits.
  bool beginPetRequest();
  void endPetRequest() { petInFlight_ = false; }

  bool skillRequestInFlight(const std::string& name) const { return skills_.count(name) > 0; }
  // False while a request for that skill waits.
  bool beginSkillRequest(const std::string& name) { return skills_.insert(name).second; }
  void endSkillRequest(const std::string& name) { skills_.erase(name); }

 private:
  bool petInFlight_ = false;
  std::set<std::string> skills_;
};

}  // namespace mascot
