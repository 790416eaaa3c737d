/*
 * Draws a selection of skills as cards in a floating panel and tracks their install state. Showing
 * or shuffling picks current_ and rebuilds the container's subviews from it, with installButtons_
 * running parallel to current_ by index. A click carries that index in the button's tag and asks
 * the pet to send the request; the outcome comes back later by skill name and is matched against
 * the cards then shown. Hovering a name starts a timer that opens the detail card, and leaving the
 * name closes it.
 */
#include "mascot/SkillCardPanel.h"

#include <algorithm>
#include <cmath>

#include "platform/appkit/Animation.h"
#include "platform/appkit/Screen.h"

namespace mascot {

namespace ak = platform::appkit;
namespace ca = platform::ca;

namespace {

// Stands in for the visible area when no screen is reported, so the placement code still has a
// rectangle to work with.
constexpr base::Rect kNoScreenFrame{0, 0, 1440, 900};
constexpr double kDetailBodyWidth = 384;

// Shared setup of the card panel and the detail card. The window itself is clear and not opaque so
// that the rounded corners of its content show. It is not released on close because the shared
// pointer owns it; a release by the window as well would free it twice.
std::shared_ptr<NonActivatingPanel> floatingPanel(base::Rect contentRect) {
  auto p = NonActivatingPanel::make(contentRect);
  p->setFloatingPanel(true);
  p->setLevel(ak::window_level::kFloating);
  p->setCollectionBehavior(kPetCollectionBehavior);
  p->setBackgroundColor(ak::Color::clear());
  p->setOpaque(false);
  p->setHasShadow(true);
  p->setReleasedWhenClosed(false);
  return p;
}

base::Rect mainVisibleFrame() {
  auto main = ak::Screen::mainScreen();
  return main ? main->visibleFrame() : kNoScreenFrame;
}

}  // namespace

// --- HoverLabel --------------------------------------------------------------------------------

HoverLabel::HoverLabel(base::Rect frame) : TextField(frame) {
  setEditable(false);
  setSelectable(false);
  setBezeled(false);
  setDrawsBackground(false);
  // Without this tracking the label would get no enter and exit events, and the dwell would never
  // start.
  setTracksMouseEnterExit(true);
}

// Stops a dwell still pending when the label goes, for instance when a shuffle removes its card.
HoverLabel::~HoverLabel() {
  if (dwellTimer_) dwellTimer_->invalidate();
}

// Entering again restarts the full second, so at most one timer is pending per label. The callback
// holds the label weakly and does nothing if it has been destroyed meanwhile.
void HoverLabel::mouseEntered(const ak::Event&) {
  if (dwellTimer_) dwellTimer_->invalidate();
  std::weak_ptr<HoverLabel> weak = std::static_pointer_cast<HoverLabel>(shared_from_this());
  dwellTimer_ = ak::Timer::scheduled(1.0, false, [weak](ak::Timer&) {
    auto self = weak.lock();
    if (!self) return;
    // Cleared before the call, so the member already says that no dwell is pending when onDwell
    // runs.
    self->dwellTimer_.reset();
    if (self->onDwell) self->onDwell(*self);
  });
}

// Leaving within the second cancels the dwell. onExit runs in either case, even when no detail
// card was opened, which closeDetail tolerates.
void HoverLabel::mouseExited(const ak::Event&) {
  if (dwellTimer_) {
    dwellTimer_->invalidate();
    dwellTimer_.reset();
  }
  if (onExit) onExit();
}

// --- SkillCardPanel ----------------------------------------------------------------------------

std::shared_ptr<SkillCardPanel> SkillCardPanel::make(SkillCardCallbacks pet) {
  std::shared_ptr<SkillCardPanel> p(new SkillCardPanel(std::move(pet)));
  p->build();
  return p;
}

SkillCardPanel::SkillCardPanel(SkillCardCallbacks pet) : pet_(std::move(pet)) {}

// Asked anew at each use instead of being cached, so the next render or title change picks up
// replaced texts. Null means the callback is unset or had nothing to give.
const MascotStrings* SkillCardPanel::petStrings() const {
  return pet_.strings ? pet_.strings() : nullptr;
}

SkillCardPanel::~SkillCardPanel() {
  closeDetail();
  if (panel_) panel_->orderOut();
}

// The panel holds the glass view and the glass view holds the container. Cards go into the
// container alone, so render can empty it without touching the background, border or corner mask.
void SkillCardPanel::build() {
  panel_ = floatingPanel({0, 0, W, H});
  glassView_ = std::make_shared<ak::VisualEffectView>(base::Rect{0, 0, W, H});
  glassView_->setMaterial(ak::VisualEffectView::Material::kPopover);
  glassView_->setBlendingMode(ak::VisualEffectView::BlendingMode::kBehindWindow);
  glassView_->setState(ak::VisualEffectView::State::kActive);
  ca::Layer& glass = glassView_->layer();
  glass.setCornerRadius(16);
  glass.setMasksToBounds(true);
  glass.setBorderWidth(1);
  glass.setBorderColor(ak::Color::white(1, 0.18));
  container_ = std::make_shared<ak::View>(base::Rect{0, 0, W, H});
  container_->layer().setBackgroundColor(ak::Color::clear());
  glassView_->addSubview(container_);
  panel_->setContentView(glassView_);
}

std::string SkillCardPanel::text(InstallButtonState state) const {
  const auto [key, fallback] = SkillCards::buttonText(state);
  const MascotStrings* L = petStrings();
  return L ? L->s(key, fallback) : std::string(fallback);
}

// Measuring the titles of all four states gives one width that need not change when a button goes
// from one state to another. A widest title of 60.2 points gives 61 + 12 + 8 = 81; one of 40 gives
// 60, raised to 76; one of 190 gives 210, cut to 200.
double SkillCardPanel::installButtonWidth() const {
  ak::TextStyle style;
  style.font = ak::Font::systemFont(13);  // the button's font
  double widest = 0;
  for (auto state : {InstallButtonState::install, InstallButtonState::installing,
                     InstallButtonState::done, InstallButtonState::retry}) {
    widest = std::max(widest, ak::measureText(text(state), style).width);
  }
  // The bezel is 6 points in from each side; the title keeps 4 points from it.
  return std::clamp(std::ceil(widest) + 2 * 6 + 2 * 4, 76.0, 200.0);
}

// Cards already on show stay put, so the selection does not change under the pointer; the new
// catalogue takes effect at the next shuffle. The installed set is replaced, not merged, so a name
// added by markInstalled lasts only if the new set has it too.
void SkillCardPanel::applyCatalog(const std::vector<SkillEntry>& entries,
                                  const std::set<std::string>& installed) {
  catalog_ = entries;
  installedNames_ = installed;
  if (panel_->isVisible() && current_.empty()) reshuffle();
}

// Without a random source the choice is fixed: the first three entries, in catalogue order, that
// are not installed.
void SkillCardPanel::reshuffle() {
  if (MascotRandom* random = pet_.random ? pet_.random() : nullptr) {
    current_ = SkillCards::select(catalog_, installedNames_, *random);
  } else {
    current_.clear();
    for (const auto& e : catalog_) {
      if (installedNames_.count(e.name) == 0 && current_.size() < 3) current_.push_back(e);
    }
  }
  render();
}

void SkillCardPanel::render() {
  while (!container_->subviews().empty()) container_->subviews().back()->removeFromSuperview();
  // Dropped together with the views they belong to, so installButton cannot return a button of an
  // earlier selection.
  installButtons_.clear();
  // An empty table answers each lookup with the default passed in. It is declared here so that it
  // outlives the reference L bound to it below.
  MascotStrings fallback;
  const MascotStrings* pet = petStrings();
  const MascotStrings& L = pet ? *pet : fallback;

  container_->addSubview(plainLabel(L.s("card.title", "Whats new"), {20, H - 34, 310, 26},
                                    uiFont(18, ak::FontWeight::kBold), kTitleColor));
  std::weak_ptr<SkillCardPanel> weak = weak_from_this();
  auto close = ak::Button::make("\u2715",
                                [weak](ak::Control&) {
                                  if (auto self = weak.lock()) self->onClose();
                                },
                                {356, H - 36, 30, 28});
  close->setBordered(false);
  close->setFont(uiFont(15, ak::FontWeight::kRegular));
  container_->addSubview(close);
  // Cards are stacked downwards from the header. H is 44 + 3 * 76 + 46 = 318, so the three bottoms
  // lie at 210, 134 and 58; the step of 76 is the card height of 64 plus the gap of 12. The last
  // card ends above the Shuffle button, whose top is at 40.
  for (std::size_t i = 0; i < current_.size(); ++i) {
    container_->addSubview(makeCard(current_[i], i, H - 108 - 76 * static_cast<double>(i)));
  }
  auto shuffle = ak::Button::make(L.s("card.shuffle", "Shuffle"),
                                  [weak](ak::Control&) {
                                    if (auto self = weak.lock()) self->onRefresh();
                                  },
                                  {20, 8, 360, 32});
  shuffle->setBezelStyle(ak::BezelStyle::kRounded);
  container_->addSubview(shuffle);
}

std::shared_ptr<ak::View> SkillCardPanel::makeCard(const SkillEntry& entry, std::size_t index,
                                                   double y) {
  auto card = std::make_shared<ak::View>(base::Rect{16, y, 368, 64});
  ca::Layer& l = card->layer();
  l.setBackgroundColor(ak::Color::white(0.92, 0.55));
  l.setCornerRadius(12);
  l.setMasksToBounds(true);
  l.setBorderWidth(1);
  l.setBorderColor(ak::Color::white(1, 0.5));

  // The button grows to the left to hold "Installing…" and the host's longer titles; the
  // name gives way and still ends where the bezel begins.
  const double buttonWidth = installButtonWidth();
  // The button's right edge stays at 360, 8 points inside the card. A width of 81 puts its left
  // edge at 279, and the name then spans 20 to 283.
  const double buttonX = 360 - buttonWidth;
  auto name = std::make_shared<HoverLabel>(base::Rect{20, 16, buttonX + 4 - 20, 32});
  name->setStringValue(SkillCards::prettyName(entry.name));
  name->setFont(uiFont(18, ak::FontWeight::kMedium));
  name->setTextColor(ak::Color::white(0.28, 1));
  name->setMaximumNumberOfLines(1);
  // The label keeps its own copy of the entry, so the detail card needs no lookup in current_.
  name->entry = entry;
  // The panel owns the card, and the card owns these callbacks. A strong pointer in them would
  // keep the panel alive through its own views.
  std::weak_ptr<SkillCardPanel> weak = weak_from_this();
  name->onDwell = [weak](HoverLabel& label) {
    if (auto self = weak.lock()) self->showDetail(label);
  };
  name->onExit = [weak] {
    if (auto self = weak.lock()) self->closeDetail();
  };
  card->addSubview(name);

  auto install = ak::Button::make(text(InstallButtonState::install),
                                  [weak](ak::Control& c) {
                                    if (auto self = weak.lock()) self->onInstall(c.tag());
                                  },
                                  {buttonX, 16, buttonWidth, 32});
  // The tag is what links a click to an entry of current_, so both must come from the same render.
  install->setTag(static_cast<std::int64_t>(index));
  install->setBezelStyle(ak::BezelStyle::kRounded);
  card->addSubview(install);
  // Grows the list to fit the index, which keeps it aligned with current_ whatever order cards are
  // made in.
  if (installButtons_.size() <= index) installButtons_.resize(index + 1);
  installButtons_[index] = install;
  return card;
}

ak::Button* SkillCardPanel::installButton(std::size_t index) const {
  return index < installButtons_.size() ? installButtons_[index].get() : nullptr;
}

// The screen is the one holding the centre of the given frame. If no screen holds it, the main
// screen is used, and if there is none, the fixed fallback rectangle.
void SkillCardPanel::showRandom(base::Rect near) {
  reshuffle();
  base::Rect visible = kNoScreenFrame;
  std::optional<ak::Screen> screen;
  for (const auto& s : ak::Screen::screens()) {
    if (s.frame().contains({near.midX(), near.midY()})) {
      screen = s;
      break;
    }
  }
  if (!screen) screen = ak::Screen::mainScreen();
  if (screen) visible = screen->visibleFrame();
  panel_->setFrameOrigin(SkillCards::panelOrigin(near, visible));
  panel_->orderFrontRegardless();
  // A short pop: the content starts at 85 percent, overshoots to 103 percent at 0.7 * 0.25 = 0.175
  // seconds and settles at full size at 0.25. It scales the container's layer, not the window, so
  // the frame set above is unaffected.
  auto pop = ca::KeyframeAnimation::make("transform.scale");
  pop->values = {0.85, 1.03, 1.0};
  pop->keyTimes = {0, 0.7, 1};
  pop->duration = 0.25;
  container_->layer().addAnimation(*pop, "pop");
}

void SkillCardPanel::onClose() {
  closeDetail();
  panel_->orderOut();
}

// May be called when no detail card is open. The destructor, onClose, the hover exit and
// showDetail rely on that.
void SkillCardPanel::closeDetail() {
  if (!detailPanel_) return;
  detailPanel_->orderOut();
  detailPanel_.reset();
}

// When the pet has no frame to give, the panel's own current frame serves as the anchor.
void SkillCardPanel::onRefresh() {
  std::optional<base::Rect> pet = pet_.petFrame ? pet_.petFrame() : std::nullopt;
  showRandom(pet ? *pet : panel_->frame());
}

// An index outside the current selection is ignored. An unset callback counts as a request that
// was not sent, and the button's next state follows from that result.
void SkillCardPanel::onInstall(std::int64_t index) {
  if (index < 0 || static_cast<std::size_t>(index) >= current_.size()) return;
  const std::size_t i = static_cast<std::size_t>(index);
  const bool sent = pet_.requestInstall && pet_.requestInstall(current_[i].name);
  ak::Button* button = installButton(i);
  if (!button) return;
  const InstallButtonState state = SkillCards::afterClick(sent);
  button->setTitle(text(state));
  button->setEnabled(SkillCards::buttonEnabled(state));
}

// Matches by name, not index, because the cards may have been shuffled since the click. A name no
// longer on show changes nothing, and if several cards carry it, all of them change.
void SkillCardPanel::setButtonsOf(const std::string& name, InstallButtonState state) {
  for (std::size_t i = 0; i < current_.size(); ++i) {
    if (current_[i].name != name) continue;
    if (ak::Button* button = installButton(i)) {
      button->setTitle(text(state));
      button->setEnabled(SkillCards::buttonEnabled(state));
    }
  }
}

// The name joins the installed set, so the no-random selection skips it from now on. The card
// itself stays until the next render, showing the done title.
void SkillCardPanel::markInstalled(const std::string& name) {
  installedNames_.insert(name);
  setButtonsOf(name, InstallButtonState::done);
}

// The installed set is left alone, so the skill can still be offered later.
void SkillCardPanel::markInstallFailed(const std::string& name) {
  setButtonsOf(name, InstallButtonState::retry);
}

// A label without an entry is ignored. Any earlier detail card is closed first, so there is never
// more than one, and the new one is kept in detailPanel_ until closeDetail drops it.
void SkillCardPanel::showDetail(HoverLabel& label) {
  if (!label.entry) return;
  closeDetail();
  const SkillEntry entry = *label.entry;
  ak::TextStyle bodyStyle;
  bodyStyle.font = uiFont(12, ak::FontWeight::kRegular);
  bodyStyle.color = ak::Color::white(0.85, 1);
  const std::string body = entry.desc.empty() ? std::string("(no description)") : entry.desc;
  // Measured with the same font and the same 384-point width as the label below; if they differed,
  // the text would wrap differently from the measured height.
  const double bodyHeight =
      SkillCards::detailBodyHeight(ak::measureText(body, bodyStyle, kDetailBodyWidth).height);
  // The 60 points cover the title and the margins. With a body of 100 the card is 160 high: the
  // body spans 16 to 116, the title 124 to 144, leaving 8 points between them and 16 above.
  const double height = bodyHeight + 60;

  auto detail = floatingPanel({0, 0, SkillCards::kDetailWidth, height});
  // The card is for reading only; mouse events pass through it to whatever lies beneath.
  detail->setIgnoresMouseEvents(true);
  auto content = std::make_shared<ak::View>(base::Rect{0, 0, SkillCards::kDetailWidth, height});
  content->layer().setBackgroundColor(ak::Color::rgba(0.204, 0.212, 0.255, 0.97));
  content->layer().setCornerRadius(12);
  content->addSubview(plainLabel(SkillCards::prettyName(entry.name), {18, height - 36, 384, 20},
                                 uiFont(15, ak::FontWeight::kBold), ak::Color::white()));
  auto bodyLabel = ak::TextField::wrappingLabelWithString(body, {18, 16, 384, bodyHeight});
  bodyLabel->setFont(bodyStyle.font);
  bodyLabel->setTextColor(bodyStyle.color);
  // Zero means no line limit, so the text may wrap over as many lines as the body height holds.
  bodyLabel->setMaximumNumberOfLines(0);
  content->addSubview(bodyLabel);
  detail->setContentView(content);

  // The hovered name, in the card panel's coordinates.
  const base::Rect anchor = label.convertRectToView(label.bounds(), nullptr);
  detail->setFrameOrigin(
      SkillCards::detailOrigin(panel_->frame(), anchor.midY(), height, mainVisibleFrame()));
  detail->orderFrontRegardless();
  detailPanel_ = detail;
}

}  // namespace mascot
