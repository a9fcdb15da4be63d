#pragma once
// Running the main loop from a test.

#include <chrono>
#include <functional>

namespace testsupport {

using namespace std::chrono_literals;

// Pumps the main loop until done() or the limit; whether done() held. A
// ticking timer re-checks conditions that change without waking the loop
// (a thread's last reference going away after it announced its end).
bool Pump(const std::function<bool()>& done, std::chrono::milliseconds limit = 5000ms);
// Pumps the main loop for the whole time, to let things happen or to see
// that nothing more does.
void PumpFor(std::chrono::milliseconds time);

}  // namespace testsupport
