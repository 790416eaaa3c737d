// The create-your-own-pet form: a prompt, up to four photos picked in the open panel, and a
// name, handed to the pet, which sends the request. The only window of the pet that
// takes the keyboard: while it is open the program may be active; when it goes away the
// application that was in front before gets the focus back.
//
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/geometry.h"
#include "mascot/MascotStrings.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Controls.h"
#include "platform/appkit/Window.h"
#include "platform/ws.h"

namespace mascot {

// What the form asks of the pet. Each answers as if the pet were gone (none, false) once it is.
struct CreatePetCallbacks {
  // The pet's texts; none: the built-in ones.
  std::function<const MascotStrings*()> strings;
  // Sends the request; false when none went (an earlier pet is still cooking).
  std::function<bool(const std::string& prompt, const std::vector<std::string>& imagePaths,
                     const std::string& name)>
      requestCreatePet;
};

class CreatePetPanel final : public platform::appkit::WindowDelegate,
                             public std::enable_shared_from_this<CreatePetPanel> {
 public:
  static constexpr double W = 380;
  static constexpr double H = 254;

  // Builds the whole form; nothing is shown yet.
  static std::shared_ptr<CreatePetPanel> make(CreatePetCallbacks pet,
                                              platform::appkit::Application& app);
  ~CreatePetPanel() override;

  // Beside the pet's frame (screen coordinates), with the prompt focused and the program
  // active; remembers which application was in front.
  void show(base::Rect near);
  // Photos…: lets the user choose images; a cancel changes nothing.
  void onPickImage();
  // Generate: validates and hands the form to the controller; closes once the request went.
  void onGenerate();
  // The user closed the form.
  void windowWillClose(platform::appkit::Window&) override;
  // A new form replaces this one: ordered out, the focus handed back.
  void dismiss();

  platform::appkit::Panel& panel() const { return *panel_; }
  platform::appkit::TextField& input() const { return *input_; }
  platform::appkit::TextField& nameField() const { return *nameField_; }
  platform::appkit::TextField& photoStatus() const { return *photoStatus_; }
  const std::vector<std::string>& imagePaths() const { return imagePaths_; }

 private:
  CreatePetPanel(CreatePetCallbacks pet, platform::appkit::Application& app);
  // The pet's texts, or the built-in ones.
  const MascotStrings& strings() const;
  void build();
  // The remembered application is activated again (once), else the program deactivates;
  // then the program goes back to never being activated.
  void handFocusBack();

  CreatePetCallbacks pet_;
  MascotStrings builtInStrings_;
  platform::appkit::Application& app_;
  std::shared_ptr<platform::appkit::Panel> panel_;
  std::shared_ptr<platform::appkit::TextField> input_;
  std::shared_ptr<platform::appkit::TextField> nameField_;
  std::vector<std::string> imagePaths_;
  std::optional<platform::ws::Pid> previousFrontmostApp_;
  std::shared_ptr<platform::appkit::TextField> photoStatus_;
};

}  // namespace mascot
