/*
 * Runs a modal file dialog in a nested run loop level and turns the text typed into it, or paths
 * passed in by code, into an answer. runModal() builds the window, publishes the panel in a
 * process-wide slot and blocks; choose() and cancel() store the result and stop the level through
 * level_, which is set only during that wait. The buttons and the window's close end in the same
 * two methods, so typed paths pass the same filter as those given by code.
 */
#include "platform/appkit/OpenPanel.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "base/text.h"
#include "platform/appkit/Accessibility.h"
#include "platform/appkit/Controls.h"

namespace platform::appkit {
namespace {

namespace fs = std::filesystem;

constexpr double kWidth = 440;
constexpr double kHeight = 150;

// Weak, so the slot does not keep a panel alive; the pointer itself is never freed, so it stays
// valid through static destruction.
std::weak_ptr<OpenPanel>& runningSlot() {
  static auto* slot = new std::weak_ptr<OpenPanel>();
  return *slot;
}

std::string lowercaseAscii(std::string s) {
  // Taking unsigned char matters: std::tolower is undefined for the negative values a plain char
  // can give for non-ASCII bytes.
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // start may equal size() after a final newline: "/a\n" gives "/a", then an empty piece that is
  // dropped before the loop breaks.
  while (start <= text.size()) {
    const auto nl = text.find('\n', start);
    std::string line = base::text::trimWhitespace(
        text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (!line.empty()) out.push_back(std::move(line));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

}  // namespace

// The dialog: an AXDialog window with the message, a path field and two buttons.
class OpenPanel::Dialog : public Panel, public AccessibilityElement, public WindowDelegate {
 public:
  static std::shared_ptr<Dialog> make(OpenPanel& owner, base::Rect contentRect) {
    std::shared_ptr<Dialog> d(new Dialog(owner, contentRect));
    d->registerIfNeeded();
    return d;
  }
  void windowWillClose(Window&) override {
    // runModal() marks the dialog answered before closing it, so only an earlier close counts as a
    // cancel.
    if (!answered_) owner_.cancel();
  }
  void markAnswered() { answered_ = true; }
  std::string accessibilityTitle() const override { return title(); }

 private:
  Dialog(OpenPanel& owner, base::Rect contentRect)
      : Panel(contentRect, style_mask::kTitled | style_mask::kClosable), owner_(owner) {
    setAccessibilityElement(true);
    setAccessibilityRole(ax_role::kWindow);
    setAccessibilitySubrole(ax_subrole::kDialog);
  }
  OpenPanel& owner_;
  bool answered_ = false;
};

std::shared_ptr<OpenPanel> OpenPanel::openPanel() {
  return std::shared_ptr<OpenPanel>(new OpenPanel());
}

OpenPanel::~OpenPanel() {
  if (window_) window_->close();
}

std::shared_ptr<OpenPanel> OpenPanel::runningPanel() {
  return runningSlot().lock();
}

bool OpenPanel::allows(const std::string& path) const {
  const fs::path p(path);
  if (path.empty() || !p.is_absolute()) return false;
  std::error_code ec;
  // Follows symbolic links, so a link is judged by its target. A missing path is refused here or
  // by the type tests below.
  const fs::file_status st = fs::status(p, ec);
  if (ec) return false;
  if (fs::is_directory(st)) return directories_;
  if (!fs::is_regular_file(st) || !files_) return false;
  if (types_.empty()) return true;
  const std::string ext = lowercaseAscii(p.extension().string());
  // extension() keeps the dot: "b.JPG" gives ".jpg" and is compared as "jpg", while "b" and "b."
  // fall short of two characters.
  if (ext.size() < 2) return false;
  for (const auto& t : types_) {
    for (const auto& e : t.filenameExtensions) {
      if (ext.substr(1) == lowercaseAscii(e)) return true;
    }
  }
  return false;
}

bool OpenPanel::choose(const std::vector<std::string>& paths) {
  if (!level_) return false;
  std::vector<std::string> kept;
  for (const auto& p : paths) {
    if (!allows(p)) continue;
    // Purely textual: "/a/./b/../c.png" is stored as "/a/c.png".
    kept.push_back(fs::path(p).lexically_normal().string());
    if (!multiple_) break;
  }
  // Returns before any member changes, so the dialog keeps waiting.
  if (kept.empty()) return false;
  urls_ = std::move(kept);
  response_ = ModalResponse::kOK;
  level_->stop();
  return true;
}

void OpenPanel::cancel() {
  if (!level_) return;
  urls_.clear();
  response_ = ModalResponse::kCancel;
  level_->stop();
}

ModalResponse OpenPanel::runModal() {
  // One panel at a time: a second call reports a cancel and leaves the running panel's state
  // alone.
  if (runningPanel()) return ModalResponse::kCancel;
  urls_.clear();
  response_ = ModalResponse::kCancel;

  base::Rect visible{0, 0, 1440, 900};
  if (auto main = Screen::mainScreen()) visible = main->visibleFrame();
  // Centred: the fallback screen gives an origin of 720 - 220 = 500 and 450 - 75 = 375.
  const base::Rect content{visible.midX() - kWidth / 2, visible.midY() - kHeight / 2, kWidth,
                           kHeight};
  auto dialog = Dialog::make(*this, content);
  dialog->setTitle(title_);
  dialog->setLevel(window_level::kModalPanel);
  auto background = std::make_shared<VisualEffectView>(base::Rect{0, 0, kWidth, kHeight});
  background->setMaterial(VisualEffectView::Material::kWindowBackground);
  auto message = TextField::labelWithString(message_.empty() ? "Choose files" : message_,
                                            {20, 110, kWidth - 40, 20});
  auto field = TextField::make({20, 64, kWidth - 40, 30});
  field->setPlaceholderString(multiple_ ? "Paths, one a line" : "Path");
  field->setAccessibilityLabel("Path");
  auto cancel =
      Button::make("Cancel", [this](Control&) { this->cancel(); }, {kWidth - 220, 12, 100, 34});
  auto ok = Button::make(prompt_, {}, {kWidth - 116, 12, 100, 34});
  std::weak_ptr<TextField> weakField = field;
  ok->setAction([this, weakField](Control&) {
    if (auto f = weakField.lock()) choose(lines(f->stringValue()));
  });
  ok->setKeyEquivalent("\r");
  background->addSubview(message);
  background->addSubview(field);
  background->addSubview(cancel);
  background->addSubview(ok);
  dialog->setContentView(background);
  dialog->setDelegate(dialog);
  window_ = dialog;

  // Held weakly because that window may be destroyed during the wait.
  std::weak_ptr<Window> previousKey;
  if (Window* key = Window::keyWindow()) previousKey = key->weak_from_this();
  dialog->makeKeyAndOrderFront();
  dialog->makeFirstResponder(field.get());

  auto keep = shared_from_this();  // an answer may drop the caller's reference
  RunLoop::Level level(RunLoop::main());
  // Must be set before the level runs, since choose() and cancel() do nothing without it.
  level_ = &level;
  runningSlot() = keep;
  RunLoop::main().runLevel(level);
  // The level is a local, so the pointer is cleared before it can dangle; later answers are then
  // ignored.
  level_ = nullptr;
  runningSlot().reset();

  dialog->markAnswered();
  dialog->close();
  window_.reset();
  if (auto previous = previousKey.lock(); previous && previous->isVisible())
    previous->makeKeyWindow();
  return response_;
}

}  // namespace platform::appkit
