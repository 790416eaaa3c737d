// Small shared pieces of the command line: option lookup, environment switches,
// the option conversions and the two output paths (result and error).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tandrel {

// Where the command line writes. The program hands down its standard streams; tests
// hand down memory.
class OutputStream {
 public:
  virtual ~OutputStream() = default;
  // Writes all bytes in one call of the underlying writer; failures are ignored because
  // there is nobody left to tell when standard output or error is gone.
  virtual void write(std::string_view bytes) = 0;
};

class FdOutputStream final : public OutputStream {
 public:
  explicit FdOutputStream(int fd) : fd_(fd) {}
  void write(std::string_view bytes) override;

 private:
  int fd_;
};

class StringOutputStream final : public OutputStream {
 public:
  void write(std::string_view bytes) override { text_.append(bytes); ++writes_; }
  const std::string& text() const { return text_; }
  int writeCount() const { return writes_; }

 private:
  std::string text_;
  int writes_ = 0;
};

struct CommandIO {
  OutputStream& out;
  OutputStream& err;
};

// The value after the first argument equal to `flag`, whatever it looks like; absent when
// the flag is missing or is the last argument. Later occurrences are never looked at.
std::optional<std::string> argValue(std::string_view flag, const std::vector<std::string>& args);

// True when any argument equals `flag` (also where a value was expected).
bool hasFlag(std::string_view flag, const std::vector<std::string>& args);

// Boolean switch from the environment, read afresh on every call: 1/true/yes/on and
// 0/false/no/off after trimming and lower-casing; anything else gives `defaultValue`.
bool envFlag(const char* name, bool defaultValue);

// The command line's number grammar: the whole text is a C-locale floating-point number
// with no white space around it.
std::optional<double> commandLineNumber(const std::optional<std::string>& text);

// `--click-count`: a signed decimal 64-bit integer; anything else (and absence) gives 1.
std::int64_t commandLineClickCount(const std::optional<std::string>& text);

// Pretty-printed with sorted keys, one write for the document and one for the line feed.
// Throws base::json::EncodingError (nothing written) when a number is not finite.
void jsonPrint(const nlohmann::json& value, OutputStream& out);

// Writes {"error": message} to the error stream and returns the exit status 1; the
// caller ends the process with it.
[[nodiscard]] int fail(const std::string& message, OutputStream& err);

}  // namespace tandrel
