// The chip's hot keys against a center that behaves like the system's: which keys with which
// modifiers, ids and signature are registered, what a press does, what is released, and the two
// diagnostics.
#include <gtest/gtest.h>

#include "ChipTestSupport.h"
#include "chip/ChipConstants.h"
#include "chip/HotKeyController.h"

namespace chip {
namespace {

using testing::FakeHotKeyCenter;

// These tests run HotKeyController against a fake center that keeps the granted registrations in
// live and exposes the installed handler. A test makes the controller, which installs the handler
// at once, then registers keys and types with press, which answers whether the key was captured. A
// captured press only puts work on the queue. The callbacks add their words to calls when
// queue.drain() runs, so calls is read after a drain. Messages about failures collect in
// diagnostics.
constexpr std::uint32_t kShift = 0x0200;  // the event manager's shiftKey bit
constexpr std::uint32_t kKeypad1 = 83;

class HotKeyControllerTest : public ::testing::Test, protected testing::RecordingControllers {
 protected:
  FakeHotKeyCenter center;

  using RecordingControllers::make;
  // The using declaration above keeps the one-argument make visible; this overload would otherwise
  // hide it.
  std::unique_ptr<HotKeyController> make() { return make(center); }
};

TEST_F(HotKeyControllerTest,
       NothingIsCapturedUntilAChipAsksAndEveryKeyIsPlainWithTheChipsSignature) {
  auto keys = make();
  EXPECT_EQ(center.installs, 1);
  EXPECT_TRUE(center.live.empty());
  EXPECT_FALSE(center.press(kVK_Tab)) << "Tab reaches the application while no chip is shown";

  keys->registerKeys();
  keys->registerChoice(3);
  // Stops the test on a wrong count, because the loop below indexes live from 0 to 4.
  ASSERT_EQ(center.live.size(), 5u);
  // Pairs of key code and id, in order of registration. Tab and Esc have ids 1 and 2; an option
  // key has 10 plus its zero-based index, so key 3 (code 20) has 12.
  const std::pair<std::uint32_t, std::uint32_t> expected[] = {
      {48, 1}, {53, 2}, {18, 10}, {19, 11}, {20, 12}};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(center.live[i].keyCode, expected[i].first);
    // The signature is written out here instead of using kHotKeySignature, so changing the
    // constant fails this test.
    EXPECT_EQ(center.live[i].id, (EventHotKeyID{0x4E524C33, expected[i].second}));
    EXPECT_EQ(center.live[i].modifiers, 0u);
    EXPECT_EQ(center.live[i].options, 0u);
  }
  EXPECT_TRUE(keys->isRegistered());
}

TEST_F(HotKeyControllerTest, ShiftTabShiftOneAndTheKeypadAreNotCaptured) {
  auto keys = make();
  keys->registerKeys();
  keys->registerChoice(3);
  EXPECT_FALSE(center.press(kVK_Tab, kShift));
  EXPECT_FALSE(center.press(kVK_ANSI_1, kShift));
  EXPECT_FALSE(center.press(kKeypad1));
  EXPECT_EQ(queue.drain(), 0u);
  EXPECT_TRUE(calls.empty());
}

TEST_F(HotKeyControllerTest, PressesReachTheCallbacksThroughTheMainQueue) {
  auto keys = make();
  keys->registerKeys();
  keys->registerChoice(2);
  EXPECT_TRUE(center.press(kVK_Tab));
  EXPECT_TRUE(center.press(kVK_ANSI_2));
  EXPECT_TRUE(center.press(kVK_Escape));
  EXPECT_FALSE(center.press(kVK_ANSI_3)) << "a chip with two options leaves 3 to the application";
  EXPECT_TRUE(calls.empty()) << "the work runs after the handler has returned";
  // One job for each captured press. Key 2 arrives with id 11, and 11 - 10 gives the "choice 1"
  // expected below.
  EXPECT_EQ(queue.drain(), 3u);
  EXPECT_EQ(calls, (std::vector<std::string>{"accept", "choice 1", "dismiss"}));
}

TEST_F(HotKeyControllerTest, EventsWithoutTheChipsIdOrSignatureAreIgnored) {
  auto keys = make();
  ASSERT_TRUE(center.handler);
  // No id at all, a valid id under a foreign signature, then ids just outside the used values 1, 2
  // and 10 to 12.
  for (const HotKeyPressedEvent& e : {HotKeyPressedEvent{std::nullopt},
                                      HotKeyPressedEvent{EventHotKeyID{fourCharCode("XXXX"), 1}},
                                      HotKeyPressedEvent{EventHotKeyID{kHotKeySignature, 3}},
                                      HotKeyPressedEvent{EventHotKeyID{kHotKeySignature, 13}},
                                      HotKeyPressedEvent{EventHotKeyID{kHotKeySignature, 9}}}) {
    EXPECT_EQ(center.handler(e), noErr) << "the system always hears success";
  }
  // The handler answers noErr for ignored events too, so the empty queue is what shows that
  // nothing was accepted.
  EXPECT_EQ(queue.drain(), 0u);
}

TEST_F(HotKeyControllerTest, AnOptionCountReplacesTheOptionKeysBeforeIt) {
  auto keys = make();
  keys->registerKeys();
  keys->registerChoice(3);
  keys->registerChoice(1);
  EXPECT_EQ(center.capturedKeys(), (std::set<std::uint32_t>{kVK_Tab, kVK_Escape, kVK_ANSI_1}));
  // Seven is cut to three, which with Tab and Esc makes the five keys expected below.
  keys->registerChoice(7);
  EXPECT_EQ(center.capturedKeys().size(), 5u) << "at most three option keys";
  keys->unregisterChoice();
  EXPECT_EQ(center.capturedKeys(), (std::set<std::uint32_t>{kVK_Tab, kVK_Escape}));
}

TEST_F(HotKeyControllerTest, TabAndEscAreRegisteredOnceAndReleasedWithTheOptionKeys) {
  auto keys = make();
  keys->registerKeys();
  keys->registerKeys();
  // One call each for Tab and Esc; the second registerKeys() adds none.
  EXPECT_EQ(center.registerCalls, 2);
  keys->registerChoice(2);
  keys->unregister();
  EXPECT_TRUE(center.live.empty());
  EXPECT_FALSE(keys->isRegistered());
  EXPECT_FALSE(center.press(kVK_Tab));
  keys->unregister();
  EXPECT_EQ(center.unknownReleases, 0) << "nothing is released twice";
}

TEST_F(HotKeyControllerTest, DestroyingTheControllerReleasesItsKeysAndSilencesItsHandler) {
  auto keys = make();
  keys->registerKeys();
  keys->registerChoice(1);
  ASSERT_TRUE(center.press(kVK_Tab));
  // The Tab press is still queued here. Its job runs in the drain below and must notice that the
  // controller is gone instead of calling back.
  keys.reset();
  EXPECT_TRUE(center.live.empty());
  // A press queued before the end finds no controller.
  EXPECT_EQ(queue.drain(), 1u);
  EXPECT_TRUE(calls.empty());
}

TEST_F(HotKeyControllerTest, OneRefusedKeyStillCountsAsRegisteredWithoutADiagnostic) {
  center.takenKeys = {kVK_Tab};
  auto keys = make();
  keys->registerKeys();
  EXPECT_TRUE(keys->isRegistered());
  EXPECT_TRUE(diagnostics.empty());
  EXPECT_FALSE(center.press(kVK_Tab));
  EXPECT_TRUE(center.press(kVK_Escape));
  keys->registerKeys();
  // The refused Tab counts as a call too. Holding Esc alone is enough to be registered, so the
  // second registerKeys() asks for nothing.
  EXPECT_EQ(center.registerCalls, 2) << "not retried while registered";
}

TEST_F(HotKeyControllerTest, BothRefusedWritesTheDiagnosticOnEveryTry) {
  center.takenKeys = {kVK_Tab, kVK_Escape};
  auto keys = make();
  keys->registerKeys();
  // With neither key held the controller is not registered, so this call tries both again and
  // writes a second message.
  keys->registerKeys();
  EXPECT_FALSE(keys->isRegistered());
  EXPECT_EQ(diagnostics,
            (std::vector<std::string>{"chip: hotkey register failed (tab=false esc=false)",
                                      "chip: hotkey register failed (tab=false esc=false)"}));
  keys->unregister();
  EXPECT_EQ(center.unknownReleases, 0) << "refused keys are not released";
}

TEST_F(HotKeyControllerTest, AFailedHandlerInstallIsReportedWithItsStatus) {
  // Set before make(), because the handler is installed while the controller is being made.
  center.installStatus = -50;
  auto keys = make();
  EXPECT_FALSE(keys->hasHandler());
  EXPECT_EQ(diagnostics,
            std::vector<std::string>{"chip: hotkey handler install failed status=-50"});
}

}  // namespace
}  // namespace chip
