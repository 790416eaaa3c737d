// The pet's host link: decoding on the reader thread of the shared link, dispatch, the
// requests that wait for the host's `result`, and writing.
//
// Threading: the reader thread ("nerolet-mascot.stdin") only reads, frames, parses and
// decodes; it hands each message to the main queue in line order. Everything else here
// runs on the main thread, so `pending` needs no lock and lines are written by one thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mascot/MascotMessages.h"
#include "platform/HostLink.h"

namespace mascot {

// One line as the host wrote it; none for a line that is not a JSON object, an unknown
// type, or a listed type missing a required field or holding it with the wrong type.
std::optional<host::Message> decodeHostLine(std::string_view line);

// One line (without its line feed) for a message to the host.
std::string encodeOutgoing(const out::Message& message);

// Where the pet's lines go (standard output in the program).
class LineSink {
 public:
  virtual ~LineSink() = default;
  // Writes the line and a line feed in one write; false when that failed.
  virtual bool writeLine(std::string_view line) = 0;
};

class MascotBridge {
 public:
  struct ReplyPayload {
    std::optional<std::string> msg;
    std::optional<std::string> skinFile;
  };
  using ReplyCallback = std::function<void(bool ok, const ReplyPayload& payload)>;
  using Handler = std::function<void(const host::Message&)>;

  explicit MascotBridge(LineSink& out) : out_(out) {}

  void setHandler(Handler handler) { handler_ = std::move(handler); }
  // Writes one line; a failure is ignored (the host may be gone).
  void send(const out::Message& message);
  // Remembers the reply callback of a request about to be sent under `id`.
  void addPending(const std::string& id, ReplyCallback callback);
  std::size_t pendingCount() const { return pending_.size(); }
  // A `result` goes to its waiting request (dropped when none waits under its id);
  // everything else to the handler.
  void dispatch(const host::Message& message);
  // Answers every waiting request with a failure carrying `text`; the list is emptied
  // before the first callback runs.
  void failAllPending(const std::string& text);

 private:
  LineSink& out_;
  Handler handler_;
  std::map<std::string, ReplyCallback> pending_;
};

// Starts the pet's host link on `fd` (thread "nerolet-mascot.stdin"): lines framed by the
// shared line reader and its cap, a final line without its line feed never handled, each
// decoded message handed on the main thread to the bridge while it exists. `onEnd` runs on the
// reader thread at the end of the input. Throws std::system_error when no thread can be had.
std::unique_ptr<platform::HostLink> startHostLink(int fd, std::weak_ptr<MascotBridge> bridge,
                                                  std::function<void()> onEnd);

}  // namespace mascot
