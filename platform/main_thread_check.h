#pragma once
// PLATFORM_DCHECK_MAIN_THREAD(): at the top of an operation that must run on
// the main thread. Off it, the process aborts with a message naming the
// function. Active in debug and sanitizer builds; compiled out otherwise.
//
// The main thread is the one that last ran, pumped or bound platform::Loop().
// Before any thread has, there is nothing to compare with and the check
// passes (a test may create and use objects before it pumps).

#if !defined(NDEBUG) || defined(PARROTINE_DCHECKS)
#define PLATFORM_MAIN_THREAD_CHECKS 1
#define PLATFORM_DCHECK_MAIN_THREAD() ::platform::CheckMainThread(__PRETTY_FUNCTION__)
#else
#define PLATFORM_MAIN_THREAD_CHECKS 0
#define PLATFORM_DCHECK_MAIN_THREAD() static_cast<void>(0)
#endif

namespace platform {

inline constexpr bool kMainThreadChecks = PLATFORM_MAIN_THREAD_CHECKS != 0;

// Aborts, naming `function`, unless called on the main thread.
void CheckMainThread(const char* function);

}  // namespace platform
