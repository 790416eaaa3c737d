#include "tandrel/support/PrivateSymbols.h"

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tandrel {

namespace dl = platform::dl;

namespace private_symbols {

namespace {

// One group: its libraries are opened once, then each symbol is looked up once. A mutex
// rather than once-flags, so that tests can forget the lookups and install other symbols.
class SymbolGroup {
 public:
  explicit SymbolGroup(std::vector<std::string_view> libraries)
      : libraries_(std::move(libraries)) {}

  void* symbol(std::string_view name) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!loaded_) {
      for (std::string_view library : libraries_) dl::open(library, dl::kLazy | dl::kGlobal);
      loaded_ = true;  // attempted, whatever the opening returned
    }
    for (const auto& [known, pointer] : symbols_) {
      if (known == name) return pointer;
    }
    void* pointer = dl::symbol(dl::kDefault, name);
    symbols_.emplace_back(std::string(name), pointer);
    return pointer;
  }

  void reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    loaded_ = false;
    symbols_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<std::string_view> libraries_;
  bool loaded_ = false;
  std::vector<std::pair<std::string, void*>> symbols_;
};

SymbolGroup& pointerGroup() {
  static SymbolGroup group({dl::kSkyLightPath});
  return group;
}

SymbolGroup& keyboardGroup() {
  static SymbolGroup group({dl::kSkyLightPath});
  return group;
}

SymbolGroup& menuGroup() {
  static SymbolGroup group({dl::kSkyLightPath, dl::kApplicationServicesPath});
  return group;
}

template <typename Fn>
Fn as(void* pointer) {
  return reinterpret_cast<Fn>(pointer);
}

}  // namespace

dl::SLEventSetIntegerValueFieldFn slSetIntegerField() {
  return as<dl::SLEventSetIntegerValueFieldFn>(
      pointerGroup().symbol("SLEventSetIntegerValueField"));
}
dl::CGEventSetWindowLocationFn cgSetWindowLocation() {
  return as<dl::CGEventSetWindowLocationFn>(pointerGroup().symbol("CGEventSetWindowLocation"));
}
dl::SLEventPostToPidFn slEventPostToPid() {
  return as<dl::SLEventPostToPidFn>(pointerGroup().symbol("SLEventPostToPid"));
}
dl::SLEventPostToPidFn kbPostToPid() {
  return as<dl::SLEventPostToPidFn>(keyboardGroup().symbol("SLEventPostToPid"));
}
dl::SLEventSetAuthenticationMessageFn kbSetAuthMessage() {
  return as<dl::SLEventSetAuthenticationMessageFn>(
      keyboardGroup().symbol("SLEventSetAuthenticationMessage"));
}
dl::AuthMessageSendFn kbFactoryMsgSend() {
  return as<dl::AuthMessageSendFn>(keyboardGroup().symbol("objc_msgSend"));
}
dl::SLPSSetFrontProcessWithOptionsFn menuSetFront() {
  return as<dl::SLPSSetFrontProcessWithOptionsFn>(
      menuGroup().symbol("SLPSSetFrontProcessWithOptions"));
}
dl::SLPSGetFrontProcessFn menuGetFront() {
  return as<dl::SLPSGetFrontProcessFn>(menuGroup().symbol("_SLPSGetFrontProcess"));
}
dl::CGSMainConnectionIDFn menuMainCID() {
  return as<dl::CGSMainConnectionIDFn>(menuGroup().symbol("CGSMainConnectionID"));
}
dl::SLSGetWindowOwnerFn menuWindowOwner() {
  return as<dl::SLSGetWindowOwnerFn>(menuGroup().symbol("SLSGetWindowOwner"));
}
dl::SLSGetConnectionPSNFn menuConnPSN() {
  return as<dl::SLSGetConnectionPSNFn>(menuGroup().symbol("SLSGetConnectionPSN"));
}
dl::GetProcessForPIDFn menuGetProcForPID() {
  return as<dl::GetProcessForPIDFn>(menuGroup().symbol("GetProcessForPID"));
}
dl::SLEventPostToPidFn menuPostToPid() {
  return as<dl::SLEventPostToPidFn>(menuGroup().symbol("SLEventPostToPid"));
}

void resetForTesting() {
  pointerGroup().reset();
  keyboardGroup().reset();
  menuGroup().reset();
}

}  // namespace private_symbols

}  // namespace tandrel
