/*
 * Checks the shared cells between command senders and the render side: what they hold before init,
 * after it and after a second init. Commands enter through the send functions, wait in a bounded
 * channel, leave through its one receiver and reach the instance map through apply_msg. The tests
 * look into RENDER and ARRIVAL_TX only while holding that cell's mutex.
 */
#include "overlay/cursor/cells.h"

#include <gtest/gtest.h>

namespace overlay::cursor {
namespace {

TEST(Cells, BeforeInitThereIsNoChannelAndCommandsVanish) {
  Cells cells;
  send_command_default(cells, SetVisible{false});
  EXPECT_EQ(take_receiver(cells), std::nullopt);
  std::lock_guard lock(cells.RENDER.mutex);
  EXPECT_FALSE(cells.RENDER.value.has_value());
}

TEST(Cells, InitThenSendThroughTheBoundedChannel) {
  Cells cells;
  CursorConfig config;
  config.name = "cursor-4";
  init(cells, config);
  {
    std::lock_guard lock(cells.RENDER.mutex);
    ASSERT_TRUE(cells.RENDER.value.has_value());
    // init alone puts one instance in the map, under the key "default", before any command has
    // arrived.
    ASSERT_EQ(cells.RENDER.value->instances.size(), 1u);
    const RenderState* state = cells.RENDER.value->instances.find("default");
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->core.palette.name, "amber");  // the configuration's name, not the key
    EXPECT_EQ(cells.RENDER.value->config, config);
    EXPECT_EQ(cells.RENDER.value->desktop, base::Rect());
  }
  {
    std::lock_guard lock(cells.ARRIVAL_TX.mutex);
    ASSERT_TRUE(cells.ARRIVAL_TX.value.has_value());
    EXPECT_TRUE(cells.ARRIVAL_TX.value->empty());
  }

  std::optional<CommandReceiver> rx = take_receiver(cells);
  ASSERT_TRUE(rx.has_value());
  EXPECT_EQ(take_receiver(cells), std::nullopt) << "one receiver only";

  send_command(cells, "", SetVisible{false});  // no key: dropped
  // x runs from 0 to 4096 and doubles as a sequence number, so the loop below can check both the
  // order and which command was refused.
  for (int i = 0; i < 4097; ++i) send_command_default(cells, JumpTo{static_cast<double>(i), 0, {}});
  send_command(cells, "other", SetVisible{false});  // still full: dropped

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
  send_command(cells, "cursor-9", SetEmphasis{true});
  auto msg = rx->try_recv();
  ASSERT_TRUE(msg.has_value());
  std::lock_guard lock(cells.RENDER.mutex);
  // Only "default" existed until now, so apply_msg creates "cursor-9" on its first command and
  // returns the key it applied the command to.
  EXPECT_EQ(apply_msg(*cells.RENDER.value, *msg), "cursor-9");
  EXPECT_TRUE(cells.RENDER.value->instances.find("cursor-9")->core.emphasis);
  EXPECT_EQ(cells.RENDER.value->instances.find("cursor-9")->core.palette.name, "cobalt");
}

TEST(Cells, ASecondInitReleasesEveryWaiterAndKeepsTheFirstSender) {
  Cells cells;
  init(cells, CursorConfig{});
  auto rx = take_receiver(cells);
  auto [tx, waiter] = make_one_shot();
  {
    std::lock_guard lock(cells.ARRIVAL_TX.mutex);
    cells.ARRIVAL_TX.value->emplace("default", std::move(tx));
  }
  init(cells, CursorConfig{});
  // False means the sender was dropped without firing; nullopt would mean that the waiter is still
  // held.
  EXPECT_EQ(waiter.poll(), std::optional<bool>(false));
  // The channel of the first init still carries the commands.
  send_command_default(cells, SetVisible{true});
  EXPECT_TRUE(rx->try_recv().has_value());
}

}  // namespace
}  // namespace overlay::cursor
