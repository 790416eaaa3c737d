// The pet's host link: line framing and decoding on a reader thread, dispatch, the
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

namespace mascot {

// Frames bytes by line feeds. Bytes after the last line feed wait for more input and are
// never handed out at the end of input: a final line without its line feed is dropped.
class HostLineFramer {
 public:
  // The complete lines the bytes finish, without their line feeds; empty lines skipped.
  std::vector<std::string> feed(std::string_view bytes);
  std::size_t bufferedBytes() const { return buffer_.size(); }

 private:
  std::string buffer_;
};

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

// Reads `fd` until end of input (or a read error), handing every decoded message to
// `deliver` in order. Blocks; the reader thread's body.
void readHostMessages(int fd, const std::function<void(host::Message)>& deliver);

// Starts the reader thread: each message is posted to the main queue and handed to the
// bridge while it exists; at end of input `onEnd` is posted. False when no thread could
// be started.
bool startHostReader(int fd, std::weak_ptr<MascotBridge> bridge,
                     std::function<void(std::function<void()>)> post, std::function<void()> onEnd);

}  // namespace mascot
