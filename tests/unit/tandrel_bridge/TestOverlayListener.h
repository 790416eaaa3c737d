// A stand-in for the cursor overlay's socket side: accepts connections (each on its own
// thread, as the overlay does), records every line it receives and answers as told.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"

namespace tandrel::testing {

enum class AckMode {
  kAtOnce,   // the command's id at once
  kLate,     // the command's id after `delay`
  kNever,    // nothing at all; the connection stays open
  kOtherId,  // a well-formed reply for some other command
};

// One thread accepts and one more serves each connection. They share lines_ and connectionThreads_
// under mutex_, and stop_ ends all of them.
class TestOverlayListener {
 public:
  // The path must be shorter than sun_path; the zeroed address then supplies the terminator.
  // Clients can connect as soon as listen succeeds, before the thread has polled once. After a
  // failed socket call the thread just idles, because poll ignores a negative descriptor.
  TestOverlayListener(std::string path, AckMode mode,
                      std::chrono::milliseconds delay = std::chrono::milliseconds(0))
      : path_(std::move(path)), mode_(mode), delay_(delay) {
    ::unlink(path_.c_str());
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::copy(path_.begin(), path_.end(), address.sun_path);
    ok_ = listenFd_ >= 0 &&
          ::bind(listenFd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
          ::listen(listenFd_, 16) == 0;
    acceptor_ = std::thread([this] { acceptLoop(); });
  }

  ~TestOverlayListener() {
    // The order matters: stop first, then join the acceptor so that no connection thread can be
    // added. The connection threads are joined without the lock, since serve() may still need it
    // to record a line.
    stop_ = true;
    acceptor_.join();
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(connectionThreads_);
    }
    for (auto& t : threads) t.join();
    if (listenFd_ >= 0) ::close(listenFd_);
    ::unlink(path_.c_str());
  }

  bool ok() const { return ok_; }

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::vector<base::json::Json> records() const {
    std::vector<base::json::Json> out;
    for (const auto& line : lines()) {
      auto parsed = base::json::parse(line);
      // An unparsable line becomes a default Json, so indices here match those of lines().
      out.push_back(parsed ? *parsed : base::json::Json());
    }
    return out;
  }
  int connections() const { return connections_; }

 private:
  void acceptLoop() {
    while (!stop_) {
      pollfd p{listenFd_, POLLIN, 0};
      // The short time-out lets the loop notice stop_ within about 20 ms.
      if (::poll(&p, 1, 20) <= 0) continue;
      int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++connections_;
      std::lock_guard lock(mutex_);
      connectionThreads_.emplace_back([this, fd] { serve(fd); });
    }
  }

  void serve(int fd) {
    std::string line;
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      char byte = 0;
      ssize_t n = ::recv(fd, &byte, 1, 0);
      if (n <= 0) break;
      if (byte != '\n') {
        line.push_back(byte);
        continue;
      }
      {
        // Recorded before any reply goes out, so a client that has its acknowledgement will find
        // its line in lines().
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
      }
      auto parsed = base::json::parse(line);
      line.clear();
      if (!parsed || !parsed->is_object() || !parsed->contains("id")) continue;
      std::string id = (*parsed)["id"].is_string() ? (*parsed)["id"].get<std::string>() : "";
      if (mode_ == AckMode::kNever) continue;
      if (mode_ == AckMode::kLate) {
        auto until = std::chrono::steady_clock::now() + delay_;
        // Sleeps in short slices so that a long delay can't hold up the destructor.
        while (!stop_ && std::chrono::steady_clock::now() < until) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      }
      if (mode_ == AckMode::kOtherId) id = "00000000-0000-0000-0000-000000000000";
      // dump() adds the quotes and escapes the id.
      const std::string reply = "{\"id\":" + base::json::Json(id).dump() + ",\"done\":true}\n";
      // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the
      // test process.
      if (::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) break;
    }
    ::close(fd);
  }

  std::string path_;
  AckMode mode_;
  std::chrono::milliseconds delay_;
  int listenFd_ = -1;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<std::thread> connectionThreads_;
  std::thread acceptor_;
};

}  // namespace tandrel::testing
