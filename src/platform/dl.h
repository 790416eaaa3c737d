// Run-time symbol lookup stand-ins (dlopen/dlsym) for the private calls, and the small slice of
// the object runtime the keyboard authentication message needs.
//
// Each private symbol is present or absent according to the installed desktop's symbol table
// (sim::SymbolTable): a symbol of a private framework is found only after its library was
// opened with dl::open and only while the desktop says it is present. A found symbol is a real
// function pointer with the C signature below, implemented by the simulated desktop; callers
// cast the void* to the matching *Fn type. Which libraries this process opened is kept with the
// installed desktop, like everything else this process did to it. Thread-safe.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/ax.h"
#include "platform/cg.h"

namespace platform::objc {

struct ClassObject;
struct SelectorObject;
struct MessageObject;
using Class = ClassObject*;
using SEL = SelectorObject*;
using id = MessageObject*;

// objc_getClass: null when the desktop has no such class. The simulated desktop knows the
// class "SLSEventAuthenticationMessage" unless its symbol table marks it absent.
Class getClass(std::string_view name);
// sel_registerName: never null; equal names give equal selectors.
SEL registerSelector(std::string_view name);
// Whether the class itself (not its instances) responds to the selector (class methods).
bool classRespondsToClassSelector(Class cls, SEL selector);
// The selector's name, for diagnostics.
std::string_view selectorName(SEL selector);

}  // namespace platform::objc

namespace platform::dl {

// dlopen modes.
inline constexpr int kLazy = 0x1;
inline constexpr int kNow = 0x2;
inline constexpr int kGlobal = 0x100;
inline constexpr int kLocal = 0;

// RTLD_DEFAULT: look in every image loaded so far.
void* const kDefault = nullptr;

// Library paths the desktop knows.
inline constexpr std::string_view kSkyLightPath =
    "/System/Library/PrivateFrameworks/SkyLight.framework/SkyLight";
inline constexpr std::string_view kApplicationServicesPath =
    "/System/Library/Frameworks/ApplicationServices.framework/ApplicationServices";

// dlopen: a non-null handle when the desktop has that library; null otherwise.
void* open(std::string_view path, int mode);
// dlsym: the symbol from the handle's library, or from any loaded library with kDefault.
void* symbol(void* handle, std::string_view name);

// The C signatures of the symbols, as the callers invoke them.
using AXUIElementGetWindowFn = ax::AXError (*)(const ax::Element& element,
                                               std::uint32_t* windowNumber);
using SLEventSetIntegerValueFieldFn = void (*)(cg::EventRef event, std::int32_t field,
                                               std::int64_t value);
using CGEventSetWindowLocationFn = void (*)(cg::EventRef event, cg::CGPoint location);
using SLEventPostToPidFn = void (*)(std::int32_t pid, cg::EventRef event);
using SLEventSetAuthenticationMessageFn = void (*)(cg::EventRef event, objc::id message);
// objc_msgSend as used with +[SLSEventAuthenticationMessage messageWithEventRecord:pid:version:].
using AuthMessageSendFn = objc::id (*)(objc::Class cls, objc::SEL selector, void* eventRecord,
                                       std::int32_t pid, std::int32_t version);
// The 8-byte process serial number is passed as a pointer to 8 bytes.
using SLPSSetFrontProcessWithOptionsFn = std::int32_t (*)(void* psn, std::uint32_t windowNumber,
                                                          std::uint32_t options);
using SLPSGetFrontProcessFn = std::int32_t (*)(void* psn);
using CGSMainConnectionIDFn = std::int32_t (*)();
using SLSGetWindowOwnerFn = std::int32_t (*)(std::int32_t connection, std::uint32_t windowNumber,
                                             std::int32_t* ownerConnection);
using SLSGetConnectionPSNFn = std::int32_t (*)(std::int32_t connection, void* psn);
using GetProcessForPIDFn = std::int32_t (*)(std::int32_t pid, void* psn);

// Forgets which libraries were opened. Each desktop keeps what this process opened in it, so a
// freshly installed desktop needs no reset; this forgets it for the installed one.
void resetForTesting();

}  // namespace platform::dl
