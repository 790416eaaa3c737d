// How accessibility requests reach the desktop's own programs. The simulated desktop answers
// accessibility for scene applications itself; a real program of the desktop (a window
// program that registered as an application) answers for its own views, and every request
// about one of its elements travels to its process and back.
//
// Across processes a request is a file in the program's request directory of the desktop
// ("ax/<pid>/<requester>-<sequence>.req"), and the answer a file beside it with the same name
// and ".ans". Both are written atomically, mode 0600. A file is accepted only when it is a
// regular file of this user, not reached through a link, and within its size bound; names
// come from a fixed pattern, so neither side ever opens a file its peer names. A program
// that does not answer within the messaging time-out gives kAXErrorCannotComplete; one that
// is gone gives the platform's answer for a dead application.
//
// Within one process (tests and in-memory desktops) requests go straight to the program's
// own server on its main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ax.h"
#include "platform/sim/World.h"

namespace platform::sim::channel {

struct Request {
  enum class Op {
    kAttribute,  // `name`
    kAttributeNames,
    kIsSettable,    // `name`
    kSetAttribute,  // `name`, `value`
    kActionNames,
    kPerformAction,      // `name`
    kElementAtPosition,  // `point` (global points)
  };
  Op op = Op::kAttribute;
  ax::NodeId node = 0;
  std::string name;
  ax::Value value;
  base::Point point;
};

struct Answer {
  ax::AXError error = ax::kAXErrorSuccess;
  ax::Value value;                 // kAttribute
  std::vector<std::string> names;  // kAttributeNames, kActionNames
  bool settable = false;           // kIsSettable
  ax::NodeId node = 0;             // kElementAtPosition
};

// Bounds of what crosses between processes.
inline constexpr std::size_t kMaxRequestBytes = 64 * 1024;
inline constexpr std::size_t kMaxAnswerBytes = 1024 * 1024;
inline constexpr int kMaxValueDepth = 8;
inline constexpr std::size_t kMaxArrayItems = 4096;

std::string encodeRequest(const Request& request);
std::optional<Request> decodeRequest(std::string_view text, Pid program);
// Element values in an answer must be elements of the answering program.
std::string encodeAnswer(const Answer& answer);
std::optional<Answer> decodeAnswer(std::string_view text, Pid program);

// The program's side in this process: serves requests on the thread where `onServingThread`
// is true, and runs blocks there through `post`. Installed by the window platform.
struct LocalServer {
  std::function<Answer(const Request&)> serve;
  std::function<bool()> onServingThread;
  std::function<void(std::function<void()>)> post;
};
void setLocalServer(LocalServer server);

// Asks program `pid` and waits for its answer at most `timeoutSeconds`.
Answer ask(World& world, Pid pid, const Request& request, double timeoutSeconds);

// --- The program's side of a shared desktop ---
// The directory holding the program's requests; created (0700) when missing. Empty for
// in-memory desktops or when it cannot be made safely.
std::string requestDirectory(const World& world, Pid pid, bool create);
// Reads the requests waiting in `directory` and answers each through `serve`, oldest name
// first; answers are written only while their request is still there. Files that fail the
// checks are removed unanswered. Returns how many requests were answered.
int serveDirectory(const std::string& directory, Pid program,
                   const std::function<Answer(const Request&)>& serve);

// Reads a file of the channel: a regular file of this user, not through a link, at most
// `maxBytes` long; none otherwise.
std::optional<std::string> readChannelFile(const std::string& path, std::size_t maxBytes);

// Posts an accessibility notification about one of the program's elements, as observers of
// any process receive it.
void postNotification(World& world, Pid pid, ax::NodeId node, std::string name);

}  // namespace platform::sim::channel
