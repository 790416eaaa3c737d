// Huge pages for the heap of a short-lived program that builds much at once.
#pragma once

#include <cstddef>

namespace base::heap {

// A program that lives for a moment but builds megabytes (a screenshot: a parsed world, fonts,
// a picture) spends much of its life faulting in its heap one page at a time. After this call,
// made by the main thread before any other starts, the heap grows in steps of `step` bytes and
// keeps what is freed, and the main thread's heap sits on huge pages where the system has them.
// Hints only: where the system refuses, the heap works as before. Not for long-lived programs.
void preferHugePages(std::size_t step = std::size_t{8} << 20);

// The same for the calling thread's own heap, in a program that called preferHugePages: each
// thread that builds much calls it first. Elsewhere it changes nothing that matters.
void preferHugePagesForThisThread();

}  // namespace base::heap
