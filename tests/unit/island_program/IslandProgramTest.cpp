// The real nerolet-island driven by a host over its pipes, on a simulated desktop with a
// notched screen, watched through simdesk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/png.h"
#include "base/util.h"

namespace {

const std::string kBin = NEROLET_BIN_DIR;
const std::string kSource = NEROLET_SOURCE_DIR;

class Island {
 public:
  explicit Island(const std::string& desktop) {
    int in[2], out[2], err[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
      ::setenv("NEROLET_SIM_DESKTOP", desktop.c_str(), 1);
      const std::string path = kBin + "/nerolet-island";
      ::execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    toIsland_ = in[1];
    fromIsland_ = out[0];
    errors_ = err[0];
  }
  ~Island() {
    closeInput();
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(fromIsland_);
    ::close(errors_);
  }

  void send(const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(::write(toIsland_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void closeInput() {
    if (toIsland_ >= 0) ::close(toIsland_);
    toIsland_ = -1;
  }
  // The next output line, or none within the time limit.
  std::optional<std::string> line(int timeoutMs = 10000) {
    for (;;) {
      const std::size_t nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string l = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return l;
      }
      pollfd p{fromIsland_, POLLIN, 0};
      if (::poll(&p, 1, timeoutMs) <= 0) return std::nullopt;
      char chunk[4096];
      const ssize_t n = ::read(fromIsland_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // Waits for the exit; its status, or none when it did not end in time.
  std::optional<int> wait(int timeoutMs = 10000) {
    for (int waited = 0; waited < timeoutMs; waited += 10) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      ::usleep(10000);
    }
    return std::nullopt;
  }
  std::string errors() {
    std::string all;
    char chunk[4096];
    ::fcntl(errors_, F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = ::read(errors_, chunk, sizeof chunk)) > 0;)
      all.append(chunk, static_cast<std::size_t>(n));
    return all;
  }

 private:
  pid_t pid_ = -1;
  int toIsland_ = -1, fromIsland_ = -1, errors_ = -1;
  bool exited_ = false;
  std::string buffer_;
};

class IslandProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop_ =
        (std::filesystem::temp_directory_path() / ("island-desk-" + std::to_string(::getpid())))
            .string();
    std::filesystem::remove_all(desktop_);
    ASSERT_EQ(simdesk("init " + kSource + "/tests/scenes/island_notch.json"), 0);
  }
  void TearDown() override { std::filesystem::remove_all(desktop_); }

  int simdesk(const std::string& args) {
    const std::string command =
        "NEROLET_SIM_DESKTOP=" + desktop_ + " " + kBin + "/simdesk " + args + " >/dev/null 2>&1";
    return std::system(command.c_str());
  }
  // The centre of the pixels of one colour in a screenshot of the top of the notched screen
  // (global points), or none.
  std::optional<std::pair<double, double>> find(int r, int g, int b) {
    const std::string path = desktop_ + "/shot.png";
    if (simdesk("screenshot " + path + " --rect 0,0,1512,400 --no-pointer") != 0)
      return std::nullopt;
    const std::optional<std::string> bytes = base::readFile(path);
    if (!bytes) return std::nullopt;
    const std::optional<base::png::Image> image = base::png::decode(*bytes);
    if (!image) return std::nullopt;
    const double scale = image->width / 1512.0;
    double sx = 0, sy = 0, n = 0;
    for (int y = 0; y < image->height; ++y) {
      for (int x = 0; x < image->width; ++x) {
        const std::uint8_t* p =
            &image->pixels[static_cast<std::size_t>((y * image->width + x) * 4)];
        if (std::abs(p[0] - r) < 12 && std::abs(p[1] - g) < 12 && std::abs(p[2] - b) < 12) {
          sx += x;
          sy += y;
          ++n;
        }
      }
    }
    if (n < 20) return std::nullopt;
    return std::make_pair(sx / n / scale, sy / n / scale);
  }

  std::string desktop_;
};

TEST_F(IslandProgramTest, StartupLinesReadyAndEndOfInput) {
  Island island(desktop_);
  EXPECT_EQ(island.line(), R"({"type":"ready"})");
  island.closeInput();
  EXPECT_EQ(island.wait(), 0);
  // 1512 wide with 650-point areas on both sides: a 216 x 32 notch; the panel is centred on it.
  EXPECT_EQ(island.errors(),
            "[nerolet-island] panel: (366.0, 530.0, 780.0, 452.0), level: 27\n"
            "[nerolet-island] notch: true, 216.0x32.0\n");
}

TEST_F(IslandProgramTest, BadLinesAreAnsweredAndQuitEnds) {
  Island island(desktop_);
  island.send("not json");
  island.send(R"({"type":"state-update","steps":"3"})");
  island.send("");
  island.send(R"({"type":"unknown"})");
  island.send(R"({"type":"quit"})");
  std::vector<std::string> lines;
  while (std::optional<std::string> l = island.line(5000)) lines.push_back(*l);
  // The replies may come before the ready line: they do not wait for the main thread.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{R"({"type":"error","message":"parse error"})",
                                             R"({"type":"error","message":"parse error"})",
                                             R"({"type":"ready"})"}));
  EXPECT_EQ(island.wait(), 0);
}

TEST_F(IslandProgramTest, HostDrivesThePhasesAndTheUserApproves) {
  Island island(desktop_);
  ASSERT_EQ(island.line(), R"({"type":"ready"})");
  island.send(R"({"type":"state-update","state":"thinking","content":"Reading the page"})");
  island.send(R"({"type":"state-update","state":"executing","toolName":"click","steps":1})");
  island.send(
      R"({"type":"state-update","state":"blocked","steps":2,"blockData":{"type":"confirmation","id":"b7","sessionId":"s1","message":"Send the email?"}})");
  // The block expands the island; its allow pill is the one cyan pill.
  std::optional<std::pair<double, double>> allow;
  for (int i = 0; i < 100 && !allow; ++i) {
    ::usleep(50000);
    allow = find(117, 223, 230);
  }
  ASSERT_TRUE(allow);
  ASSERT_EQ(simdesk("click " + std::to_string(static_cast<int>(allow->first)) + "," +
                    std::to_string(static_cast<int>(allow->second))),
            0);
  const std::optional<std::string> answer = island.line();
  ASSERT_TRUE(answer);
  EXPECT_EQ(
      *base::json::parse(*answer),
      base::json::Json::parse(
          R"({"type":"block-response","responseType":"confirmation","id":"b7","decision":"approved","sessionId":"s1"})"));
  island.send(R"({"type":"state-update","state":"done","steps":2,"content":"Sent."})");
  island.send(R"({"type":"quit"})");
  EXPECT_EQ(island.wait(), 0);
  EXPECT_EQ(island.line(500), std::nullopt);
}

}  // namespace
