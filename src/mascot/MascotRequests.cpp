/*
 * Limits and checks what goes into requests: creation fields are cut to size, skill names are
 * tested, and a flag admits one pet request at a time.
 */
#include "mascot/MascotRequests.h"

#include "base/text.h"

namespace mascot {

out::CreatePet makeCreatePetRequest(std::string id, std::string_view prompt,
                                    const std::vector<std::string>& imagePaths,
                                    std::string_view name) {
  out::CreatePet m;
  m.id = std::move(id);
  // Cut by graphemes, not bytes, so an accented letter or an emoji is not split.
  m.name = base::text::firstGraphemes(name, kMaxPetNameCharacters);
  m.prompt = base::text::firstGraphemes(prompt, kMaxPetPromptCharacters);
  const std::size_t kept = std::min(imagePaths.size(), kMaxPetImages);
  m.imagePaths.assign(imagePaths.begin(), imagePaths.begin() + static_cast<std::ptrdiff_t>(kept));
  return m;
}

bool isSafeSkillName(std::string_view name) {
  auto alnum = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  };
  // The first character must be a letter or digit, which rules out names such as ".x" or "-x".
  if (name.empty() || name.size() > 128 || !alnum(name.front())) return false;
  for (char c : name.substr(1)) {
    if (!alnum(c) && c != '.' && c != '_' && c != '-') return false;
  }
  // "a.b" passes, "a..b" does not.
  return name.find("..") == std::string_view::npos;
}

bool RequestTracker::beginPetRequest() {
  if (petInFlight_) return false;
  petInFlight_ = true;
  return true;
}

}  // namespace mascot
