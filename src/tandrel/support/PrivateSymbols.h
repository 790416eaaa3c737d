// The private symbols of background delivery and of window identity, looked up at run time.
// One object per program, built by its run() and handed down: each group opens its libraries
// once and looks every symbol up once, on first use. A null pointer means absent, and every
// caller has a public fallback for it. Thread-safe.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dl.h"

namespace tandrel {

class PrivateSymbols {
 public:
  PrivateSymbols();
  PrivateSymbols(const PrivateSymbols&) = delete;
  PrivateSymbols& operator=(const PrivateSymbols&) = delete;

  // Pointer group.
  platform::dl::SLEventSetIntegerValueFieldFn slSetIntegerField();
  platform::dl::CGEventSetWindowLocationFn cgSetWindowLocation();
  platform::dl::SLEventPostToPidFn slEventPostToPid();
  // Keyboard group.
  platform::dl::SLEventPostToPidFn kbPostToPid();
  platform::dl::SLEventSetAuthenticationMessageFn kbSetAuthMessage();
  platform::dl::AuthMessageSendFn kbFactoryMsgSend();
  // Menu group.
  platform::dl::SLPSSetFrontProcessWithOptionsFn menuSetFront();
  platform::dl::SLPSGetFrontProcessFn menuGetFront();
  platform::dl::CGSMainConnectionIDFn menuMainCID();
  platform::dl::SLSGetWindowOwnerFn menuWindowOwner();
  platform::dl::SLSGetConnectionPSNFn menuConnPSN();
  platform::dl::GetProcessForPIDFn menuGetProcForPID();
  platform::dl::SLEventPostToPidFn menuPostToPid();
  // The call that names an accessibility window's window-server number.
  platform::dl::AXUIElementGetWindowFn axGetWindow();

 private:
  // One group: its libraries are opened once, then each symbol is looked up once.
  class Group {
   public:
    explicit Group(std::vector<std::string_view> libraries) : libraries_(std::move(libraries)) {}
    void* symbol(std::string_view name);

   private:
    std::mutex mutex_;
    std::vector<std::string_view> libraries_;
    bool loaded_ = false;
    std::vector<std::pair<std::string, void*>> symbols_;
  };

  Group pointer_;
  Group keyboard_;
  Group menu_;
  Group accessibility_;
};

}  // namespace tandrel
