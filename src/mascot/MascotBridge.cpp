#include "mascot/MascotBridge.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <system_error>
#include <thread>

#include "base/json.h"

namespace mascot {
namespace {

using Json = base::json::Json;

const Json* field(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> stringField(const Json& object, const char* key) {
  const Json* v = field(object, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<double> numberField(const Json& object, const char* key) {
  const Json* v = field(object, key);
  if (v == nullptr || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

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
  auto file = stringField(m, "file");
  if (!file) return std::nullopt;
  return host::SetSkin{*file};
}

std::optional<host::Message> decodeSetSize(const Json& m) {
  auto width = numberField(m, "width");
  if (!width) return std::nullopt;
  return host::SetSize{*width};
}

std::optional<host::Message> decodeSay(const Json& m) {
  auto text = stringField(m, "text");
  if (!text) return std::nullopt;
  host::Say say{*text, 3};
  if (auto ttl = numberField(m, "ttl")) {
    // JSON numbers are finite, but 1e300 seconds is no duration a timer can hold.
    say.ttl = std::isfinite(*ttl) ? std::clamp(*ttl, 0.0, kMaxBubbleSeconds) : 3;
  }
  return say;
}

std::optional<host::Message> decodeLabels(const Json& m) {
  const Json* labels = field(m, "labels");
  if (labels == nullptr || !labels->is_object()) return std::nullopt;
  host::Labels out;
  for (const auto& [key, value] : labels->items()) {
    if (value.is_string()) {
      out.update.texts[key] = value.get<std::string>();
    } else if (value.is_array() && std::all_of(value.begin(), value.end(),
                                               [](const Json& v) { return v.is_string(); })) {
      out.update.lists[key] = value.get<std::vector<std::string>>();
    }
  }
  return out;
}

std::optional<host::Message> decodeCatalog(const Json& m) {
  host::Catalog out;
  const Json* entries = field(m, "entries");
  if (entries != nullptr && entries->is_array() &&
      std::all_of(entries->begin(), entries->end(), [](const Json& v) { return v.is_object(); })) {
    for (const auto& e : *entries) {
      auto name = stringField(e, "name");
      if (!name) continue;
      out.entries.push_back({*name, stringField(e, "desc").value_or("")});
    }
  }
  const Json* installed = field(m, "installed");
  if (installed != nullptr && installed->is_array() &&
      std::all_of(installed->begin(), installed->end(),
                  [](const Json& v) { return v.is_string(); })) {
    for (const auto& name : *installed) out.installed.insert(name.get<std::string>());
  }
  return out;
}

std::optional<host::Message> decodeResult(const Json& m) {
  auto id = stringField(m, "id");
  if (!id) return std::nullopt;
  host::Result r;
  r.id = *id;
  const Json* ok = field(m, "ok");
  r.ok = ok != nullptr && ok->is_boolean() && ok->get<bool>();
  r.msg = stringField(m, "msg");
  r.skinFile = stringField(m, "skinFile");
  return r;
}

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

struct Encoder {
  Json operator()(const out::Ready&) const { return {{"type", "ready"}}; }
  Json operator()(const out::SkinChanged& m) const {
    return {{"type", "skin-changed"}, {"file", m.file}, {"name", m.name}};
  }
  Json operator()(const out::CreatePet& m) const {
    Json j = {{"type", "create-pet"}, {"id", m.id}, {"name", m.name}, {"prompt", m.prompt}};
    if (!m.imagePaths.empty()) j["imagePaths"] = m.imagePaths;
    return j;
  }
  Json operator()(const out::CatalogRequest&) const { return {{"type", "catalog-request"}}; }
  Json operator()(const out::InstallSkill& m) const {
    return {{"type", "install-skill"}, {"id", m.id}, {"name", m.name}};
  }
};

}  // namespace

std::vector<std::string> HostLineFramer::feed(std::string_view bytes) {
  std::vector<std::string> lines;
  buffer_.append(bytes);
  std::size_t start = 0;
  for (std::size_t nl = buffer_.find('\n'); nl != std::string::npos;
       nl = buffer_.find('\n', start)) {
    if (nl > start) lines.emplace_back(buffer_, start, nl - start);
    start = nl + 1;
  }
  buffer_.erase(0, start);
  return lines;
}

std::optional<host::Message> decodeHostLine(std::string_view line) {
  auto doc = base::json::parse(line);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto type = stringField(*doc, "type");
  if (!type) return std::nullopt;
  for (const auto& kind : kHostMessages) {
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
    line = encodeOutgoing(message);
  } catch (const std::exception&) {
    return;
  }
  (void)out_.writeLine(line);
}

void MascotBridge::addPending(const std::string& id, ReplyCallback callback) {
  pending_[id] = std::move(callback);
}

void MascotBridge::dispatch(const host::Message& message) {
  if (const auto* result = std::get_if<host::Result>(&message)) {
    auto it = pending_.find(result->id);
    if (it == pending_.end()) return;
    ReplyCallback callback = std::move(it->second);
    pending_.erase(it);
    callback(result->ok, ReplyPayload{result->msg, result->skinFile});
    return;
  }
  if (handler_) handler_(message);
}

void MascotBridge::failAllPending(const std::string& text) {
  auto waiting = std::move(pending_);
  pending_.clear();
  for (auto& [id, callback] : waiting) callback(false, ReplyPayload{text, std::nullopt});
}

void readHostMessages(int fd, const std::function<void(host::Message)>& deliver) {
  HostLineFramer framer;
  char chunk[64 * 1024];
  while (true) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    for (const auto& line : framer.feed(std::string_view(chunk, static_cast<std::size_t>(n)))) {
      if (auto message = decodeHostLine(line)) deliver(std::move(*message));
    }
  }
}

bool startHostReader(int fd, std::weak_ptr<MascotBridge> bridge,
                     std::function<void(std::function<void()>)> post, std::function<void()> onEnd) {
  try {
    std::thread([fd, bridge = std::move(bridge), post = std::move(post),
                 onEnd = std::move(onEnd)]() mutable {
      // The kernel keeps 15 bytes of a thread's name.
      ::pthread_setname_np(::pthread_self(),
                           std::string("nerolet-mascot.stdin").substr(0, 15).c_str());
      readHostMessages(fd, [&](host::Message message) {
        post([bridge, message = std::move(message)] {
          if (auto b = bridge.lock()) b->dispatch(message);
        });
      });
      post(std::move(onEnd));
    }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace mascot
