// The `click` command end to end over an in-memory desktop.
#include <gtest/gtest.h>

#include "ClickTestDesk.h"
#include "base/json.h"
#include "tandrel/cli/CommandLine.h"
#include "tandrel/cli/ToolDispatcher.h"

namespace tandrel::testing {
namespace {

namespace ax = platform::ax;

// Calls runTandrel with the fixture's services and keeps what it wrote to two string streams, so a
// test can check exit status, output and error text of the same call.
class ClickCommandTest : public ClickTest {
 protected:
  struct Run {
    // Starts at -1 so that an unfilled Run cannot pass for exit status 0.
    int status = -1;
    std::string out, err;
  };
  Run run(std::vector<std::string> args) {
    StringOutputStream out, err;
    CommandIO io{out, err};
    Run r;
    r.status = runTandrel(args, io, services());
    r.out = out.text();
    r.err = err.text();
    return r;
  }
};

TEST_F(ClickCommandTest, IndexFromTheLiveTreePressesTheButton) {
  auto& b = app().add(window, "AXButton", "ok").title("OK").frame({120, 120, 80, 30}).value("off");
  b.action("AXPress", {Effect::set("AXValue", ax::Value::string("on"))});
  install();
  const Run r = run({"click", "--app", "Demo", "--index", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto json = base::json::parse(r.out);
  ASSERT_TRUE(json);
  // Both sides are parsed, so key order does not matter, but an extra key such as an escalation
  // fails the comparison.
  EXPECT_EQ(*json, nlohmann::json::parse(
                       R"({"ok":true,"path":"ax_press","verified":false,"effect":"confirmed"})"));
}

TEST_F(ClickCommandTest, UnsupportedButtonFailsBeforeTouchingTheApplication) {
  auto& b = app().add(window, "AXButton", "ok").title("OK").frame({120, 120, 80, 30}).value("off");
  b.action("AXPress", {Effect::set("AXValue", ax::Value::string("on"))});
  install();
  // The name is not trimmed: the trailing space makes it unknown, and the message repeats it,
  // hence the gap before the full stop.
  const Run r = run({"click", "--app", "Demo", "--index", "1", "--mouse-button", "left "});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Unsupported mouse button: left . Use left, right, or middle."),
            std::string::npos);
  // A press would have set "on", so "off" shows that none ran.
  const std::string value = world->read([](const WorldState& s) {
    const auto* a = s.app(kApp);
    return *a->node(a->find("ok"))->find("AXValue")->asString();
  });
  EXPECT_EQ(value, "off");
}

}  // namespace
}  // namespace tandrel::testing
