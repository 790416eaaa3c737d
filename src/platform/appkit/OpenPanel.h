// The open panel: a modal dialog in which the user picks files. On this desktop nobody
// browses a disk in it: the answer comes from outside, as paths or a cancel, given either in
// the program's process (choose/cancel on the running panel) or from any process through
// accessibility: the dialog is an AXDialog window whose path field (one path a line) can be
// set and whose buttons can be pressed (simdesk open-panel does that). Only paths the panel
// allows are taken: absolute paths of existing files (or directories when allowed) of the
// allowed content types, at most one unless multiple selection is allowed.
//
// Threading: main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/RunLoop.h"
#include "platform/appkit/Window.h"

namespace platform::appkit {

// A uniform type identifier with the file-name extensions that carry it.
struct UTType {
  std::string identifier;
  std::vector<std::string> filenameExtensions;
  static UTType jpeg() { return {"public.jpeg", {"jpg", "jpeg", "jpe"}}; }
  static UTType png() { return {"public.png", {"png"}}; }
  static UTType webP() { return {"org.webmproject.webp", {"webp"}}; }
  static UTType image() {
    return {"public.image",
            {"jpg", "jpeg", "jpe", "png", "webp", "gif", "heic", "tiff", "tif", "bmp"}};
  }
};

enum class ModalResponse : long { kCancel = 0, kOK = 1 };

class OpenPanel : public std::enable_shared_from_this<OpenPanel> {
 public:
  static std::shared_ptr<OpenPanel> openPanel();
  ~OpenPanel();
  OpenPanel(const OpenPanel&) = delete;
  OpenPanel& operator=(const OpenPanel&) = delete;

  void setAllowsMultipleSelection(bool allows) { multiple_ = allows; }
  void setCanChooseFiles(bool can) { files_ = can; }
  void setCanChooseDirectories(bool can) { directories_ = can; }
  // Empty: any type.
  void setAllowedContentTypes(std::vector<UTType> types) { types_ = std::move(types); }
  void setPrompt(std::string prompt) { prompt_ = std::move(prompt); }
  void setMessage(std::string message) { message_ = std::move(message); }
  void setTitle(std::string title) { title_ = std::move(title); }

  // Shows the dialog and waits in a nested level of the main run loop for its answer.
  ModalResponse runModal();
  // The chosen paths (absolute, in the order given) after kOK.
  const std::vector<std::string>& URLs() const { return urls_; }

  // The panel running now in this program, if any.
  static std::shared_ptr<OpenPanel> runningPanel();
  // Answers the running panel: the paths the panel allows are taken; false (the panel stays
  // open) when none is.
  bool choose(const std::vector<std::string>& paths);
  void cancel();
  // Whether the panel would take `path`.
  bool allows(const std::string& path) const;

 private:
  OpenPanel() = default;
  class Dialog;
  bool multiple_ = false;
  bool files_ = true;
  bool directories_ = false;
  std::vector<UTType> types_;
  std::string prompt_ = "Open";
  std::string message_;
  std::string title_ = "Open";
  std::vector<std::string> urls_;
  std::shared_ptr<Window> window_;
  RunLoop::Level* level_ = nullptr;
  ModalResponse response_ = ModalResponse::kCancel;
};

}  // namespace platform::appkit
