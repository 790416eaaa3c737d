/*
 * Answers the form's questions from the arguments alone, holding no state and touching no window.
 * keptPhotos and photoStatus cut at the same limit, so both must be given the same pick for the
 * text to match the list.
 */
#include "mascot/CreatePetForm.h"

#include <algorithm>

#include "base/text.h"
#include "mascot/MascotRequests.h"
#include "mascot/MascotStrings.h"

namespace mascot {

std::optional<CreatePetSubmission> CreatePetForm::submission(
    const std::string& promptText, const std::string& nameText,
    const std::vector<std::string>& imagePaths, const MascotStrings& strings) {
  CreatePetSubmission s;
  s.prompt = base::text::trimWhitespaceAndNewlines(promptText);
  // Tested after the trim, so a prompt of spaces counts as empty; photos alone are enough to
  // submit.
  if (s.prompt.empty() && imagePaths.empty()) return std::nullopt;
  s.name = base::text::trimWhitespaceAndNewlines(nameText);
  if (s.name.empty()) s.name = strings.s("create.defaultName", "My Pet");
  s.imagePaths = imagePaths;
  return s;
}

std::vector<std::string> CreatePetForm::keptPhotos(const std::vector<std::string>& picked) {
  const std::size_t n = std::min(picked.size(), kMaxPetImages);
  return {picked.begin(), picked.begin() + static_cast<std::ptrdiff_t>(n)};
}

std::string CreatePetForm::photoStatus(std::size_t picked, const MascotStrings& strings) {
  const std::size_t kept = std::min(picked, kMaxPetImages);
  std::string text;
  if (kept == 0) {
    text = strings.s("create.noPhotos", "no photos");
  } else if (kept == 1) {
    text = strings.s("create.onePhoto", "1 photo added");
  } else {
    text = strings.s("create.manyPhotos", "{n} photos added", {{"n", std::to_string(kept)}});
  }
  // Looks at the uncut count: six picked photos read "4 photos added (first 4)".
  if (picked > kMaxPetImages) text += strings.s("create.firstFour", " (first 4)");
  return text;
}

base::Point CreatePetForm::origin(base::Rect near, base::Rect visibleFrame) {
  // In a frame starting at 0, a pet at x 300 gives 300 - 380 - 12 = -92, which is less than 8, so
  // the form goes to the right.
  double x = near.minX() - kWidth - 12;
  if (x < visibleFrame.minX() + 8) x = near.maxX() + 12;
  // With no room on either side this shift wins, and the form may cover the pet.
  if (x + kWidth > visibleFrame.maxX() - 8) x = visibleFrame.maxX() - kWidth - 8;
  double y = near.midY() - kHeight / 2;
  y = std::max(y, visibleFrame.minY() + 8);
  // The upper limit is applied last, so it decides in a frame lower than 254 + 16 = 270 points.
  y = std::min(y, visibleFrame.maxY() - kHeight - 8);
  return {x, y};
}

}  // namespace mascot
