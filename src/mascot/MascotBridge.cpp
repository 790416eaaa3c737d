/*
 * Turns the host's JSON lines into typed messages and the pet's messages into JSON lines, and
 * matches each reply to the request that waits for it. On the way in, decodeHostLine looks up the
 * type in a table and its decoder checks the fields; dispatch then gives a result to its callback
 * in pending_ and other messages to the handler. On the way out, a request must be registered with
 * addPending before send, under the id it carries.
 */
#include "mascot/MascotBridge.h"

#include <algorithm>
#include <cmath>

#include "base/json.h"

namespace mascot {
namespace {

using Json = base::json::Json;

using base::json::member;
using base::json::numberMember;
using base::json::stringMember;

// Messages without fields still take the document, so that their decoders fit the table's function
// type.
std::optional<host::Message> decodeShow(const Json&) {
  return host::Show{};
}
std::optional<host::Message> decodeHide(const Json&) {
  return host::Hide{};
}
std::optional<host::Message> decodeSkinsUpdated(const Json&) {
  return host::SkinsUpdated{};
}
std::optional<host::Message> decodeQuit(const Json&) {
  return host::Quit{};
}

std::optional<host::Message> decodeSetSkin(const Json& m) {
  auto file = stringMember(m, "file");
  if (!file) return std::nullopt;
  return host::SetSkin{*file};
}

std::optional<host::Message> decodeSetSize(const Json& m) {
  auto width = numberMember(m, "width");
  if (!width) return std::nullopt;
  // The width is passed on as the host gave it; the controller brings it into range when it
  // applies it.
  return host::SetSize{*width};
}

std::optional<host::Message> decodeSay(const Json& m) {
  auto text = stringMember(m, "text");
  if (!text) return std::nullopt;
  // Three seconds is the time a bubble gets when the host names none.
  host::Say say{*text, 3};
  if (auto ttl = numberMember(m, "ttl")) {
    // JSON numbers are finite, but 1e300 seconds is no duration a timer can hold.
    say.ttl = std::isfinite(*ttl) ? std::clamp(*ttl, 0.0, kMaxBubbleSeconds) : 3;
  }
  return say;
}

std::optional<host::Message> decodeLabels(const Json& m) {
  const Json* labels = member(m, "labels");
  // Without a labels object the whole message is refused; inside it, a value of an unusable type
  // is skipped and the others are still taken.
  if (labels == nullptr || !labels->is_object()) return std::nullopt;
  host::Labels out;
  for (const auto& [key, value] : labels->items()) {
    if (value.is_string()) {
      out.update.texts[key] = value.get<std::string>();
    } else if (value.is_array() && std::all_of(value.begin(), value.end(),
                                               [](const Json& v) { return v.is_string(); })) {
      // A list with one element that is not a string is left out whole. An empty list passes the
      // test and is stored as empty.
      out.update.lists[key] = value.get<std::vector<std::string>>();
    }
  }
  return out;
}

std::optional<host::Message> decodeCatalog(const Json& m) {
  host::Catalog out;
  const Json* entries = member(m, "entries");
  // One element that is not an object discards the whole list, while an object without a name
  // costs just that entry. Missing lists stay empty, so a catalog message still decodes.
  if (entries != nullptr && entries->is_array() &&
      std::all_of(entries->begin(), entries->end(), [](const Json& v) { return v.is_object(); })) {
    for (const auto& e : *entries) {
      auto name = stringMember(e, "name");
      if (!name) continue;
      out.entries.push_back({*name, stringMember(e, "desc").value_or("")});
    }
  }
  const Json* installed = member(m, "installed");
  if (installed != nullptr && installed->is_array() &&
      std::all_of(installed->begin(), installed->end(),
                  [](const Json& v) { return v.is_string(); })) {
    for (const auto& name : *installed) out.installed.insert(name.get<std::string>());
  }
  return out;
}

std::optional<host::Message> decodeResult(const Json& m) {
  auto id = stringMember(m, "id");
  if (!id) return std::nullopt;
  host::Result r;
  r.id = *id;
  const Json* ok = member(m, "ok");
  // Nothing but a JSON true counts as success: a missing ok, 1 or "true" is a failure. The message
  // is delivered even so, and the waiting request gets its answer.
  r.ok = ok != nullptr && ok->is_boolean() && ok->get<bool>();
  r.msg = stringMember(m, "msg");
  r.skinFile = stringMember(m, "skinFile");
  return r;
}

// Pairs a type with its decoder, so a new host message needs a decoder and a row in the table.
struct HostMessageKind {
  std::string_view type;
  std::optional<host::Message> (*decode)(const Json&);
};

// Every message the host may send; any other type is ignored.
constexpr HostMessageKind kHostMessages[] = {
    {"show", decodeShow},
    {"hide", decodeHide},
    {"set-skin", decodeSetSkin},
    {"set-size", decodeSetSize},
    {"skins-updated", decodeSkinsUpdated},
    {"say", decodeSay},
    {"labels", decodeLabels},
    {"catalog", decodeCatalog},
    {"quit", decodeQuit},
    {"result", decodeResult},
};

// std::visit needs an overload for each alternative of out::Message; a new one without an encoder
// does not compile.
struct Encoder {
  Json operator()(const out::Ready&) const { return {{"type", "ready"}}; }
  Json operator()(const out::SkinChanged& m) const {
    return {{"type", "skin-changed"}, {"file", m.file}, {"name", m.name}};
  }
  Json operator()(const out::CreatePet& m) const {
    Json j = {{"type", "create-pet"}, {"id", m.id}, {"name", m.name}, {"prompt", m.prompt}};
    // The key is left out when there are no photos, rather than sent as an empty list.
    if (!m.imagePaths.empty()) j["imagePaths"] = m.imagePaths;
    return j;
  }
  Json operator()(const out::CatalogRequest&) const { return {{"type", "catalog-request"}}; }
  Json operator()(const out::InstallSkill& m) const {
    return {{"type", "install-skill"}, {"id", m.id}, {"name", m.name}};
  }
};

}  // namespace

std::optional<host::Message> decodeHostLine(std::string_view line) {
  auto doc = base::json::parseHostObject(line);
  if (!doc) return std::nullopt;
  auto type = stringMember(*doc, "type");
  if (!type) return std::nullopt;
  for (const auto& kind : kHostMessages) {
    // The decoder's refusal is returned as it is, so bad fields and an unknown type look the same
    // to the caller.
    if (kind.type == *type) return kind.decode(*doc);
  }
  return std::nullopt;
}

std::string encodeOutgoing(const out::Message& message) {
  // Only strings: nothing here can fail to encode (invalid UTF-8 is replaced).
  return base::json::compact(std::visit(Encoder{}, message));
}

void MascotBridge::send(const out::Message& message) {
  std::string line;
  try {
    // Encoding finishes before anything is written, so an exception here loses the message but
    // leaves no partial line.
    line = encodeOutgoing(message);
  } catch (const std::exception&) {
    return;
  }
  (void)out_.writeLine(line);
}

void MascotBridge::addPending(const std::string& id, ReplyCallback callback) {
  // Registering the same id again replaces the earlier callback, which then gets no answer; ids
  // must be unique among the waiting requests.
  pending_[id] = std::move(callback);
}

void MascotBridge::dispatch(const host::Message& message) {
  if (const auto* result = std::get_if<host::Result>(&message)) {
    auto it = pending_.find(result->id);
    // A second result with the same id ends here, because the first one removed the entry.
    if (it == pending_.end()) return;
    // The callback is moved out and its entry erased before the call. It may add a request or fail
    // the others, which would change the map under the iterator.
    ReplyCallback callback = std::move(it->second);
    pending_.erase(it);
    callback(result->ok, ReplyPayload{result->msg, result->skinFile});
    return;
  }
  if (handler_) handler_(message);
}

void MascotBridge::failAllPending(const std::string& text) {
  auto waiting = std::move(pending_);
  // A moved-from map has no promised content, so it is cleared. A request added by one of the
  // callbacks lands in the fresh map and is not failed by this loop.
  pending_.clear();
  for (auto& [id, callback] : waiting) callback(false, ReplyPayload{text, std::nullopt});
}

std::unique_ptr<platform::HostLink> startHostLink(int fd, std::weak_ptr<MascotBridge> bridge,
                                                  std::function<void()> onEnd) {
  platform::HostLinkOptions options{"nerolet-mascot.stdin", {}};
  // Input that stops in the middle of a line leaves a cut message, which must not be taken for a
  // whole one.
  options.framing.unfinished = base::LineFraming::UnfinishedLine::kDrop;
  return platform::HostLink::start<host::Message>(
      fd, std::move(options), decodeHostLine,
      [bridge = std::move(bridge)](const host::Message& message) {
        // The link does not keep the bridge alive; a message that arrives after it has gone is
        // dropped.
        if (auto b = bridge.lock()) b->dispatch(message);
      },
      std::move(onEnd));
}

}  // namespace mascot
