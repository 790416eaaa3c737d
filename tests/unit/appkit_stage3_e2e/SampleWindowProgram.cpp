// A small window program for the end-to-end test of programs as applications. It shows one
// panel with a button-like view that offers a "Show Controls" custom action, holds a hot
// key, and on request pops up a menu, runs an open panel, blocks its main thread or quits.
// It reports what happens to it as lines on standard output.
//
// Commands on standard input: menu, open, busy <ms>, register-tab, quit.
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/Desktop.h"
#include "platform/appkit/Accessibility.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/HotKeys.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/OpenPanel.h"
#include "platform/appkit/Window.h"
#include "support/WindowProgram.h"

namespace ak = platform::appkit;
namespace carbon = platform::carbon;
using support::window_program::say;

namespace {

// Marks this program's hot keys. Both registrations carry it and onHotKey turns away events with
// another signature.
constexpr std::uint32_t kSignature = carbon::fourCharCode("smpl");

// Each call ends in one line of output: a picked item reports its own title through the shared
// handler, and a menu closed without a choice is reported here from the false result.
void showMenu() {
  auto menu = ak::Menu::make("controls");
  auto chosen = [](ak::MenuItem& item) { say("menu " + item.title()); };
  menu->addItem(ak::MenuItem::make("Say hi", chosen));
  auto skins = ak::Menu::make("skins");
  skins->addItem(ak::MenuItem::make("Cat", chosen));
  skins->addItem(ak::MenuItem::make("Dog", chosen));
  auto skinsItem = ak::MenuItem::make("Skins");
  skinsItem->setSubmenu(skins);
  menu->addItem(skinsItem);
  menu->addItem(ak::MenuItem::separatorItem());
  menu->addItem(ak::MenuItem::make("Quit", chosen));
  if (!menu->popUpMenuPositioningItem(nullptr, {320, 500})) say("menu dismissed");
}

class PetView : public ak::View, public ak::AccessibilityElement {
 public:
  explicit PetView(base::Rect frame) : View(frame) {
    setAccessibilityElement(true);
    setAccessibilityRole(ak::ax_role::kButton);
    setAccessibilityLabel("Desktop pet");
    setAccessibilityHelp("Right-click or use Show Controls to open the pet menu.");
    // The menu is queued instead of opened inside the action, because popping it up blocks until
    // it closes. The action can thus return true at once, and its line is written before any line
    // of the menu.
    setAccessibilityCustomActions({{"Show Controls", [] {
                                      say("action Show Controls");
                                      ak::main_queue::async(showMenu);
                                      return true;
                                    }}});
    layer().setBackgroundColor(ak::Color::rgba(0.95, 0.6, 0.2));
  }
};

// Any event without a readable hot key id, or with a foreign signature, is reported as not
// handled. The id tells the keys apart: 7 for the one taken at start, 1 for the one from
// "register-tab".
carbon::OSStatus onHotKey(carbon::EventHandlerCallRef, carbon::EventRef event, void*) {
  carbon::EventHotKeyID id;
  if (carbon::getEventParameter(event, carbon::kEventParamDirectObject, carbon::typeEventHotKeyID,
                                nullptr, sizeof id, nullptr, &id) != carbon::noErr ||
      id.signature != kSignature) {
    return carbon::eventNotHandledErr;
  }
  say("hotkey " + std::to_string(id.id));
  return carbon::noErr;
}

// Turns one input line into an action on the main thread. Unknown lines are ignored.
void handle(const std::string& line) {
  if (line == "menu") {
    showMenu();
  } else if (line == "open") {
    auto panel = ak::OpenPanel::openPanel();
    panel->setAllowsMultipleSelection(true);
    panel->setAllowedContentTypes({ak::UTType::jpeg(), ak::UTType::png(), ak::UTType::webP()});
    panel->setPrompt("Add photos");
    if (panel->runModal() == ak::ModalResponse::kOK) {
      std::string paths;
      // Every path gets a leading space, so two files give "open /a.png /b.png".
      for (const auto& p : panel->URLs()) paths += " " + p;
      say("open" + paths);
    } else {
      say("open cancelled");
    }
  } else if (line.rfind("busy ", 0) == 0) {
    // Said before the sleep, so the reader knows the main thread is taken from here on. "busy
    // 3000" blocks it for 3000 ms.
    say("busy");
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(line.substr(5))));
    say("busy done");
  } else if (line == "register-tab") {
    carbon::EventHotKeyRef ref = nullptr;
    // Prints the status whether or not it worked: 0 on success, -9878 when another program holds
    // the key. The reference is not kept, so nothing here gives the key back before the program
    // ends.
    say("tab " + std::to_string(carbon::registerEventHotKey(
                     48, 0, {kSignature, 1}, carbon::getEventDispatcherTarget(), 0, &ref)));
  } else if (line == "quit") {
    ak::Application::shared().terminate();
  }
}

}  // namespace

int main() {
  // Comes before any window or hot key is made; if it fails, the program ends with status 1.
  if (!support::window_program::launch("sample-window-program")) return 1;

  auto panel = ak::NonActivatingPanel::make({500, 300, 120, 120});
  panel->setContentView(std::make_shared<PetView>(base::Rect{0, 0, 120, 120}));
  panel->orderFrontRegardless();

  // The handler is installed before the key is registered, so no press can arrive without one.
  const carbon::EventTypeSpec types[] = {
      {carbon::kEventClassKeyboard, carbon::kEventHotKeyPressed}};
  carbon::installEventHandler(carbon::getEventDispatcherTarget(), onHotKey, 1, types, nullptr,
                              nullptr);
  carbon::EventHotKeyRef ref = nullptr;
  // cmdKey is 0x100 and optionKey 0x800, so the key is held with modifiers 0x900. A failure does
  // not end the program; its status goes into the ready line.
  const auto status =
      carbon::registerEventHotKey(35, carbon::cmdKey | carbon::optionKey, {kSignature, 7},
                                  carbon::getEventDispatcherTarget(), 0, &ref);

  support::window_program::readLinesOnMainThread(handle);

  // Printed last, once panel, hot key and input reader are set up, because the test waits for this
  // line before it sends anything.
  say("ready " + std::to_string(::getpid()) + " " + std::to_string(status));
  ak::Application::shared().run();
  return 0;
}
