// The real nerolet-hud against a desktop directory made from tests/scenes/hud_mail.json, driven
// as the host drives it: lines on its standard input, the ready line on its standard output,
// and what it shows read back from the desktop (its published picture and simdesk's screenshot).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "base/png.h"
#include "base/util.h"
#include "platform/appkit/DesktopWindows.h"
#include "platform/sim/World.h"

namespace {

using namespace std::chrono_literals;
namespace ak = platform::appkit;
namespace sim = platform::sim;

const std::string kBin = NEROLET_BIN_DIR;
const std::string kScene = std::string(NEROLET_SOURCE_DIR) + "/tests/scenes/hud_mail.json";

// The program with pipes for its three standard streams.
class Program {
 public:
  explicit Program(const std::string& path) {
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
      return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      ::execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    input_ = in[1];
    output_ = out[0];
    errors_ = err[0];
  }
  ~Program() {
    closeInput();
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (output_ >= 0) ::close(output_);
    if (errors_ >= 0) ::close(errors_);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  pid_t pid() const { return pid_; }
  void send(const std::string& line) {
    const std::string bytes = line + "\n";
    ASSERT_EQ(::write(input_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void closeInput() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }
  // The next line of standard output, or none after the time-out or at its end.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd fd{output_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0)
        return std::nullopt;
      char chunk[4096];
      const ssize_t n = ::read(output_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // Everything left on a stream once the program has ended.
  std::string rest(bool errors) {
    std::string all = errors ? std::string() : buffer_;
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(errors ? errors_ : output_, chunk, sizeof chunk)) > 0)
      all.append(chunk, static_cast<std::size_t>(n));
    return all;
  }
  std::optional<int> waitForExit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return status_;
      }
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  int errors_ = -1;
  std::string buffer_;
  std::optional<int> status_;
};

class HUDProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/hud-e2e-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    desktop_ = pattern;
    ::setenv("NEROLET_SIM_DESKTOP", desktop_.c_str(), 1);
    ASSERT_EQ(simdesk("init " + kScene), 0);
    const auto scene = base::readFile(kScene);
    ASSERT_TRUE(scene);
    world_ = sim::World::openDirectory(desktop_, *scene);
    ASSERT_TRUE(world_);
  }
  void TearDown() override { std::filesystem::remove_all(desktop_); }

  int simdesk(const std::string& arguments) {
    return std::system((kBin + "/simdesk " + arguments + " >/dev/null 2>&1").c_str());
  }
  std::optional<sim::Window> hudWindow(pid_t pid) const {
    for (const auto& w : world_->snapshot().windows) {
      if (w.ownerPid == pid && w.onScreen) return w;
    }
    return std::nullopt;
  }
  // Polls the display's published picture (screen coordinates at scale 1) until `seen` holds.
  bool waitForPicture(pid_t pid, const std::function<bool(const ak::Image&)>& seen,
                      std::chrono::seconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto w = hudWindow(pid)) {
        auto picture = ak::desktop::publishedSurface(*world_, *w);
        if (picture && seen(*picture)) return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  std::string desktop_;
  std::shared_ptr<sim::World> world_;
};

int alphaAt(const ak::Image& p, int x, int y) {
  return static_cast<int>(p.pixel(x, y) >> 24);
}
bool tealAt(const ak::Image& p, int x, int y) {
  const std::uint32_t v = p.pixel(x, y);
  return (v >> 24) > 0 && ((v >> 8) & 0xFF) > ((v >> 16) & 0xFF) + 8;
}
// Where the label pill above the "To" field (180, 180, 400, 26) ends on the right: its row lies
// 6 points above the outline's top, and it starts at x 178.
int pillEnd(const ak::Image& p) {
  int x = 182;
  while (x < 1000 && alphaAt(p, x, 164) > 100) ++x;
  return x;
}

struct Rgb {
  int r = 0, g = 0, b = 0;
};
std::optional<Rgb> screenshotPixel(const std::string& path, int x, int y) {
  const auto bytes = base::readFile(path);
  if (!bytes) return std::nullopt;
  const auto image = base::png::decode(*bytes);
  if (!image || x >= image->width || y >= image->height) return std::nullopt;
  const std::uint8_t* px = &image->pixels[(static_cast<std::size_t>(y) * image->width + x) * 4];
  return Rgb{px[0], px[1], px[2]};
}

TEST_F(HUDProgramTest, HighlightsAFieldThinksShowsTheOutcomeAndEndsWithItsInput) {
  ASSERT_EQ(simdesk("screenshot " + desktop_ + "/before.png --no-pointer"), 0);
  Program hud(kBin + "/nerolet-hud");
  ASSERT_GT(hud.pid(), 0);
  EXPECT_EQ(hud.readLine(60s), "{\"type\":\"ready\"}");

  // A click-through panel over the whole screen, above normal windows.
  const auto window = hudWindow(hud.pid());
  ASSERT_TRUE(window);
  EXPECT_EQ(window->ownerName, "nerolet-hud");
  EXPECT_EQ(window->layer, 2);
  EXPECT_EQ(window->bounds, base::Rect(0, 0, 1000, 700));
  EXPECT_TRUE(window->ignoresMouseEvents);

  hud.send(R"({"cmd":"monitor","on":true,"badge":"Watching Mail"})");
  hud.send(R"({"cmd":"field","bounds":[180,180,400,26],"label":"To"})");
  int plain = 0;
  ASSERT_TRUE(waitForPicture(hud.pid(), [&](const ak::Image& p) {
    plain = pillEnd(p);
    // The outline 4 points left of the field; the pill above it; the window frame's badge
    // inside the compose window's bottom-right corner.
    return tealAt(p, 176, 193) && alphaAt(p, 380, 193) == 0 && plain > 190 &&
           alphaAt(p, 686, 497) > 140;
  }));

  // What a screenshot shows: the field's surroundings turned teal where the outline runs.
  ASSERT_EQ(simdesk("screenshot " + desktop_ + "/field.png --no-pointer"), 0);
  const auto before = screenshotPixel(desktop_ + "/before.png", 176, 193);
  const auto after = screenshotPixel(desktop_ + "/field.png", 176, 193);
  ASSERT_TRUE(before && after);
  EXPECT_GT(after->g - after->r, before->g - before->r + 20);

  hud.send(R"({"cmd":"thinking","on":true})");
  int thinking = 0;
  EXPECT_TRUE(waitForPicture(hud.pid(), [&](const ak::Image& p) {
    thinking = pillEnd(p);
    return thinking > plain + 40;
  })) << "the thinking label lengthens the pill";

  hud.send(R"({"cmd":"thinking","on":false,"outcome_label":"Sent"})");
  EXPECT_TRUE(waitForPicture(
      hud.pid(),
      [&](const ak::Image& p) {
        const int end = pillEnd(p);
        return end > plain + 10 && end < thinking - 20;
      },
      5s))
      << "the outcome replaces the thinking label";
  EXPECT_TRUE(waitForPicture(
      hud.pid(), [&](const ak::Image& p) { return std::abs(pillEnd(p) - plain) <= 1; }, 10s))
      << "the outcome expires";

  hud.send(R"({"cmd":"hide"})");
  EXPECT_TRUE(waitForPicture(hud.pid(), [](const ak::Image& p) {
    return alphaAt(p, 176, 193) == 0 && alphaAt(p, 184, 164) == 0 && alphaAt(p, 686, 497) == 0;
  }));

  hud.closeInput();
  EXPECT_EQ(hud.waitForExit(20s), 0);
  EXPECT_EQ(hud.rest(false), "") << "the ready line is the only output";
  EXPECT_EQ(hud.rest(true), "");
  EXPECT_FALSE(hudWindow(hud.pid())) << "the panel leaves the desktop with the program";
}

TEST_F(HUDProgramTest, BadLinesAreSkippedAndTheProgramStillServes) {
  Program hud(kBin + "/nerolet-hud");
  ASSERT_GT(hud.pid(), 0);
  ASSERT_EQ(hud.readLine(60s), "{\"type\":\"ready\"}");
  for (const char* line :
       {"", "   ", "not json", "[\"field\"]", R"({"cmd":"field","bounds":[1e999,1,400,26]})",
        R"({"cmd":"field","bounds":[180,180,1e300,26]})", R"({"cmd":"explode"})",
        "{\"cmd\":\"field\",\"label\":\"\xff\xfe\"}"}) {
    hud.send(line);
  }
  hud.send(R"({"cmd":"field","bounds":[180,180,400,26]})");
  EXPECT_TRUE(waitForPicture(hud.pid(), [](const ak::Image& p) { return tealAt(p, 176, 193); }));
  hud.closeInput();
  EXPECT_EQ(hud.waitForExit(20s), 0);
  EXPECT_EQ(hud.rest(false), "");
  EXPECT_EQ(hud.rest(true), "");
}

}  // namespace
