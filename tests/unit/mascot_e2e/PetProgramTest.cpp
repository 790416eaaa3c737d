// A host's conversation with the real nerolet-mascot over pipes, against a temporary
// desktop: start-up lines, speech, a skin switch, a size kept across a restart, clicks
// through transparent pixels, and the end of input.
#include <cairo.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/number.h"
#include "base/util.h"
#include "platform/Desktop.h"
#include "platform/ax.h"
#include "platform/sim/World.h"
#include "support/DesktopDirectoryTest.h"
#include "support/Poll.h"
#include "support/Programs.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using Json = base::json::Json;

const std::string kBin = NEROLET_BIN_DIR;
const std::string kSource = NEROLET_SOURCE_DIR;

// nerolet-mascot on the desktop `desk`, keeping its files in `data`, over pipes.
class Pet : public support::PipedProgram {
 public:
  Pet(const std::string& desk, const std::string& data)
      : PipedProgram({kBin + "/nerolet-mascot", "--data-dir", data, "--skins-dir",
                      kSource + "/share/mascot/skins"},
                     support::PipeOptions()
                         .withEnvironment({"NEROLET_SIM_DESKTOP=" + desk})
                         .withLineTimeout(30s)) {}
  // The exit status, waiting at most `limit`.
  std::optional<int> waitExit(std::chrono::milliseconds limit = 20000ms) {
    return waitForExit(limit);
  }
};

class PetProgramTest : public support::DesktopDirectoryTest {
 protected:
  PetProgramTest() : DesktopDirectoryTest("mascot_desk.json", "mascot-e2e") {}

  support::TempDir root{"mascot-e2e-data"};
  const std::string& desk = desktop_;
  const std::string data = root.file("data");
  std::shared_ptr<platform::sim::World>& world = world_;

  // The pet's panel in the window list (global bounds) as it is now.
  std::optional<platform::sim::Window> petWindowNow(pid_t pid, double side = 0) {
    for (const auto& w : world->snapshot().windows) {
      if (w.ownerPid == pid && w.onScreen && w.layer == 102 &&
          (side == 0 || w.bounds.width() == side))
        return w;
    }
    return std::nullopt;
  }
  // The pet's panel, waiting until it is on screen.
  std::optional<platform::sim::Window> petWindow(pid_t pid, double side = 0) {
    return support::pollFor([&] { return petWindowNow(pid, side); });
  }
  // Waits until the pet's panel lets clicks through (or takes them), as the pet decides from
  // where the pointer is over its picture.
  bool petPassesClicks(pid_t pid, bool passes) {
    return support::pollFor([&] {
      const auto w = petWindowNow(pid);
      return w && w->ignoresMouseEvents == passes;
    });
  }
  bool bubbleShown(pid_t pid) {
    return support::pollFor([&] {
      for (const auto& w : world->snapshot().windows) {
        if (w.ownerPid == pid && w.onScreen && w.layer == 3 && w.alpha > 0.99) return true;
      }
      return false;
    });
  }
  // Opens the create-your-own form from the pet's menu, as a person would, and waits for its
  // prompt field.
  std::optional<platform::ax::Element> openCreateForm(pid_t pid);
  int downsOn(platform::sim::WindowNumber number) {
    int n = 0;
    for (const auto& e : world->events()) n += e.deliveredWindow == number && e.type == 1;
    return n;
  }
};

namespace ax = platform::ax;

// An attribute as text; a number is written as a whole number when it is one.
std::string text(const ax::Element& e, const char* attribute) {
  ax::Value v;
  if (ax::copyAttributeValue(e, attribute, v) != ax::kAXErrorSuccess) return {};
  if (auto t = v.plainText()) return *t;
  if (auto d = v.asDouble()) {
    return *d == std::floor(*d) ? std::to_string(static_cast<long long>(*d)) : std::to_string(*d);
  }
  return {};
}

// The first element under `root` (depth first) of `role` whose `attribute` reads `value`.
std::optional<ax::Element> findElement(const ax::Element& root, const std::string& role,
                                       const char* attribute, const std::string& value,
                                       int depth = 0) {
  if (text(root, "AXRole") == role && text(root, attribute) == value) return root;
  if (depth > 12) return std::nullopt;
  ax::Value kids;
  if (ax::copyAttributeValue(root, "AXChildren", kids) != ax::kAXErrorSuccess) return std::nullopt;
  for (const auto& k : kids.asElementArray().value_or(std::vector<ax::Element>{})) {
    if (auto found = findElement(k, role, attribute, value, depth + 1)) return found;
  }
  return std::nullopt;
}

// Waits for the element to appear in the pet's tree.
std::optional<ax::Element> waitForElement(pid_t pid, const std::string& role, const char* attribute,
                                          const std::string& value) {
  return support::pollFor(
      [&] { return findElement(ax::createApplication(pid), role, attribute, value); },
      support::kPollLimit, 50ms);
}

std::optional<ax::Element> PetProgramTest::openCreateForm(pid_t pid) {
  const std::string id = std::to_string(pid);
  EXPECT_EQ(simdesk({"perform", id, "Desktop pet", "Show Controls"}).status, 0);
  EXPECT_EQ(simdeskEventually({"pick-menu", id, "Create your own\u2026"}).status, 0);
  return waitForElement(pid, "AXTextField", "AXPlaceholderValue",
                        "Describe it; if you add photos, say each one's role");
}

// An element's frame in global points (top-left origin, as simdesk takes points).
std::optional<base::Rect> frameOf(const ax::Element& e) {
  ax::Value position, size;
  if (ax::copyAttributeValue(e, "AXPosition", position) != ax::kAXErrorSuccess ||
      ax::copyAttributeValue(e, "AXSize", size) != ax::kAXErrorSuccess)
    return std::nullopt;
  const auto p = position.asPoint();
  const auto z = size.asSize();
  if (!p || !z) return std::nullopt;
  return base::Rect{p->x, p->y, z->width, z->height};
}

// "x,y" for simdesk.
std::string at(double x, double y) {
  return base::formatDouble(std::round(x)) + "," + base::formatDouble(std::round(y));
}

Json parse(const std::optional<std::string>& line) {
  if (!line) return Json();
  return Json::parse(*line, nullptr, false);
}

TEST_F(PetProgramTest, HostConversationAndRestart) {
  {
    Pet pet(desk, data);
    auto first = parse(pet.readLine());
    EXPECT_EQ(first, (Json{{"type", "skin-changed"}, {"file", "nel-mint.png"}, {"name", "Mint"}}))
        << "skin-changed comes before ready";
    EXPECT_EQ(parse(pet.readLine()), (Json{{"type", "ready"}}));
    auto panel = petWindow(pet.pid());
    ASSERT_TRUE(panel);
    // Visible frame bottom-left (0, 25) 1440 x 850: 28 points in from its right and bottom.
    EXPECT_EQ(panel->bounds, (base::Rect{1440 - 168 - 28, 900 - 25 - 28 - 168, 168, 168}));

    pet.send(R"({"type":"say","text":"Hello from the host"})");
    EXPECT_TRUE(bubbleShown(pet.pid()));

    pet.send("not json");
    pet.send(R"({"type":"set-skin","file":"nel-peach.png"})");
    EXPECT_EQ(parse(pet.readLine()),
              (Json{{"type", "skin-changed"}, {"file", "nel-peach.png"}, {"name", "Peach"}}));
    pet.send(R"({"type":"set-size","width":150})");
    ASSERT_TRUE(petWindow(pet.pid(), 225)) << "150 points wide: a 225-point panel";
    // The size is saved 0.2 s after the change.
    support::pollFor([&] { return base::readFile(data + "/mascot_size.txt") == "150\n"; });
    pet.send(R"({"type":"quit"})");
    auto status = pet.waitExit();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
  }
  EXPECT_EQ(base::readFile(data + "/mascot_size.txt"), "150\n");
  EXPECT_EQ(base::readFile(data + "/current_skin.txt"), "nel-peach.png\n");

  Pet again(desk, data);
  EXPECT_EQ(parse(again.readLine())["file"], "nel-peach.png");
  EXPECT_EQ(parse(again.readLine())["type"], "ready");
  EXPECT_TRUE(petWindow(again.pid(), 225)) << "the size was kept";
  // End of input ends the pet with status 0; the final line without its line feed is dropped.
  again.sendRaw(R"({"type":"set-skin","file":"nel-mint.png"})");
  again.closeInput();
  EXPECT_EQ(again.readLine(5s), std::nullopt) << "no skin-changed: the line was never handled";
  auto status = again.waitExit();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(base::readFile(data + "/current_skin.txt"), "nel-peach.png\n");
}

TEST_F(PetProgramTest, ClicksOnTransparentPixelsReachTheWindowBelow) {
  Pet pet(desk, data);
  ASSERT_TRUE(pet.readLine());
  ASSERT_TRUE(pet.readLine());
  auto panel = petWindow(pet.pid());
  ASSERT_TRUE(panel);
  const base::Rect b = panel->bounds;
  const base::Point corner{b.x() + 30, b.y() + 30};  // transparent margin of the skin
  const base::Point body{b.midX(), b.midY() + 20};   // the creature's belly

  // Each click waits until the pet has looked at the pointer (and, for the belly, until the
  // pop-in has grown the picture under it); a click is delivered when it is posted.
  world->moveMouse(corner);
  ASSERT_TRUE(petPassesClicks(pet.pid(), true));
  world->clearEvents();
  world->click(corner);
  EXPECT_EQ(support::pollFor([&] { return downsOn(21); }), 1) << "the editor below got the click";

  world->moveMouse(body);
  ASSERT_TRUE(petPassesClicks(pet.pid(), false));
  world->clearEvents();
  world->click(body);
  EXPECT_GE(support::pollFor([&] { return downsOn(panel->number); }), 1);
  EXPECT_EQ(downsOn(21), 0) << "the pet took the click on its body";
  pet.send(R"({"type":"quit"})");
  EXPECT_TRUE(pet.waitExit());
}

TEST_F(PetProgramTest, ScreenshotShowsThePetAndItsBubble) {
  Pet pet(desk, data);
  ASSERT_TRUE(pet.readLine());
  ASSERT_TRUE(pet.readLine());
  auto panel = petWindow(pet.pid());
  ASSERT_TRUE(panel);
  pet.send(R"({"type":"say","text":"Hi! I'm Nel.","ttl":30})");
  ASSERT_TRUE(bubbleShown(pet.pid()));
  // The pixels below, from a screenshot of the whole desktop (global points; the shot is at
  // scale 2), once the pet has grown in and the bubble is drawn: until then, the last one.
  struct Pixels {
    std::uint32_t belly = 0, desktopBehind = 0, bubble = 0;
  };
  const base::Rect b = panel->bounds;
  const std::string png = root.file("shot.png");
  auto white = [](std::uint32_t v) { return ((v >> 16) & 0xFF) > 230u && (v & 0xFF) > 230u; };
  std::optional<Pixels> seen;
  support::pollFor(
      [&] {
        if (simdesk({"screenshot", png, "--no-pointer"}).status != 0) return false;
        cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
        if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
          cairo_surface_destroy(s);
          return false;
        }
        const int stride = cairo_image_surface_get_stride(s);
        const unsigned char* px = cairo_image_surface_get_data(s);
        auto at = [&](double x, double y) {
          std::uint32_t v;
          std::memcpy(&v, px + static_cast<int>(y * 2) * stride + static_cast<int>(x * 2) * 4, 4);
          return v;
        };
        // The bubble: white, centred 6 points above the pet.
        seen = Pixels{at(b.midX(), b.midY() + 20), at(b.x() + 4, b.y() + 4),
                      at(b.midX(), b.y() - 6 - 8)};
        cairo_surface_destroy(s);
        return seen->belly != seen->desktopBehind && white(seen->bubble);
      },
      support::kPollLimit, 100ms);
  ASSERT_TRUE(seen) << "no screenshot";
  EXPECT_NE(seen->belly, seen->desktopBehind) << "the pet is drawn over what lies behind";
  EXPECT_GT((seen->bubble >> 16) & 0xFF, 230u);
  EXPECT_GT(seen->bubble & 0xFF, 230u);
  pet.send(R"({"type":"quit"})");
  EXPECT_TRUE(pet.waitExit());
}

// The host's whole script against the real pet: skins, speech, the menu opened through its
// accessibility action from another process, the size slider kept across a restart, and the
// create-pet and install-skill requests answered with their result.
TEST_F(PetProgramTest, HostScriptThroughTheMenuFormAndCards) {
  platform::ScopedDesktop installed(world);
  const std::string photo = root.file("fox.png");
  std::ofstream(photo) << "png";
  {
    Pet pet(desk, data);
    const std::string id = std::to_string(pet.pid());
    EXPECT_EQ(parse(pet.readLine())["type"], "skin-changed");
    EXPECT_EQ(parse(pet.readLine())["type"], "ready");
    ASSERT_TRUE(petWindow(pet.pid()));
    pet.send(R"({"type":"set-skin","file":"nel-peach.png"})");
    EXPECT_EQ(parse(pet.readLine())["file"], "nel-peach.png");
    pet.send(R"({"type":"say","text":"Hello from the host"})");
    EXPECT_TRUE(bubbleShown(pet.pid()));

    // The menu through "Show Controls", from another process; Say hi is chosen.
    EXPECT_EQ(simdesk({"perform", id, "Desktop pet", "Show Controls"}).status, 0);
    EXPECT_EQ(simdeskEventually({"pick-menu", id, "Say hi"}).status, 0);

    // The size slider, moved by an accessibility client; saved when the menu closes.
    EXPECT_EQ(simdesk({"perform", id, "Desktop pet", "Show Controls"}).status, 0);
    EXPECT_EQ(simdeskEventually({"perform", id, "Size", "AXPress"}).status, 0);
    auto slider = waitForElement(pet.pid(), "AXSlider", "AXDescription", "Pet size");
    ASSERT_TRUE(slider);
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(ax::performAction(*slider, "AXIncrement"), ax::kAXErrorSuccess);
    }
    EXPECT_EQ(text(*slider, "AXValue"), "147") << "112 and five steps of 7.2, in whole points";
    EXPECT_EQ(simdesk({"dismiss-menu", id}).status, 0);

    // Create your own: the form's fields, a photo through the open panel, Generate.
    auto prompt = openCreateForm(pet.pid());
    ASSERT_TRUE(prompt);
    EXPECT_EQ(ax::setAttributeValue(*prompt, "AXValue", ax::Value::string("a fox in a scarf")),
              ax::kAXErrorSuccess);
    auto photos = waitForElement(pet.pid(), "AXButton", "AXTitle", "Photos\u2026");
    ASSERT_TRUE(photos);
    // The press waits in the open panel; the client's request may time out meanwhile.
    ax::setMessagingTimeout(*photos, 0.3f);
    (void)ax::performAction(*photos, "AXPress");
    EXPECT_EQ(simdeskEventually({"open-panel", id, photo}).status, 0);
    auto generate = waitForElement(pet.pid(), "AXButton", "AXTitle", "Generate");
    ASSERT_TRUE(generate);
    EXPECT_EQ(ax::performAction(*generate, "AXPress"), ax::kAXErrorSuccess);
    Json create = parse(pet.readLine());
    EXPECT_EQ(create["type"], "create-pet");
    EXPECT_EQ(create["prompt"], "a fox in a scarf");
    EXPECT_EQ(create["name"], "My Pet");
    EXPECT_EQ(create["imagePaths"], Json::array({photo}));
    pet.send(
        Json{{"type", "result"}, {"id", create["id"]}, {"ok", true}, {"skinFile", "nel-mint.png"}}
            .dump());
    EXPECT_EQ(parse(pet.readLine()),
              (Json{{"type", "skin-changed"}, {"file", "nel-mint.png"}, {"name", "Mint"}}));

    // Whats new: the catalogue is asked for, a card offers the skill, Install round-trips.
    EXPECT_EQ(simdesk({"perform", id, "Desktop pet", "Show Controls"}).status, 0);
    EXPECT_EQ(simdeskEventually({"pick-menu", id, "Whats new"}).status, 0);
    EXPECT_EQ(parse(pet.readLine()), (Json{{"type", "catalog-request"}}));
    pet.send(R"({"type":"catalog","entries":[{"name":"web-search","desc":"Search the web"}]})");
    auto install = waitForElement(pet.pid(), "AXButton", "AXTitle", "Install");
    ASSERT_TRUE(install);
    EXPECT_EQ(ax::performAction(*install, "AXPress"), ax::kAXErrorSuccess);
    Json request = parse(pet.readLine());
    EXPECT_EQ(request["type"], "install-skill");
    EXPECT_EQ(request["name"], "web-search");
    pet.send(Json{{"type", "result"}, {"id", request["id"]}, {"ok", true}}.dump());
    EXPECT_TRUE(waitForElement(pet.pid(), "AXButton", "AXTitle", "\u2713 Done"));

    pet.send(R"({"type":"quit"})");
    ASSERT_TRUE(pet.waitExit());
  }
  EXPECT_EQ(base::readFile(data + "/mascot_size.txt"), "147\n");
  Pet again(desk, data);
  ASSERT_TRUE(again.readLine());
  ASSERT_TRUE(again.readLine());
  EXPECT_TRUE(petWindow(again.pid(), 221)) << "147 points wide: a 221-point panel";
  again.send(R"({"type":"quit"})");
  EXPECT_TRUE(again.waitExit());
}

// The size slider's tip, as a person sees it: the pointer rests on the slider and a small
// window at the help level comes just below the pointer; the pointer moves off and it goes.
TEST_F(PetProgramTest, TheSizeSliderShowsItsTipWhileThePointerRestsOnIt) {
  platform::ScopedDesktop installed(world);
  Pet pet(desk, data);
  const std::string id = std::to_string(pet.pid());
  ASSERT_TRUE(pet.readLine());
  ASSERT_TRUE(pet.readLine());
  ASSERT_TRUE(petWindow(pet.pid()));
  EXPECT_EQ(simdesk({"perform", id, "Desktop pet", "Show Controls"}).status, 0);
  EXPECT_EQ(simdeskEventually({"perform", id, "Size", "AXPress"}).status, 0);
  auto slider = waitForElement(pet.pid(), "AXSlider", "AXDescription", "Pet size");
  ASSERT_TRUE(slider);
  EXPECT_EQ(text(*slider, "AXHelp"), "Resize pet");
  const auto frame = frameOf(*slider);
  ASSERT_TRUE(frame);
  const base::Point rest{std::round(frame->midX()), std::round(frame->midY())};
  const auto tip = [&]() -> std::optional<platform::sim::Window> {
    for (const auto& w : world->snapshot().windows) {
      if (w.ownerPid == pet.pid() && w.onScreen && w.layer == 200) return w;
    }
    return std::nullopt;
  };
  EXPECT_FALSE(tip());
  ASSERT_EQ(simdesk({"mouse", at(rest.x, rest.y)}).status, 0);
  std::optional<platform::sim::Window> shown;
  ASSERT_TRUE(support::pollFor([&] { return (shown = tip()).has_value(); }));
  // Its top-left corner 20 points below the pointer; a line of small text wide.
  EXPECT_EQ(shown->bounds.x(), rest.x);
  EXPECT_EQ(shown->bounds.y(), rest.y + 20);
  EXPECT_GT(shown->bounds.width(), 30);
  EXPECT_LT(shown->bounds.width(), 120);
  EXPECT_LT(shown->bounds.height(), 30);
  const std::string png = root.file("tip.png");
  const base::Rect b = shown->bounds;
  const support::Finished shot =
      simdesk({"screenshot", png, "--rect", at(b.x(), b.y()) + "," + at(b.width(), b.height()),
               "--no-pointer"});
  ASSERT_EQ(shot.status, 0) << shot.err;
  if (const char* keep = std::getenv("NEROLET_PET_E2E_PICTURES"))
    std::filesystem::copy_file(png, std::string(keep) + "/tip.png",
                               std::filesystem::copy_options::overwrite_existing);
  cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
  ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
  int pale = 0, dark = 0;
  const int stride = cairo_image_surface_get_stride(s);
  const unsigned char* px = cairo_image_surface_get_data(s);
  for (int y = 0; y < cairo_image_surface_get_height(s); ++y) {
    for (int x = 0; x < cairo_image_surface_get_width(s); ++x) {
      std::uint32_t v;
      std::memcpy(&v, px + y * stride + x * 4, 4);
      const unsigned r = (v >> 16) & 0xFF, g = (v >> 8) & 0xFF, bl = v & 0xFF;
      pale += r > 225 && g > 225 && bl > 225;
      dark += r < 90 && g < 90 && bl < 90;
    }
  }
  cairo_surface_destroy(s);
  const int all = static_cast<int>(b.width() * b.height() * 4);
  EXPECT_GT(pale, all / 2) << "a pale background";
  EXPECT_GT(dark, 20) << "dark text on it";

  // Onto the size title, away from the slider: the tip goes.
  ASSERT_EQ(simdesk({"mouse", at(frame->x() + 10, frame->y() - 20)}).status, 0);
  EXPECT_TRUE(support::pollFor([&] { return !tip(); }));
  EXPECT_EQ(simdesk({"dismiss-menu", id}).status, 0);
  pet.send(R"({"type":"quit"})");
  EXPECT_TRUE(pet.waitExit());
}

// The create-your-own form from the keyboard and mouse: Tab and shift-Tab walk its fields and
// buttons in reading order, the fields select by dragging and cut, copy and paste through the
// desktop's pasteboard, and Space on the focused Generate sends what the fields hold.
TEST_F(PetProgramTest, TheCreateFormTakesTabSelectionAndThePasteboard) {
  platform::ScopedDesktop installed(world);
  Pet pet(desk, data);
  ASSERT_TRUE(pet.readLine());
  ASSERT_TRUE(pet.readLine());
  ASSERT_TRUE(petWindow(pet.pid()));
  auto prompt = openCreateForm(pet.pid());
  auto name = waitForElement(pet.pid(), "AXTextField", "AXPlaceholderValue", "My Pet");
  auto photos = waitForElement(pet.pid(), "AXButton", "AXTitle", "Photos\u2026");
  auto generate = waitForElement(pet.pid(), "AXButton", "AXTitle", "Generate");
  ASSERT_TRUE(prompt && name && photos && generate);
  const ax::Element app = ax::createApplication(pet.pid());
  const auto focused = [&]() -> std::optional<ax::Element> {
    ax::Value v;
    if (ax::copyAttributeValue(app, "AXFocusedUIElement", v) != ax::kAXErrorSuccess)
      return std::nullopt;
    const ax::Element* e = v.asElement();
    return e ? std::optional<ax::Element>(*e) : std::nullopt;
  };
  const auto focusIs = [&](const ax::Element& e) {
    return support::pollFor([&] { return focused() == e; });
  };
  ASSERT_TRUE(focusIs(*prompt)) << "the form opens with the prompt taking keys";

  ASSERT_EQ(simdesk({"type", "a fox"}).status, 0);
  ASSERT_EQ(simdesk({"key", "tab"}).status, 0);
  ASSERT_TRUE(focusIs(*name));
  ASSERT_EQ(simdesk({"type", "Foxy Loxy"}).status, 0);
  EXPECT_TRUE(support::pollFor([&] { return text(*name, "AXValue") == "Foxy Loxy"; }));
  EXPECT_EQ(text(*prompt, "AXValue"), "a fox");

  // A drag across the whole name selects it; cmd+X takes it to the pasteboard.
  const auto nameFrame = frameOf(*name);
  ASSERT_TRUE(nameFrame);
  ASSERT_EQ(simdesk({"drag", at(nameFrame->x() + 2, nameFrame->midY()),
                     at(nameFrame->maxX() - 2, nameFrame->midY())})
                .status,
            0);
  EXPECT_TRUE(support::pollFor([&] { return text(*name, "AXSelectedText") == "Foxy Loxy"; }));
  ASSERT_EQ(simdesk({"key", "cmd+x"}).status, 0);
  EXPECT_TRUE(support::pollFor([&] { return text(*name, "AXValue").empty(); }));
  EXPECT_EQ(simdesk({"pasteboard"}).out, "Foxy Loxy");
  ASSERT_EQ(simdesk({"type", "Rusty"}).status, 0);
  EXPECT_TRUE(support::pollFor([&] { return text(*name, "AXValue") == "Rusty"; }));
  // A drag over part of it and cmd+C copy what it covers and leave the field as it was.
  ASSERT_EQ(simdesk({"drag", at(nameFrame->maxX() - 2, nameFrame->midY()),
                     at(nameFrame->x() + 2, nameFrame->midY())})
                .status,
            0);
  EXPECT_TRUE(support::pollFor([&] { return text(*name, "AXSelectedText") == "Rusty"; }));
  ASSERT_EQ(simdesk({"key", "cmd+c"}).status, 0);
  EXPECT_TRUE(support::pollFor([&] { return simdesk({"pasteboard"}).out == "Rusty"; }));
  EXPECT_EQ(text(*name, "AXValue"), "Rusty");

  // Back to the prompt (shift-Tab selects all of it); the caret to its end; text pasted from
  // another program's copy.
  ASSERT_EQ(simdesk({"pasteboard", "--set", " named Foxy"}).status, 0);
  ASSERT_EQ(simdesk({"key", "shift+tab"}).status, 0);
  ASSERT_TRUE(focusIs(*prompt));
  EXPECT_TRUE(support::pollFor([&] { return text(*prompt, "AXSelectedText") == "a fox"; }));
  ASSERT_EQ(simdesk({"key", "right"}).status, 0);
  ASSERT_EQ(simdesk({"key", "cmd+v"}).status, 0);
  EXPECT_TRUE(support::pollFor([&] { return text(*prompt, "AXValue") == "a fox named Foxy"; }));

  // Reading order: prompt, name, then the buttons left to right, and round again.
  for (const ax::Element* next : {&*name, &*photos, &*generate, &*prompt}) {
    ASSERT_EQ(simdesk({"key", "tab"}).status, 0);
    ASSERT_TRUE(focusIs(*next)) << text(*next, "AXTitle") << text(*next, "AXPlaceholderValue");
  }
  ASSERT_EQ(simdesk({"key", "shift+tab"}).status, 0);
  ASSERT_TRUE(focusIs(*generate));
  ASSERT_EQ(simdesk({"key", "space"}).status, 0);
  Json create = parse(pet.readLine());
  EXPECT_EQ(create["type"], "create-pet");
  EXPECT_EQ(create["prompt"], "a fox named Foxy");
  EXPECT_EQ(create["name"], "Rusty");
  EXPECT_FALSE(create.contains("imagePaths")) << "no photos picked";
  pet.send(R"({"type":"quit"})");
  EXPECT_TRUE(pet.waitExit());
}

// Return typed in the prompt presses the form's default button, Generate; the empty name sends
// the default one.
TEST_F(PetProgramTest, ReturnInThePromptGenerates) {
  platform::ScopedDesktop installed(world);
  Pet pet(desk, data);
  ASSERT_TRUE(pet.readLine());
  ASSERT_TRUE(pet.readLine());
  ASSERT_TRUE(petWindow(pet.pid()));
  auto prompt = openCreateForm(pet.pid());
  ASSERT_TRUE(prompt);
  ASSERT_EQ(simdesk({"type", "a cat"}).status, 0);
  EXPECT_TRUE(support::pollFor([&] { return text(*prompt, "AXValue") == "a cat"; }));
  ASSERT_EQ(simdesk({"key", "return"}).status, 0);
  Json create = parse(pet.readLine());
  EXPECT_EQ(create["type"], "create-pet");
  EXPECT_EQ(create["prompt"], "a cat");
  EXPECT_EQ(create["name"], "My Pet");
  pet.send(R"({"type":"quit"})");
  EXPECT_TRUE(pet.waitExit());
}

}  // namespace
