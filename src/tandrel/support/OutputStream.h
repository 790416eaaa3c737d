// Where tandrel writes: the program hands down its standard streams, tests hand down memory.
#pragma once

#include <string>
#include <string_view>

namespace tandrel {

class OutputStream {
 public:
  virtual ~OutputStream() = default;
  // Writes all bytes in one call of the underlying writer; failures are ignored because
  // there is nobody left to tell when standard output or error is gone. A line is written
  // with its line feed in one call, so lines of two writers never mix.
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
  void write(std::string_view bytes) override {
    text_.append(bytes);
    ++writes_;
  }
  const std::string& text() const { return text_; }
  int writeCount() const { return writes_; }

 private:
  std::string text_;
  int writes_ = 0;
};

// The two streams of one command.
struct CommandIO {
  OutputStream& out;
  OutputStream& err;
};

}  // namespace tandrel
