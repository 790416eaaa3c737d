/*
 * Tests the overlay's socket server in three layers: splitting a connection's bytes into records
 * and replies, listening on a path and checking the peer, and holding back an answer until the
 * cursor has glided to its place. Connection runs the real handler on its own thread over a socket
 * pair, while the test thread plays the client. For the glide tests the test thread is also the
 * render thread: it takes the commands the handler sends and advances a virtual clock frame by
 * frame. The two threads meet in the command queue, the render state under its mutex, and the
 * socket.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "TestCells.h"
#include "overlay/render_loop.h"
#include "overlay/socket.h"
#include "support/TempDir.h"

namespace overlay::socket {
namespace {

namespace cur = overlay::cursor;
using namespace std::chrono_literals;

// A client end and a server thread running handle_connection on the other end.
class Connection {
 public:
  // `act` runs on the server thread after the id has been recorded, so acted() lists a record even
  // while its action is still waiting.
  explicit Connection(std::function<void(const VirtualCursorCommand&)> act = nullptr) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    client_ = fds[0];
    auto recorder = [this, act](const VirtualCursorCommand& r) {
      {
        // The lock covers the recording alone. Held during act(), it would block acted() for as
        // long as a glide takes.
        std::lock_guard lock(mutex_);
        acted_.push_back(r.id);
      }
      if (act) act(r);
    };
    // The handler takes charge of this end: the class does not close it, and tests expect the
    // client to see the stream end when the server gives up.
    server_ = std::thread([fd = fds[1], recorder] { handle_connection(fd, recorder); });
  }
  // The shutdown comes first because it ends the server's read; a join before it could wait
  // forever. The join must finish before the members go, since the recorder uses the mutex and the
  // list.
  ~Connection() {
    ::shutdown(client_, SHUT_RDWR);
    server_.join();
    ::close(client_);
  }

  void send(std::string_view bytes) {
    // A stream socket may take only part of the bytes, so the rest is sent again. MSG_NOSIGNAL
    // turns writing to a closed peer into an error where SIGPIPE would end the test program.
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
      // The limit runs anew for each byte, not for the whole line, and a timeout drops what has
      // been read of the line so far.
      if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return std::nullopt;
      char c;
      // Reads one byte at a time so that a second reply stays in the socket for the next call.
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
  // Started in the constructor's body, when the mutex and the list declared below it already
  // exist.
  std::thread server_;
  std::mutex mutex_;
  std::vector<std::string> acted_;
};

// Trailing spaces keep the record valid while setting its length exactly. `total` must not be less
// than the record's length, or resize() would cut it.
std::string padded(std::string record, std::size_t total) {
  record.resize(total, ' ');
  return record;
}

TEST(Framing, LineOfExactlyTheLimitIsAnsweredOneMoreByteCloses) {
  {
    Connection c;
    // The newline is not counted in the limit: kMaxLineBytes bytes followed by "\n" are still
    // answered.
    c.send(padded(R"({"id":"big","kind":"none"})", kMaxLineBytes) + "\n");
    EXPECT_EQ(c.reply(), R"({"id":"big","done":true})");
  }
  Connection c;
  // No newline is sent, so the server has to close on the count alone and not wait for the line to
  // end.
  c.send(padded(R"({"id":"big","kind":"none"})", kMaxLineBytes + 1));
  EXPECT_EQ(c.reply(), "<closed>");
  EXPECT_TRUE(c.acted().empty());
}

// Sends an empty line, a blank one, broken UTF-8, two records on one line, a missing id, a numeric
// id and an array of ten entries where eleven are needed. The first reply belongs to the last
// line, so the others were neither answered nor fatal to the connection.
TEST(Framing, SkipsLinesThatAreNotRecordsAndServesTheNext) {
  Connection c;
  c.send("\n   \t\n\xC3\x28\n");
  c.send(R"({"id":"a","kind":"k"}{"id":"b","kind":"k"})"
         "\n");
  c.send(R"({"kind":"click"})"
         "\n"
         R"({"id":5,"kind":"click"})"
         "\n");
  c.send(R"(["a","k",1,2,null,null,null,null,null,null])"
         "\n");
  c.send("{\"id\":\"crlf\",\"kind\":\"k\"}\r\n");
  EXPECT_EQ(c.reply(), R"({"id":"crlf","done":true})");
  EXPECT_EQ(c.acted(), std::vector<std::string>{"crlf"});
}

TEST(Framing, ReplyEscapesTheIdAsTheClientNeedsIt) {
  Connection c;
  c.send(R"({"id":"a\/b","kind":"k"})"
         "\n"
         R"({"id":"t\tu\"","kind":"k"})"
         "\n");
  // The slash comes back plain although it was sent escaped, while the tab and the quote are
  // escaped again.
  EXPECT_EQ(c.reply(), R"({"id":"a/b","done":true})");
  EXPECT_EQ(c.reply(), R"({"id":"t\tu\"","done":true})");
}

TEST(Framing, UnfinishedLineAtCloseIsNotAnswered) {
  auto c = std::make_unique<Connection>();
  c->send(R"({"id":"half","kind":"k"})");
  // The record is complete JSON, but without its newline it is not yet a line, so silence is the
  // right answer.
  EXPECT_FALSE(c->reply(100ms));
  c.reset();  // closes the client; the server thread ends
}

using support::TempDir;

int connectTo(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Copies one byte less than the array holds; the zeroed address supplies the terminator. The
  // caller owns the returned descriptor, and -1 means that no connection was made.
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
  // The first listener is still open but its path now leads to the second, so exactly one of the
  // two may become readable. The connection waits in the queue, which lets the client connect
  // before accept.
  pollfd p[2] = {{first, POLLIN, 0}, {second, POLLIN, 0}};
  ASSERT_EQ(::poll(p, 2, 2000), 1);
  EXPECT_FALSE(p[0].revents & POLLIN) << "the first listener no longer receives connections";
  const int accepted = ::accept4(second, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(accepted, 0);
  EXPECT_TRUE(peer_is_own_user(accepted));
  for (int fd : {accepted, client, first, second}) ::close(fd);
}

TEST(Listening, PathTooLongForASocketIsRefused) {
  // A Unix socket address holds 108 bytes on Linux, and this path has 205. Cutting it short would
  // bind a different name, so it must be refused.
  EXPECT_EQ(listen_at("/tmp/" + std::string(200, 'x')), -1);
  EXPECT_EQ(listen_at(""), -1);
}

TEST(Listening, NonSocketDescriptorHasNoPeer) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // A pipe has no peer to ask about, and a failed lookup must not count as our own user.
  EXPECT_FALSE(peer_is_own_user(fds[0]));
  ::close(fds[0]);
  ::close(fds[1]);
}

// --- Records acted on against the render loop, on a virtual clock ---

class NullHost : public Host {
 public:
  void set_contents(std::size_t, platform::appkit::ImageRef) override {}
  void update_contents(std::size_t, platform::appkit::ImageRef, int, int) override {}
  void update_highlight(std::size_t, Payload) override {}
  void pin_above(std::size_t, std::uint64_t) override {}
};

// The test thread is the render thread: it waits for the connection's commands as the real
// one does and runs frames on the virtual clock, so a glide takes no real time and the glide
// wait's limit is the clock's.
class LiveLoop : public ::testing::Test {
 protected:
  // Far more frames than any glide takes.
  static constexpr int kFrameLimit = 10000;

  // Sets the desktop under the render lock, which guards all access to this state once a server
  // thread shares it.
  void SetUp() override {
    std::lock_guard lock(cells.RENDER.mutex);
    cells.RENDER.value->desktop = base::Rect(0, 0, 1440, 900);
  }

  // Blocks for the next command, then runs frames until the glide it started has arrived.
  void glide() {
    // Blocks until the server thread has sent its move, so the frames below cannot start too
    // early.
    std::optional<cur::OverlayMsg> first = rx.recv();
    ASSERT_TRUE(first);
    loop.iterate(rx, std::move(first));
    // The count keeps a glide that does not end from hanging the test; the check after the loop
    // then reports it.
    for (int i = 0; i < kFrameLimit && defaultCore().gliding(); ++i) frame();
    ASSERT_FALSE(defaultCore().gliding()) << "the glide never ended";
  }
  void frame() {
    // The clock moves before the loop runs, so the frame is drawn for the new time.
    clock.advance(RenderLoop::kFrame);
    loop.iterate(rx, std::nullopt);
  }

  Services services() { return Services{cells, clock}; }
  // The action runs on the connection's server thread and uses this fixture. A Connection local to
  // the test body is joined before the fixture is destroyed.
  std::function<void(const VirtualCursorCommand&)> acting() {
    return [this](const VirtualCursorCommand& r) { act_on_record(services(), r); };
  }

  cur::RenderStateCore defaultCore() { return defaultState().core; }
  // Returns a copy made under the lock, so a test can examine it while other threads go on.
  cur::RenderState defaultState() {
    std::lock_guard lock(cells.RENDER.mutex);
    return *cells.RENDER.value->instances.find("default");
  }

  base::VirtualClock clock;
  testing::TestCells fresh;
  cur::Cells& cells = fresh.cells;
  cur::CommandReceiver& rx = fresh.rx;
  NullHost host;
  // Declared last because it is built from the host, the cells and the clock above it.
  RenderLoop loop{{}, host, services()};
};

TEST_F(LiveLoop, ClickIsAnsweredAfterArrivalAtItsPoint) {
  Connection c(acting());
  c.send(R"({"id":"c1","kind":"click","x":500,"y":400})"
         "\n");
  // The glide, one frame at a time, with no answer before the cursor has arrived.
  std::optional<cur::OverlayMsg> first = rx.recv();
  ASSERT_TRUE(first);
  // Written out here instead of calling glide(), so that the socket can be checked for an early
  // answer before each frame.
  loop.iterate(rx, std::move(first));
  for (int i = 0; i < kFrameLimit && defaultCore().gliding(); ++i) {
    EXPECT_EQ(c.reply(0ms), std::nullopt) << "answered while still gliding";
    frame();
  }
  ASSERT_EQ(c.reply(), R"({"id":"c1","done":true})");
  const auto core = defaultCore();
  EXPECT_FALSE(core.gliding());
  ASSERT_TRUE(core.rest);
  // The cursor rests 12 units from the click point along its heading of pi/4, about 8.49 on each
  // axis: (508.49, 408.49).
  EXPECT_NEAR(core.rest->x, 500 + 12 * std::cos(std::numbers::pi / 4), 1e-6);
  EXPECT_NEAR(core.rest->y, 400 + 12 * std::sin(std::numbers::pi / 4), 1e-6);
}

TEST_F(LiveLoop, DragIsAnsweredAtItsStartAndGoesOnToTheEnd) {
  Connection c(acting());
  c.send(R"({"id":"d","kind":"drag","fromX":100,"fromY":100,"toX":900,"toY":700})"
         "\n");
  glide();
  // The move to the end point and the click follow unawaited, before the answer.
  ASSERT_EQ(c.reply(), R"({"id":"d","done":true})");
  // This takes up the move to the end point, which was sent before the answer and has waited in
  // the queue.
  glide();
  const auto core = defaultCore();
  ASSERT_TRUE(core.rest);
  EXPECT_NEAR(core.rest->x, 900 + 12 * std::cos(std::numbers::pi / 4), 1e-6);
  EXPECT_NEAR(core.rest->y, 700 + 12 * std::sin(std::numbers::pi / 4), 1e-6);
}

TEST_F(LiveLoop, KeyboardWithoutAPlaceAndWindowAreAnsweredAtOnce) {
  Connection c(acting());
  c.send(R"({"id":"k","kind":"keyboard","x":0,"y":0})"
         "\n");
  ASSERT_EQ(c.reply(), R"({"id":"k","done":true})");
  EXPECT_FALSE(defaultCore().placed()) << "(0, 0) never moves the cursor";
  // No wait is needed: the answer follows the action, so anything the record sent would already be
  // queued.
  EXPECT_FALSE(rx.try_recv().has_value()) << "and sends nothing";

  c.send(R"({"id":"w","kind":"window","x":10,"y":20,"w":300,"h":200,"windowID":0})"
         "\n");
  ASSERT_EQ(c.reply(), R"({"id":"w","done":true})");
  // The highlight was sent before the answer.
  std::optional<cur::OverlayMsg> highlight = rx.try_recv();
  ASSERT_TRUE(highlight);
  loop.iterate(rx, std::move(highlight));
  const auto state = defaultState();
  EXPECT_TRUE(state.focus_shown);
  EXPECT_EQ(state.focus_rect, base::Rect(10, 20, 300, 200));
  EXPECT_EQ(state.core.pin, std::nullopt) << "window 0 pins nothing";
}

TEST_F(LiveLoop, LaterWaiterReleasesTheEarlierOne) {
  std::atomic<bool> first_done{false};
  std::thread first([&] {
    // The 10 s are counted on the virtual clock, which stands still until glide() runs below. The
    // first wait therefore cannot end by its limit before the second one begins.
    animate_cursor_to_blocking(services(), "default", 1000, 800, 10s);
    first_done = true;
  });
  // The first waiter's glide arrives once it has registered.
  std::optional<cur::OverlayMsg> first_glide = rx.recv();
  ASSERT_TRUE(first_glide);
  loop.iterate(rx, std::move(first_glide));
  std::thread second([&] { animate_cursor_to_blocking(services(), "default", 20, 20, 10s); });
  // Released by the second waiter alone: no frame runs meanwhile.
  first.join();
  EXPECT_TRUE(first_done);
  // Runs the second glide to its arrival, which lets the second waiter return so that it can be
  // joined.
  glide();
  second.join();
  EXPECT_FALSE(defaultCore().gliding());
}

TEST(GlideWait, EndsAtItsLimitOfTheClocksTimeWhenNoArrivalComes) {
  testing::TestCells fresh;  // no render loop: the MoveTo is never applied
  base::VirtualClock clock;
  const base::MonoTime start = clock.now();
  // The clock may move only once the wait is registered with it. Advanced earlier, the 50 ms would
  // be spent before the limit was set, and the wait would not end.
  std::thread advancer([&clock] {
    while (clock.pendingCount() == 0) std::this_thread::yield();
    clock.advance(50ms);
  });
  animate_cursor_to_blocking(Services{fresh.cells, clock}, "default", 300, 300, 50ms);
  advancer.join();
  EXPECT_EQ(clock.now() - start, 50ms);
  EXPECT_EQ(testing::drain(fresh.rx).size(), 1u) << "the glide was asked for";
}

TEST(GlideWait, DisabledInstanceReturnsAtOnceAndSendsNothing) {
  testing::TestCells fresh;
  base::VirtualClock clock;
  {
    std::lock_guard lock(fresh.cells.RENDER.mutex);
    fresh.cells.RENDER.value->instances.find("default")->core.config.enabled = false;
  }
  // Nobody advances the clock here, so a call that did wait would hang. The empty queue and the
  // absence of a pending timer show that it returned before asking for a glide.
  animate_cursor_to_blocking(Services{fresh.cells, clock}, "default", 300, 300, 10s);
  EXPECT_TRUE(testing::drain(fresh.rx).empty());
  EXPECT_EQ(clock.pendingCount(), 0u);
}

}  // namespace
}  // namespace overlay::socket
