// Reads the host's lines on a thread of its own. Every line that decodes into a command is
// handed to the main queue; the thread touches no window or display state. At the end of the
// input the application's termination is handed to the main queue after every command read
// before it, and the thread ends.
#pragma once

#include <functional>
#include <memory>
#include <thread>

namespace hud {

class AppDelegate;

// Starts reading `fd`; the posted commands hold the delegate weakly. Throws std::system_error
// when no thread can be started.
std::thread startHostReader(int fd, std::weak_ptr<AppDelegate> delegate,
                            std::function<void()> terminate);

}  // namespace hud
