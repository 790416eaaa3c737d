/*
 * Resolves system functions by name at run time and returns them as typed pointers. An accessor
 * picks a group and a name, the group opens its libraries on first use and caches the result, and
 * the accessor casts it. Groups share nothing, so a name used by several of them, such as
 * SLEventPostToPid, is looked up and cached separately in each.
 */
#include "tandrel/support/PrivateSymbols.h"

namespace tandrel {

namespace dl = platform::dl;

namespace {

// The cast checks nothing: the function type must match the real signature of the named symbol, so
// change the two together. A null pointer stays null for the caller to test.
template <typename Fn>
Fn as(void* pointer) {
  return reinterpret_cast<Fn>(pointer);
}

}  // namespace

void* PrivateSymbols::Group::symbol(std::string_view name) {
  // Held through opening and lookup, so threads racing on first use wait and then read the cached
  // result.
  std::lock_guard<std::mutex> lock(mutex_);
  if (!loaded_) {
    // The handles are dropped, so the libraries must be opened globally for the default-scope
    // lookup below to find their symbols. A library that fails to open is not tried again.
    for (std::string_view library : libraries_) dl::open(library, dl::kLazy | dl::kGlobal);
    loaded_ = true;  // attempted, whatever the opening returned
  }
  for (const auto& [known, pointer] : symbols_) {
    // A cached null is returned as well, so an absent symbol costs one lookup and stays absent for
    // the life of the object.
    if (known == name) return pointer;
  }
  void* pointer = dl::symbol(dl::kDefault, name);
  symbols_.emplace_back(std::string(name), pointer);
  return pointer;
}

// Opens nothing yet. Groups keep views of the library paths, so the path text must outlive this
// object.
PrivateSymbols::PrivateSymbols()
    : pointer_({dl::kSkyLightPath}),
      keyboard_({dl::kSkyLightPath}),
      menu_({dl::kSkyLightPath, dl::kApplicationServicesPath}),
      // The accessibility call lives in a library every process has loaded already.
      accessibility_({}) {}

dl::SLEventSetIntegerValueFieldFn PrivateSymbols::slSetIntegerField() {
  return as<dl::SLEventSetIntegerValueFieldFn>(pointer_.symbol("SLEventSetIntegerValueField"));
}
dl::CGEventSetWindowLocationFn PrivateSymbols::cgSetWindowLocation() {
  return as<dl::CGEventSetWindowLocationFn>(pointer_.symbol("CGEventSetWindowLocation"));
}
dl::SLEventPostToPidFn PrivateSymbols::slEventPostToPid() {
  return as<dl::SLEventPostToPidFn>(pointer_.symbol("SLEventPostToPid"));
}
dl::SLEventPostToPidFn PrivateSymbols::kbPostToPid() {
  return as<dl::SLEventPostToPidFn>(keyboard_.symbol("SLEventPostToPid"));
}
dl::SLEventSetAuthenticationMessageFn PrivateSymbols::kbSetAuthMessage() {
  return as<dl::SLEventSetAuthenticationMessageFn>(
      keyboard_.symbol("SLEventSetAuthenticationMessage"));
}
dl::AuthMessageSendFn PrivateSymbols::kbFactoryMsgSend() {
  // This is the Objective-C runtime's general message call, not a SkyLight function; the default
  // scope finds it among the loaded libraries. It has to be called through a type that fits the
  // method being invoked.
  return as<dl::AuthMessageSendFn>(keyboard_.symbol("objc_msgSend"));
}
dl::SLPSSetFrontProcessWithOptionsFn PrivateSymbols::menuSetFront() {
  return as<dl::SLPSSetFrontProcessWithOptionsFn>(menu_.symbol("SLPSSetFrontProcessWithOptions"));
}
dl::SLPSGetFrontProcessFn PrivateSymbols::menuGetFront() {
  // The leading underscore is part of the function's C name and must stay in the lookup string.
  return as<dl::SLPSGetFrontProcessFn>(menu_.symbol("_SLPSGetFrontProcess"));
}
dl::CGSMainConnectionIDFn PrivateSymbols::menuMainCID() {
  return as<dl::CGSMainConnectionIDFn>(menu_.symbol("CGSMainConnectionID"));
}
dl::SLSGetWindowOwnerFn PrivateSymbols::menuWindowOwner() {
  return as<dl::SLSGetWindowOwnerFn>(menu_.symbol("SLSGetWindowOwner"));
}
dl::SLSGetConnectionPSNFn PrivateSymbols::menuConnPSN() {
  return as<dl::SLSGetConnectionPSNFn>(menu_.symbol("SLSGetConnectionPSN"));
}
dl::GetProcessForPIDFn PrivateSymbols::menuGetProcForPID() {
  return as<dl::GetProcessForPIDFn>(menu_.symbol("GetProcessForPID"));
}
dl::SLEventPostToPidFn PrivateSymbols::menuPostToPid() {
  return as<dl::SLEventPostToPidFn>(menu_.symbol("SLEventPostToPid"));
}
dl::AXUIElementGetWindowFn PrivateSymbols::axGetWindow() {
  // With an empty library list this group goes straight to searching what the process has already
  // loaded.
  return as<dl::AXUIElementGetWindowFn>(accessibility_.symbol("_AXUIElementGetWindow"));
}

}  // namespace tandrel
