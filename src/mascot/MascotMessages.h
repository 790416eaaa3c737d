// The pet's host link, typed: every message the host sends and every one the pet sends.
// Only MascotBridge.cpp turns them into and out of JSON.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "mascot/MascotStrings.h"

namespace mascot {

// One skill of the host's catalogue.
struct SkillEntry {
  std::string name;
  std::string desc;
  friend bool operator==(const SkillEntry&, const SkillEntry&) = default;
};

namespace host {

struct Show {};
struct Hide {};
struct SetSkin {
  std::string file;
};
struct SetSize {
  double width = 0;
};
struct SkinsUpdated {};
struct Say {
  std::string text;
  double ttl = 3;  // seconds, already kept within 0...kMaxBubbleSeconds
};
struct Labels {
  LabelsUpdate update;
};
struct Catalog {
  std::vector<SkillEntry> entries;
  std::set<std::string> installed;
};
struct Quit {};
// The host's answer to a create-pet or install-skill request.
struct Result {
  std::string id;
  bool ok = false;
  std::optional<std::string> msg;
  std::optional<std::string> skinFile;
};

using Message =
    std::variant<Show, Hide, SetSkin, SetSize, SkinsUpdated, Say, Labels, Catalog, Quit, Result>;

}  // namespace host

// The longest a bubble stays: a day. A larger ttl would overflow the timer's duration.
inline constexpr double kMaxBubbleSeconds = 86400;

// What the pet writes to the host.
namespace out {

struct Ready {};
struct SkinChanged {
  std::string file;
  std::string name;
};
struct CreatePet {
  std::string id;
  std::string name;
  std::string prompt;
  std::vector<std::string> imagePaths;  // the key is left out when empty
};
struct CatalogRequest {};
struct InstallSkill {
  std::string id;
  std::string name;
};

using Message = std::variant<Ready, SkinChanged, CreatePet, CatalogRequest, InstallSkill>;

}  // namespace out

}  // namespace mascot
