/*
 * Exercises the route from a CSS selector to a click in a browser page: a JavaScript probe is
 * built around the selector, wrapped in AppleScript, and its comma-separated answer turned into a
 * screen point. The first tests check these string steps by decoding or comparing the text.
 * PageClickTest then runs the whole route against a simulated browser that answers by a fragment
 * of the script it receives, with a window title as the proof that a click arrived.
 */
#include <gtest/gtest.h>

#include "KeysDesk.h"
#include "tandrel/actions/BrowserJS.h"
#include "tandrel/actions/TextInputVerification.h"
#include "tandrel/support/CLIError.h"

namespace tandrel {
namespace {

using namespace keys_testing;

// Reads an AppleScript string literal back, as the script runner does.
std::string appleScriptLiteral(std::string_view source, std::size_t& pos) {
  // pos must be on the opening quote and is left just past the closing one, so the caller can
  // check what follows the literal. A backslash makes the next character stand for itself, which
  // decodes both \" and \\.
  std::string out;
  EXPECT_EQ(source[pos], '"');
  for (++pos; pos < source.size(); ++pos) {
    if (source[pos] == '\\') {
      out.push_back(source[++pos]);
    } else if (source[pos] == '"') {
      ++pos;
      return out;
    } else {
      out.push_back(source[pos]);
    }
  }
  ADD_FAILURE() << "unterminated literal";
  return out;
}

// The text of the probe's single-quoted selector literal, decoded as a JavaScript engine
// would; fails the test when the literal ends early (the rest would run as code).
std::string selectorSeenByThePage(const std::string& probe) {
  const std::string open = "document.querySelector('";
  std::size_t pos = probe.find(open);
  EXPECT_NE(pos, std::string::npos);
  pos += open.size();
  std::string out;
  for (; pos < probe.size(); ++pos) {
    const char c = probe[pos];
    // JavaScript ends a quoted string at a raw line break, so a selector's newline has to arrive
    // as an escape.
    EXPECT_NE(c, '\n') << "raw line break inside the string literal";
    if (c == '\'') break;
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    const char next = probe[++pos];
    if (next == 'n')
      out.push_back('\n');
    else if (next == 'r')
      out.push_back('\r');
    else if (next == 'u') {
      // Four hex digits follow the u. Adding 4 leaves pos on the last of them, and the loop's own
      // increment steps past it.
      const unsigned code = std::stoul(probe.substr(pos + 1, 4), nullptr, 16);
      pos += 4;
      if (code < 0x80)
        out.push_back(static_cast<char>(code));
      else
        out += code == 0x2028 ? "\u2028" : "\u2029";
    } else
      out.push_back(next);
  }
  EXPECT_EQ(probe.substr(pos, 3), "');") << "the selector literal did not end where it should";
  return out;
}

TEST(BrowserJS, SelectorsStayDataInsideTheProbe) {
  for (const std::string& selector :
       {std::string("a[href='x']"), std::string("a\\b"), std::string("div[title=\"q\"]"),
        std::string("');alert(1);('"), std::string("a\n');alert(1)//"),
        std::string("x\r\u2028\u2029\x01y"), std::string("#caf\u00e9 > .b\u00e4r")}) {
    SCOPED_TRACE(selector);
    const std::string probe = domProbeScript(selector);
    // Catches an early end that the check for "');" misses: unescaped, the selector ');alert(1);('
    // would close the literal at once and be followed by just those characters, but it would read
    // back as empty.
    EXPECT_EQ(selectorSeenByThePage(probe), selector);
    // Through AppleScript too: the runner's literal gives back the probe unchanged.
    const std::string source = browserScriptSource(probe, {"Google Chrome", false});
    std::size_t pos = source.find(" to execute javascript ") + 23;
    EXPECT_EQ(appleScriptLiteral(source, pos), probe);
    EXPECT_EQ(source.substr(pos), " in active tab of front window");
  }
}

TEST(BrowserJS, ScriptShapes) {
  EXPECT_EQ(browserScriptSource("1+1", {"Safari", true}),
            "tell application \"Safari\" to do JavaScript \"1+1\" in document 1");
  // Each double quote and backslash gains one backslash, so a\b is sent as a\\b. The false flag
  // picks the execute javascript form, while true picks Safari's do JavaScript.
  EXPECT_EQ(
      browserScriptSource("say(\"a\\b\")", {"Brave Browser", false}),
      "tell application \"Brave Browser\" to execute javascript \"say(\\\"a\\\\b\\\")\" in active "
      "tab of front window");
  // The probe returns five numbers: the element's centre in the page, the viewport's top left
  // corner on the screen, and the pixel ratio. Half the difference between outer and inner width
  // is taken as the left border.
  EXPECT_EQ(
      domProbeScript("#go"),
      "(function(){var el=document.querySelector('#go');if(!el)return 'NOTFOUND';var "
      "r=el.getBoundingClientRect();var sx=window.screenX+(window.outerWidth-window.innerWidth)/2;"
      "var sy=window.screenY+(window.outerHeight-window.innerHeight);return "
      "[r.left+r.width/2,r.top+r.height/2,sx,sy,window.devicePixelRatio||1].join(',');})()");
}

TEST(BrowserJS, ProbeResults) {
  EXPECT_EQ(parseDomProbeResult("NOTFOUND"), std::nullopt);
  EXPECT_EQ(parseDomProbeResult(""), std::nullopt);
  // The point is the page centre times the ratio plus the corner: 10 * 1 + 100 = 110 and 20 * 1 +
  // 200 = 220, then with ratio 2 it is 20 + 100 = 120 and 40 + 200 = 240. Blanks around numbers
  // and one trailing comma are tolerated.
  EXPECT_EQ(parseDomProbeResult("10,20,100,200,1"), (base::Point{110, 220}));
  // The page coordinates are scaled by the pixel ratio before the viewport corner is added.
  EXPECT_EQ(parseDomProbeResult(" 10 ,\t20, 100,200 ,2,"), (base::Point{120, 240}));
  // Six fields, four fields, text and non-finite numbers are refused. In the last case each number
  // is finite, but 1e308 * 1e10 overflows to infinity.
  for (const char* bad : {"10,20,100,200,1,5", "10,20,100,200", "10,20,abc,200,1", "1,2,3,4,inf",
                          "1,2,3,4,nan", "1e308,1,0,0,1e10"}) {
    SCOPED_TRACE(bad);
    try {
      parseDomProbeResult(bad);
      ADD_FAILURE() << "expected an error";
    } catch (const CLIError& error) {
      EXPECT_EQ(std::string(error.what()), std::string("Unexpected DOM probe result: ") + bad);
    }
  }
}

TEST(BrowserJS, ScriptableBrowsers) {
  platform::ws::RunningApplication app;
  EXPECT_EQ(scriptableBrowser(app), std::nullopt);
  app.bundleIdentifier = "com.google.Chrome";
  EXPECT_EQ(scriptableBrowser(app), (ScriptableBrowser{"Google Chrome", false}));
  // An identifier that continues with .app. after Chrome's own still counts as Chrome, but the
  // match is case-sensitive, as the lower-case one below shows.
  app.bundleIdentifier = "com.google.Chrome.app.abcdef";
  EXPECT_EQ(scriptableBrowser(app), (ScriptableBrowser{"Google Chrome", false}));
  app.bundleIdentifier = "com.apple.Safari";
  EXPECT_EQ(scriptableBrowser(app), (ScriptableBrowser{"Safari", true}));
  app.bundleIdentifier = "com.microsoft.edgemac";
  EXPECT_EQ(scriptableBrowser(app)->appName, "Microsoft Edge");
  app.bundleIdentifier = "com.google.chrome";
  EXPECT_EQ(scriptableBrowser(app), std::nullopt);
}

constexpr ax::Pid kBrowser = 500;
constexpr sim::WindowNumber kBrowserWindow = 31;

class PageClickTest : public KeysTest {
 protected:
  void SetUp() override {
    KeysDeskState desk;
    sim::Application& browser = desk.state.addApp(kBrowser, "Google Chrome", "com.google.Chrome");
    sim::Node& win = browser.add(0, "AXWindow", "bwin");
    win.title("Page").frame({0, 0, 600, 500});
    sim::Node& link = browser.add(win.id, "AXLink", "link");
    link.frame({100, 200, 80, 20});
    link_ = link.id;
    link.onClick = {sim::Effect::set("AXTitle", ax::Value::string("Clicked"), win.id)};
    window_ = win.id;
    sim::BrowserScripting scripting;
    // An answer holds the fragment to find in the script, the result and the error text. #far
    // gives (5000, 5000), outside the 600 by 500 window. #go gives 40 + 100 = 140 and 110 + 100 =
    // 210, the centre of the link's frame, which spans 100 to 180 across and 200 to 220 down.
    scripting.answers.push_back({"querySelector('#missing')", "NOTFOUND", ""});
    scripting.answers.push_back({"querySelector('#far')", "5000,5000,0,0,1", ""});
    scripting.answers.push_back({"querySelector('#boom')", "", "TypeError: nope"});
    scripting.answers.push_back({"querySelector('#go')", "40,110,100,100,1", ""});
    browser.browser = scripting;
    desk.state.addWindow(kBrowserWindow, kBrowser, {0, 0, 600, 500}, win.id).ownerName =
        "Google Chrome";
    install(desk.state);
  }

  std::string windowTitle() {
    return world().read([&](const sim::WorldState& s) {
      return *s.app(kBrowser)->node(window_)->find("AXTitle")->plainText();
    });
  }

  std::string errorOf(const std::string& app, const std::string& selector) {
    try {
      pageClick(services(), PageClickRequest{app, selector});
    } catch (const CLIError& error) {
      return error.what();
    }
    return "(no error)";
  }

  sim::NodeId window_ = 0, link_ = 0;
};

TEST_F(PageClickTest, ClicksTheElementInTheBackground) {
  const ActionOutcome outcome = pageClick(services(), PageClickRequest{"Google Chrome", "#go"});
  EXPECT_EQ(outcome, (ActionOutcome{"dom_pixel", false, ActionEffect::kDelivered, std::nullopt}));
  EXPECT_EQ(windowTitle(), "Clicked");
  EXPECT_EQ(frontmost(), kFront);
  const std::vector<std::string> scripts =
      world().read([](const sim::WorldState& s) { return s.receivedScripts; });
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(scripts[0], browserScriptSource(domProbeScript("#go"), {"Google Chrome", false}));
}

TEST_F(PageClickTest, ClickThatCannotBeDeliveredIsAnError) {
  EXPECT_NE(errorOf("Google Chrome", "#far").find("the click was not delivered"),
            std::string::npos);
  world().modify([](sim::WorldState& s) { s.symbols.missing.insert("SLEventPostToPid"); });
  // The click on #far already ran with the old services, so new ones are made once the posting
  // function is gone.
  renewServices();
  EXPECT_NE(errorOf("Google Chrome", "#go").find("the click was not delivered"), std::string::npos);
  EXPECT_EQ(windowTitle(), "Page");
}

TEST_F(PageClickTest, Failures) {
  EXPECT_EQ(errorOf("Google Chrome", "#missing"),
            "No element matched selector #missing in Google Chrome's front tab.");
  EXPECT_EQ(errorOf("Google Chrome", "#boom"), "Google Chrome JS error: TypeError: nope");
  EXPECT_EQ(
      errorOf("Editor", "#go"),
      "page-click needs an AppleScript-scriptable browser (Chrome/Edge/Brave/Safari); "
      "com.example.editor "
      "isn't one. For Electron web views use a pixel click; for native AX use click by index.");
  // The world keeps each change, so JavaScript stays disabled from here on. When script creation
  // fails as well, that failure is the one reported.
  world().modify([](sim::WorldState& s) { s.app(kBrowser)->browser->javascriptEnabled = false; });
  EXPECT_EQ(errorOf("Google Chrome", "#go"),
            "Google Chrome: JavaScript from Apple Events is disabled. Enable it (Chrome: View "
            "\u25B8 Developer "
            "\u25B8 Allow JavaScript from Apple Events; Safari: Develop \u25B8 Allow JavaScript "
            "from Apple "
            "Events), then retry.");
  world().modify([](sim::WorldState& s) { s.failures.scriptCreation = true; });
  EXPECT_EQ(errorOf("Google Chrome", "#go"), "Failed to build AppleScript for Google Chrome");
}

}  // namespace
}  // namespace tandrel
