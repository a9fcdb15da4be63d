/*
 * Builds the four template fields from a sender, a message and a clock reading, and substitutes
 * them into a reply in one left-to-right scan.
 */
#include "app/reply_template.h"

namespace app {

TemplateFields MakeTemplateFields(const std::string& uin, const std::string& message,
                                  std::time_t now) {
  std::tm local{};
  localtime_r(&now, &local);
  char time[16], date[16];
  // For four-digit years both texts fit the 16-byte buffers: "HH:MM" needs 6 bytes and
  // "YYYY-MM-DD" needs 11.
  std::strftime(time, sizeof time, "%H:%M", &local);
  std::strftime(date, sizeof date, "%Y-%m-%d", &local);
  return {uin, message, time, date};
}

std::string ExpandTemplate(std::string_view reply, const TemplateFields& fields) {
  const std::pair<std::string_view, const std::string*> known[] = {{"{uin}", &fields.uin},
                                                                   {"{message}", &fields.message},
                                                                   {"{time}", &fields.time},
                                                                   {"{date}", &fields.date}};
  std::string out;
  out.reserve(reply.size());
  std::size_t i = 0;
  while (i < reply.size()) {
    const std::string_view rest = reply.substr(i);
    // Doubled braces are checked first, so "{{uin}}" gives "{uin}": the "{{" becomes "{", u, i and
    // n are copied, and the "}}" becomes "}".
    if (rest.starts_with("{{") || rest.starts_with("}}")) {
      out += rest[0];
      i += 2;
      continue;
    }
    bool filled = false;
    if (rest[0] == '{')
      for (const auto& [name, value] : known)
        if (rest.starts_with(name)) {
          out += *value;
          i += name.size();
          filled = true;
          break;
        }
    if (!filled) out += reply[i++];
  }
  return out;
}

}  // namespace app
