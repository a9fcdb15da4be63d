#include "app/log_text.h"

#include <cstdio>

#include "platform/codepage.h"

namespace app {

std::string LogSafeUtf8(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (unsigned char c : utf8) {
    if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\t')
      out += "\\t";
    else if (c == '\\')
      out += "\\\\";
    else if (c < 0x20 || c == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string LogSafeAnsi(std::string_view ansi) { return LogSafeUtf8(platform::AnsiCpToUtf8(ansi)); }

}  // namespace app
