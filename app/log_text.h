#pragma once
// Text for log lines: one event per line, whatever a peer sent.

#include <string>
#include <string_view>

namespace app {

// ANSI code-page bytes as UTF-8 with line breaks and other control
// characters escaped (\r, \n, \t, \xNN), so a message cannot forge lines;
// C1 controls, direction overrides and line separators become \uXXXX, and
// bytes that are not UTF-8 \xNN, so nothing reaches a terminal as a command.
std::string LogSafeAnsi(std::string_view ansi);
// The same escaping for text that is already UTF-8.
std::string LogSafeUtf8(std::string_view utf8);
// The same, appended to `out`.
void AppendLogSafeAnsi(std::string& out, std::string_view ansi);
void AppendLogSafeUtf8(std::string& out, std::string_view utf8);

}  // namespace app
