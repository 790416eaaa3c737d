// Actions against an application that has stopped answering accessibility requests.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "KeysDesk.h"
#include "tandrel/actions/DesktopActions.h"
#include "tandrel/actions/KeyboardInput.h"
#include "tandrel/actions/ScrollDragValue.h"
#include "tandrel/actions/SecondaryActions.h"
#include "tandrel/actions/TextEntry.h"
#include "tandrel/support/CLIError.h"

namespace tandrel {
namespace {

using namespace keys_testing;

// Regression: each of an action's many requests waited out the platform's time-out, so a
// point click took minutes and failed saying "the matched element" was not found.
TEST(HungApplication, ActionsFailAtOnceSayingTheApplicationIsNotResponding) {
  // Each action is wrapped in a function of the services, so one loop applies the same checks of
  // message, time and events to all of them.
  struct Case {
    const char* name;
    std::function<void(Services&)> act;
  };
  const Case cases[] = {
      {"type-text",
       [](Services& s) {
         typeText(s, TypeTextRequest{"hi", "Editor", TextInputMode::kValue});
       }},
      {"type-at point",
       [](Services& s) {
         TypeAtRequest request;
         request.app = "Editor";
         request.x = 200;
         request.y = 200;
         request.text = "hi";
         typeAt(s, request);
       }},
      {"press-key",
       [](Services& s) {
         pressKey(s, PressKeyRequest{"cmd+b", "Editor"});
       }},
      {"click point",
       [](Services& s) {
         ClickRequest request;
         request.app = "Editor";
         request.x = 200;
         request.y = 200;
         performClick(s, request);
       }},
      {"scroll",
       [](Services& s) {
         ScrollRequest request;
         request.app = "Editor";
         request.direction = "down";
         request.x = 200;
         request.y = 200;
         performScroll(s, request);
       }},
      {"set-value",
       [](Services& s) {
         SetValueRequest request;
         request.app = "Editor";
         request.role = "AXTextArea";
         request.value = "x";
         setValue(s, request);
       }},
      {"secondary action",
       [](Services& s) {
         performSecondaryAction(s, SecondaryActionRequest{"Editor", "1", "press"});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new desk, so events and elapsed time left by one action cannot affect the
    // next one's checks.
    testing::TestDesk desk;
    KeysDeskState state;
    // The application is hung before the desk is installed, so even the action's first request
    // goes unanswered.
    state.state.app(kEditor)->hung = true;
    desk.install(std::move(state.state));
    const auto start = desk.clock.now();
    try {
      c.act(desk.services());
      // FAIL returns from the test function, so the remaining cases are not run once an action
      // succeeds.
      FAIL() << "expected an error";
    } catch (const CLIError& error) {
      EXPECT_STREQ(error.what(),
                   "Editor (pid 300) is not responding: it did not answer an accessibility "
                   "request within 5 seconds. Wait until it responds, then read its state again.");
    }
    // Leaves room for one five-second time-out and half a second of other work. A second request
    // waiting out its time-out would bring the total to about 10 seconds and fail here.
    EXPECT_LE(desk.clock.now() - start, std::chrono::milliseconds(5500));
    // No input may be sent before the error is raised, so the caller can repeat the action without
    // typing or clicking twice.
    EXPECT_TRUE(desk.world().events().empty());
  }
}

// A slow application that answers within the time-out is acted on as usual.
TEST(HungApplication, SlowButAnsweringApplicationIsTypedInto) {
  testing::TestDesk desk;
  KeysDeskState state;
  // Half a second is a tenth of the five-second limit, so the answers count. The effect is
  // expected to be confirmed and not merely delivered.
  state.state.app(kEditor)->responseDelaySeconds = 0.5;
  desk.install(std::move(state.state));
  const ActionOutcome outcome =
      typeText(desk.services(), TypeTextRequest{"hi", "Editor", TextInputMode::kValue});
  EXPECT_EQ(outcome.effect, ActionEffect::kConfirmed);
}

}  // namespace
}  // namespace tandrel
