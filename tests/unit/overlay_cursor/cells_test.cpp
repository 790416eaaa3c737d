// The process-wide cells are set up once per process, so this file holds one scenario.
#include "overlay/cursor/cells.h"

#include <gtest/gtest.h>

namespace overlay::cursor {
namespace {

TEST(Cells, InitThenSendThroughTheBoundedChannel) {
  // Before init there is no channel: the command vanishes without harm.
  send_command_default(SetVisible{false});

  CursorConfig config;
  config.name = "cursor-4";
  init(config);
  {
    std::lock_guard lock(RENDER.mutex);
    ASSERT_TRUE(RENDER.value.has_value());
    ASSERT_EQ(RENDER.value->instances.size(), 1u);
    const RenderState* state = RENDER.value->instances.find("default");
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->core.palette.name, "amber");  // the configuration's name, not the key
    EXPECT_EQ(RENDER.value->config, config);
    EXPECT_EQ(RENDER.value->desktop, base::Rect());
  }
  {
    std::lock_guard lock(ARRIVAL_TX.mutex);
    ASSERT_TRUE(ARRIVAL_TX.value.has_value());
    EXPECT_TRUE(ARRIVAL_TX.value->empty());
  }

  std::optional<CommandReceiver> rx;
  {
    std::lock_guard lock(CMD_RX_CELL.mutex);
    rx = std::move(CMD_RX_CELL.value);
    CMD_RX_CELL.value.reset();
  }
  ASSERT_TRUE(rx.has_value());

  send_command("", SetVisible{false});  // no key: dropped
  for (int i = 0; i < 4097; ++i) send_command_default(JumpTo{static_cast<double>(i), 0, {}});
  send_command("other", SetVisible{false});  // still full: dropped

  int received = 0;
  while (auto msg = rx->try_recv()) {
    const auto& command = std::get<OverlayMsg::Command>(msg->value);
    EXPECT_EQ(command.key, "default");
    ASSERT_TRUE(std::holds_alternative<JumpTo>(command.cmd));
    EXPECT_EQ(std::get<JumpTo>(command.cmd).x, received);
    ++received;
  }
  EXPECT_EQ(received, 4096);  // the 4097th was dropped

  // Applying what arrives is the render thread's job; a message taken now goes to the map.
  send_command("cursor-9", SetEmphasis{true});
  auto msg = rx->try_recv();
  ASSERT_TRUE(msg.has_value());
  std::lock_guard lock(RENDER.mutex);
  EXPECT_EQ(apply_msg(*RENDER.value, *msg), "cursor-9");
  EXPECT_TRUE(RENDER.value->instances.find("cursor-9")->core.emphasis);
  EXPECT_EQ(RENDER.value->instances.find("cursor-9")->core.palette.name, "cobalt");
}

}  // namespace
}  // namespace overlay::cursor
