/*
 * Looks up texts by key, falls back to the text passed in or built in, and fills placeholders into
 * the result. Updates from the host are merged into two tables that later lookups read, so they
 * affect texts fetched afterwards, not strings already returned.
 */
#include "mascot/MascotStrings.h"

namespace mascot {

std::string substitutePlaceholders(std::string_view text, const Placeholders& values) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '{') {
      bool replaced = false;
      for (const auto& [name, value] : values) {
        // The index where the closing brace must stand. For "{name}" at i = 0 it is 0 + 1 + 4 = 5;
        // the bounds check keeps an unclosed "{name" from reading past the end.
        const std::size_t end = i + 1 + name.size();
        if (end < text.size() && text[end] == '}' && text.substr(i + 1, name.size()) == name) {
          out += value;
          i = end + 1;
          replaced = true;
          break;
        }
      }
      if (replaced) continue;
    }
    // A brace that matched no placeholder is copied like any other character, and the scan goes on
    // right after it.
    out += text[i++];
  }
  return out;
}

std::string MascotStrings::s(std::string_view key, std::string_view fallback,
                             const Placeholders& values) const {
  auto it = table_.find(key);
  // A stored text wins even when it is empty; the fallback is for a missing key.
  const std::string_view text = it != table_.end() ? std::string_view(it->second) : fallback;
  return substitutePlaceholders(text, values);
}

void MascotStrings::apply(const LabelsUpdate& update) {
  for (const auto& [key, text] : update.texts) table_[key] = text;
  for (const auto& [key, list] : update.lists) lists_[key] = list;
}

std::vector<std::string> MascotStrings::chatter() const {
  auto it = lists_.find("chatter");
  // An empty host list counts as none, so the caller gets at least one line to choose from.
  if (it != lists_.end() && !it->second.empty()) return it->second;
  return {"Whatcha working on?",        "Poke me, go on~",
          "Take a 5-min break?",        "I'm right here with you",
          "Grab some water \U0001F4A7", "You're doing great!"};
}

// The ranges include both ends. Hour 23 and hours 0 to 4 match none of them and fall through to
// night.
std::string_view greetingKey(int hour) {
  if (hour >= 5 && hour <= 10) return "greet.morning";
  if (hour >= 11 && hour <= 13) return "greet.noon";
  if (hour >= 14 && hour <= 17) return "greet.afternoon";
  if (hour >= 18 && hour <= 22) return "greet.evening";
  return "greet.night";
}

// The last return serves the night key and also any key not listed above.
std::string_view greetingDefault(std::string_view key) {
  if (key == "greet.morning") return "Good morning! Let's crush today \u2600\uFE0F";
  if (key == "greet.noon") return "Lunch yet? I'll keep you company \U0001F35C";
  if (key == "greet.afternoon") return "Afternoon slump? Pet me to recharge \u26A1\uFE0F";
  if (key == "greet.evening") return "Good evening~ long day, huh?";
  return "It's late\u2026 don't overwork, I'm here \U0001F319";
}

}  // namespace mascot
