/*
 * Builds the form's window once, shows it beside the pet and passes a finished form to the pet
 * through callbacks. Showing it makes the program an active one for a while and records the
 * application that was in front; sending, dismissing and closing all end in handFocusBack, which
 * undoes that. The photo list is kept here between the picker and Generate, while the checks and
 * the placement come from CreatePetForm.
 */
#include "mascot/CreatePetPanel.h"

#include <unistd.h>

#include "mascot/CreatePetForm.h"
#include "mascot/MascotPanel.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/OpenPanel.h"
#include "platform/appkit/Screen.h"

namespace mascot {

namespace ak = platform::appkit;

namespace {

// The system's secondary label colour.
constexpr ak::Color kSecondaryLabelColor = ak::Color::white(0, 0.5);

std::shared_ptr<ak::TextField> editableField(base::Rect frame, std::string placeholder) {
  auto f = ak::TextField::make(frame);
  f->setFont(uiFont(13, ak::FontWeight::kRegular));
  f->setBezelStyle(ak::BezelStyle::kRounded);
  f->setPlaceholderString(std::move(placeholder));
  return f;
}

}  // namespace

std::shared_ptr<CreatePetPanel> CreatePetPanel::make(CreatePetCallbacks pet, ak::Application& app) {
  // The object needs a shared_ptr owner before build runs, because build calls weak_from_this for
  // the delegate and the buttons.
  std::shared_ptr<CreatePetPanel> p(new CreatePetPanel(std::move(pet), app));
  p->build();
  return p;
}

CreatePetPanel::CreatePetPanel(CreatePetCallbacks pet, ak::Application& app)
    : pet_(std::move(pet)), app_(app) {}

const MascotStrings& CreatePetPanel::strings() const {
  // Both a callback that was not set and one that answers null lead to the built-in texts, so
  // labels can be made without a pet.
  const MascotStrings* strings = pet_.strings ? pet_.strings() : nullptr;
  return strings ? *strings : builtInStrings_;
}

CreatePetPanel::~CreatePetPanel() {
  // Takes the window off the screen and leaves the focus alone; handing that back is the work of
  // the closing paths.
  if (panel_) panel_->orderOut();
}

void CreatePetPanel::build() {
  const MascotStrings& L = strings();

  panel_ = ak::Panel::make({0, 0, W, H}, ak::style_mask::kTitled | ak::style_mask::kClosable |
                                             ak::style_mask::kUtilityWindow);
  panel_->setTitle(L.s("create.windowTitle", "Create your own"));
  panel_->setDelegate(weak_from_this());
  panel_->setFloatingPanel(true);
  panel_->setLevel(ak::window_level::kFloating);
  // Lets the form appear on whichever Space the user is in, also beside a full-screen application.
  panel_->setCollectionBehavior(ak::collection_behavior::kCanJoinAllSpaces |
                                ak::collection_behavior::kFullScreenAuxiliary);
  panel_->setTitlebarAppearsTransparent(true);
  panel_->setMovableByWindowBackground(true);
  // panel_ owns the window. It must survive the user closing it, since the destructor and dismiss
  // still call it afterwards.
  panel_->setReleasedWhenClosed(false);

  auto content = std::make_shared<ak::VisualEffectView>(base::Rect{0, 0, W, H});
  content->setMaterial(ak::VisualEffectView::Material::kPopover);
  content->setBlendingMode(ak::VisualEffectView::BlendingMode::kBehindWindow);
  content->setState(ak::VisualEffectView::State::kActive);

  // Frames count from the bottom left: the title's top is at 212 + 22 = 234, which leaves 20 of
  // the 254 points above it, and the buttons sit at 16.
  content->addSubview(plainLabel(L.s("create.describeTitle", "Describe your pet"),
                                 {20, 212, 340, 22}, uiFont(15, ak::FontWeight::kBold),
                                 kTitleColor));
  input_ = editableField(
      {20, 164, 340, 36},
      L.s("create.promptPlaceholder", "Describe it; if you add photos, say each one's role"));
  // Wrapping and leaving single-line mode go together, so that a long prompt runs on to a second
  // line instead of scrolling sideways.
  input_->setWraps(true);
  input_->setUsesSingleLineMode(false);
  content->addSubview(input_);
  content->addSubview(plainLabel(L.s("create.nameLabel", "Name"), {20, 126, 50, 22},
                                 uiFont(12, ak::FontWeight::kRegular), ak::Color::white(0.35, 1)));
  nameField_ = editableField({72, 122, 288, 30}, L.s("create.defaultName", "My Pet"));
  content->addSubview(nameField_);
  auto note = ak::TextField::wrappingLabelWithString(
      L.s("create.privacyNote",
          "Selected photos are sent to the configured AI service to generate this pet. Up to "
          "4 images."),
      {20, 54, 340, 34});
  note->setFont(uiFont(10, ak::FontWeight::kRegular));
  note->setTextColor(kSecondaryLabelColor);
  note->setMaximumNumberOfLines(2);
  content->addSubview(note);
  photoStatus_ = plainLabel(L.s("create.noPhotos", "no photos"), {118, 20, 130, 26},
                            uiFont(11, ak::FontWeight::kRegular), ak::Color::white(0.4, 1));
  content->addSubview(photoStatus_);

  // The buttons belong to the window this object owns. A shared_ptr in their handlers would close
  // a circle and keep the panel alive for ever.
  std::weak_ptr<CreatePetPanel> weak = weak_from_this();
  auto generate = ak::Button::make(L.s("create.generate", "Generate"),
                                   [weak](ak::Control&) {
                                     if (auto self = weak.lock()) self->onGenerate();
                                   },
                                   {250, 16, 110, 34});
  generate->setBezelStyle(ak::BezelStyle::kRounded);
  // Makes the Return key press Generate.
  generate->setKeyEquivalent("\r");
  content->addSubview(generate);
  auto photos = ak::Button::make(L.s("create.photos", "Photos\u2026"),
                                 [weak](ak::Control&) {
                                   if (auto self = weak.lock()) self->onPickImage();
                                 },
                                 {20, 16, 90, 34});
  photos->setBezelStyle(ak::BezelStyle::kRounded);
  content->addSubview(photos);
  panel_->setContentView(content);
}

void CreatePetPanel::show(base::Rect near) {
  // Used when the system reports no screen, so the placement still has a frame to work in.
  base::Rect visible{0, 0, 1440, 900};
  if (auto main = ak::Screen::mainScreen()) visible = main->visibleFrame();
  const base::Point origin = CreatePetForm::origin(near, visible);
  panel_->setFrameOrigin(origin);

  // Cleared first, so that a process remembered by an earlier show is not activated by mistake.
  previousFrontmostApp_.reset();
  // The program's own process is left out: activating it again would not give the focus back. With
  // nothing remembered, handFocusBack deactivates instead.
  if (auto front = platform::ws::frontmostApplication();
      front && front->processIdentifier != static_cast<platform::ws::Pid>(::getpid())) {
    previousFrontmostApp_ = front->processIdentifier;
  }
  auto& app = app_;
  // The policy comes first, since a program whose policy prohibits activation cannot become
  // active. Then the window can become key, and only a key window passes typing to the prompt.
  app.setActivationPolicy(ak::ActivationPolicy::kAccessory);
  app.activateIgnoringOtherApps(true);
  panel_->makeKeyAndOrderFront();
  panel_->makeFirstResponder(input_.get());
}

void CreatePetPanel::onPickImage() {
  const MascotStrings& L = strings();
  auto open = ak::OpenPanel::openPanel();
  open->setAllowsMultipleSelection(true);
  open->setCanChooseFiles(true);
  open->setCanChooseDirectories(false);
  open->setAllowedContentTypes({ak::UTType::jpeg(), ak::UTType::png(), ak::UTType::webP()});
  open->setPrompt(L.s("create.addPhotos", "Add photos"));
  // Leaves before anything is assigned, so the earlier photos and their status stay.
  if (open->runModal() != ak::ModalResponse::kOK) return;
  // A second pick replaces the first.
  imagePaths_ = CreatePetForm::keptPhotos(open->URLs());
  // Gets the full count rather than the kept one; otherwise the text could not tell that photos
  // were left out.
  photoStatus_->setStringValue(CreatePetForm::photoStatus(open->URLs().size(), L));
}

void CreatePetPanel::onGenerate() {
  // Asks the callback directly instead of strings(), whose fallback would hide that the pet is
  // gone.
  const MascotStrings* L = pet_.strings ? pet_.strings() : nullptr;
  if (L == nullptr) return;  // the pet is gone
  auto submission =
      CreatePetForm::submission(input_->stringValue(), nameField_->stringValue(), imagePaths_, *L);
  // Neither a prompt nor photos: the form stays open for the user to fill in.
  if (!submission) return;
  // Refused (an earlier pet is still cooking): the form stays as it is for a later try.
  if (!pet_.requestCreatePet ||
      !pet_.requestCreatePet(submission->prompt, submission->imagePaths, submission->name)) {
    return;
  }
  // Ordering a window out does not send windowWillClose, so the focus has to be handed back
  // explicitly.
  panel_->orderOut();
  handFocusBack();
}

void CreatePetPanel::windowWillClose(ak::Window&) {
  handFocusBack();
}

void CreatePetPanel::dismiss() {
  panel_->orderOut();
  handFocusBack();
}

void CreatePetPanel::handFocusBack() {
  auto& app = app_;
  if (previousFrontmostApp_) {
    // Copied and cleared before the activation, so a second call finds nothing and does not pull
    // that application forward again.
    const platform::ws::Pid pid = *previousFrontmostApp_;
    previousFrontmostApp_.reset();
    (void)platform::ws::activate(pid, 0);
  } else {
    app.deactivate();
  }
  // Runs after either branch and ends the active spell that show began.
  app.setActivationPolicy(ak::ActivationPolicy::kProhibited);
}

}  // namespace mascot
