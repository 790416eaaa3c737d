// The link between tandrel and the virtual cursor program (nerolet-overlay), which both ends
// build on: where it lives, what the overlay is started with, the keys of a cursor record and
// the line that acknowledges one. A record is one compact JSON object, one per line on the
// socket, or the whole content of a command file when the socket cannot be reached.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace base::cursor_link {

// The link's fixed files. They lie in the shared /tmp: both ends check ownership and never
// follow a symbolic link.
inline constexpr std::string_view kSocketPath = "/tmp/tandrel-virtual-cursor.sock";
inline constexpr std::string_view kPidFilePath = "/tmp/tandrel-virtual-cursor.pid";
// Cursor records when the socket cannot be reached...
inline constexpr std::string_view kCursorCommandFilePath =
    "/tmp/tandrel-virtual-cursor-command.json";
// ...and window records.
inline constexpr std::string_view kWindowCommandFilePath =
    "/tmp/tandrel-virtual-cursor-window.json";

// The program, the argument that makes it serve the link, and the variable naming the process
// whose end ends it.
inline constexpr std::string_view kOverlayProgram = "nerolet-overlay";
inline constexpr std::string_view kServeArgument = "virtual-cursor-server";
inline constexpr std::string_view kParentPidVariable = "NEROLET_OVERLAY_PARENT_PID";

// The keys of a record.
namespace key {
inline constexpr std::string_view kId = "id";  // echoed by the acknowledgement
inline constexpr std::string_view kKind = "kind";
inline constexpr std::string_view kX = "x";
inline constexpr std::string_view kY = "y";
inline constexpr std::string_view kFromX = "fromX";
inline constexpr std::string_view kFromY = "fromY";
inline constexpr std::string_view kToX = "toX";
inline constexpr std::string_view kToY = "toY";
inline constexpr std::string_view kDirection = "direction";
inline constexpr std::string_view kLabel = "label";
inline constexpr std::string_view kWidth = "w";
inline constexpr std::string_view kHeight = "h";
inline constexpr std::string_view kWindowId = "windowID";
}  // namespace key

// The kinds of a record.
namespace kind {
inline constexpr std::string_view kClick = "click";
inline constexpr std::string_view kDrag = "drag";
inline constexpr std::string_view kScroll = "scroll";
inline constexpr std::string_view kKeyboard = "keyboard";
inline constexpr std::string_view kWindow = "window";
}  // namespace kind

// The fields a record written as an array holds, in this order.
inline constexpr std::array<std::string_view, 11> kArrayFields = {
    key::kId,  key::kKind, key::kX,     key::kY,      key::kFromX,   key::kFromY,
    key::kToX, key::kToY,  key::kWidth, key::kHeight, key::kWindowId};

// A JSON string literal as the acknowledgement writes it (json::stringLiteral): quote, backslash
// and control characters escaped, everything else (the solidus and non-ASCII included) as it is.
std::string jsonString(std::string_view text);

// `{"id":<id>,"done":true}` and a line feed: the overlay's answer to the record `id`, written
// once the record's cursor has arrived.
std::string acknowledgementLine(std::string_view id);

// Whether a reply line (without its line feed) is a JSON object whose "id" is `id`.
bool acknowledges(std::string_view line, std::string_view id);

}  // namespace base::cursor_link
