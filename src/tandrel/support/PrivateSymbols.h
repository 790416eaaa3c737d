// The private symbols of background delivery, looked up at run time.
#pragma once

#include "platform/dl.h"

namespace tandrel {

// Private symbols of background delivery. Each group opens its libraries once per process and
// looks every symbol up once, on first use; a null pointer means absent, and every caller has a
// public fallback for it.
namespace private_symbols {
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

// Forgets every loader flag and lookup, so a test can install a desktop with other symbols.
void resetForTesting();
}  // namespace private_symbols

}  // namespace tandrel
