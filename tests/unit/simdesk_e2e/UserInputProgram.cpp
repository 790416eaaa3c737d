// A small window program for the end-to-end test of simdesk's input: one panel whose view
// tracks the pointer and reports, as lines on standard output, every pointer, wheel and key
// event it receives (locations in the window's points, bottom-left origin).
//
// Its first line is "ready <pid> <window number>"; it ends when standard input closes. With
// "--pointer" a press, drag or release line also says where the pointer was as its handler
// read it (" pointer x,y", global points).
#include <unistd.h>

#include <string>

#include "base/number.h"
#include "platform/Desktop.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/View.h"
#include "platform/appkit/Window.h"
#include "support/WindowProgram.h"

namespace ak = platform::appkit;
using support::window_program::say;

namespace {

bool gReportPointer = false;

std::string at(const ak::Event& e) {
  return base::formatDouble(e.locationInWindow.x) + "," + base::formatDouble(e.locationInWindow.y);
}

// The location with, when asked for, the pointer the handler reads.
std::string atWithPointer(const ak::Event& e) {
  if (!gReportPointer) return at(e);
  const base::Point p = platform::screens::mouseLocation();
  return at(e) + " pointer " + base::formatDouble(p.x) + "," + base::formatDouble(p.y);
}

class Pad : public ak::View {
 public:
  explicit Pad(base::Rect frame) : View(frame) {
    setTracksMouseEnterExit(true);
    layer().setBackgroundColor(ak::Color::rgba(0.2, 0.5, 0.9));
  }
  void mouseEntered(const ak::Event&) override { say("entered"); }
  void mouseExited(const ak::Event&) override { say("exited"); }
  void mouseDown(const ak::Event& e) override { say("down " + atWithPointer(e)); }
  void mouseDragged(const ak::Event& e) override { say("dragged " + atWithPointer(e)); }
  void mouseUp(const ak::Event& e) override { say("up " + atWithPointer(e)); }
  void rightMouseDown(const ak::Event& e) override { say("right-down " + at(e)); }
  void rightMouseUp(const ak::Event& e) override { say("right-up " + at(e)); }
  void scrollWheel(const ak::Event& e) override {
    say("scroll " + base::formatDouble(e.scrollingDeltaX) + "," +
        base::formatDouble(e.scrollingDeltaY));
  }
  void keyDown(const ak::Event& e) override {
    say("key " + std::to_string(e.keyCode) + " " + std::to_string(e.modifierFlags) + " [" +
        e.characters + "]");
  }
  void keyUp(const ak::Event&) override {}
};

}  // namespace

int main(int argc, char** argv) {
  gReportPointer = argc > 1 && std::string(argv[1]) == "--pointer";
  if (!support::window_program::launch("user-input-program")) return 1;

  auto panel = ak::NonActivatingPanel::make({900, 500, 200, 150});
  panel->setContentView(std::make_shared<Pad>(base::Rect{0, 0, 200, 150}));
  panel->orderFrontRegardless();

  support::window_program::readLinesOnMainThread([](const std::string&) {});

  say("ready " + std::to_string(::getpid()) + " " + std::to_string(panel->windowNumber()));
  ak::Application::shared().run();
  return 0;
}
