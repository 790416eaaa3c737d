// The create-your-own-pet form: it takes the keyboard while open and hands the focus back,
// keeps the first four photos of the open panel, submits through the controller's
// create-pet request, and stays open when the controller refuses.
#include "PetFixture.h"
#include "mascot/CreatePetPanel.h"
#include "platform/appkit/OpenPanel.h"

namespace mascot::pettest {
namespace {

class FormTest : public PetTest {
 protected:
  std::vector<std::string> photos(int n) {
    std::vector<std::string> out;
    for (int i = 1; i <= n; ++i) {
      const std::string name = "photos/p" + std::to_string(i) + ".png";
      dir.write(name, "png");
      out.push_back(dir / name);
    }
    return out;
  }
  // Picks in the form's open panel: the given paths, or a cancel when none.
  void pick(CreatePetPanel& form, std::vector<std::string> paths) {
    ak::main_queue::async([paths] {
      auto open = ak::OpenPanel::runningPanel();
      ASSERT_NE(open, nullptr);
      if (paths.empty()) {
        open->cancel();
      } else {
        EXPECT_TRUE(open->choose(paths));
      }
    });
    form.onPickImage();
  }
  platform::sim::Pid frontmost() const { return world->snapshot().frontmost; }
};

TEST_F(FormTest, TakesTheKeyboardKeepsFourPhotosAndHandsTheFocusBack) {
  start();
  run(1s);
  ASSERT_EQ(frontmost(), 500);
  pet->createOwn();
  auto form = pet->createPanel();
  ASSERT_TRUE(form);
  EXPECT_TRUE(form->panel().isVisible());
  EXPECT_EQ(form->panel().title(), "Create your own");
  // Left of the pet with a 12-point gap; centred on it, it would reach below the Dock, so it
  // stays 8 points above the visible frame's bottom.
  const base::Rect petFrame = pet->panel().frame();
  EXPECT_EQ(form->panel().frame().x(), petFrame.minX() - 380 - 12);
  EXPECT_EQ(form->panel().frame().y(), 25 + 8);
  EXPECT_EQ(ak::Application::shared().activationPolicy(), ak::ActivationPolicy::kAccessory);
  EXPECT_NE(frontmost(), 500) << "the pet is active while the form is open";
  EXPECT_EQ(form->panel().firstResponder(), &form->input());
  EXPECT_EQ(form->photoStatus().stringValue(), "no photos");

  // Nothing to make: no prompt and no photo.
  form->input().setStringValue("   \n ");
  const std::size_t linesBefore = sink.lines.size();
  form->onGenerate();
  EXPECT_EQ(sink.lines.size(), linesBefore);
  EXPECT_TRUE(form->panel().isVisible());

  const auto six = photos(6);
  pick(*form, six);
  EXPECT_EQ(form->imagePaths(), std::vector<std::string>(six.begin(), six.begin() + 4));
  EXPECT_EQ(form->photoStatus().stringValue(), "4 photos added (first 4)");
  pick(*form, {});
  EXPECT_EQ(form->imagePaths().size(), 4u) << "a cancel keeps the choice";
  pick(*form, {six[5]});
  EXPECT_EQ(form->imagePaths(), std::vector<std::string>{six[5]}) << "a new pick replaces";
  EXPECT_EQ(form->photoStatus().stringValue(), "1 photo added");

  // Photos and an empty prompt and name: sent with "My Pet"; the form closes.
  form->onGenerate();
  ASSERT_FALSE(sink.lines.empty());
  const std::string request = sink.lines.back();
  EXPECT_NE(request.find(R"("imagePaths":[")" + six[5] + R"("])"), std::string::npos) << request;
  EXPECT_NE(request.find(R"("name":"My Pet","prompt":"","type":"create-pet")"), std::string::npos)
      << request;
  EXPECT_FALSE(form->panel().isVisible());
  EXPECT_EQ(frontmost(), 500) << "the application in front before is active again";
  EXPECT_EQ(ak::Application::shared().activationPolicy(), ak::ActivationPolicy::kProhibited);
}

TEST_F(FormTest, RefusedRequestKeepsTheFormAndANewFormStartsEmpty) {
  start();
  ASSERT_TRUE(pet->requestCreatePet("a fox", {}, "Foxy"));
  pet->createOwn();
  auto first = pet->createPanel();
  first->input().setStringValue("  a cat with a hat ");
  first->nameField().setStringValue("Hatty");
  const std::size_t linesBefore = sink.lines.size();
  first->onGenerate();
  EXPECT_EQ(sink.lines.size(), linesBefore) << "an earlier pet is still cooking";
  EXPECT_TRUE(first->panel().isVisible());
  EXPECT_EQ(first->input().stringValue(), "  a cat with a hat ");
  EXPECT_EQ(pet->bubble()->text(), "I'm still making your last pet\u2026");

  // The menu item again: the old form goes and gives the focus back; the new one is empty.
  pet->createOwn();
  EXPECT_FALSE(first->panel().isVisible());
  auto second = pet->createPanel();
  ASSERT_NE(second, first);
  EXPECT_TRUE(second->panel().isVisible());
  EXPECT_EQ(second->input().stringValue(), "");

  // Closing it with its close button hands the focus back.
  second->panel().performClose();
  EXPECT_EQ(frontmost(), 500);
  EXPECT_EQ(ak::Application::shared().activationPolicy(), ak::ActivationPolicy::kProhibited);
}

TEST_F(FormTest, ThePromptIsTrimmedAndTheNameCut) {
  start();
  pet->createOwn();
  auto form = pet->createPanel();
  form->input().setStringValue("\n a fox \t");
  form->nameField().setStringValue(std::string(150, 'n'));
  form->onGenerate();
  const std::string request = sink.lines.back();
  EXPECT_NE(request.find(R"("name":")" + std::string(100, 'n') + R"(","prompt":"a fox")"),
            std::string::npos)
      << request;
  EXPECT_EQ(request.find("imagePaths"), std::string::npos) << "no photos: no key";
}

}  // namespace
}  // namespace mascot::pettest
