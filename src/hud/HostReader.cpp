#include "hud/HostReader.h"

#include "base/line_io.h"
#include "hud/AppDelegate.h"
#include "hud/HUDCommands.h"
#include "platform/appkit/Application.h"

namespace hud {

namespace ak = platform::appkit;

std::thread startHostReader(int fd, std::weak_ptr<AppDelegate> delegate,
                            std::function<void()> terminate) {
  return std::thread([fd, delegate = std::move(delegate), terminate = std::move(terminate)] {
    base::LineReader reader(fd);
    while (auto line = reader.readLine()) {
      auto command = decodeLine(*line);
      if (!command) continue;
      ak::main_queue::async([delegate, command = std::move(*command)] {
        if (auto d = delegate.lock()) d->apply(command);
      });
    }
    // Termination runs on the main thread, which owns the windows; it flushes what was
    // written before the process ends with status 0.
    ak::main_queue::async(terminate);
  });
}

}  // namespace hud
