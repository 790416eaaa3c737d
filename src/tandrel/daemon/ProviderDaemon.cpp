/*
 * Serves JSON-RPC requests, one line in and one line out. `run` reads the lines, `handle` parses
 * each, finds its method in kMethods and turns whatever that method throws into an error response.
 * An action goes through actionFrame: its session's state is checked, the element hooks are
 * installed, the operation runs, and a new snapshot is committed and returned. Replaced states
 * wait in retired_ until the answer is written, and two text buffers are reused from request to
 * request.
 */
#include "tandrel/daemon/ProviderDaemon.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <utility>
#include <variant>

#include "base/json.h"
#include "base/number.h"
#include "base/text.h"
#include "base/util.h"
#include "tandrel/daemon/ParameterReaders.h"
#include "tandrel/daemon/ProviderDaemonError.h"
#include "tandrel/daemon/VisualActionTarget.h"

namespace tandrel {

namespace {

using Json = nlohmann::json;

constexpr const char* kNoSession =
    "No provider session is available. Call sessions.attach or state.get with app first.";
constexpr const char* kNotFiniteState =
    "The state could not be encoded: it holds a number that is not finite.";
// A finished line, so that reporting a failed encoding needs no encoding itself.
constexpr const char* kEncodeFailedLine =
    R"({"jsonrpc":"2.0","id":null,"error":{"code":-32603,"message":"Failed to encode response"}})";

[[noreturn]] void noSession() {
  throw ProviderDaemonError(daemon_error_code::kServerError, kNoSession);
}

// Exactly the four characters JSON allows between tokens; std::isspace would also take vertical
// tab and form feed.
bool isJsonWhitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Returns text.size() when nothing but white space is left, so a caller must compare the result
// with the size before it reads a character.
std::size_t skipWhitespace(std::string_view text, std::size_t at) {
  while (at < text.size() && isJsonWhitespace(text[at])) ++at;
  return at;
}

// The end of the string that opens at `at` (just past its closing quote); npos when it is not
// closed.
std::size_t stringEnd(std::string_view text, std::size_t at) {
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// The end of the value that starts at `at`, found without building it: a string, a run of
// brackets balanced outside strings, or a scalar up to the next delimiter. npos when the text
// ends first. The value itself is not checked.
std::size_t valueEnd(std::string_view text, std::size_t at) {
  if (at >= text.size()) return std::string_view::npos;
  if (text[at] == '"') return stringEnd(text, at);
  if (text[at] == '[' || text[at] == '{') {
    // A counter instead of recursion: this runs on input already refused for its depth, and
    // nesting must not cost stack. Both kinds of bracket share the count, so "[}" passes as
    // balanced.
    std::size_t depth = 0;
    for (std::size_t i = at; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '"') {
        i = stringEnd(text, i);
        if (i == std::string_view::npos) return i;
        // stringEnd points past the quote and the loop adds one more, so step back. In `["a"]` the
        // string opens at 1 and ends at 4; stepping back to 3 lets the loop look at the bracket at
        // 4, and the result is 5.
        --i;
      } else if (c == '[' || c == '{') {
        ++depth;
      } else if ((c == ']' || c == '}') && --depth == 0) {
        return i + 1;
      }
    }
    return std::string_view::npos;
  }
  std::size_t i = at;
  while (i < text.size() && !isJsonWhitespace(text[i]) && text[i] != ',' && text[i] != '}' &&
         text[i] != ']')
    ++i;
  // Nothing between the colon and a delimiter, as in `{"id":,`, is no value.
  return i == at ? std::string_view::npos : i;
}

// The `id` of a request refused for nesting too deep, read from the members of its top-level
// object without building them; null when that object cannot be read or its id itself nests too
// deep. The last `id` member counts, as when the whole request is parsed.
nlohmann::json idOfTooDeepRequest(std::string_view text, std::size_t maxDepth) {
  nlohmann::json id = nullptr;
  std::size_t at = skipWhitespace(text, 0);
  if (at >= text.size() || text[at] != '{') return nullptr;
  at = skipWhitespace(text, at + 1);
  // An empty object carries no id, and the loop below insists on a key.
  if (at < text.size() && text[at] == '}') return nullptr;
  for (;;) {
    if (at >= text.size() || text[at] != '"') return nullptr;
    const std::size_t keyEnd = stringEnd(text, at);
    if (keyEnd == std::string_view::npos) return nullptr;
    const std::optional<nlohmann::json> key = base::json::parse(text.substr(at, keyEnd - at));
    if (!key || !key->is_string()) return nullptr;
    at = skipWhitespace(text, keyEnd);
    if (at >= text.size() || text[at] != ':') return nullptr;
    const std::size_t start = skipWhitespace(text, at + 1);
    const std::size_t end = valueEnd(text, start);
    if (end == std::string_view::npos) return nullptr;
    if (key->get_ref<const std::string&>() == "id") {
      // For `{"id":7,"params":[[...]]}` this parses just the 7; the deep value of params is
      // stepped over by valueEnd. The id gets the same depth limit as a whole request.
      auto value = base::json::parseUntrusted(text.substr(start, end - start), maxDepth);
      if (auto* parsed = std::get_if<nlohmann::json>(&value)) {
        id = std::move(*parsed);
      } else {
        // An unreadable later id also replaces an earlier good one, since the last member counts.
        id = nullptr;
      }
    }
    at = skipWhitespace(text, end);
    if (at < text.size() && text[at] == ',') {
      // The loop then demands a key, so a comma right before the closing brace ends in null.
      at = skipWhitespace(text, at + 1);
      continue;
    }
    // The id is given out only after the whole top level was walked and nothing but white space
    // follows it. A truncated or garbled request answers with null instead of an id read halfway.
    if (at < text.size() && text[at] == '}' && skipWhitespace(text, at + 1) == text.size())
      return id;
    return nullptr;
  }
}

}  // namespace

namespace {

// With kReport an overlong line can be told apart through lastLineOverlong, which `run` needs in
// order to answer it.
base::LineFraming requestFraming(std::size_t maxLineBytes) {
  base::LineFraming framing;
  framing.maxLineBytes = maxLineBytes;
  framing.overlong = base::LineFraming::Overlong::kReport;
  return framing;
}

}  // namespace

FdLineSource::FdLineSource(int fd, std::size_t maxLineBytes)
    : reader_(std::make_unique<base::LineReader>(fd, requestFraming(maxLineBytes))) {}
FdLineSource::~FdLineSource() = default;
std::optional<std::string> FdLineSource::readLine() {
  return reader_->readLine();
}
// Describes the line last read, so it has to be asked before the next readLine.
bool FdLineSource::lastLineOverlong() const {
  return reader_->lastLineOverlong();
}
bool FdLineSource::waitForInput(std::chrono::milliseconds timeout) {
  // The count is narrowed to int, so a timeout must fit in that many milliseconds.
  return reader_->waitForInput(static_cast<int>(timeout.count()));
}

// The session store is shared because installElementHooks hands out weak pointers to it, which
// must notice when the store is gone.
ProviderDaemon::ProviderDaemon(ProviderOperations& operations, base::Clock& clock,
                               ProviderDaemonOptions options)
    : operations_(operations),
      clock_(clock),
      options_(options),
      sessions_(std::make_shared<SessionStore>(clock)) {}

ProviderDaemon::~ProviderDaemon() = default;

// ---------------------------------------------------------------------------------------------
// Loop and wire format.

void ProviderDaemon::run(LineSource& input, OutputStream& output) {
  // Stays set until a pause is found, however many requests come in between.
  bool trimDue = false;
  for (;;) {
    // A long-lived daemon builds large snapshots, and what one left free would stay with the
    // process: it goes back to the system once the host pauses. A host that sends its next
    // request at once would have it fault the same pages in again, and a trim walks every free
    // block, so a burst of requests trims once, after the last.
    if (trimDue && !input.waitForInput(kPauseBeforeTrim)) {
      malloc_trim(0);
      trimDue = false;
    }
    std::optional<std::string> line = input.readLine();
    // End of input is the normal way out of the loop.
    if (!line) break;
    // Its sender waits for an answer like any other; which id it carried is not known.
    if (input.lastLineOverlong()) {
      writeError(nullptr, daemon_error_code::kServerError,
                 "The request line was too long to read (the limit is 64 MiB); it was dropped.",
                 nullptr, output);
      continue;
    }
    // Blank lines are passed over without an answer. The invalid bytes are replaced here just for
    // this test; `handle` gets the line as it was read.
    if (base::text::trimWhitespaceAndNewlines(base::text::replaceInvalidUtf8(*line)).empty())
      continue;
    handle(*line, output);
    // Or-ed, so that a small request does not cancel the trim a large one before it made due.
    trimDue = trimDue || muchMemoryFree();
  }
}

bool ProviderDaemon::muchMemoryFree() const {
  // fordblks is the number of free bytes malloc still holds. mallinfo2 reports it as size_t, where
  // the older mallinfo would wrap past the int range.
  return mallinfo2().fordblks >= options_.freeBytesKeptUntrimmed;
}

void ProviderDaemon::handle(std::string_view line, OutputStream& output) {
  // Done before parsing, so text taken from the request, like the method name in "Method not
  // found", is valid UTF-8 when it is written back.
  const std::string text = base::text::replaceInvalidUtf8(line);
  std::variant<Json, base::json::ParseRefusal> parsed =
      base::json::parseUntrusted(text, kMaxRequestDepth);
  if (const auto* refusal = std::get_if<base::json::ParseRefusal>(&parsed)) {
    if (refusal->kind == base::json::ParseRefusal::Kind::kTooDeep) {
      // The sender matches answers by id; give it whenever the top level can be read.
      writeError(idOfTooDeepRequest(text, kMaxRequestDepth), daemon_error_code::kInvalidPayload,
                 "Invalid JSON-RPC payload: the request nests arrays and objects deeper than " +
                     std::to_string(kMaxRequestDepth) + " levels.",
                 nullptr, output);
    } else {
      writeError(nullptr, daemon_error_code::kServerError, refusal->message, nullptr, output);
    }
    return;
  }
  Json& request = std::get<Json>(parsed);
  // Scalars and arrays are refused with different codes: `7` gets kServerError here, while `[]`
  // passes on and gets kInvalidPayload below. A batch of requests is therefore not served.
  if (!request.is_object() && !request.is_array()) {
    writeError(nullptr, daemon_error_code::kServerError,
               "JSON text did not start with an array or an object.", nullptr, output);
    return;
  }
  if (!request.is_object()) {
    writeError(nullptr, daemon_error_code::kInvalidPayload, "Invalid JSON-RPC payload", nullptr,
               output);
    return;
  }
  // Moved out, not copied: the request is not needed any more.
  Json id = nullptr;
  // A request without an id is answered all the same, with a null id.
  if (auto found = request.find("id"); found != request.end()) id = std::move(*found);
  std::string method;
  // A missing or non-string method leaves the name empty; that matches no table entry and ends as
  // "Method not found".
  if (auto found = request.find("method"); found != request.end() && found->is_string())
    method = found->get<std::string>();
  Json params = Json::object();
  // Positional params, sent as an array, count as none: the method sees an empty object and
  // reports its required keys as missing.
  if (auto found = request.find("params"); found != request.end() && found->is_object())
    params = std::move(*found);
  try {
    // Inside the try, so an error thrown by a method still meets the id read above.
    // ProviderDaemonError and ActionError are caught ahead of the general clauses, which would
    // answer kServerError without their code and data.
    writeResponse(id, call(method, params), output);
  } catch (const ProviderDaemonError& error) {
    writeError(id, error.code(), error.description(), error.data(), output);
  } catch (const ActionError& actionError) {
    const ProviderDaemonError error = daemonError(actionError);
    writeError(id, error.code(), error.description(), error.data(), output);
  } catch (const std::exception& error) {
    writeError(id, daemon_error_code::kServerError, error.what(), nullptr, output);
  } catch (...) {
    writeError(id, daemon_error_code::kServerError, "Unknown error", nullptr, output);
  }
  // The states this request replaced go only once its answer is out: freeing a large one takes
  // a while, and the host need not wait for it.
  retired_.clear();
}

void ProviderDaemon::writeResponse(const Json& id, ProviderReply reply, OutputStream& output) {
  // Built member by member: a braced list would copy the whole result.
  Json response = Json::object();
  response["jsonrpc"] = "2.0";
  response["id"] = id;
  response["result"] = std::move(reply.result);
  writeJSON(response, output, reply.encodedState ? &*reply.encodedState : nullptr);
  // Returned to stateBuffer_ so that the next stateReply can write into the same memory. A buffer
  // that grew past the limit is not kept.
  if (reply.encodedState && reply.encodedState->capacity() <= kResponseBufferKept) {
    stateBuffer_ = std::move(*reply.encodedState);
  }
}

void ProviderDaemon::writeError(const Json& id, std::int64_t code, const std::string& message,
                                const Json* data, OutputStream& output) {
  Json error{{"code", code}, {"message", message}};
  // A null pointer leaves the member out altogether; it does not write "data": null.
  if (data != nullptr) error["data"] = *data;
  Json response = Json::object();
  response["jsonrpc"] = "2.0";
  response["id"] = id;
  response["error"] = std::move(error);
  writeJSON(response, output);
}

namespace {

// `first` belongs to one object and carries over between its members: it suppresses the comma once
// and is then cleared.
void appendMemberKey(std::string& out, const std::string& key, bool& first) {
  if (!first) out += ',';
  first = false;
  base::json::appendCompactTo(out, Json(key));
  out += ':';
}

// The compact text of `response` with `state` as the "state" member of its result, placed where
// the result's sorted members would keep it.
void appendCompactWithState(std::string& out, const Json& response, const std::string& state) {
  // `state` is copied in as it stands, so it must already be one complete compact JSON value.
  static const std::string kStateKey = "state";
  out += '{';
  bool first = true;
  for (auto it = response.begin(); it != response.end(); ++it) {
    appendMemberKey(out, it.key(), first);
    // Members other than an object-valued result are written unchanged, so without such a result
    // the state is not written at all.
    if (it.key() != "result" || !it.value().is_object()) {
      base::json::appendCompactTo(out, it.value());
      continue;
    }
    out += '{';
    bool firstMember = true;
    bool placed = false;
    for (auto member = it.value().begin(); member != it.value().end(); ++member) {
      // The library iterates object members in key order, so the state goes in front of the first
      // larger key. With revision, sessionId and windowId it lands between sessionId and windowId;
      // after an action that reports an outcome, "verified" is the key it precedes.
      if (!placed && member.key() > kStateKey) {
        appendMemberKey(out, kStateKey, firstMember);
        out += state;
        placed = true;
      }
      appendMemberKey(out, member.key(), firstMember);
      base::json::appendCompactTo(out, member.value());
    }
    // No key sorted after "state", as when the window is unknown and no outcome was added, or the
    // result is empty: it comes last.
    if (!placed) {
      appendMemberKey(out, kStateKey, firstMember);
      out += state;
    }
    out += '}';
  }
  out += '}';
}

}  // namespace

void ProviderDaemon::writeJSON(const Json& response, OutputStream& output,
                               const std::string* encodedState) {
  // One buffer serves every response: a state of thousands of elements is megabytes of text,
  // and allocating and freeing that on every request costs page faults and free-list walks.
  std::string& text = responseBuffer_;
  // Clearing keeps the capacity, which is the point of the shared buffer.
  text.clear();
  try {
    if (encodedState != nullptr) {
      appendCompactWithState(text, response, *encodedState);
    } else {
      base::json::appendCompactTo(text, response);
    }
  } catch (...) {
    // Assignment drops whatever was encoded before the failure, so half an object never reaches
    // the host.
    text = kEncodeFailedLine;
  }
  // Ends the message. Compact JSON escapes line feeds inside strings, so this is the one raw line
  // feed in it.
  text.push_back('\n');
  output.write(text);
  // Past one large state the buffer is let go, so that the memory can go back to the system.
  if (text.capacity() > kResponseBufferKept) std::string().swap(text);
}

// ---------------------------------------------------------------------------------------------
// Method table.

const ProviderDaemon::MethodEntry ProviderDaemon::kMethods[] = {
    {"provider.info", &ProviderDaemon::providerInfo},
    {"apps.list", &ProviderDaemon::appsList},
    {"sessions.attach", &ProviderDaemon::sessionsAttach},
    {"sessions.detach", &ProviderDaemon::sessionsDetach},
    {"state.get", &ProviderDaemon::stateGet},
    {"targets.resolve", &ProviderDaemon::targetsResolve},
    {"actions.click", &ProviderDaemon::actionsClick},
    {"actions.performSecondaryAction", &ProviderDaemon::actionsPerformSecondaryAction},
    {"actions.scroll", &ProviderDaemon::actionsScroll},
    {"actions.drag", &ProviderDaemon::actionsDrag},
    {"actions.typeText", &ProviderDaemon::actionsTypeText},
    {"actions.typeAt", &ProviderDaemon::actionsTypeAt},
    {"actions.pressKey", &ProviderDaemon::actionsPressKey},
    {"actions.setValue", &ProviderDaemon::actionsSetValue},
};

// Names are compared exactly, case included. The table holds member function pointers, so a new
// method needs a handler of the same signature and an entry in kMethods.
ProviderReply ProviderDaemon::call(const std::string& method, const Json& params) {
  for (const MethodEntry& entry : kMethods) {
    if (method == entry.name) return (this->*entry.method)(params);
  }
  throw ProviderDaemonError(daemon_error_code::kMethodNotFound, "Method not found: " + method);
}

ProviderReply ProviderDaemon::providerInfo(const Json&) {
  // The other members are constants; a pid given in the options takes the place of the real
  // process id.
  return Json{{"name", "tandrel-macos"},
              {"platform", "macos"},
              {"protocolVersion", 1},
              {"pid", options_.pid.value_or(static_cast<std::int32_t>(::getpid()))}};
}

ProviderReply ProviderDaemon::appsList(const Json&) {
  Json apps = toJSON(operations_.runningApps());
  // Checked here because an exception from a method is answered under the request's id. Were the
  // same number to fail in writeJSON, the host would get the fixed line with a null id.
  if (!base::json::allNumbersFinite(apps))
    throw std::runtime_error("The application list could not be encoded.");
  return Json{{"apps", std::move(apps)}};
}

ProviderReply ProviderDaemon::sessionsAttach(const Json& params) {
  const AttachParams request = attachParams(params);
  return attach(request.app, request.read);
}

ProviderReply ProviderDaemon::sessionsDetach(const Json& params) {
  std::shared_ptr<ProviderSession> session = lookupSession(sessionParams(params));
  if (!session) noSession();
  // Removes the session from the store; no snapshot is taken and the application is not touched.
  sessions_->remove(session);
  return Json{{"ok", true}};
}

ProviderReply ProviderDaemon::stateGet(const Json& params) {
  const StateGetParams request = stateGetParams(params);
  std::shared_ptr<ProviderSession> session = lookupSession(request.session);
  if (!session) {
    // state.get with an application attaches it first.
    if (!request.session.app) noSession();
    // The reply is dropped, since the attach serves to create the session. It reads without full
    // texts, so the snapshot further down is still needed to honour show_full_text; a first
    // state.get by app thus takes two snapshots.
    attach(*request.session.app, request.read);
    // Aliases are looked up in lower case, as `attach` does.
    session = sessions_->byAlias(base::text::lowercased(*request.session.app));
    if (!session) noSession();
  }
  // The snapshot is complete before commit is entered, so one that throws leaves the session with
  // its previous state.
  commit(*session, snapshot(session->appQuery, request.read), request.read.includeScreenshot);
  return stateReply(session, false);
}

// ---------------------------------------------------------------------------------------------
// Sessions.

void ProviderDaemon::commit(ProviderSession& session, DetailedSnapshot taken,
                            bool includeScreenshot) {
  // The store returns the state it replaced, and parking it in retired_ delays its destruction
  // until `handle` has written the answer. Calling sessions_->commit directly would lose that.
  retired_.push_back(sessions_->commit(session, std::move(taken), includeScreenshot));
}

std::shared_ptr<ProviderSession> ProviderDaemon::lookupSession(const SessionParams& params) {
  return sessions_->find(params.sessionId, params.app);
}

DetailedSnapshot ProviderDaemon::snapshot(const std::string& app, const StateReadParams& read) {
  // A snapshot replaces what the hooks answer from: none may be installed while it is taken.
  clearElementHooks();
  // Carries the host's reading options. The snapshots around actions build their own request and
  // do not use them.
  SnapshotRequest request(app);
  request.showFullText = read.showFullText;
  request.showOverlay = read.showOverlay;
  request.includeScreenshot = read.includeScreenshot;
  request.screenshotIfTextUnder = read.screenshotIfTextUnder;
  return operations_.snapshotDetailed(request);
}

ProviderReply ProviderDaemon::attach(const std::string& app, const StateReadParams& read) {
  // Attaching reads the state without the full texts, whatever the request says.
  StateReadParams attachRead = read;
  attachRead.showFullText = false;
  // An application that is already attached keeps its session and id: it gets a new state under
  // the query it was attached with, not a second session.
  if (std::shared_ptr<ProviderSession> known = sessions_->byAlias(base::text::lowercased(app))) {
    commit(*known, snapshot(known->appQuery, attachRead), read.includeScreenshot);
    return stateReply(known, false);
  }
  // The snapshot is an argument and so runs first; if it throws, no session is created.
  std::shared_ptr<ProviderSession> session =
      sessions_->attach(app, snapshot(app, attachRead), read.includeScreenshot);
  return stateReply(session, false);
}

ProviderReply ProviderDaemon::stateReply(const std::shared_ptr<ProviderSession>& session, bool ok) {
  // The state is written straight from the session's record, under the store's lock so that no
  // commit changes it meanwhile; only the few members around it make a document. Into the
  // buffer of the last state, so that a large state does not grow a new one step by step.
  std::string state = std::move(stateBuffer_);
  state.clear();
  Json result = sessions_->read(*session, [&state](const ProviderSession& current) {
    Json encoded{
        {"sessionId", current.id}, {"revision", current.revision}, {"dirty", current.dirty}};
    // Left out, not null, when the snapshot has no window.
    if (current.snapshot.windowId) encoded["windowId"] = *current.snapshot.windowId;
    try {
      appendCompactJSON(state, current.snapshot);
    } catch (const base::json::EncodingError&) {
      // Thrown again as a plain error so that the host reads a message about its state; `handle`
      // answers it under the request's id.
      throw std::runtime_error(kNotFiniteState);
    }
    return encoded;
  });
  if (ok) result["ok"] = true;
  // The result has no "state" member yet. The text travels beside it, and appendCompactWithState
  // puts it in place while writing.
  return ProviderReply(std::move(result), std::move(state));
}

// The variant for error data: writeError takes a finished document, so the state has to be a real
// member here instead of text spliced in later.
Json ProviderDaemon::stateResult(const std::shared_ptr<ProviderSession>& session, bool ok) {
  // Encoded in place: a copy of the state would cost as much again as its encoding.
  Json result = sessions_->read(*session, [](const ProviderSession& current) {
    Json encoded{{"sessionId", current.id},
                 {"revision", current.revision},
                 {"dirty", current.dirty},
                 {"state", toJSON(current.snapshot)}};
    if (current.snapshot.windowId) encoded["windowId"] = *current.snapshot.windowId;
    return encoded;
  });
  if (ok) result["ok"] = true;
  // Error data is encoded in writeJSON, too late to answer with an id, so numbers are checked
  // here.
  if (!base::json::allNumbersFinite(result)) {
    throw std::runtime_error(kNotFiniteState);
  }
  return result;
}

namespace {

void addOutcome(Json& result, const std::optional<ActionOutcome>& outcome) {
  // Actions that report nothing pass an empty outcome, and their answers then have no path,
  // verified or effect.
  if (!outcome) return;
  result["path"] = outcome->path;
  result["verified"] = outcome->verified;
  result["effect"] = wireName(outcome->effect);
  if (outcome->escalation) {
    result["escalation"] = Json{{"recommended", wireName(outcome->escalation->recommended)},
                                {"reason", outcome->escalation->reason}};
  }
}

}  // namespace

// Ends an action: hooks off, wait, snapshot, commit, reply. The wait comes before the snapshot so
// that the application has time to show the effect of the action in the state that is returned.
ProviderReply ProviderDaemon::refreshResult(const std::shared_ptr<ProviderSession>& session,
                                            bool ok, const std::optional<ActionOutcome>& outcome,
                                            double settleMs) {
  clearElementHooks();
  // Zero or less skips the wait. The setting is a double, hence the conversion through
  // floating-point milliseconds: 0.5 is a valid value.
  if (settleMs > 0) {
    clock_.sleepFor(std::chrono::duration_cast<base::Duration>(
        std::chrono::duration<double, std::milli>(settleMs)));
  }
  // The action has already happened. Answering an error now would make a host that retries
  // on errors click or type a second time, so a failed refresh answers success with the last
  // committed state marked dirty (and the session re-checks content before its next action).
  std::optional<DetailedSnapshot> taken;
  try {
    // Uses the request's defaults; what the host chose for its last state.get does not carry over.
    taken = operations_.snapshotDetailed(SnapshotRequest(session->appQuery));
  } catch (...) {
    sessions_->markDirty(*session);
  }
  if (taken) commit(*session, std::move(*taken), true);
  ProviderReply reply(Json::object());
  try {
    // Can fail although the snapshot succeeded, for instance on a number that is not finite. The
    // substitute reply then has no state, but still names the session and its revision.
    reply = stateReply(session, ok);
  } catch (...) {
    sessions_->markDirty(*session);
    reply = ProviderReply(Json{
        {"sessionId", session->id}, {"revision", sessions_->revision(*session)}, {"dirty", true}});
    if (ok) reply.result["ok"] = true;
  }
  // Added after both paths, so the host learns how the action went even when the state could not
  // be read.
  addOutcome(reply.result, outcome);
  return reply;
}

// ---------------------------------------------------------------------------------------------
// Action checks and hooks.

void ProviderDaemon::clearElementHooks() {
  // Two empty functions mean that no hook is installed.
  operations_.setElementHooks({}, {});
}

// Returns the error for the caller to throw, after committing a new snapshot, so that `latest` is
// a state the host can plan its next action on. If that snapshot fails, its own exception takes
// the place of the stale error.
ProviderDaemonError ProviderDaemon::staleError(const std::shared_ptr<ProviderSession>& session,
                                               const std::string& message) {
  clearElementHooks();
  commit(*session, operations_.snapshotDetailed(SnapshotRequest(session->appQuery)), true);
  Json latest = stateResult(session, false);
  return ProviderDaemonError(
      daemon_error_code::kStale, message,
      Json{{"reason", daemon_error_reason::kStaleState}, {"latest", std::move(latest)}});
}

// Lets an action through only for a known session whose state still fits the request. The order
// matters: pixel targets are compared with the revision on arrival, then the state may be read
// again, then the element is looked up in the result, and the hooks come last.
std::shared_ptr<ProviderSession> ProviderDaemon::checkedSessionForAction(const Json& params) {
  std::shared_ptr<ProviderSession> session = lookupSession(sessionParams(params));
  if (!session) noSession();
  const ActionCheckParams check = actionCheckParams(params);
  // Returns ahead of the hooks as well: an action that skips the check runs without them.
  if (check.skipStateCheck) return session;

  // Taken before the re-check, whose commit may change the revision; the messages below name the
  // one the request met.
  const std::int64_t arrival = sessions_->revision(*session);
  validateVisualActionRevision(params, check.revision, arrival);

  // An empty result means that the store needs no new snapshot to accept the requested revision.
  if (std::optional<RevisionCheck> revisionCheck =
          sessions_->beginRevisionCheck(*session, check.revision)) {
    clearElementHooks();
    // The re-check shows no window highlight: nothing has been acted on yet.
    SnapshotRequest recheck(session->appQuery);
    recheck.showOverlay = false;
    commit(*session, operations_.snapshotDetailed(recheck), true);
    // Must follow the commit, since the verdict concerns the state just stored.
    const StateVerdict verdict = sessions_->finishRevisionCheck(*session, *revisionCheck);
    if (verdict != StateVerdict::kCurrent) {
      // Needs no further snapshot, unlike staleError: the re-check has just committed one.
      Json latest = stateResult(session, false);
      const std::string requested = std::to_string(revisionCheck->requested);
      const std::string message =
          verdict == StateVerdict::kUntracked
              ? "State revision " + requested + " is no longer tracked (current " +
                    std::to_string(arrival) + "). Re-read state before acting."
              : "App state changed since revision " + requested + ". Re-read state before acting.";
      throw ProviderDaemonError(
          daemon_error_code::kStale, message,
          Json{{"reason", daemon_error_reason::kStaleState}, {"latest", std::move(latest)}});
    }
  }

  if (check.elementIndex && !check.elementIndex->empty()) {
    // Index text that is not an integer is not judged here and goes on to the operation as it is.
    if (std::optional<std::int64_t> index = base::parseInt64(*check.elementIndex)) {
      if (!sessions_->hasElement(*session, *index)) {
        throw staleError(session, "Element index " + std::to_string(*index) +
                                      " is not in the current state (revision " +
                                      std::to_string(arrival) + "). Re-read state before acting.");
      }
    }
  }

  // Last, because the snapshots above must run without hooks, and a failed check must leave none
  // behind.
  installElementHooks(session);
  return session;
}

void ProviderDaemon::installElementHooks(const std::shared_ptr<ProviderSession>& session) {
  // Weak, so that an installed hook does not keep a detached session or the store alive; once
  // either is gone the resolver finds no element.
  std::weak_ptr<SessionStore> weakSessions = sessions_;
  std::weak_ptr<ProviderSession> weakSession = session;
  ElementHandleResolver handle = [weakSessions,
                                  weakSession](std::int64_t index) -> std::optional<AXElement> {
    auto sessions = weakSessions.lock();
    auto current = weakSession.lock();
    if (!sessions || !current) return std::nullopt;
    return sessions->element(*current, index);
  };

  // The two hooks differ: the handle resolver asks the store at each call, while the window
  // resolver works on this copy from the time of installation.
  std::map<std::int64_t, CachedAXTarget> cache = sessions_->view(*session).elementCache;
  AXTargetServices services = operations_.axTargetServices();
  ElementWindowResolver window =
      [cache = std::move(cache),
       services](const AXElement& element) -> std::optional<WindowServerWindowGeometry> {
    const CachedAXTarget* entry = nullptr;
    // The cache is keyed by index and the hook is given an element, so it is searched by comparing
    // elements.
    for (const auto& [index, target] : cache) {
      if (target.element == element) {
        entry = &target;
        break;
      }
    }
    if (entry == nullptr) return std::nullopt;
    // A cached entry is not enough by itself: the window is validated against the current process
    // and window data before it is returned.
    return validatedTargetSurfaceWindow(*entry, element, services,
                                        "The AX target changed process. Take a fresh snapshot.");
  };
  operations_.setElementHooks(std::move(handle), std::move(window));
}

std::optional<VisualActionTarget> ProviderDaemon::visualTarget(
    const std::shared_ptr<ProviderSession>& session, const Json& params) {
  // No pixel metadata means no target, and the action falls back to x and y or to its element.
  if (!hasAnyVisualActionMetadata(params)) return std::nullopt;
  const SnapshotJSON snapshot = sessions_->view(*session).snapshot;
  // The process that owns the window is preferred; the snapshot's own pid stands in when the owner
  // is unknown.
  return resolveVisualActionTarget(
      params, snapshot.windowOwnerPid.value_or(snapshot.pid), snapshot.windowId,
      snapshot.windowServerBounds, snapshot.screenshotPixelWidth, snapshot.screenshotPixelHeight,
      [this](std::uint32_t id) { return operations_.windowServerWindowGeometry(id); });
}

template <typename Operation>
ProviderReply ProviderDaemon::actionFrame(const Json& params, bool resolvesVisualTarget,
                                          Operation operation) {
  // Throws before the guard exists, and before anything has been done to the application.
  std::shared_ptr<ProviderSession> session = checkedSessionForAction(params);
  // Every way out of an action leaves both hooks empty.
  struct HookGuard {
    ProviderDaemon* daemon;
    // Runs on exceptions too, so a failing operation cannot leave hooks that answer from this
    // session for the next request.
    ~HookGuard() { daemon->clearElementHooks(); }
  } guard{this};
  std::optional<VisualActionTarget> visual;
  // Resolved after the check, so the pixel is mapped with the state that the check accepted.
  if (resolvesVisualTarget) visual = visualTarget(session, params);
  // The operation reads its own parameters in here, so a missing one is reported after a stale
  // state. It receives the session's query, not the app named in the request.
  std::optional<ActionOutcome> outcome = operation(session->appQuery, visual);
  return refreshResult(session, true, outcome, options_.settleMs);
}

// ---------------------------------------------------------------------------------------------
// Action methods: each reads its request once, after its session passed the check.

using Visual = std::optional<VisualActionTarget>;

ProviderReply ProviderDaemon::actionsClick(const Json& params) {
  // `true` allows the click to be aimed at a pixel of the screenshot; the resolved target then
  // reaches clickParams.
  return actionFrame(params, true, [&](const std::string& app, const Visual& visual) {
    return std::optional<ActionOutcome>(operations_.performClick(clickParams(params, app, visual)));
  });
}

ProviderReply ProviderDaemon::actionsPerformSecondaryAction(const Json& params) {
  // `false` leaves pixel metadata unresolved, as the action works on an element index.
  return actionFrame(params, false, [&](const std::string& app, const Visual&) {
    operations_.performSecondaryAction(secondaryActionParams(params, app));
    return std::optional<ActionOutcome>();
  });
}

ProviderReply ProviderDaemon::actionsScroll(const Json& params) {
  // Takes a pixel target like a click: it supplies the point to scroll at and its window.
  return actionFrame(params, true, [&](const std::string& app, const Visual& visual) {
    return std::optional<ActionOutcome>(
        operations_.performScroll(scrollParams(params, app, visual)));
  });
}

ProviderReply ProviderDaemon::actionsDrag(const Json& params) {
  // Both ends come from the request's own coordinates, so no pixel target is resolved.
  return actionFrame(params, false, [&](const std::string& app, const Visual&) {
    operations_.performDrag(dragParams(params, app));
    return std::optional<ActionOutcome>();
  });
}

ProviderReply ProviderDaemon::actionsTypeText(const Json& params) {
  // Has no point or element of its own, hence no pixel target; the operation does report an
  // outcome.
  return actionFrame(params, false, [&](const std::string& app, const Visual&) {
    return std::optional<ActionOutcome>(operations_.typeText(typeTextParams(params, app)));
  });
}

ProviderReply ProviderDaemon::actionsTypeAt(const Json& params) {
  return actionFrame(params, true, [&](const std::string& app, const Visual& visual) {
    return std::optional<ActionOutcome>(operations_.typeAt(typeAtParams(params, app, visual)));
  });
}

ProviderReply ProviderDaemon::actionsPressKey(const Json& params) {
  return actionFrame(params, false, [&](const std::string& app, const Visual&) {
    // Returns nothing to report, so the answer holds just the new state and ok.
    operations_.pressKey(pressKeyParams(params, app));
    return std::optional<ActionOutcome>();
  });
}

ProviderReply ProviderDaemon::actionsSetValue(const Json& params) {
  return actionFrame(params, false, [&](const std::string& app, const Visual&) {
    operations_.setValue(setValueParams(params, app));
    return std::optional<ActionOutcome>();
  });
}

// ---------------------------------------------------------------------------------------------
// Target resolution.

ProviderReply ProviderDaemon::targetsResolve(const Json& params) {
  // Resolves without acting: no snapshot is taken, no hook is installed, and the session's
  // revision stays as it is.
  std::shared_ptr<ProviderSession> session = lookupSession(sessionParams(params));
  if (!session) noSession();
  // Read in one call, so that revision, snapshot and element cache belong together.
  const SessionView view = sessions_->view(*session);
  const std::int64_t revision = view.revision;
  const SnapshotJSON& snapshot = view.snapshot;
  const std::map<std::int64_t, CachedAXTarget>& cache = view.elementCache;
  // Read with strictTargetInteger instead of the lenient optionalInt, and checked before anything
  // is resolved.
  validateStrictTargetRevision(strictTargetInteger(paramValue(params, "revision")), revision);

  ResolvedDesktopTarget target;
  // Pixel metadata wins: an index sent beside it is not read.
  if (hasAnyVisualActionMetadata(params)) {
    std::optional<VisualActionTarget> visual = resolveVisualActionTarget(
        params, snapshot.windowOwnerPid.value_or(snapshot.pid), snapshot.windowId,
        snapshot.windowServerBounds, snapshot.screenshotPixelWidth, snapshot.screenshotPixelHeight,
        [this](std::uint32_t id) { return operations_.windowServerWindowGeometry(id); });
    target = resolvedVisualDesktopTarget(*visual);
  } else {
    const std::optional<std::int64_t> index = strictTargetInteger(paramValue(params, "index"));
    // A missing or negative index is the request's own mistake and gets kInvalidParams. An index
    // that is merely absent from the cache gets kStale below, which tells the host to take a new
    // snapshot.
    if (!index || *index < 0) {
      throw ProviderDaemonError(daemon_error_code::kInvalidParams,
                                "targets.resolve requires a non-negative index");
    }
    auto it = cache.find(*index);
    if (it == cache.end()) {
      throw ProviderDaemonError(
          daemon_error_code::kStale,
          "Element index " + std::to_string(*index) +
              " is not in the current target generation. Take a fresh desktop snapshot.",
          Json{{"reason", daemon_error_reason::kStaleTargetIndex},
               {"current_revision", revision},
               {"index", *index}});
    }
    target = resolveAXDesktopTarget(it->second, operations_.axTargetServices());
  }

  const WindowServerForegroundSample sample =
      operations_.windowServerForegroundSample(target.point);
  std::optional<std::int32_t> frontmostPid;
  // Stays empty when there is no frontmost window; the validation gets the empty value and
  // decides.
  if (sample.frontmostLayerZeroWindow) frontmostPid = sample.frontmostLayerZeroWindow->owningPid;
  // The last gate: it throws unless the target passes against the windows sampled at its point, so
  // no target is returned before that.
  validateForegroundResolvedTarget(target.pid, target.window, target.point, frontmostPid,
                                   sample.frontmostLayerZeroWindow, sample.topmostWindowAtPoint);
  return target.json();
}

}  // namespace tandrel
