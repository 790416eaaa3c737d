// AXUIElementCopyMultipleAttributeValues in the simulated desktop: several attributes in one
// request, each answered as its own read would be.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "platform/Desktop.h"
#include "platform/ax.h"
#include "platform/sim/World.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

constexpr ax::Pid kPid = 601;

// The constructor only describes the desktop in `state`; nothing is installed until a test calls
// install(). A test can therefore adjust an app or node first, and makes later changes through the
// World that install() returns.
class BatchedReadTest : public ::testing::Test {
 protected:
  BatchedReadTest() {
    state.addScreen({0, 0, 1440, 900});
    sim::Application& app = state.addApp(kPid, "Form", "com.example.form");
    sim::Node& window = app.add(0, "AXWindow", "window");
    window.title("Form").frame({0, 0, 400, 300});
    sim::Node& name = app.add(window.id, "AXTextField", "name");
    name.value("Ada").frame({10, 10, 200, 20}).makeSettable("AXValue");
    name.set("AXDescription", ax::Value());  // supported, without a value
    // The ids are kept because the tests address nodes by process and id through
    // ax::Element::node().
    nameField = name.id;
    sim::Node& secret = app.add(window.id, "AXTextField", "secret");
    secret.value("hunter2");
    secret.secure = true;
    secretField = secret.id;
    sim::Node& slow = app.add(window.id, "AXButton", "slow");
    slow.title("Slow");
    // Reading this one attribute ends in kAXErrorCannotComplete, while the button's other
    // attributes still answer.
    slow.timeoutAttributes.insert("AXHelp");
    slowButton = slow.id;
  }
  // The fixture owns the installed desktop, so the returned reference must not be used after
  // `installed` is replaced or destroyed.
  sim::World& install() {
    installed = std::make_unique<ScopedDesktop>(sim::World::inMemory(state));
    return installed->world();
  }

  sim::WorldState state;
  sim::NodeId nameField = 0, secretField = 0, slowButton = 0;
  // Time is virtual, which lets a test expect exact durations. The declaration order matters:
  // members are destroyed in reverse, so the desktop goes first, then the scope, and last the
  // clock that the scope refers to.
  base::VirtualClock clock;
  base::ScopedClock scopedClock{clock};
  std::unique_ptr<ScopedDesktop> installed;
};

TEST_F(BatchedReadTest, EveryAttributeIsAnsweredAsItsOwnReadWouldBeInOneRequest) {
  sim::World& world = install();
  const ax::Element name = ax::Element::node(kPid, nameField);
  // The list mixes attributes that have a value with one that is supported but empty and one that
  // does not exist, so both kinds of failure sit among successes.
  const std::vector<std::string> attributes = {"AXRole",        "AXValue",   "AXDescription",
                                               "AXNoSuchThing", "AXFocused", "AXSize"};
  // Requests are measured as a difference from this count, so whatever was counted earlier does
  // not matter.
  const std::uint64_t before = world.accessibilityRequestCount();
  std::vector<ax::Value> values;
  // Without the stop option the call succeeds although two attributes fail; their errors are
  // stored in their own slots, which keeps values[i] matched to attributes[i].
  ASSERT_EQ(ax::copyMultipleAttributeValues(name, attributes,
                                            ax::kAXCopyMultipleAttributeOptionNone, values),
            ax::kAXErrorSuccess);
  EXPECT_EQ(world.accessibilityRequestCount() - before, 1u);
  ASSERT_EQ(values.size(), attributes.size());
  for (std::size_t i = 0; i < attributes.size(); ++i) {
    SCOPED_TRACE(attributes[i]);
    ax::Value single;
    // The single read is the reference: its value must equal the slot, or its error must be the
    // one wrapped in the slot as an AXValue of type kAXError.
    const ax::AXError error = ax::copyAttributeValue(name, attributes[i], single);
    if (error == ax::kAXErrorSuccess) {
      EXPECT_EQ(values[i], single);
    } else {
      EXPECT_EQ(values[i].asError(), error);
      EXPECT_TRUE(values[i].isAXValue());
      EXPECT_EQ(values[i].axValueType(), ax::AXValueType::kAXError);
    }
  }
  EXPECT_EQ(values[2].asError(), ax::kAXErrorNoValue);
  EXPECT_EQ(values[3].asError(), ax::kAXErrorAttributeUnsupported);
  // One request for the batch plus one for each of the six single reads in the loop makes 7.
  EXPECT_EQ(world.accessibilityRequestCount() - before, 1u + attributes.size());
}

TEST_F(BatchedReadTest, WithholdingTimingOutAndStoppingAtTheFirstError) {
  install();
  std::vector<ax::Value> values;
  ASSERT_EQ(
      ax::copyMultipleAttributeValues(ax::Element::node(kPid, secretField), {"AXRole", "AXValue"},
                                      ax::kAXCopyMultipleAttributeOptionNone, values),
      ax::kAXErrorSuccess);
  EXPECT_EQ(values[1].asError(), ax::kAXErrorNoValue) << "a secure field withholds its value";

  const ax::Element slow = ax::Element::node(kPid, slowButton);
  // The attribute that times out is in the middle, which shows that the reads before and after it
  // are still answered.
  ASSERT_EQ(ax::copyMultipleAttributeValues(slow, {"AXTitle", "AXHelp", "AXRole"},
                                            ax::kAXCopyMultipleAttributeOptionNone, values),
            ax::kAXErrorSuccess);
  EXPECT_EQ(*values[0].plainText(), "Slow");
  EXPECT_EQ(values[1].asError(), ax::kAXErrorCannotComplete);
  EXPECT_EQ(*values[2].plainText(), "AXButton");

  // The next call gets the same vector. AXTitle could be read before AXHelp fails, so comparing
  // with this copy proves that no partial result is written.
  const std::vector<ax::Value> kept = values;
  // With the stop option the attribute's error becomes the return value of the whole call.
  EXPECT_EQ(ax::copyMultipleAttributeValues(slow, {"AXTitle", "AXHelp", "AXRole"},
                                            ax::kAXCopyMultipleAttributeOptionStopOnError, values),
            ax::kAXErrorCannotComplete);
  EXPECT_EQ(values, kept) << "a stopped read leaves the values alone";
}

TEST_F(BatchedReadTest, AGoneElementFailsTheWholeRead) {
  sim::World& world = install();
  world.runEffect(kPid, nameField, sim::Effect::of(sim::Effect::Kind::kDestroy));
  std::vector<ax::Value> values;
  // A missing element is an error of the request itself, not of one attribute, so it is returned
  // directly and no slots are filled.
  EXPECT_EQ(ax::copyMultipleAttributeValues(ax::Element::node(kPid, nameField), {"AXRole"},
                                            ax::kAXCopyMultipleAttributeOptionNone, values),
            ax::kAXErrorInvalidUIElement);
  EXPECT_TRUE(values.empty());
}

TEST_F(BatchedReadTest, AVanishingElementCountsABatchAsOneRead) {
  // Two reads are allowed before the element vanishes. If the five attributes counted separately,
  // the first batch would already use that up; instead two batches succeed and the third fails.
  state.app(kPid)->node(nameField)->vanishAfterReads = 2;
  install();
  const ax::Element name = ax::Element::node(kPid, nameField);
  const std::vector<std::string> many = {"AXRole", "AXValue", "AXTitle", "AXSize", "AXFocused"};
  std::vector<ax::Value> values;
  EXPECT_EQ(
      ax::copyMultipleAttributeValues(name, many, ax::kAXCopyMultipleAttributeOptionNone, values),
      ax::kAXErrorSuccess);
  EXPECT_EQ(
      ax::copyMultipleAttributeValues(name, many, ax::kAXCopyMultipleAttributeOptionNone, values),
      ax::kAXErrorSuccess);
  EXPECT_EQ(
      ax::copyMultipleAttributeValues(name, many, ax::kAXCopyMultipleAttributeOptionNone, values),
      ax::kAXErrorInvalidUIElement);
}

TEST_F(BatchedReadTest, ASlowApplicationTakesItsTimeOnceAndAHungOneTimesOutOnce) {
  // The delay is 1 ms per request; charged per attribute, the three below would take 3 ms.
  state.app(kPid)->responseDelaySeconds = 0.001;
  sim::World& world = install();
  const ax::Element name = ax::Element::node(kPid, nameField);
  std::vector<ax::Value> values;
  auto before = clock.now();
  ASSERT_EQ(ax::copyMultipleAttributeValues(name, {"AXRole", "AXValue", "AXTitle"},
                                            ax::kAXCopyMultipleAttributeOptionNone, values),
            ax::kAXErrorSuccess);
  EXPECT_EQ(clock.now() - before, 1ms);

  // The desktop is already installed, so the app is made to hang through the world and not through
  // the fixture's `state`.
  world.modify([](sim::WorldState& s) { s.app(kPid)->hung = true; });
  // 0.25 is exact in binary floating point, so the wait can be compared with 250 ms without a
  // tolerance. A timeout for each attribute would add up to 750 ms.
  ASSERT_EQ(ax::setMessagingTimeout(name, 0.25f), ax::kAXErrorSuccess);
  // The start time is taken again because the first batch moved the clock by 1 ms.
  before = clock.now();
  EXPECT_EQ(ax::copyMultipleAttributeValues(name, {"AXRole", "AXValue", "AXTitle"},
                                            ax::kAXCopyMultipleAttributeOptionNone, values),
            ax::kAXErrorCannotComplete);
  EXPECT_EQ(clock.now() - before, 250ms);
}

}  // namespace
}  // namespace platform
