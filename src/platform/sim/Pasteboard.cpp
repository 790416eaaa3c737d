// The session's general pasteboard. In a shared desktop it is one private JSON file of the
// desktop directory, replaced whole on every change, so every process sees the latest copy at
// once; the world's lock keeps two changes of one process apart.
#include <mutex>
#include <variant>

#include "base/json.h"
#include "base/util.h"
#include "platform/sim/ProgramChannel.h"
#include "platform/sim/World.h"
#include "platform/sim/WorldImpl.h"

namespace platform::sim {
namespace {

// What one copy may hold: far beyond any text a person copies, short of what a reader
// could not afford to load.
constexpr std::size_t kMaxPasteboardBytes = 16 << 20;

std::string pasteboardFile(const World& world) {
  return world.directory() + "/pasteboard.json";
}

World::PasteboardContents readPasteboardFile(const std::string& path) {
  World::PasteboardContents out;
  // Room for the JSON escapes of the largest text.
  auto bytes = channel::readChannelFile(path, 6 * kMaxPasteboardBytes + 4096);
  if (!bytes) return out;
  auto parsed = base::json::parseUntrusted(*bytes, 4);
  const auto* doc = std::get_if<base::json::Json>(&parsed);
  if (doc == nullptr || !doc->is_object()) return out;
  const auto count = doc->find("changeCount");
  if (count != doc->end() && count->is_number_integer())
    out.changeCount = count->get<std::int64_t>();
  const auto text = doc->find("text");
  if (text != doc->end() && text->is_string()) out.text = text->get<std::string>();
  return out;
}

}  // namespace

World::PasteboardContents World::pasteboard() const {
  std::lock_guard lock(impl_->mutex);
  if (!isShared()) return impl_->memoryPasteboard;
  return readPasteboardFile(pasteboardFile(*this));
}

std::optional<std::int64_t> World::setPasteboard(std::optional<std::string> text) {
  if (text && text->size() > kMaxPasteboardBytes) return std::nullopt;
  std::lock_guard lock(impl_->mutex);
  if (!isShared()) {
    impl_->memoryPasteboard = {impl_->memoryPasteboard.changeCount + 1, std::move(text)};
    return impl_->memoryPasteboard.changeCount;
  }
  const std::string path = pasteboardFile(*this);
  const std::int64_t count = readPasteboardFile(path).changeCount + 1;
  base::json::Json doc{{"changeCount", count}};
  if (text) doc["text"] = *text;
  const std::string json = base::json::compact(doc);
  if (!base::writeFileAtomically(path, json, base::FileMode::kPrivate)) return std::nullopt;
  return count;
}

}  // namespace platform::sim
