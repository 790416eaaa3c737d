// The pet's texts: every text it shows is looked up by key with a default given at the
// place of use; the host may replace texts and lists with a `labels` message.
//
// One table per pet (the controller owns it); main thread only.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mascot {

// Placeholder name (without braces) to value.
using Placeholders = std::vector<std::pair<std::string, std::string>>;

// Replaces "{name}" by its value for every placeholder, in one pass over the text: a
// value that itself holds "{name}" is not expanded again. Unknown names stay as they are.
std::string substitutePlaceholders(std::string_view text, const Placeholders& values);

// What a `labels` message carries: texts by key, and lists of texts by key.
struct LabelsUpdate {
  std::map<std::string, std::string> texts;
  std::map<std::string, std::vector<std::string>> lists;
};

class MascotStrings {
 public:
  // The host's text for `key`, else `fallback`, with the placeholders filled in.
  std::string s(std::string_view key, std::string_view fallback,
                const Placeholders& values = {}) const;
  // Merges key by key; nothing is ever removed.
  void apply(const LabelsUpdate& update);
  // The idle lines of Say hi: the host's non-empty `chatter` list, else the built-in six.
  std::vector<std::string> chatter() const;

 private:
  std::map<std::string, std::string, std::less<>> table_;
  std::map<std::string, std::vector<std::string>, std::less<>> lists_;
};

// The greeting's key for an hour of the local day (0...23).
std::string_view greetingKey(int hour);
// The built-in text of a greeting key.
std::string_view greetingDefault(std::string_view key);

}  // namespace mascot
