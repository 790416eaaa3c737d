#include "overlay/socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "TestCells.h"
#include "overlay/render_loop.h"

namespace overlay::socket {
namespace {

namespace cur = overlay::cursor;
using namespace std::chrono_literals;

// A client end and a server thread running handle_connection on the other end.
class Connection {
 public:
  explicit Connection(std::function<void(const VirtualCursorCommand&)> act = nullptr) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    client_ = fds[0];
    auto recorder = [this, act](const VirtualCursorCommand& r) {
      {
        std::lock_guard lock(mutex_);
        acted_.push_back(r.id);
      }
      if (act) act(r);
    };
    server_ = std::thread([fd = fds[1], recorder] { handle_connection(fd, recorder); });
  }
  ~Connection() {
    ::shutdown(client_, SHUT_RDWR);
    server_.join();
    ::close(client_);
  }

  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;  // the server closed its end
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // One reply line; nothing when none comes within `wait`; "<closed>" when the server closed.
  std::optional<std::string> reply(std::chrono::milliseconds wait = 3000ms) {
    std::string line;
    while (true) {
      pollfd p{client_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return std::nullopt;
      char c;
      const ssize_t n = ::recv(client_, &c, 1, 0);
      if (n <= 0) return std::string("<closed>");
      if (c == '\n') return line;
      line.push_back(c);
    }
  }

  std::vector<std::string> acted() {
    std::lock_guard lock(mutex_);
    return acted_;
  }

 private:
  int client_ = -1;
  std::thread server_;
  std::mutex mutex_;
  std::vector<std::string> acted_;
};

std::string padded(std::string record, std::size_t total) {
  record.resize(total, ' ');
  return record;
}

TEST(Framing, LineOfExactlyTheLimitIsAnsweredOneMoreByteCloses) {
  {
    Connection c;
    c.send(padded(R"({"id":"big","kind":"none"})", kMaxLineBytes) + "\n");
    EXPECT_EQ(c.reply(), R"({"id":"big","done":true})");
  }
  Connection c;
  c.send(padded(R"({"id":"big","kind":"none"})", kMaxLineBytes + 1));
  EXPECT_EQ(c.reply(), "<closed>");
  EXPECT_TRUE(c.acted().empty());
}

TEST(Framing, SkipsLinesThatAreNotRecordsAndServesTheNext) {
  Connection c;
  c.send("\n   \t\n\xC3\x28\n");
  c.send(R"({"id":"a","kind":"k"}{"id":"b","kind":"k"})" "\n");
  c.send(R"({"kind":"click"})" "\n" R"({"id":5,"kind":"click"})" "\n");
  c.send(R"(["a","k",1,2,null,null,null,null,null,null])" "\n");
  c.send("{\"id\":\"crlf\",\"kind\":\"k\"}\r\n");
  EXPECT_EQ(c.reply(), R"({"id":"crlf","done":true})");
  EXPECT_EQ(c.acted(), std::vector<std::string>{"crlf"});
}

TEST(Framing, ReplyEscapesTheIdAsTheClientNeedsIt) {
  Connection c;
  c.send(R"({"id":"a\/b","kind":"k"})" "\n" R"({"id":"t\tu\"","kind":"k"})" "\n");
  EXPECT_EQ(c.reply(), R"({"id":"a/b","done":true})");
  EXPECT_EQ(c.reply(), R"({"id":"t\tu\"","done":true})");
}

TEST(Framing, UnfinishedLineAtCloseIsNotAnswered) {
  auto c = std::make_unique<Connection>();
  c->send(R"({"id":"half","kind":"k"})");
  EXPECT_FALSE(c->reply(100ms));
  c.reset();  // closes the client; the server thread ends
}

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "overlay-sock-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

int connectTo(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(Listening, SecondStartTakesOverThePathAndPeersOfOurUserPass) {
  TempDir dir;
  const std::string path = dir.file("cursor.sock");
  const int first = listen_at(path);
  ASSERT_GE(first, 0);
  const int second = listen_at(path);
  ASSERT_GE(second, 0) << "the stale socket file is removed before binding";

  const int client = connectTo(path);
  ASSERT_GE(client, 0);
  pollfd p[2] = {{first, POLLIN, 0}, {second, POLLIN, 0}};
  ASSERT_EQ(::poll(p, 2, 2000), 1);
  EXPECT_FALSE(p[0].revents & POLLIN) << "the first listener no longer receives connections";
  const int accepted = ::accept4(second, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(accepted, 0);
  EXPECT_TRUE(peer_is_own_user(accepted));
  for (int fd : {accepted, client, first, second}) ::close(fd);
}

TEST(Listening, PathTooLongForASocketIsRefused) {
  EXPECT_EQ(listen_at("/tmp/" + std::string(200, 'x')), -1);
  EXPECT_EQ(listen_at(""), -1);
}

TEST(Listening, NonSocketDescriptorHasNoPeer) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  EXPECT_FALSE(peer_is_own_user(fds[0]));
  ::close(fds[0]);
  ::close(fds[1]);
}

// --- Records acted on against a running render loop ---

class NullHost : public Host {
 public:
  void set_contents(std::size_t, platform::appkit::ImageRef) override {}
  void update_highlight(std::size_t, Payload) override {}
  void pin_above(std::size_t, std::uint64_t) override {}
};

class LiveLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& rx = testing::freshCells();
    {
      std::lock_guard lock(cur::RENDER.mutex);
      cur::RENDER.value->desktop = base::Rect(0, 0, 1440, 900);
    }
    thread_ = std::thread([this, &rx] {
      RenderLoop loop({}, host_);
      while (!stop_) {
        loop.iterate(rx, std::nullopt);
        std::this_thread::sleep_for(RenderLoop::kFrame);
      }
    });
  }
  void TearDown() override {
    stop_ = true;
    thread_.join();
  }

  cur::RenderStateCore defaultCore() {
    std::lock_guard lock(cur::RENDER.mutex);
    return cur::RENDER.value->instances.find("default")->core;
  }
  cur::RenderState defaultState() {
    std::lock_guard lock(cur::RENDER.mutex);
    return *cur::RENDER.value->instances.find("default");
  }

  NullHost host_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(LiveLoop, ClickIsAnsweredAfterArrivalAtItsPoint) {
  Connection c(act_on_record);
  c.send(R"({"id":"c1","kind":"click","x":500,"y":400})" "\n");
  ASSERT_EQ(c.reply(), R"({"id":"c1","done":true})");
  const auto core = defaultCore();
  EXPECT_FALSE(core.gliding()) << "answered only once the glide has ended";
  ASSERT_TRUE(core.rest);
  EXPECT_NEAR(core.rest->x, 500 + 12 * std::cos(std::numbers::pi / 4), 1e-6);
  EXPECT_NEAR(core.rest->y, 400 + 12 * std::sin(std::numbers::pi / 4), 1e-6);
}

TEST_F(LiveLoop, DragIsAnsweredAtItsStartAndGoesOnToTheEnd) {
  Connection c(act_on_record);
  c.send(R"({"id":"d","kind":"drag","fromX":100,"fromY":100,"toX":900,"toY":700})" "\n");
  ASSERT_EQ(c.reply(), R"({"id":"d","done":true})");
  // The move to the end point follows unawaited.
  for (int i = 0; i < 200; ++i) {
    const auto core = defaultCore();
    if (core.rest && std::abs(core.rest->x - (900 + 12 * std::cos(std::numbers::pi / 4))) < 1e-6) {
      SUCCEED();
      return;
    }
    std::this_thread::sleep_for(10ms);
  }
  ADD_FAILURE() << "the cursor never reached the drag's end point";
}

TEST_F(LiveLoop, KeyboardWithoutAPlaceAndWindowAreAnsweredAtOnce) {
  Connection c(act_on_record);
  c.send(R"({"id":"k","kind":"keyboard","x":0,"y":0})" "\n");
  ASSERT_EQ(c.reply(), R"({"id":"k","done":true})");
  EXPECT_FALSE(defaultCore().placed()) << "(0, 0) never moves the cursor";

  c.send(R"({"id":"w","kind":"window","x":10,"y":20,"w":300,"h":200,"windowID":0})" "\n");
  ASSERT_EQ(c.reply(), R"({"id":"w","done":true})");
  for (int i = 0; i < 100 && !defaultState().focus_shown; ++i) std::this_thread::sleep_for(10ms);
  const auto state = defaultState();
  EXPECT_TRUE(state.focus_shown);
  EXPECT_EQ(state.focus_rect, base::Rect(10, 20, 300, 200));
  EXPECT_EQ(state.core.pin, std::nullopt) << "window 0 pins nothing";
}

TEST_F(LiveLoop, LaterWaiterReleasesTheEarlierOne) {
  std::atomic<int> done{0};
  std::thread first([&] {
    animate_cursor_to_blocking("default", 1000, 800, 10s);
    done = 1;
  });
  // Let the first register before the second does.
  for (int i = 0; i < 100; ++i) {
    {
      std::lock_guard lock(cur::ARRIVAL_TX.mutex);
      if (cur::ARRIVAL_TX.value->contains("default")) break;
    }
    std::this_thread::sleep_for(1ms);
  }
  animate_cursor_to_blocking("default", 20, 20, 10s);
  first.join();
  EXPECT_EQ(done, 1);
  EXPECT_FALSE(defaultCore().gliding());
}

TEST(GlideWait, EndsAtItsLimitWhenNoArrivalComes) {
  testing::freshCells();  // no render loop: the MoveTo is never applied
  const auto start = std::chrono::steady_clock::now();
  animate_cursor_to_blocking("default", 300, 300, 50ms);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
}

TEST(GlideWait, DisabledInstanceReturnsAtOnceAndSendsNothing) {
  auto& rx = testing::freshCells();
  {
    std::lock_guard lock(cur::RENDER.mutex);
    cur::RENDER.value->instances.find("default")->core.config.enabled = false;
  }
  animate_cursor_to_blocking("default", 300, 300, 10s);
  EXPECT_TRUE(testing::drain(rx).empty());
}

}  // namespace
}  // namespace overlay::socket
