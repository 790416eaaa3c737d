// A window program as an application of the desktop. Once it has finished launching, the
// program is one of the desktop's running applications under its pid and process name, with
// its activation policy; other processes list it, activate it, send it keys and read its
// accessibility, which the program answers itself (ProgramAccessibility.h). It leaves when
// it terminates; a program that dies without leaving is dropped by the next process that
// finds it gone.
//
// Threading: main thread only.
#pragma once

#include <memory>

#include "platform/RunLoop.h"

namespace platform::appkit {
enum class ActivationPolicy;
}

namespace platform::appkit::detail {

// Registers the program with the installed desktop (again after another desktop was
// installed) and answers accessibility requests waiting for it. A run-loop source of the
// main loop.
std::shared_ptr<RunLoopSource> programSource();
// Registers now (finishLaunching) and sets the policy the desktop shows.
void programDidFinishLaunching(ActivationPolicy policy);
void programPolicyChanged(ActivationPolicy policy);
// Leaves the desktop's applications and releases the program's hot keys.
void programWillTerminate();

bool programIsActive();
// False when the desktop refuses (a program of the prohibited policy, no desktop).
bool activateProgram();
// The program stops being the active application: the application active before it (the
// most recent one still running that may be active) comes to the front, or none.
void deactivateProgram();

}  // namespace platform::appkit::detail
