#include "tandrel/daemon/ProviderDaemonError.h"

#include <gtest/gtest.h>

#include "base/json.h"

namespace tandrel {
namespace {

TEST(ProviderDaemonError, DescriptionIsTheWholeTextualForm) {
  const ProviderDaemonError error(daemon_error_code::kStale, "The state is stale. Re-read state before acting.",
                                  base::json::Json{{"reason", daemon_error_reason::kStaleState}});
  EXPECT_STREQ(error.what(), "The state is stale. Re-read state before acting.");
  EXPECT_EQ(error.code(), -32001);
  ASSERT_NE(error.data(), nullptr);
  EXPECT_EQ((*error.data())["reason"], "stale_state");
}

TEST(ProviderDaemonError, WithoutDataThereIsNoDataAtAll) {
  const ProviderDaemonError error(daemon_error_code::kInvalidParams, "Missing app");
  EXPECT_EQ(error.data(), nullptr);
}

TEST(ProviderDaemonError, CopiesShareTheDataAndSurviveTheOriginal) {
  std::optional<ProviderDaemonError> copy;
  {
    const ProviderDaemonError original(daemon_error_code::kNotForeground, "x",
                                       base::json::Json{{"reason", "target_not_foreground"}, {"pid", 7}});
    copy = original;
  }
  EXPECT_EQ((*copy->data())["pid"], 7);
}

}  // namespace
}  // namespace tandrel
