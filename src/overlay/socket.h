// The cursor command socket: one record per line from each client, one reply line for every
// record read, the reply of a record that moves the cursor written once it has arrived.
//
// Threading: run() is the body of the socket thread; every accepted connection is served by
// handle_connection() on a detached thread of its own. Connections share only the cells handed
// to them (services.h): the command channel, the render lock and the arrival registry (through
// animate_cursor_to_blocking).
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "overlay/paths.h"
#include "overlay/record.h"
#include "overlay/services.h"

namespace overlay::socket {

// A longer line closes the connection: no record comes near it.
inline constexpr std::size_t kMaxLineBytes = 65536;

// What a record does, by its kind; the glides wait for arrival. Answers nothing: every record
// read is answered whatever this did.
void act_on_record(Services services, const VirtualCursorCommand& record);

// Serves one accepted connection and closes it. `act` handles each record read (the server
// passes act_on_record, tests their own); the reply is written after it has returned.
void handle_connection(int fd, const std::function<void(const VirtualCursorCommand&)>& act);

// The listening socket at `path`, bound anew (a stale socket file is removed first); -1 when
// it cannot be created, bound or listened on.
int listen_at(const std::string& path);

// Whether the peer of a connected Unix socket runs as our own user.
bool peer_is_own_user(int fd);

// Accepts for ever on a listening socket; each connection of our own user gets a thread.
// A connection whose thread cannot be started is closed and the loop goes on after a pause.
[[noreturn]] void accept_loop(int listen_fd, Services services);

// The socket thread's body: listen_at then accept_loop. Returns (silently) only when the
// socket cannot be set up; the command files still reach the overlay then.
void run(const CursorLinkPaths& paths, Services services);

}  // namespace overlay::socket
