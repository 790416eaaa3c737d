/*
 * Shows input actions on screen by sending one JSON record per action to a separate overlay
 * process. showVirtualInputOverlay plans the command and finds its window; the send methods then
 * start the overlay if none is running, try the Unix socket twice and fall back to a command file.
 * Cursor commands hold the caller back until the overlay answers or an estimated glide time has
 * passed, while window commands skip that estimate. cursorIPCLock_ guards the socket and must be
 * held for the methods ending in Locked; shadowLock_ guards the last cursor position, and
 * childrenLock_ the launched processes. The free functions at the end find and stop stray
 * overlays.
 */
#include "tandrel/bridge/VirtualCursorBridge.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

#include "base/clock.h"
#include "base/cursor_link.h"
#include "base/json.h"
#include "base/line_io.h"
#include "base/number.h"
#include "base/text.h"
#include "base/util.h"
#include "tandrel/support/OutputStream.h"
#include "tandrel/support/WindowServer.h"

// POSIX leaves it to the program to declare this variable; overlayEnvironment copies from it.
extern char** environ;

namespace tandrel {
namespace {

namespace link = base::cursor_link;

constexpr std::string_view kOverlayName = link::kOverlayProgram;
constexpr double kLaunchWaitSeconds = 0.08;
constexpr long kReceiveTimeoutMicros = 900'000;
constexpr long kSendTimeoutMicros = 250'000;
constexpr std::size_t kLongestReply = 4096;
// The address structure of the platform the overlay was first written for holds 104 bytes.
constexpr std::size_t kLongestSocketPath = 103;

void writeDiagnostic(OutputStream* stream, const std::string& line) {
  if (stream != nullptr) {
    stream->write(line);
    return;
  }
  FdOutputStream standardError(STDERR_FILENO);
  standardError.write(line);
}

// Reads a small file of our own only: a symbolic link or a file planted by another user in
// the shared directory must not steer us.
std::optional<std::string> readOwnFileNoFollow(const std::string& path) {
  // O_NONBLOCK keeps the open from hanging on a named pipe that has no writer; the type check
  // below then refuses the pipe. That check uses the open descriptor rather than the path, so it
  // applies to the very file that is read.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
    ::close(fd);
    return std::nullopt;
  }
  std::string contents;
  char buffer[256];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    contents.append(buffer, static_cast<std::size_t>(n));
    // The loop ends here without an error, so a longer file comes back cut, at 4352 bytes at most:
    // 4096 plus one more buffer.
    if (contents.size() > 4096) break;  // a pid file is a dozen bytes; anything more is not one
  }
  ::close(fd);
  return contents;
}

bool setTimeout(int fd, int option, long micros) {
  timeval tv{};
  // tv_usec has to stay below one million, so whole seconds are split off: 900'000 gives 0 s and
  // 900'000 µs, 1'500'000 would give 1 s and 500'000 µs.
  tv.tv_sec = micros / 1'000'000;
  tv.tv_usec = static_cast<suseconds_t>(micros % 1'000'000);
  return ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

// The user id comes from the kernel's record of the peer, not from anything the peer sends. A
// failed query counts as a foreign user.
bool peerIsOurUser(int fd) {
#if defined(SO_PEERCRED)
  struct ucred credentials {};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
  return credentials.uid == ::geteuid();
#else
  uid_t uid = 0;
  gid_t gid = 0;
  if (::getpeereid(fd, &uid, &gid) != 0) return false;
  return uid == ::geteuid();
#endif
}

// The origin stands for "no point", as lookupPoint returns it for a keyboard effect without one. A
// point with just one zero coordinate, such as (0, 5), is a real point.
bool isNonZeroPoint(base::Point p) {
  return !(p.x == 0 && p.y == 0);
}

// glidePoint is where the cursor has to arrive before the action starts, restingPoint where the
// action leaves it. isCursor selects the way of sending; when it is false the two points stay
// unused.
struct PlannedCommand {
  VirtualCursorCommand command;
  bool isCursor = true;
  base::Point glidePoint;
  base::Point restingPoint;
};

// No value for a keyboard effect without a point: it shows nothing.
std::optional<PlannedCommand> planCommand(const VirtualInputEffect& effect, std::string id,
                                          std::optional<std::uint32_t> windowId) {
  PlannedCommand plan;
  VirtualCursorCommand& c = plan.command;
  c.id = std::move(id);
  c.windowID = windowId;
  if (const auto* click = std::get_if<VirtualInputEffect::Click>(&effect.value)) {
    c.kind = link::kind::kClick;
    c.x = click->x;
    c.y = click->y;
    c.label = click->label;
    plan.glidePoint = plan.restingPoint = {click->x, click->y};
  } else if (const auto* drag = std::get_if<VirtualInputEffect::Drag>(&effect.value)) {
    c.kind = link::kind::kDrag;
    c.fromX = drag->fromX;
    c.fromY = drag->fromY;
    c.toX = drag->toX;
    c.toY = drag->toY;
    // A drag is the one effect whose two points differ. Dragging from (10, 20) to (300, 20) waits
    // for the cursor to reach (10, 20), and the next glide is measured from (300, 20).
    plan.glidePoint = {drag->fromX, drag->fromY};
    plan.restingPoint = {drag->toX, drag->toY};
  } else if (const auto* scroll = std::get_if<VirtualInputEffect::Scroll>(&effect.value)) {
    c.kind = link::kind::kScroll;
    c.x = scroll->x;
    c.y = scroll->y;
    c.direction = scroll->direction;
    plan.glidePoint = plan.restingPoint = {scroll->x, scroll->y};
  } else if (const auto* keyboard = std::get_if<VirtualInputEffect::Keyboard>(&effect.value)) {
    if (keyboard->noPoint) return std::nullopt;
    c.kind = link::kind::kKeyboard;
    c.x = keyboard->x;
    c.y = keyboard->y;
    c.label = keyboard->label;
    plan.glidePoint = plan.restingPoint = {keyboard->x, keyboard->y};
  } else {
    // std::get throws when the variant holds something else, so a new kind of effect needs its own
    // branch before this one, and likewise in lookupPoint.
    const auto& window = std::get<VirtualInputEffect::Window>(effect.value);
    c.kind = link::kind::kWindow;
    c.x = window.rect.origin.x;
    c.y = window.rect.origin.y;
    c.w = std::fabs(window.rect.size.width);
    c.h = std::fabs(window.rect.size.height);
    plan.isCursor = false;
  }
  return plan;
}

// The point whose window the effect belongs to: the end of a drag, not its start, and the centre
// of a window rectangle.
base::Point lookupPoint(const VirtualInputEffect& effect) {
  if (const auto* click = std::get_if<VirtualInputEffect::Click>(&effect.value))
    return {click->x, click->y};
  if (const auto* drag = std::get_if<VirtualInputEffect::Drag>(&effect.value))
    return {drag->toX, drag->toY};
  if (const auto* scroll = std::get_if<VirtualInputEffect::Scroll>(&effect.value))
    return {scroll->x, scroll->y};
  if (const auto* keyboard = std::get_if<VirtualInputEffect::Keyboard>(&effect.value)) {
    if (keyboard->noPoint) return {0, 0};
    return {keyboard->x, keyboard->y};
  }
  return std::get<VirtualInputEffect::Window>(effect.value).rect.center();
}

std::vector<std::string> overlayEnvironment() {
  std::vector<std::string> env;
  // The equals sign is part of the prefix, so a variable whose name merely begins with the same
  // letters is kept.
  const std::string prefix = std::string(link::kParentPidVariable) + "=";
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    if (text.substr(0, prefix.size()) == prefix) continue;  // ours replaces an inherited one
    env.emplace_back(text);
  }
  env.push_back(prefix + std::to_string(::getpid()));
  return env;
}

}  // namespace

std::optional<std::string> encodeVirtualCursorCommand(const VirtualCursorCommand& command) {
  namespace key = link::key;
  base::json::Json object = base::json::Json::object();
  object[std::string(key::kId)] = command.id;
  object[std::string(key::kKind)] = command.kind;
  // An unset field leaves its key out of the record altogether instead of writing a null.
  auto put = [&object](std::string_view name, const auto& value) {
    if (value) object[std::string(name)] = *value;
  };
  put(key::kX, command.x);
  put(key::kY, command.y);
  put(key::kFromX, command.fromX);
  put(key::kFromY, command.fromY);
  put(key::kToX, command.toX);
  put(key::kToY, command.toY);
  put(key::kDirection, command.direction);
  put(key::kLabel, command.label);
  put(key::kWidth, command.w);
  put(key::kHeight, command.h);
  put(key::kWindowId, command.windowID);
  try {
    return base::json::compact(object);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Guesses the glide time at 1100 points a second, held between 0.12 and 0.35 s. A distance of 220
// gives 0.2 s; anything under 132 gives 0.12 s, and anything over 385 gives 0.35 s. Moves shorter
// than 4 take 0.08 s, and an unknown starting point 0.25 s.
double estimatedGlideSeconds(std::optional<base::Point> lastRestingPoint, base::Point glidePoint) {
  if (!lastRestingPoint) return 0.25;
  const double distance =
      std::hypot(glidePoint.x - lastRestingPoint->x, glidePoint.y - lastRestingPoint->y);
  // Every comparison with NaN is false, so without this test NaN would fall through to the end and
  // be returned as the time to sleep.
  if (std::isnan(distance)) return 0.12;
  if (distance < 4) return 0.08;
  const double seconds = distance / 1100.0;
  if (seconds < 0.12) return 0.12;
  if (seconds > 0.35) return 0.35;
  return seconds;
}

VirtualCursorBridge::VirtualCursorBridge(base::Clock& clock, VirtualCursorBridgeOptions options)
    : clock_(clock), options_(std::move(options)) {
  // Lookups supplied by the caller are kept; only missing ones are filled in with queries to the
  // window server.
  if (!options_.windows.windowContaining) {
    options_.windows.windowContaining = [](std::int32_t pid,
                                           base::Point point) -> std::optional<std::uint32_t> {
      if (auto window = backgroundTargetWindow(pid, point)) return window->id;
      return std::nullopt;
    };
  }
  if (!options_.windows.allWindows) {
    options_.windows.allWindows = [] {
      std::vector<CursorWindowCandidate> candidates;
      for (const WindowServerWindowGeometry& window : windowServerWindows()) {
        candidates.push_back({window.id, window.owningPid, window.layer, window.bounds});
      }
      return candidates;
    };
  }
}

// Closes the connection but sends the overlay no signal, so a launched overlay is not stopped
// here.
VirtualCursorBridge::~VirtualCursorBridge() {
  std::lock_guard lock(cursorIPCLock_);
  closeSocketLocked();
}

bool VirtualCursorBridge::enabled() const {
  return options_.enabled;
}

void VirtualCursorBridge::warn(const std::string& line) {
  writeDiagnostic(options_.diagnostics, line);
}

// Has a lock of its own, so reading the position does not wait for a socket exchange that holds
// cursorIPCLock_.
std::optional<base::Point> VirtualCursorBridge::cursorShadow() const {
  std::lock_guard lock(shadowLock_);
  return cursorShadow_;
}

// Prefers the application's window under the effect's point. Failing that, it takes the largest
// window of the process on layer 0: of 800 by 600 and 300 by 200 the first wins with an area of
// 480,000. No value when the process has no such window.
std::optional<std::uint32_t> VirtualCursorBridge::windowIdFor(const VirtualInputEffect& effect,
                                                              std::int32_t pid) const {
  const base::Point point = lookupPoint(effect);
  if (isNonZeroPoint(point) && options_.windows.windowContaining) {
    if (auto id = options_.windows.windowContaining(pid, point)) return id;
  }
  if (!options_.windows.allWindows) return std::nullopt;
  std::optional<std::uint32_t> best;
  double bestArea = 0;
  for (const CursorWindowCandidate& window : options_.windows.allWindows()) {
    if (window.owningPid != pid || window.layer != 0) continue;
    const double area = window.bounds.size.width * window.bounds.size.height;
    // Strictly larger only: the first of equal windows wins, and zero area never does.
    if (area > bestArea) {
      bestArea = area;
      best = window.id;
    }
  }
  return best;
}

void VirtualCursorBridge::showVirtualInputOverlay(const VirtualInputEffect& effect,
                                                  std::optional<std::int32_t> targetPid) {
  // From here on the call may block its caller: for the launch of the overlay, the socket
  // time-outs and the glide. This test spares all of that when the overlay is disabled.
  if (!enabled()) return;
  // planCommand would refuse this effect as well, but only after the windows had been searched for
  // nothing.
  if (const auto* keyboard = std::get_if<VirtualInputEffect::Keyboard>(&effect.value);
      keyboard != nullptr && keyboard->noPoint) {
    return;
  }
  std::string id = base::uuidUpper();
  std::optional<std::uint32_t> windowId;
  if (targetPid) windowId = windowIdFor(effect, *targetPid);
  std::optional<PlannedCommand> plan = planCommand(effect, std::move(id), windowId);
  if (!plan) return;
  if (plan->isCursor) {
    sendCursorCommandSynced(plan->command, plan->glidePoint, plan->restingPoint);
  } else {
    sendWindowCommand(plan->command);
  }
}

void VirtualCursorBridge::sendWindowCommand(const VirtualCursorCommand& command) {
  ensureVirtualCursorServerRunning();
  std::optional<std::string> record = encodeVirtualCursorCommand(command);
  if (!record) return;
  std::lock_guard lock(cursorIPCLock_);
  // The first try may fail merely because a connection kept from an earlier command has since been
  // closed. That failure drops the socket, so the second try connects afresh. Only kNotSent
  // permits a repeat or the file; any other result means that the record was written.
  if (socketRoundTripLocked(*record, command.id) != SocketSendResult::kNotSent) return;
  if (socketRoundTripLocked(*record, command.id) != SocketSendResult::kNotSent) return;
  // The command file lies in a shared directory: private mode, and the rename replaces a
  // planted link instead of writing through it.
  base::writeFileAtomically(options_.paths.windowCommandFile, *record, base::FileMode::kPrivate);
}

void VirtualCursorBridge::sendCursorCommandSynced(const VirtualCursorCommand& command,
                                                  base::Point glidePoint,
                                                  base::Point restingPoint) {
  // Runs before cursorIPCLock_ is taken, so the pause after a launch does not hold up other
  // senders.
  ensureVirtualCursorServerRunning();
  // Stays true when the record cannot be encoded, too: the action is then delayed by the estimate
  // although nothing was sent.
  bool waitForGlide = true;
  if (std::optional<std::string> record = encodeVirtualCursorCommand(command)) {
    std::lock_guard lock(cursorIPCLock_);
    // A command written but not acknowledged counts as done: repeating it would show the
    // cursor twice, and the overlay may simply be slow.
    if (socketRoundTripLocked(*record, command.id) != SocketSendResult::kNotSent ||
        socketRoundTripLocked(*record, command.id) != SocketSendResult::kNotSent) {
      // The round trip has already waited for an answer or for the receive time-out, so no
      // estimated wait is added.
      waitForGlide = false;
    } else {
      base::writeFileAtomically(options_.paths.cursorCommandFile, *record,
                                base::FileMode::kPrivate);
    }
  }
  if (waitForGlide) {
    // The file path gives no arrival signal; wait about as long as the glide takes so the
    // action does not happen before the cursor is there.
    clock_.sleepForSeconds(estimatedGlideSeconds(cursorShadow(), glidePoint));
  }
  // Locked only after the wait, because cursorShadow() above takes the same mutex itself.
  std::lock_guard lock(shadowLock_);
  // Stored whichever way the command went, as the starting point for the next estimate.
  cursorShadow_ = restingPoint;
}

void VirtualCursorBridge::closeSocketLocked() {
  // The channel works on this descriptor, so it goes before the descriptor is closed. Calling this
  // again is harmless, since -1 marks a closed socket.
  cursorChannel_.reset();
  if (cursorSocketFD_ >= 0) ::close(cursorSocketFD_);
  cursorSocketFD_ = -1;
}

// Returns a connected descriptor that the caller must close, or -1. Nothing is logged on failure,
// as the callers fall back to the command file.
int VirtualCursorBridge::connectCursorSocketLocked() {
  const std::string& path = options_.paths.socket;
  // The limit of 103 bytes leaves room for the terminating zero in an address field of 104. The
  // second test covers a platform whose field is smaller still.
  if (path.empty() || path.size() > kLongestSocketPath) return -1;
  sockaddr_un address{};
  if (path.size() >= sizeof address.sun_path) return -1;
  // The socket lies in a directory every local user can write to: talk only to a socket
  // file of our own user (and, below, only to a peer process of our own user).
  struct stat info {};
  // lstat looks at the path itself, so a symbolic link is refused even when it leads to a socket
  // of our own.
  if (::lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode) || info.st_uid != ::geteuid()) {
    return -1;
  }
  // SOCK_CLOEXEC keeps programs started later, the overlay among them, from inheriting this
  // connection.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Set before connecting: a listener whose backlog is full would otherwise hold us up.
  if (!setTimeout(fd, SO_RCVTIMEO, kReceiveTimeoutMicros) ||
      !setTimeout(fd, SO_SNDTIMEO, kSendTimeoutMicros)) {
    ::close(fd);
    return -1;
  }
#if defined(SO_NOSIGPIPE)
  // Where this option exists, writing to a closed peer returns an error instead of raising
  // SIGPIPE.
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
  address.sun_family = AF_UNIX;
  std::copy(path.begin(), path.end(), address.sun_path);
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0 || !peerIsOurUser(fd)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends one record and waits for its acknowledgement, connecting first if needed. After an
// acknowledgement the connection stays open for the next command; every other result leaves it
// closed.
SocketSendResult VirtualCursorBridge::socketRoundTripLocked(const std::string& record,
                                                            const std::string& commandId) {
  if (cursorSocketFD_ < 0) {
    cursorSocketFD_ = connectCursorSocketLocked();
    if (cursorSocketFD_ < 0) return SocketSendResult::kNotSent;
    // A reply longer than any acknowledgement, or one cut off, ends the connection: the peer
    // is not the overlay we know. Bytes after a reply's line feed wait for the next reply.
    base::LineFraming framing;
    framing.maxLineBytes = kLongestReply;
    framing.overlong = base::LineFraming::Overlong::kEndInput;
    framing.unfinished = base::LineFraming::UnfinishedLine::kDrop;
    cursorChannel_ = std::make_unique<base::LineChannel>(cursorSocketFD_, framing);
  }
  // A closed peer is an error here, not our death.
  if (!cursorChannel_->writeLine(record)) {
    closeSocketLocked();
    return SocketSendResult::kNotSent;
  }
  // Ends at the end of the stream, an error, or the receive time-out.
  if (std::optional<std::string> reply = cursorChannel_->readLine()) {
    // The reply has to acknowledge this very command id; a line for another command counts as no
    // acknowledgement.
    if (link::acknowledges(*reply, commandId)) return SocketSendResult::kAcknowledged;
  }
  // An answer that comes late must not be read as the reply to the next command, so the connection
  // is given up.
  closeSocketLocked();
  return SocketSendResult::kSentWithoutAcknowledgement;
}

void VirtualCursorBridge::reapExitedChildren() {
  // An overlay we started that has ended stays a zombie until we collect it, and a zombie
  // still answers the null signal: without this the overlay would never be started again.
  std::lock_guard lock(childrenLock_);
  // Waits for each launched process by its own id rather than for any child, so children started
  // elsewhere in the program keep their exit status. A result of 0 means still running and keeps
  // the entry; ECHILD means that there is nothing left to collect.
  std::erase_if(launchedChildren_, [](pid_t child) {
    int status = 0;
    pid_t r = ::waitpid(child, &status, WNOHANG);
    return r == child || (r < 0 && errno == ECHILD);
  });
}

bool VirtualCursorBridge::virtualCursorServerIsRunning() {
  reapExitedChildren();
  std::optional<std::string> text = readOwnFileNoFollow(options_.paths.pidFile);
  if (!text) return false;
  std::optional<std::int32_t> pid = base::parseInt32(base::text::trimWhitespaceAndNewlines(*text));
  // kill() takes 0 and negative numbers as process groups, so such a number could pass for a
  // running overlay.
  if (!pid || *pid <= 0) return false;
  // Signal 0 delivers nothing and only tests whether the process exists and may be signalled.
  return ::kill(*pid, 0) == 0;
}

std::optional<std::string> VirtualCursorBridge::resolveOverlayBinary() {
  std::optional<std::string> directory;
  if (options_.overlayDirectory) {
    directory = options_.overlayDirectory();
  } else {
    directory = base::executableDirectory();
  }
  if (!directory || directory->empty()) return std::nullopt;
  std::string path = *directory;
  if (path.back() != '/') path += '/';
  path += kOverlayName;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
      ::access(path.c_str(), X_OK) != 0) {
    // The exchange lets one caller through, so the warning appears once per bridge even when
    // several threads find the program missing together.
    if (!warnedMissingOverlayBinary_.exchange(true)) {
      warn("tandrel: nerolet-overlay missing next to daemon; overlay disabled\n");
    }
    return std::nullopt;
  }
  return path;
}

void VirtualCursorBridge::ensureVirtualCursorServerRunning() {
  if (!enabled() || virtualCursorServerIsRunning()) return;
  std::optional<std::string> binary = resolveOverlayBinary();
  if (!binary) return;
  // Standard input stays inherited; the overlay has nothing to say on its outputs.
  base::SpawnOptions spawn;
  spawn.environment = overlayEnvironment();
  spawn.inheritStandardInput = true;
  const std::vector<std::string> argv = {*binary, std::string(link::kServeArgument)};
  const std::optional<pid_t> child =
      options_.launch ? options_.launch(argv, spawn) : base::spawnProgram(argv, spawn);
  if (child) {
    {
      std::lock_guard lock(childrenLock_);
      // Remembered so that reapExitedChildren can collect the process once it ends.
      launchedChildren_.push_back(*child);
    }
    // Later calls find the overlay through this file. It is written here, by the launching
    // process, so it carries the user id that readOwnFileNoFollow insists on.
    base::writeFileAtomically(options_.paths.pidFile, std::to_string(*child) + "\n",
                              base::FileMode::kPrivate);
  }
  // The overlay writes no ready signal; give it a moment to bind its socket.
  clock_.sleepForSeconds(kLaunchWaitSeconds);
}

namespace {

// "Uid:\treal\teffective\tsaved\tfs" from /proc/<pid>/status.
std::optional<std::pair<uid_t, uid_t>> processUids(const std::string& statusText) {
  // The leading line feed ties the match to the start of a line, which is why the caller puts one
  // in front of the text. For "\nUid:\t1000\t0\t0\t0" the five characters of the label are skipped
  // and the result is the pair 1000 and 0.
  std::size_t at = statusText.find("\nUid:");
  if (at == std::string::npos) return std::nullopt;
  std::size_t end = statusText.find('\n', at + 1);
  std::string_view line(statusText.data() + at + 5,
                        (end == std::string::npos ? statusText.size() : end) - at - 5);
  std::vector<std::uint64_t> values;
  std::size_t i = 0;
  while (i < line.size() && values.size() < 2) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
    // A field that does not start with a digit makes the whole line unusable; a line with fewer
    // than two numbers is refused as well.
    if (start == i) return std::nullopt;
    auto value = base::parseUInt64(line.substr(start, i - start));
    if (!value) return std::nullopt;
    values.push_back(*value);
  }
  if (values.size() != 2) return std::nullopt;
  return std::make_pair(static_cast<uid_t>(values[0]), static_cast<uid_t>(values[1]));
}

}  // namespace

// No value means that /proc could not be opened. Processes whose files cannot be read or parsed
// are left out without an error.
std::optional<std::vector<ProcessEntry>> listAllProcesses() {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return std::nullopt;
  std::vector<ProcessEntry> processes;
  while (dirent* entry = ::readdir(proc)) {
    std::optional<std::int32_t> pid = base::parseInt32(entry->d_name);
    // Only entries named by a plain positive number are processes; /proc also holds names such as
    // "self" and "meminfo".
    if (!pid || *pid <= 0 || entry->d_name[0] == '+' || entry->d_name[0] == '-') continue;
    const std::string dir = std::string("/proc/") + entry->d_name;
    // A process may end between the listing and these reads; it is then simply not listed.
    std::optional<std::string> comm = base::readFile(dir + "/comm");
    std::optional<std::string> status = base::readFile(dir + "/status");
    if (!comm || !status) continue;
    auto uids = processUids("\n" + *status);
    if (!uids) continue;
    ProcessEntry process;
    process.pid = *pid;
    process.realUid = uids->first;
    process.effectiveUid = uids->second;
    // Linux keeps at most 15 characters of a program's name here, so an overlay with a longer name
    // would never match in reapStrayOverlayProcesses.
    process.shortName = *comm;
    // The kernel ends the name with a line feed, which would spoil the comparison with
    // kOverlayName.
    if (!process.shortName.empty() && process.shortName.back() == '\n')
      process.shortName.pop_back();
    processes.push_back(std::move(process));
  }
  ::closedir(proc);
  return processes;
}

// Picks processes by name and user alone, without looking at the pid file, so an overlay that is
// in use is ended too.
void reapStrayOverlayProcesses(const StrayOverlayReaperOptions& options) {
  std::optional<std::vector<ProcessEntry>> processes =
      options.listProcesses ? options.listProcesses() : listAllProcesses();
  if (!processes) return;
  const pid_t self = ::getpid();
  const uid_t user = ::getuid();
  for (const ProcessEntry& process : *processes) {
    if (process.pid <= 0 || process.pid == self || process.shortName != kOverlayName) continue;
    // Another user's overlay serves that user's daemon; it is none of ours to end.
    if (process.realUid != user || process.effectiveUid != user) continue;
    const int rc = options.sendSignal ? options.sendSignal(process.pid, SIGTERM)
                                      : ::kill(process.pid, SIGTERM);
    // The process may have ended in the meantime; only a signal that was accepted is reported.
    // SIGTERM is a request, so the process can still be running when this returns.
    if (rc != 0) continue;
    writeDiagnostic(options.diagnostics, "tandrel: reaped stray nerolet-overlay pid=" +
                                             std::to_string(process.pid) + "\n");
  }
}

// Without the file virtualCursorServerIsRunning answers false, so the next effect tries to launch
// an overlay. A file that is already gone is no error.
void removeOverlayPidFile(const CursorLinkPaths& paths) {
  ::unlink(paths.pidFile.c_str());
}

}  // namespace tandrel
