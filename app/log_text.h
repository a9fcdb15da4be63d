#pragma once
// Text for log lines: one event per line, whatever a peer sent.

#include <string>
#include <string_view>

namespace app {

// ANSI code-page bytes as UTF-8 with line breaks and other control
// characters escaped (\r, \n, \t, \xNN), so a message cannot forge lines.
std::string LogSafeAnsi(std::string_view ansi);
// The same escaping for text that is already UTF-8.
std::string LogSafeUtf8(std::string_view utf8);

}  // namespace app
