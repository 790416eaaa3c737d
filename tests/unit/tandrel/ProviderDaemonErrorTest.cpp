/*
 * Checks the error that the daemon reports: a numeric code, a sentence and optional JSON data. The
 * first tests build it directly and look at its accessors and copying. The last one passes each
 * listed ActionError through daemonError and compares the result with a table of codes and
 * reasons.
 */
#include <gtest/gtest.h>

#include "base/json.h"
#include "tandrel/daemon/ProviderDaemonError.h"

namespace tandrel {
namespace {

TEST(ProviderDaemonError, DescriptionIsTheWholeTextualForm) {
  const ProviderDaemonError error(daemon_error_code::kStale,
                                  "The state is stale. Re-read state before acting.",
                                  base::json::Json{{"reason", daemon_error_reason::kStaleState}});
  EXPECT_STREQ(error.what(), "The state is stale. Re-read state before acting.");
  EXPECT_EQ(error.code(), -32001);
  ASSERT_NE(error.data(), nullptr);
  EXPECT_EQ((*error.data())["reason"], "stale_state");
}

// No data means a null pointer, so callers must test it before reading a reason.
TEST(ProviderDaemonError, WithoutDataThereIsNoDataAtAll) {
  const ProviderDaemonError error(daemon_error_code::kInvalidParams, "Missing app");
  EXPECT_EQ(error.data(), nullptr);
}

TEST(ProviderDaemonError, CopiesShareTheDataAndSurviveTheOriginal) {
  std::optional<ProviderDaemonError> copy;
  {
    // The inner scope destroys the original before the copy is read. Data owned by the original
    // alone would be gone by then.
    const ProviderDaemonError original(
        daemon_error_code::kNotForeground, "x",
        base::json::Json{{"reason", "target_not_foreground"}, {"pid", 7}});
    copy = original;
  }
  EXPECT_EQ((*copy->data())["pid"], 7);
}

// The wire form of every action failure: the host tells the cases apart by code and reason.
TEST(ProviderDaemonError, ActionFailuresKeepTheirWireCodesAndReasons) {
  struct Case {
    ActionErrorReason reason;
    std::optional<std::uint32_t> window;
    std::int64_t code;
    // nullopt here demands a null data pointer, which is not the same as an empty object.
    std::optional<base::json::Json> data;
  };
  // The stale window reason appears twice to show that target_window_id is written only when a
  // window is given, with no null in its place. The last row differs from the rest in both ways:
  // it has the code -32602 and carries no data.
  const Case cases[] = {
      {ActionErrorReason::kNoCapturedWindow, std::nullopt, -32001,
       base::json::Json{{"reason", "ax_target_has_no_captured_window"}}},
      {ActionErrorReason::kCapturedWindowStale, 88u, -32001,
       base::json::Json{{"reason", "ax_target_window_stale"}, {"target_window_id", 88}}},
      {ActionErrorReason::kCapturedWindowStale, std::nullopt, -32001,
       base::json::Json{{"reason", "ax_target_window_stale"}}},
      {ActionErrorReason::kPointOutsideCapturedWindow, 41u, -32001,
       base::json::Json{{"reason", "ax_target_point_outside_window"}, {"target_window_id", 41}}},
      {ActionErrorReason::kTextTargetWindowMismatch, std::nullopt, -32001,
       base::json::Json{{"reason", "ax_text_target_window_mismatch"}}},
      {ActionErrorReason::kTextTargetNotFocused, std::nullopt, -32001,
       base::json::Json{{"reason", "ax_text_target_not_focused"}}},
      {ActionErrorReason::kTargetNotEditable, std::nullopt, -32602, std::nullopt},
  };
  for (const Case& c : cases) {
    const ProviderDaemonError error = daemonError(ActionError(c.reason, "Sentence.", c.window));
    EXPECT_EQ(error.code(), c.code);
    EXPECT_EQ(error.description(), "Sentence.");
    if (c.data) {
      // This must be an ASSERT, because the next line dereferences the pointer.
      ASSERT_NE(error.data(), nullptr);
      EXPECT_EQ(*error.data(), *c.data);
    } else {
      EXPECT_EQ(error.data(), nullptr);
    }
  }
}

}  // namespace
}  // namespace tandrel
