// A window program run in this process through its run(): pipes for its standard input, output
// and errors, and the exit it asks for, which stops the main run loop instead of ending the test.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "platform/RunLoop.h"
#include "platform/WindowProgram.h"
#include "support/Pipe.h"

namespace support {

struct ProgramPipes {
  Pipe input, output, errors;
  std::optional<int> exitStatus;

  // The program's streams on the pipes; `args` and `home` are the caller's to add.
  platform::WindowProgram program() {
    platform::WindowProgram p;
    p.in = input.read;
    p.out = output.write;
    p.err = errors.write;
    p.exitProcess = [this](int status) {
      exitStatus = status;
      platform::RunLoop::main().stop();
    };
    return p;
  }
  // The program's next output line, waiting at most 30 s of real time.
  std::optional<std::string> readLine(std::string& buffer) {
    return support::readLine(output.read, buffer, std::chrono::seconds(30));
  }
};

}  // namespace support
