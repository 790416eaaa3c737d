// Each method's parameters, read once from the request's `params` into a typed request with
// the daemon's lenient readers (ParameterReaders.h). A reader reads its keys in a fixed order,
// so that of two bad parameters the same one is always reported; required ones fail with
// -32602, unsupported words (a mouse button, an input mode) with the core's own error.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "tandrel/actions/BrowserJS.h"
#include "tandrel/actions/DesktopActions.h"
#include "tandrel/actions/KeyboardInput.h"
#include "tandrel/actions/ScrollDragValue.h"
#include "tandrel/actions/SecondaryActions.h"
#include "tandrel/actions/TextEntry.h"
#include "tandrel/daemon/VisualActionTarget.h"

namespace tandrel {

// How a request names its session: by id, else by an application name it was attached under.
struct SessionParams {
  std::optional<std::string> sessionId;
  std::optional<std::string> app;
};
SessionParams sessionParams(const nlohmann::json& params);

// How sessions.attach and state.get read the state.
struct StateReadParams {
  bool showOverlay = true;
  bool includeScreenshot = true;
  std::optional<std::int64_t> screenshotIfTextUnder;
  bool showFullText = false;
};

struct AttachParams {
  std::string app;
  StateReadParams read;
};
AttachParams attachParams(const nlohmann::json& params);

struct StateGetParams {
  SessionParams session;
  StateReadParams read;
};
StateGetParams stateGetParams(const nlohmann::json& params);

// An action's state check: skipped, or against the revision the action was planned on.
struct ActionCheckParams {
  bool skipStateCheck = false;
  std::optional<std::int64_t> revision;  // not read when the check is skipped
  std::optional<std::string> elementIndex;
};
ActionCheckParams actionCheckParams(const nlohmann::json& params);

// Each action's own parameters, read after its session passed the check, for the session's
// application `app`. A pixel target the request named (`visual`) gives the point and the
// window instead of x and y.
ClickRequest clickParams(const nlohmann::json& params, const std::string& app,
                         const std::optional<VisualActionTarget>& visual);
SecondaryActionRequest secondaryActionParams(const nlohmann::json& params, const std::string& app);
ScrollRequest scrollParams(const nlohmann::json& params, const std::string& app,
                           const std::optional<VisualActionTarget>& visual);
DragRequest dragParams(const nlohmann::json& params, const std::string& app);
TypeTextRequest typeTextParams(const nlohmann::json& params, const std::string& app);
TypeAtRequest typeAtParams(const nlohmann::json& params, const std::string& app,
                           const std::optional<VisualActionTarget>& visual);
PressKeyRequest pressKeyParams(const nlohmann::json& params, const std::string& app);
SetValueRequest setValueParams(const nlohmann::json& params, const std::string& app);

}  // namespace tandrel
