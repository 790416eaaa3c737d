// The frame of the small window programs that tests start and drive over their standard
// streams: lines out, lines in on the main thread, and the launch of an accessory application
// on the default desktop.
#pragma once

#include <signal.h>

#include <cstdio>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <utility>

#include "platform/Desktop.h"
#include "platform/appkit/Application.h"

namespace support::window_program {

// One line on standard output, at once.
inline void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Installs the default desktop and launches the program as an accessory application; false,
// after a message naming the program on standard error, when there is no desktop.
inline bool launch(const char* name) {
  ::signal(SIGPIPE, SIG_IGN);
  std::string error;
  if (!platform::installDefaultDesktop(&error)) {
    std::fprintf(stderr, "%s: %s\n", name, error.c_str());
    return false;
  }
  auto& app = platform::appkit::Application::shared();
  app.setActivationPolicy(platform::appkit::ActivationPolicy::kAccessory);
  app.finishLaunching();
  return true;
}

// Hands each line of standard input to `handle` on the main thread; the end of the input
// terminates the application.
inline void readLinesOnMainThread(std::function<void(const std::string&)> handle) {
  std::thread([handle = std::move(handle)] {
    std::string line;
    while (std::getline(std::cin, line))
      platform::appkit::main_queue::async([handle, line] { handle(line); });
    platform::appkit::main_queue::async(
        [] { platform::appkit::Application::shared().terminate(); });
  }).detach();
}

}  // namespace support::window_program
