// The skill cards: the catalogue fills an open panel, Install goes through the controller
// and the card follows the host's answer, a one-second hover on a name shows its
// description.
#include "PetFixture.h"
#include "mascot/SkillCardPanel.h"

namespace mascot::pettest {
namespace {

// Drives the skill cards from both sides: as the host, with messages passed to send, and as the
// user, with clicks and hovers on the panel's own controls. What the pet sends back is read from
// sink, and run lets time pass for the hover delay. A test opens the panel with playSomething and
// then reads it through cardPanel(), with the catalogue arriving before or after that. An install
// answer must carry the id of its request, so the id is taken from the newest line before anything
// else is sent.
class CardsTest : public PetTest {
 protected:
  std::vector<std::string> shownNames() const {
    std::vector<std::string> out;
    for (const auto& e : pet->cardPanel()->current()) out.push_back(e.name);
    // Sorted so that tests can compare names without depending on which card got which slot.
    std::sort(out.begin(), out.end());
    return out;
  }
  HoverLabel* nameLabel(std::size_t card) const {
    ak::Button* install = pet->cardPanel()->installButton(card);
    if (install == nullptr || install->superview() == nullptr) return nullptr;
    // The label is found as a sibling of the Install button, the first HoverLabel under the same
    // parent; a card without a button gives null.
    for (const auto& v : install->superview()->subviews()) {
      if (auto* l = dynamic_cast<HoverLabel*>(v.get())) return l;
    }
    return nullptr;
  }
  // The id of the last install-skill request sent.
  std::string lastRequestId() const {
    const std::string& line = sink.lines.back();
    // The searched text is 6 characters long, so adding 6 lands on the first character of the id,
    // which is read as 36 characters.
    const auto at = line.find(R"("id":")") + 6;
    return line.substr(at, 36);
  }
};

TEST_F(CardsTest, CatalogFillsTheOpenPanelAndInstallFollowsTheAnswer) {
  start();
  run(1s);
  pet->playSomething();
  EXPECT_EQ(sink.lines.back(), R"({"type":"catalog-request"})");
  auto cards = pet->cardPanel();
  ASSERT_TRUE(cards);
  EXPECT_TRUE(cards->panel().isVisible());
  EXPECT_EQ(cards->panel().frame().size, (base::Size{400, 318}));
  // The panel stands to the left of the pet with a 12-point gap: for a pet starting at x 1000, a
  // 400-point panel starts at 588.
  EXPECT_EQ(cards->panel().frame().x(), pet->panel().frame().minX() - 400 - 12);
  EXPECT_TRUE(cards->current().empty()) << "no catalogue yet: title, close and Shuffle only";
  EXPECT_EQ(cards->container().subviews().size(), 3u);

  send(R"({"type":"catalog","entries":[{"name":"web-search","desc":"Searches the web"},
      {"name":"pdf_tools"},{"name":"my--notes","desc":"Notes"}],"installed":["my--notes"]})");
  // Three entries arrive, but my--notes is also listed as installed and gets no card.
  EXPECT_EQ(shownNames(), (std::vector<std::string>{"pdf_tools", "web-search"}));
  // Each card adds one subview to the three that were there: 3 + 2 = 5.
  EXPECT_EQ(cards->container().subviews().size(), 5u) << "two cards in the top two slots";
  EXPECT_EQ(cards->panel().frame().height(), 318) << "the panel keeps its height";

  // Install: the request goes out and the button waits; success marks it done.
  const std::size_t web = cards->current()[0].name == "web-search" ? 0 : 1;
  // The index is 0 or 1 depending on the slot web-search got, so 1 - web further down is always
  // the other card.
  ak::Button* button = cards->installButton(web);
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(nameLabel(web)->stringValue(), "Web Search");
  EXPECT_EQ(button->title(), "Install");
  button->performClick();
  // Only this part of the line is compared because the id differs from run to run; it needs name
  // directly before type.
  EXPECT_NE(sink.lines.back().find(R"("name":"web-search","type":"install-skill")"),
            std::string::npos);
  EXPECT_EQ(button->title(), "Installing\u2026");
  EXPECT_FALSE(button->isEnabled());
  send(R"({"type":"result","id":")" + lastRequestId() + R"(","ok":true})");
  EXPECT_EQ(button->title(), "\u2713 Done");
  EXPECT_FALSE(button->isEnabled());
  EXPECT_EQ(pet->bubble()->text(), "Installed web-search! Ready in Nel now");

  // A failure offers Retry, which sends again.
  ak::Button* other = cards->installButton(1 - web);
  other->performClick();
  send(R"({"type":"result","id":")" + lastRequestId() + R"(","ok":false,"msg":"no network"})");
  EXPECT_EQ(other->title(), "Retry");
  EXPECT_TRUE(other->isEnabled());
  EXPECT_EQ(pet->bubble()->text(), "Couldn't install pdf_tools: no network");
  const std::size_t sent = sink.lines.size();
  other->performClick();
  // Exactly one new line shows that Retry sends a fresh request, not just a change of title.
  EXPECT_EQ(sink.lines.size(), sent + 1);
  EXPECT_EQ(other->title(), "Installing\u2026");

  // Shuffle never offers an installed skill again.
  cards->onRefresh();
  // web-search joined the installed skills when its result came back ok; pdf_tools stays on offer
  // although its second request is still unanswered.
  EXPECT_EQ(shownNames(), (std::vector<std::string>{"pdf_tools"}));
}

TEST_F(CardsTest, UnsafeNameShowsRetryAndSendsNothing) {
  start();
  send(R"({"type":"catalog","entries":[{"name":"a..b"}]})");
  pet->playSomething();
  ASSERT_EQ(pet->cardPanel()->current().size(), 1u) << "the catalogue the pet already held";
  const std::size_t sent = sink.lines.size();
  ak::Button* button = pet->cardPanel()->installButton(0);
  button->performClick();
  // No request goes out, so no host answer will follow; the click itself has to bring the button
  // to Retry.
  EXPECT_EQ(sink.lines.size(), sent);
  EXPECT_EQ(button->title(), "Retry");
  EXPECT_TRUE(button->isEnabled());
  EXPECT_EQ(pet->bubble()->text(), "That skill name isn't safe to install");
}

// Each title the Install button takes fits inside its bezel (6 points in from each side,
// with a little room on either side of the text), and the name stops where the bezel begins.
TEST_F(CardsTest, EveryTitleOfTheInstallButtonFitsInIt) {
  start();
  send(R"({"type":"catalog","entries":[{"name":"a-skill-with-a-rather-long-name"}]})");
  for (const char* labels :
       {"{}",
        R"({"card.installing":"Installation en cours\u2026","card.retry":"R\u00e9essayer"})"}) {
    send(std::string(R"({"type":"labels","labels":)") + labels + "}");
    // Opening the panel after the labels arrive gives a new button laid out for them, first with
    // the fallback texts, then with longer translations.
    pet->playSomething();
    ak::Button* button = pet->cardPanel()->installButton(0);
    ASSERT_NE(button, nullptr);
    const base::Rect f = button->frame();
    EXPECT_EQ(f.maxX(), 360) << "the button keeps its right edge";
    // The bezel starts 6 points inside the button's frame, so the name may run that far under the
    // frame: a button starting at 280 lets it reach 286.
    EXPECT_LE(nameLabel(0)->frame().maxX(), f.minX() + 6) << labels;
    ak::TextStyle style;
    style.font = ak::Font::systemFont(13);
    for (auto state : {InstallButtonState::install, InstallButtonState::installing,
                       InstallButtonState::done, InstallButtonState::retry}) {
      const auto [key, fallback] = SkillCards::buttonText(state);
      const std::string title = pet->strings().s(key, fallback);
      // The 12 is the bezel's 6-point inset on both sides and the 8 is the spare room for the
      // text: an 80-point button has a 68-point bezel and takes a title of up to 60.
      EXPECT_LE(ak::measureText(title, style).width + 8, f.width() - 12) << title;
    }
  }
}

TEST_F(CardsTest, AHoverOfOneSecondShowsTheDescription) {
  start();
  send(R"({"type":"catalog","entries":[{"name":"alpha"},{"name":"beta","desc":"B"}]})");
  pet->playSomething();
  auto cards = pet->cardPanel();
  ASSERT_EQ(cards->current().size(), 2u);
  HoverLabel* first = nameLabel(0);
  HoverLabel* second = nameLabel(1);
  ASSERT_TRUE(first && second);
  const ak::Event event;
  first->mouseEntered(event);
  run(900ms);
  EXPECT_EQ(cards->detailPanel(), nullptr) << "less than a second shows nothing";
  // Brings the hover to 1100 ms in total, just past the one-second mark.
  run(200ms);
  ASSERT_NE(cards->detailPanel(), nullptr);
  // Held separately so its visibility can still be checked once the card panel has let go of it.
  auto detail = cards->detailPanel();
  EXPECT_TRUE(detail->isVisible());
  EXPECT_TRUE(detail->ignoresMouseEvents());
  EXPECT_EQ(detail->frame().width(), 420);
  // Left of the card panel, 10 points apart.
  EXPECT_EQ(detail->frame().maxX(), cards->panel().frame().minX() - 10);

  // Moving to the other name: the first card closes as the pointer leaves.
  first->mouseExited(event);
  // Checked without running any time: leaving the name closes the detail card at once, unlike the
  // delayed opening.
  EXPECT_EQ(cards->detailPanel(), nullptr);
  EXPECT_FALSE(detail->isVisible());
  second->mouseEntered(event);
  run(1100ms);
  ASSERT_NE(cards->detailPanel(), nullptr);
  // Closing the card panel while a description is showing must take the description with it.
  cards->onClose();
  EXPECT_EQ(cards->detailPanel(), nullptr);
  EXPECT_FALSE(cards->panel().isVisible());
}

TEST_F(CardsTest, ReopeningReplacesThePanelAndItsDetailCard) {
  start();
  send(R"({"type":"catalog","entries":[{"name":"alpha"}]})");
  pet->playSomething();
  auto first = pet->cardPanel();
  nameLabel(0)->mouseEntered(ak::Event{});
  run(1100ms);
  auto detail = first->detailPanel();
  ASSERT_TRUE(detail);
  // Opens a second panel while the first still shows a detail card; first and detail keep the old
  // ones reachable, to prove both were hidden and not left on screen.
  pet->playSomething();
  EXPECT_NE(pet->cardPanel(), first);
  EXPECT_FALSE(first->panel().isVisible());
  EXPECT_FALSE(detail->isVisible());
  EXPECT_TRUE(pet->cardPanel()->panel().isVisible());
}

}  // namespace
}  // namespace mascot::pettest
