#include "sensors/cursor/CursorProgram.h"

#include <cmath>
#include <string_view>

#include "base/json.h"
#include "base/number.h"
#include "platform/appkit/Application.h"

namespace sensors::cursor {

using Json = base::json::Json;

namespace {

struct Request {
  std::optional<std::string> id;  // echoed only when it is a string
};

std::int64_t rounded(double v) {
  return base::saturatingCast<std::int64_t>(std::round(v));
}

std::optional<std::string> encode(const Json& object) {
  try {
    return base::json::compact(object);
  } catch (const std::exception&) {
    return std::nullopt;  // a message that cannot be encoded is not written
  }
}

LineOutcome handleGet(const CursorIndex& index, const Request& request) {
  CursorIdentity identity = identifyCurrent(index);
  const base::Point mouse = currentMousePoint();
  Json answer{{"type", "cursor"},      {"kind", identity.kind}, {"size", identity.size},
              {"hash", identity.hash}, {"x", rounded(mouse.x)}, {"y", rounded(mouse.y)}};
  if (request.id) answer["id"] = *request.id;
  return {encode(answer), false};
}

LineOutcome handleQuit(const CursorIndex&, const Request&) {
  return {std::nullopt, true};
}

struct MessageHandler {
  std::string_view type;
  LineOutcome (*handle)(const CursorIndex&, const Request&);
};

constexpr MessageHandler kMessages[] = {
    {"get", handleGet},
    {"quit", handleQuit},
};

}  // namespace

void CursorOutput::writeLine(const std::string& line) {
  std::lock_guard lock(outLock_);
  if (finished_) return;
  writer_.writeLine(line);
}

void CursorOutput::finish() {
  std::lock_guard lock(outLock_);
  finished_ = true;
}

std::string readyLine(const CursorIndex& index) {
  return *encode(Json{{"type", "ready"}, {"indexed", index.indexed()}});
}

LineOutcome handleLine(const CursorIndex& index, const std::string& line) {
  if (line.empty()) return {};
  auto parsed = base::json::parseHostObject(line);
  if (!parsed) return {};
  auto type = parsed->find("type");
  if (type == parsed->end() || !type->is_string()) return {};
  Request request;
  if (auto id = parsed->find("id"); id != parsed->end() && id->is_string()) {
    request.id = id->get<std::string>();
  }
  const std::string& verb = type->get_ref<const std::string&>();
  for (const MessageHandler& message : kMessages) {
    if (message.type == verb) return message.handle(index, request);
  }
  return {};
}

int run(int inFd, int outFd) {
  platform::appkit::Application::shared().setActivationPolicy(
      platform::appkit::ActivationPolicy::kAccessory);
  const CursorIndex index = buildStandardIndex();
  CursorOutput output(outFd);
  output.writeLine(readyLine(index));
  base::LineReader input(inFd);
  while (auto line = input.readLine()) {
    // A line ends at its line feed; a carriage return before it belongs to the terminator.
    if (!line->empty() && line->back() == '\r') line->pop_back();
    LineOutcome outcome = handleLine(index, *line);
    if (outcome.quit) break;
    if (outcome.answer) output.writeLine(*outcome.answer);
  }
  output.finish();
  return 0;
}

}  // namespace sensors::cursor
