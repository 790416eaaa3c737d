/*
 * Carries accessibility calls to a program and its answers back, as small private JSON files in a
 * shared desktop. ask() writes a ".req" file into the target's directory and polls for the ".ans"
 * of the same id, while the target runs serveDirectory() to answer and remove requests. A process
 * asking itself uses the server given to setLocalServer(), and falls back on the files when the
 * desktop is shared and another thread is asking. Each encoder has a decoder that refuses
 * malformed text whole, so the two must change together.
 */
#include "platform/sim/ProgramChannel.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <future>
#include <mutex>
#include <set>

#include "base/json.h"
#include "base/number.h"
#include "base/write_all.h"
#include "platform/sim/WorldImpl.h"

namespace platform::sim::channel {
namespace {

using Json = base::json::Json;

// --- Values ---------------------------------------------------------------------------------

Json numbersJson(std::initializer_list<double> values) {
  Json a = Json::array();
  // JSON has no NaN or infinity. Writing 0 instead keeps the array at the count of numbers that
  // finiteNumbers demands.
  for (double v : values) a.push_back(std::isfinite(v) ? v : 0.0);
  return a;
}

// A value becomes an object with one member whose key names the type, so integer 3 is {"i":3},
// real 3 is {"d":3.0} and a range at 4 of length 2 is {"rg":[4,2]}. A new key needs its branch in
// valueOf, or the reader refuses the whole message.
Json valueJson(const ax::Value& v, int depth) {
  using K = ax::Value::Kind;
  switch (v.kind()) {
    case K::kNone:
    // A per-attribute failure of a batched read is the reader's own, never a stored value.
    case K::kString:
      return Json{{"s", *v.asString()}};
    case K::kAttributedString:
      return Json{{"as", *v.plainText()}};
    case K::kNumber:
      // The integer form is tried first, since a double cannot hold every integer above 2^53
      // exactly.
      if (v.asInteger()) return Json{{"i", *v.asInteger()}};
      return Json{{"d", std::isfinite(*v.asDouble()) ? *v.asDouble() : 0.0}};
    case K::kBoolean:
      return Json{{"b", *v.asBoolean()}};
    case K::kPoint:
      return Json{{"pt", numbersJson({v.asPoint()->x, v.asPoint()->y})}};
    case K::kSize:
      return Json{{"sz", numbersJson({v.asSize()->width, v.asSize()->height})}};
    case K::kRect: {
      const base::Rect r = *v.asRect();
      return Json{{"rc", numbersJson({r.x(), r.y(), r.width(), r.height()})}};
    }
    case K::kRange:
      return Json{{"rg", Json::array({v.asRange()->location, v.asRange()->length})}};
    case K::kElement:
      // Only the node number travels; the reader supplies the pid of the program in valueOf.
      return Json{{"el", v.asElement()->nodeId()}};
    case K::kArray: {
      Json a = Json::array();
      // An array at depth kMaxValueDepth is sent empty: its items would lie one level deeper than
      // valueOf accepts, and one refused item refuses everything around it.
      if (depth < kMaxValueDepth) {
        for (const auto& x : *v.asArray()) {
          // The surplus is cut here because valueOf refuses an array that is too long rather than
          // shortening it.
          if (a.size() >= kMaxArrayItems) break;
          a.push_back(valueJson(x, depth + 1));
        }
      }
      return Json{{"a", a}};
    }
    case K::kOther:
      return Json{{"o", v.description()}};
    case K::kError:
      // An attribute's error stands only in a batched read's answer, which never crosses
      // to a program: a program answers one attribute at a time, with its error code.
      return nullptr;
  }
  return nullptr;
}

// All or nothing: a wrong count or one entry that is not a finite number gives none. Integers pass
// too, so [10, 20.5] yields 10.0 and 20.5.
std::optional<std::vector<double>> finiteNumbers(const Json& j, std::size_t count) {
  if (!j.is_array() || j.size() != count) return std::nullopt;
  std::vector<double> out;
  for (const auto& x : j) {
    if (!x.is_number()) return std::nullopt;
    const double d = x.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    out.push_back(d);
  }
  return out;
}

// Element values are elements of `program`: a program answers for its own elements only.
std::optional<ax::Value> valueOf(const Json& j, Pid program, int depth) {
  // A null is the empty value, which is a valid result; nullopt is kept for a refusal.
  if (j.is_null()) return ax::Value();
  // Exactly one member is allowed, so the type is never ambiguous. A known key with the wrong JSON
  // type, such as {"s":3}, matches no branch below and ends in the final refusal.
  if (!j.is_object() || j.size() != 1 || depth > kMaxValueDepth) return std::nullopt;
  const auto it = j.begin();
  const std::string& key = it.key();
  const Json& v = it.value();
  if (key == "s" && v.is_string()) return ax::Value::string(v.get<std::string>());
  if (key == "as" && v.is_string()) return ax::Value::attributedString(v.get<std::string>());
  if (key == "i" && v.is_number_integer()) return ax::Value::integer(v.get<std::int64_t>());
  if (key == "d" && v.is_number()) {
    const double d = v.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return ax::Value::real(d);
  }
  if (key == "b" && v.is_boolean()) return ax::Value::boolean(v.get<bool>());
  if (key == "pt") {
    auto n = finiteNumbers(v, 2);
    if (!n) return std::nullopt;
    return ax::Value::point({(*n)[0], (*n)[1]});
  }
  if (key == "sz") {
    auto n = finiteNumbers(v, 2);
    if (!n) return std::nullopt;
    return ax::Value::size({(*n)[0], (*n)[1]});
  }
  if (key == "rc") {
    auto n = finiteNumbers(v, 4);
    if (!n) return std::nullopt;
    return ax::Value::rect({(*n)[0], (*n)[1], (*n)[2], (*n)[3]});
  }
  if (key == "rg") {
    if (!v.is_array() || v.size() != 2 || !v[0].is_number_integer() || !v[1].is_number_integer())
      return std::nullopt;
    return ax::Value::range({v[0].get<std::int64_t>(), v[1].get<std::int64_t>()});
  }
  if (key == "el" && v.is_number_unsigned())
    return ax::Value::element(ax::Element::node(program, v.get<ax::NodeId>()));
  // The JSON parser stores non-negative integers as unsigned, which the branch above takes. This
  // one accepts a signed number of zero or more, and a negative one is refused.
  if (key == "el" && v.is_number_integer() && v.get<std::int64_t>() >= 0) {
    return ax::Value::element(
        ax::Element::node(program, static_cast<ax::NodeId>(v.get<std::int64_t>())));
  }
  if (key == "a" && v.is_array()) {
    // Checked before the reserve, so the length of the received array cannot demand more room than
    // the limit allows.
    if (v.size() > kMaxArrayItems) return std::nullopt;
    std::vector<ax::Value> items;
    items.reserve(v.size());
    for (const auto& x : v) {
      auto item = valueOf(x, program, depth + 1);
      if (!item) return std::nullopt;
      items.push_back(std::move(*item));
    }
    return ax::Value::array(std::move(items));
  }
  if (key == "o" && v.is_string()) return ax::Value::other(v.get<std::string>());
  return std::nullopt;
}

// The one table of operation names for both directions. A new operation needs a row here:
// encodeRequest falls back on "attribute" for one it does not find, and decodeRequest refuses an
// unknown name.
constexpr std::pair<Request::Op, const char*> kOps[] = {
    {Request::Op::kAttribute, "attribute"},
    {Request::Op::kAttributeNames, "attributeNames"},
    {Request::Op::kIsSettable, "isSettable"},
    {Request::Op::kSetAttribute, "setAttribute"},
    {Request::Op::kActionNames, "actionNames"},
    {Request::Op::kPerformAction, "performAction"},
    {Request::Op::kElementAtPosition, "elementAt"},
};

// Text that is not valid UTF-8 gets replacement characters; the library's default is to throw.
std::string dump(const Json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// --- Files ----------------------------------------------------------------------------------

bool gone(Pid pid) {
  // Signal 0 sends nothing and only tests for the process. A refusal for lack of permission still
  // proves that it exists, so ESRCH alone counts as gone. Zero and negative pids are caught first
  // because kill would take them for process groups.
  return pid <= 0 || (::kill(pid, 0) != 0 && errno == ESRCH);
}

// A directory of ours that no one else may write into.
bool privateDirectory(const std::string& path) {
  // lstat does not follow a symbolic link, so a link to a directory fails the S_ISDIR test. The
  // mask refuses any right of group or others: mode 0700 passes, 0750 does not.
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 077) == 0;
}

bool ensurePrivateDirectory(const std::string& path) {
  // An existing directory is no failure, since another call may have made it, but it must still
  // pass the same test as a new one.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  return privateDirectory(path);
}

// Temporary file and rename, so a reader never sees half a file. No fsync: a request lives
// for milliseconds and need not survive a power cut.
bool writeChannelFile(const std::string& dir, const std::string& name, std::string_view contents) {
  static std::atomic<std::uint64_t> counter{0};
  // The leading dot and the ".tmp" ending keep isRequestName from matching a half-written file.
  // The pid and the counter keep writers in different processes and threads off each other's file.
  const std::string temp = dir + "/." + name + "." + std::to_string(::getpid()) + "." +
                           std::to_string(counter.fetch_add(1)) + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = base::writeAll(fd, contents);
  // close can be the first to report a failed write, so it must succeed before the rename
  // publishes the file.
  if (::close(fd) != 0) ok = false;
  if (ok) ok = ::rename(temp.c_str(), (dir + "/" + name).c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

// "<requester>-<sequence>" with the suffix; the whole name and nothing else.
bool isRequestName(std::string_view name, std::string_view suffix) {
  if (name.size() <= suffix.size() || name.substr(name.size() - suffix.size()) != suffix)
    return false;
  const std::string_view id = name.substr(0, name.size() - suffix.size());
  const auto dash = id.find('-');
  // The requester has 1 to 10 digits and the sequence 1 to 20, enough for the largest 64-bit
  // number. "412-7.req" passes; "-7.req" and "412-.req" do not, and the loop below refuses a
  // second dash.
  if (dash == std::string_view::npos || dash == 0 || dash > 10 || id.size() - dash - 1 == 0 ||
      id.size() - dash - 1 > 20) {
    return false;
  }
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (i != dash && (id[i] < '0' || id[i] > '9')) return false;
  }
  return true;
}

// This process's own accessibility server, one per process as an application's is on the
// platform: the process is one program, whichever desktop is installed, and the server answers
// for its windows in that desktop.
struct LocalServerSlot {
  // Guards the server only while it is stored or copied; ask() calls it after letting go.
  std::mutex mutex;
  LocalServer server;
};
LocalServerSlot& localSlot() {
  static LocalServerSlot slot;
  return slot;
}

// Node 0 is the application element, which reports that the call could not complete. Any other
// element is reported as invalid, since its program cannot be reached.
Answer unreachable(const Request& r) {
  Answer a;
  a.error = r.node == 0 ? ax::kAXErrorCannotComplete : ax::kAXErrorInvalidUIElement;
  return a;
}

// Unlike unreachable(), this gives the same code for every node: a slow program does not make its
// elements invalid.
Answer timedOut() {
  Answer a;
  a.error = ax::kAXErrorCannotComplete;
  return a;
}

base::Duration seconds(double s) {
  // The negated comparison also turns NaN into zero. The cap of a million seconds below keeps a
  // huge or infinite timeout from overflowing the conversion.
  if (!(s > 0)) return base::Duration::zero();
  return std::chrono::duration_cast<base::Duration>(
      std::chrono::duration<double>(std::min(s, 1e6)));
}

}  // namespace

std::string encodeRequest(const Request& r) {
  const char* op = "attribute";
  for (const auto& [o, name] : kOps) {
    if (o == r.op) op = name;
  }
  // Members that carry nothing are left out, and the value and the point go only with the
  // operation that needs them; decodeRequest demands them for exactly those.
  Json j = {{"op", op}, {"node", r.node}};
  if (!r.name.empty()) j["name"] = r.name;
  if (r.op == Request::Op::kSetAttribute) j["value"] = valueJson(r.value, 0);
  if (r.op == Request::Op::kElementAtPosition) j["point"] = numbersJson({r.point.x, r.point.y});
  return dump(j);
}

// Element values in the request are bound to `program`, the one being asked. Any missing or
// mistyped member that the operation needs refuses the request whole.
std::optional<Request> decodeRequest(std::string_view text, Pid program) {
  if (text.size() > kMaxRequestBytes) return std::nullopt;
  auto j = base::json::parse(text);
  if (!j || !j->is_object()) return std::nullopt;
  Request r;
  auto op = j->find("op");
  if (op == j->end() || !op->is_string()) return std::nullopt;
  bool known = false;
  for (const auto& [o, name] : kOps) {
    if (*op == name) {
      r.op = o;
      known = true;
    }
  }
  if (!known) return std::nullopt;
  auto node = j->find("node");
  // A negative number or a fraction is refused here, before the conversion to a node number could
  // change it.
  if (node == j->end() || !node->is_number_unsigned()) return std::nullopt;
  r.node = node->get<ax::NodeId>();
  if (auto name = j->find("name"); name != j->end()) {
    if (!name->is_string()) return std::nullopt;
    r.name = name->get<std::string>();
  }
  if (r.op == Request::Op::kSetAttribute) {
    auto value = j->find("value");
    if (value == j->end()) return std::nullopt;
    auto v = valueOf(*value, program, 0);
    if (!v) return std::nullopt;
    r.value = std::move(*v);
  }
  if (r.op == Request::Op::kElementAtPosition) {
    auto p = j->find("point");
    if (p == j->end()) return std::nullopt;
    auto n = finiteNumbers(*p, 2);
    if (!n) return std::nullopt;
    r.point = {(*n)[0], (*n)[1]};
  }
  return r;
}

// Empty parts are omitted, so an answer holding only error 0 is {"error":0}. decodeAnswer leaves
// the defaults in place for absent members and requires the error alone.
std::string encodeAnswer(const Answer& a) {
  Json j = {{"error", a.error}};
  if (!a.value.isNone()) j["value"] = valueJson(a.value, 0);
  if (!a.names.empty()) j["names"] = a.names;
  if (a.settable) j["settable"] = true;
  if (a.node != 0) j["node"] = a.node;
  return dump(j);
}

std::optional<Answer> decodeAnswer(std::string_view text, Pid program) {
  if (text.size() > kMaxAnswerBytes) return std::nullopt;
  auto j = base::json::parse(text);
  if (!j || !j->is_object()) return std::nullopt;
  Answer a;
  auto error = j->find("error");
  if (error == j->end() || !error->is_number_integer()) return std::nullopt;
  auto code = base::exactIntegerCast<ax::AXError>(error->get<double>());
  if (!code) return std::nullopt;
  a.error = *code;
  if (auto v = j->find("value"); v != j->end()) {
    auto value = valueOf(*v, program, 0);
    if (!value) return std::nullopt;
    a.value = std::move(*value);
  }
  if (auto n = j->find("names"); n != j->end()) {
    if (!n->is_array() || n->size() > kMaxArrayItems) return std::nullopt;
    for (const auto& x : *n) {
      if (!x.is_string()) return std::nullopt;
      a.names.push_back(x.get<std::string>());
    }
  }
  if (auto s = j->find("settable"); s != j->end()) {
    if (!s->is_boolean()) return std::nullopt;
    a.settable = s->get<bool>();
  }
  if (auto n = j->find("node"); n != j->end()) {
    if (!n->is_number_unsigned()) return std::nullopt;
    a.node = n->get<ax::NodeId>();
  }
  return a;
}

// Replaces the server for later calls. A call already under way works on its own copy and is not
// stopped.
void setLocalServer(LocalServer server) {
  auto& slot = localSlot();
  std::lock_guard lock(slot.mutex);
  slot.server = std::move(server);
}

std::optional<std::string> readChannelFile(const std::string& path, std::size_t maxBytes) {
  // O_NONBLOCK keeps the open from hanging on a named pipe, and O_NOFOLLOW makes it fail on a
  // symbolic link.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> out;
  // The checks use the opened descriptor, so they describe the very file that is read even if the
  // name is replaced meanwhile.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_size >= 0 &&
      static_cast<std::uint64_t>(st.st_size) <= maxBytes) {
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t done = 0;
    bool ok = true;
    while (done < text.size()) {
      const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      // End of file before the stated size means the file shrank, and a partial text is not
      // returned. An empty file skips the loop and gives an empty string, not none.
      if (n <= 0) {
        ok = false;
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    if (ok) out = std::move(text);
  }
  ::close(fd);
  return out;
}

std::string requestDirectory(const World& world, Pid pid, bool create) {
  if (!world.isShared() || pid <= 0) return {};
  const std::string base = world.directory() + "/ax";
  const std::string dir = base + "/" + std::to_string(pid);
  if (create) {
    // The parent comes first, as mkdir makes one level only. An empty result means there is no
    // usable directory; ask() takes that as not there yet and tries again.
    if (!ensurePrivateDirectory(base) || !ensurePrivateDirectory(dir)) return {};
    return dir;
  }
  return privateDirectory(base) && privateDirectory(dir) ? dir : std::string();
}

int serveDirectory(const std::string& dir, Pid program,
                   const std::function<Answer(const Request&)>& serve) {
  if (dir.empty() || !privateDirectory(dir)) return 0;
  // Requests are sorted by requester and sequence as numbers, so 412-9 comes before 412-10; sorted
  // as text it would come after.
  std::vector<std::pair<std::pair<std::uint64_t, std::uint64_t>, std::string>> requests;
  std::vector<std::string> answers;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (isRequestName(name, ".req")) {
        const auto dash = name.find('-');
        const auto requester = base::parseUInt64(name.substr(0, dash)).value_or(0);
        // The 5 is the dash and ".req": "412-7.req" has 9 characters with the dash at 3, which
        // leaves 9 - 3 - 5 = 1 digit, "7".
        const auto seq =
            base::parseUInt64(name.substr(dash + 1, name.size() - dash - 5)).value_or(0);
        requests.push_back({{requester, seq}, name});
      } else if (isRequestName(name, ".ans")) {
        answers.push_back(name);
      }
    }
    ::closedir(d);
  }
  std::sort(requests.begin(), requests.end());
  // An answer may run a modal loop that serves the directory again: the request being
  // answered further out is not taken a second time. The serving thread alone uses it.
  static auto* inProgress = new std::set<std::string>();
  int answered = 0;
  for (const auto& [key, name] : requests) {
    const std::string path = dir + "/" + name;
    // Tested before the file is read, so a nested pass leaves the outer request's file alone for
    // the outer pass to finish.
    if (inProgress->count(path)) continue;
    auto text = readChannelFile(path, kMaxRequestBytes);
    if (!text) {
      ::unlink(path.c_str());
      continue;
    }
    Answer answer;
    if (auto request = decodeRequest(*text, program)) {
      inProgress->insert(path);
      // Takes the path out of the set when the block ends, even if serve throws; a path left there
      // would be skipped by each later pass.
      struct Done {
        std::set<std::string>* set;
        const std::string& path;
        ~Done() { set->erase(path); }
      } done{inProgress, path};
      answer = serve(*request);
    } else {
      // A malformed request is answered too, so its requester gets an error at once instead of
      // waiting for its timeout.
      answer.error = ax::kAXErrorIllegalArgument;
    }
    // A requester that gave up took its request away; its answer would only lie about.
    if (::access(path.c_str(), F_OK) != 0) continue;
    const std::string answerName = name.substr(0, name.size() - 4) + ".ans";
    // Only answers actually written are counted. The request is removed afterwards in either case,
    // so it is not served again.
    if (writeChannelFile(dir, answerName, encodeAnswer(answer))) ++answered;
    ::unlink(path.c_str());
  }
  // Answers nobody collected (their requester ended) do not pile up.
  const auto now = std::chrono::system_clock::now();
  // The names were gathered before serving, so this pass's own answers are not among them.
  for (const auto& name : answers) {
    struct stat st {};
    const std::string path = dir + "/" + name;
    if (::lstat(path.c_str(), &st) != 0) continue;
    const auto modified = std::chrono::system_clock::from_time_t(st.st_mtime);
    if (now - modified > std::chrono::minutes(1)) ::unlink(path.c_str());
  }
  return answered;
}

Answer ask(World& world, Pid pid, const Request& request, double timeoutSeconds) {
  if (pid == static_cast<Pid>(::getpid())) {
    // The server is copied under the lock and called without it. Serving may come back into ask()
    // or setLocalServer(), which would deadlock on a mutex still held.
    LocalServer server;
    {
      auto& slot = localSlot();
      std::lock_guard lock(slot.mutex);
      server = slot.server;
    }
    if (!server.serve) return unreachable(request);
    // The serving thread must answer directly: if it waited for a posted task or a file, nobody
    // would be left to serve it.
    if (server.onServingThread && server.onServingThread()) return server.serve(request);
    if (!world.isShared() && server.post) {
      // Shared with the posted task, which may run after the wait has timed out and this call has
      // returned.
      auto promise = std::make_shared<std::promise<Answer>>();
      auto future = promise->get_future();
      server.post([promise, serve = server.serve, request] { promise->set_value(serve(request)); });
      const auto wait = std::chrono::duration<double>(std::clamp(timeoutSeconds, 0.0, 1e6));
      if (future.wait_for(wait) == std::future_status::ready) return future.get();
      return timedOut();
    }
    // A shared desktop: this process's main loop serves its own directory too.
  }
  if (!world.isShared()) return unreachable(request);
  if (gone(pid)) return unreachable(request);

  // One counter for the whole process, so with the pid in front, threads asking at the same time
  // get different ids.
  static std::atomic<std::uint64_t> sequence{0};
  const std::string id = std::to_string(::getpid()) + "-" + std::to_string(sequence.fetch_add(1));
  base::Clock& clock = base::clock();
  const base::MonoTime deadline = clock.now() + seconds(timeoutSeconds);
  std::string dir;
  bool sent = false;
  const std::string text = encodeRequest(request);
  for (;;) {
    if (!sent) {
      // A program still starting may not have made its directory yet.
      dir = requestDirectory(world, pid, false);
      // A failed write leaves `sent` false, so the next round looks up the directory and tries
      // again until the deadline.
      if (!dir.empty()) sent = writeChannelFile(dir, id + ".req", text);
    } else if (auto reply = readChannelFile(dir + "/" + id + ".ans", kMaxAnswerBytes)) {
      ::unlink((dir + "/" + id + ".ans").c_str());
      // An answer that cannot be decoded ends the call with a failure; its file is already gone,
      // so polling on would find nothing.
      auto answer = decodeAnswer(*reply, pid);
      if (answer) return *answer;
      Answer bad;
      bad.error = ax::kAXErrorFailure;
      return bad;
    }
    if (gone(pid)) {
      if (sent) ::unlink((dir + "/" + id + ".req").c_str());
      return unreachable(request);
    }
    // Tested after the attempt, so even a zero timeout makes one round. Removing the request also
    // tells serveDirectory to drop an answer still being worked out, and an answer that has just
    // arrived is removed with it.
    if (clock.now() >= deadline) {
      if (sent) {
        ::unlink((dir + "/" + id + ".req").c_str());
        ::unlink((dir + "/" + id + ".ans").c_str());
      }
      return timedOut();
    }
    clock.sleepFor(std::chrono::microseconds(500));
  }
}

// The state itself is not used here; the notice goes through change() because noticeLocked needs
// the world's lock held.
void postNotification(World& world, Pid pid, ax::NodeId node, std::string name) {
  world.impl().change([&](WorldState&) { world.impl().noticeLocked(pid, node, std::move(name)); });
}

}  // namespace platform::sim::channel
