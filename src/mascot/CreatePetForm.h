// The create-your-own-pet form's rules, apart from its window: what Generate submits,
// what the photo status says, which photos are kept and where the form goes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/geometry.h"

namespace mascot {

class MascotStrings;

struct CreatePetSubmission {
  std::string prompt;
  std::vector<std::string> imagePaths;
  std::string name;
};

struct CreatePetForm {
  static constexpr double kWidth = 380;
  static constexpr double kHeight = 254;

  // Trimmed prompt and name; nothing to submit when both the prompt and the photos are
  // empty; an empty name becomes create.defaultName.
  static std::optional<CreatePetSubmission> submission(const std::string& promptText,
                                                       const std::string& nameText,
                                                       const std::vector<std::string>& imagePaths,
                                                       const MascotStrings& strings);
  // The first four of the picked photos, in the picker's order.
  static std::vector<std::string> keptPhotos(const std::vector<std::string>& picked);
  // "no photos", "1 photo added", "{n} photos added", plus " (first 4)" when more were
  // picked than kept.
  static std::string photoStatus(std::size_t picked, const MascotStrings& strings);
  // Beside the pet (left, else right), kept 8 points inside the visible frame.
  static base::Point origin(base::Rect near, base::Rect visibleFrame);
};

}  // namespace mascot
