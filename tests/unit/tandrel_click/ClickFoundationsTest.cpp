// Action outcome, typed-text read-back, editable text, element identity, click points and the
// element resolver.
#include <gtest/gtest.h>

#include "ClickTestDesk.h"
#include "base/json.h"
#include "tandrel/actions/DesktopActions.h"
#include "tandrel/actions/EditableText.h"
#include "tandrel/actions/TextInputVerification.h"
#include "tandrel/cli/CommandLine.h"
#include "tandrel/support/ActionError.h"
#include "tandrel/support/CLIError.h"

namespace tandrel::testing {
namespace {

namespace ax = platform::ax;

// Compares whole objects, so an outcome without an escalation must leave the key out; writing it
// as null would fail too.
TEST(ActionOutcomeTest, JsonWithoutEscalationHasExactlyTheFourKeys) {
  const nlohmann::json j =
      toJSON(ActionOutcome{"ax_press", false, ActionEffect::kConfirmed, std::nullopt});
  EXPECT_EQ(j, nlohmann::json::parse(
                   R"({"ok":true,"path":"ax_press","verified":false,"effect":"confirmed"})"));
  const nlohmann::json k =
      toJSON(ActionOutcome{"skylight", false, ActionEffect::kSuspectedNoop,
                           ActionOutcome::Escalation{Recommendation::kPixelClick, "why"}});
  EXPECT_EQ(k["escalation"], nlohmann::json::parse(R"({"recommended":"px","reason":"why"})"));
}

// Rows read: value before, value after, typed text, expected result. Empty text is confirmed even
// when neither value could be read, while a missing value after real typing counts as unchanged.
TEST(TypedReadbackTest, Table) {
  struct Case {
    std::optional<std::string> before, after;
    std::string text;
    TypedReadback expected;
  };
  // A zero-width space inside the value is ignored, so "h", U+200B, "i" still confirms "hi". Curly
  // quotes and capitals are not folded: they give kChanged, not kConfirmed.
  const std::string zw = "\u200B";
  const Case cases[] = {
      {std::nullopt, std::nullopt, "", TypedReadback::kConfirmed},
      {"", std::nullopt, "hi", TypedReadback::kUnchanged},
      {"", "", "hi", TypedReadback::kUnchanged},
      {"", "h" + zw + "i", "hi", TypedReadback::kConfirmed},
      {"", "\u201Chi\u201D", "\"hi\"", TypedReadback::kChanged},
      {"old", "old", "hi", TypedReadback::kUnchanged},
      {std::nullopt, "x", "hi", TypedReadback::kChanged},
      {std::nullopt, "", "hi", TypedReadback::kUnchanged},
      {"", "HI", "hi", TypedReadback::kChanged},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(typedReadback(c.before, c.after, c.text), c.expected) << c.after.value_or("<none>");
  }
}

class ReadbackTest : public ClickTest {
 protected:
  NodeId field = 0;
  // The base SetUp has to run first, because the field is added to its application and window.
  // install() is left to the tests, which may still alter the field before it.
  void SetUp() override {
    ClickTest::SetUp();
    auto& f = app().add(window, "AXTextField", "field");
    f.value("").frame({110, 110, 200, 20}).makeSettable("AXValue");
    field = f.id;
  }
};

TEST_F(ReadbackTest, LateValueIsFoundWithinTheWindow) {
  app().node(field)->onType = {};
  install();
  // The value arrives 0.3 s from now on the test clock, half-way through the 600 ms window, so a
  // single early read would miss it.
  world->runEffect(kApp, field, Effect::set("AXValue", ax::Value::string("hello"), field, 0.3));
  const double start = clock.nowSeconds();
  EXPECT_EQ(pollVerifyTyped(services(), el(field), std::string(""), "hello", 600),
            TypedReadback::kConfirmed);
  // Staying under 0.4 s shows that polling stops at the match instead of waiting out the 0.6 s.
  EXPECT_LT(clock.nowSeconds() - start, 0.4);
}

TEST_F(ReadbackTest, ChangeThatComesAndGoesIsRemembered) {
  install();
  // The field holds "x" from 0.1 s to 0.2 s and then is empty again, as before. Comparing only the
  // first and last values would give kUnchanged, so the poll has to remember what it saw in
  // between.
  world->runEffect(kApp, field, Effect::set("AXValue", ax::Value::string("x"), field, 0.1));
  world->runEffect(kApp, field, Effect::set("AXValue", ax::Value::string(""), field, 0.2));
  EXPECT_EQ(pollVerifyTyped(services(), el(field), std::string(""), "hello", 600),
            TypedReadback::kChanged);
  // The field is back at its old value by now and "never" does not arrive. For the "keys" path
  // this is unverifiable, not a suspected no-op, and the advice is to go to the foreground.
  const ActionOutcome o =
      typeOutcome(services(), el(field), std::string(""), false, "keys", "never");
  EXPECT_EQ(o.effect, ActionEffect::kUnverifiable);
  ASSERT_TRUE(o.escalation);
  EXPECT_EQ(o.escalation->recommended, Recommendation::kForeground);
}

TEST_F(ReadbackTest, ZeroWindowReadsOnce) {
  install();
  const double start = clock.nowSeconds();
  EXPECT_EQ(pollVerifyTyped(services(), el(field), std::string(""), "hello", 0),
            TypedReadback::kUnchanged);
  // Exact equality is right here: with a window of 0 the one read must not be followed by a wait,
  // so the test clock stands still.
  EXPECT_EQ(clock.nowSeconds(), start);
}

TEST_F(ReadbackTest, WebWriteIsNeverReadBack) {
  install();
  // Empty text would normally be confirmed, as in the first row of the read-back table. The web
  // flag overrides that, and the second call below differs in this flag alone.
  const ActionOutcome o = typeOutcome(services(), el(field), std::nullopt, true, "axvalue", "");
  EXPECT_EQ(o.effect, ActionEffect::kUnverifiable);
  ASSERT_TRUE(o.escalation);
  EXPECT_EQ(o.escalation->recommended, Recommendation::kKeys);
  EXPECT_EQ(typeOutcome(services(), el(field), std::nullopt, false, "keys", "").effect,
            ActionEffect::kConfirmed);
}

class TreeTest : public ClickTest {};

TEST_F(TreeTest, WebAreaIsFoundWithinFortyHopsOnly) {
  auto& web = app().add(window, "AXWebArea", "web");
  NodeId parent = web.id;
  std::vector<NodeId> chain;
  for (int i = 0; i < 41; ++i) {
    parent = app().add(parent, "AXGroup").id;
    chain.push_back(parent);
  }
  install();
  // The limit counts the starting element as well: from 39 levels below, the web area is the 40th
  // element looked at, and from 40 levels below it would be the 41st.
  EXPECT_TRUE(elementInWebArea(el(chain[38]), 40));   // 39 levels below the web area
  EXPECT_FALSE(elementInWebArea(el(chain[39]), 40));  // 40 levels below
  // A limit of 0 looks at nothing, even though the web area is the direct parent.
  EXPECT_FALSE(elementInWebArea(el(chain[0]), 0));
  // The window lies above the web area, and the search goes upwards, so it finds none.
  EXPECT_FALSE(elementInWebArea(el(window), 40));
}

TEST_F(TreeTest, EditableTextNeedsSettableValueAndTextRole) {
  const NodeId field = app().add(window, "AXTextField", "f").makeSettable("AXValue").id;
  // Fails on one condition only: the role fits but the value cannot be set. The static text below
  // is the reverse case.
  const NodeId readOnly = app().add(window, "AXTextField", "ro").id;
  const NodeId staticText = app().add(window, "AXStaticText", "st").makeSettable("AXValue").id;
  const NodeId combo = app().add(window, "AXComboBox", "cb").makeSettable("AXValue").id;
  install();
  EXPECT_TRUE(isEditableTextElement(el(field)));
  EXPECT_FALSE(isEditableTextElement(el(readOnly)));
  EXPECT_FALSE(isEditableTextElement(el(staticText)));
  EXPECT_TRUE(isEditableTextElement(el(combo)));
}

TEST_F(TreeTest, EditableSearchSkipsUnfocusedFieldsAndStopsAtDepth64) {
  const NodeId unfocused = app().add(window, "AXTextArea", "a").makeSettable("AXValue").id;
  const NodeId inner = app().add(unfocused, "AXTextField", "inner").makeSettable("AXValue").id;
  // The focused field sits inside an unfocused one that also qualifies, so a search that stopped
  // at the first editable element would return the wrong one when focus is required.
  app().focused = inner;
  // Two chains: a field 64 levels below its root, and one 65 levels below.
  auto chain = [&](int levels) {
    const NodeId root = app().add(window, "AXGroup").id;
    NodeId cur = root;
    // Starts at 1 because the field itself is the last level: chain(64) has 63 groups between the
    // root and the field.
    for (int i = 1; i < levels; ++i) cur = app().add(cur, "AXGroup").id;
    app().add(cur, "AXTextField").makeSettable("AXValue");
    return root;
  };
  const NodeId reachable = chain(64);
  const NodeId tooDeep = chain(65);
  install();
  EXPECT_EQ(editableTextElement(el(window), true), el(inner));
  EXPECT_EQ(editableTextElement(el(window), false), el(unfocused));
  EXPECT_TRUE(editableTextElement(el(reachable), false).has_value());
  EXPECT_FALSE(editableTextElement(el(tooDeep), false).has_value());
}

TEST_F(TreeTest, SafeClickPointsTable) {
  const NodeId button = app().add(window, "AXButton", "b").frame({0, 0, 100, 30}).id;
  const NodeId wide =
      app().add(window, "AXTextField", "w").frame({0, 50, 200, 20}).makeSettable("AXValue").id;
  const NodeId narrow =
      app().add(window, "AXTextField", "n").frame({0, 80, 10, 20}).makeSettable("AXValue").id;
  const NodeId noFrame = app().add(window, "AXButton", "nf").id;
  install();
  // With a 100 by 30 button at the origin, the points lie 18 in from the left, at the centre, 12
  // in from the left and 12 in from the right, all at half height. The order matters, since
  // callers may try them in turn.
  EXPECT_EQ(safeClickPoints(el(button)),
            (std::vector<base::Point>{{18, 15}, {50, 15}, {12, 15}, {88, 15}}));
  // An editable field gets a single point, here 60 in from its left edge and at half height: 50 +
  // 10 = 60.
  EXPECT_EQ(safeClickPoints(el(wide)), (std::vector<base::Point>{{60, 60}}));
  EXPECT_EQ(safeClickPoints(el(narrow)), (std::vector<base::Point>{{20, 90}}));
  EXPECT_TRUE(safeClickPoints(el(noFrame)).empty());
}

TEST_F(TreeTest, ClickPointPrefersANearbyActivationPoint) {
  // All three buttons share a frame that ends at x = 150 and has its centre at (125, 110), so the
  // expected point tells whether the activation point or the centre was used.
  auto add = [&](const char* name, base::Point activation) {
    return app()
        .add(window, "AXButton", name)
        .frame({100, 100, 50, 20})
        .set("AXActivationPoint", ax::Value::point(activation))
        .id;
  };
  const NodeId zero = add("zero", {0, 0});
  const NodeId near = add("near", {155, 110});  // 5 points right of the frame
  const NodeId far = add("far", {159, 110});    // 9 points right of it
  install();
  EXPECT_EQ(clickPoint(el(zero)), (base::Point{125, 110}));
  EXPECT_EQ(clickPoint(el(near)), (base::Point{155, 110}));
  // 9 points outside is too far, so the centre is used, as it is for an activation point at the
  // origin.
  EXPECT_EQ(clickPoint(el(far)), (base::Point{125, 110}));
}

TEST_F(TreeTest, IdentityAcrossReads) {
  const NodeId a =
      app().add(window, "AXButton", "a").set("ChromeAXNodeId", ax::Value::string("n7")).id;
  const NodeId b =
      app().add(window, "AXButton", "b").set("ChromeAXNodeId", ax::Value::string("n7")).id;
  const NodeId c = app().add(window, "AXButton", "c").id;
  const NodeId d = app().add(window, "AXButton", "d").id;
  install();
  // Two different nodes count as the same element when their ChromeAXNodeId agrees. Without that
  // attribute, c and d stay distinct although role and parent are equal.
  EXPECT_TRUE(sameElement(el(a), el(b)));
  EXPECT_FALSE(sameElement(el(c), el(d)));
  // The limit is a number of steps upwards: 0 checks just the element itself, 1 reaches its
  // parent, and a negative limit fails even for the element itself.
  EXPECT_TRUE(elementIsOrHasAncestor(el(a), el(a), 0));
  EXPECT_FALSE(elementIsOrHasAncestor(el(a), el(a), -1));
  EXPECT_FALSE(elementIsOrHasAncestor(el(c), el(window), 0));
  EXPECT_TRUE(elementIsOrHasAncestor(el(c), el(window), 1));
}

class ResolverTest : public ClickTest {};

TEST_F(ResolverTest, IndexTextGrammar) {
  for (const char* good : {"7", "+7", "007"}) EXPECT_EQ(parseElementIndex(good), 7) << good;
  EXPECT_EQ(parseElementIndex("-0"), 0);
  // The last entry has twenty digits, more than a 64-bit integer can hold, and must be refused
  // rather than wrapped or clamped. "-0" passes above as 0, but "-1" does not.
  for (const char* bad : {"", "+", " 7", "7.0", "-1", "99999999999999999999"}) {
    EXPECT_FALSE(parseElementIndex(bad).has_value()) << bad;
  }
  install();
  try {
    actionTarget(services(), "Demo", std::string(" 7"));
    // Reached only if nothing was thrown. FAIL records the failure and returns from the test, so
    // the catch below does not swallow it.
    FAIL();
  } catch (const CLIError& error) {
    // The rejected text is repeated untrimmed: one space belongs to the message, the other to the
    // argument.
    EXPECT_STREQ(error.what(), "Invalid element index:  7");
  }
}

TEST_F(ResolverTest, HandleHookAnswersWithoutWalking) {
  const NodeId button = app().add(window, "AXButton", "b").id;
  install();
  services().hooks.handle = [&](std::int64_t index) -> std::optional<AXElement> {
    if (index == 3) return el(button);
    return std::nullopt;
  };
  // No application has this name, so an answer shows that the hook was asked before the
  // application was looked up.
  EXPECT_EQ(actionTarget(services(), "no such app at all", std::string("3")), el(button));
}

TEST_F(ResolverTest, DescriptionPrefersExactNameAndReportsMisses) {
  // Added first and also containing "save", so taking the first partial match would pick it. The
  // exact match wins, with case ignored.
  app().add(window, "AXButton", "first").title("Save as...");
  const NodeId exact = app().add(window, "AXButton", "second").title("Save").id;
  install();
  EXPECT_EQ(actionTarget("Demo", std::nullopt, std::string("save"), std::nullopt), el(exact));
  try {
    actionTarget("Demo", std::string("AXSlider"), std::nullopt, std::nullopt);
    FAIL();
  } catch (const CLIError& error) {
    // Criteria that were not given are shown as an asterisk.
    EXPECT_STREQ(error.what(), "No element matched role=AXSlider name=* placeholder=*");
  }
}

TEST_F(ResolverTest, CapturedWindowChecksEdges) {
  install();
  // With no window hook set the answer is empty, even for a point this far out, instead of an
  // out-of-bounds error.
  EXPECT_FALSE(capturedActionWindow(services(), el(window), base::Point{-1e9, 0}).has_value());
  services().hooks.window = [](const AXElement&) -> std::optional<WindowServerWindowGeometry> {
    WindowServerWindowGeometry g;
    g.id = 41;
    g.owningPid = kApp;
    // Covers x from 100 to 700 and y from 100 to 500. The top left corner belongs to the window,
    // the right and bottom edges do not.
    g.bounds = base::Rect(100, 100, 600, 400);
    return g;
  };
  const auto w = capturedActionWindow(services(), el(window), base::Point{100, 100});
  ASSERT_TRUE(w);
  EXPECT_EQ(w->origin, (base::Point{100, 100}));
  // NaN compares false with everything, so the check must accept a point only when it is proved
  // inside; testing for "outside" would let NaN through.
  for (base::Point p : {base::Point{700, 200}, base::Point{200, 500}, base::Point{NAN, 200}}) {
    try {
      capturedActionWindow(services(), el(window), p);
      FAIL();
    } catch (const ActionError& error) {
      EXPECT_EQ(error.reason(), ActionErrorReason::kPointOutsideCapturedWindow);
      EXPECT_EQ(error.targetWindowId(), 41u);
    }
  }
}

TEST(TextInputWindowTest, OnlyTheSameWindowOfTheSameOwnerPasses) {
  const BackgroundTargetWindow expected{41, kApp, {100, 100}, {100, 100, 600, 400}};
  EXPECT_NO_THROW(validateTextInputWindow(expected, expected));
  // Keeps window id 41, so the owner alone makes the mismatch. A target window that is gone gives
  // the same reason.
  BackgroundTargetWindow otherOwner = expected;
  otherOwner.owningPid = kOtherApp;
  for (const std::optional<BackgroundTargetWindow>& actual :
       {std::optional<BackgroundTargetWindow>{}, std::optional(otherOwner)}) {
    try {
      validateTextInputWindow(expected, actual);
      FAIL();
    } catch (const ActionError& error) {
      EXPECT_EQ(error.reason(), ActionErrorReason::kTextTargetWindowMismatch);
    }
  }
}

}  // namespace
}  // namespace tandrel::testing
