/*
 * Aborts, naming the function, when main-thread-only code runs elsewhere, flushing stderr first so
 * the message survives.
 */
#include "platform/main_thread_check.h"

#include <cstdio>
#include <cstdlib>

#include "platform/main_loop.h"

namespace platform {

void CheckMainThread(const char* function) {
  if (Loop().IsMainThreadOrUnbound()) return;
  std::fprintf(stderr, "parrotine: %s called off the main thread\n", function);
  std::fflush(stderr);
  std::abort();
}

}  // namespace platform
