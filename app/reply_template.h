#pragma once
// Reply templates: with --templates a reply may carry the fields {uin},
// {message}, {time} and {date}, filled in when the reply is sent. {{ and }}
// stand for single braces; a field the bot does not know stays as written.
// Time and date are the bot's local time, as HH:MM and YYYY-MM-DD.

#include <ctime>
#include <string>
#include <string_view>

namespace app {

struct TemplateFields {
  std::string uin;      // the sender, decimal
  std::string message;  // the received text, ANSI bytes
  std::string time;     // HH:MM
  std::string date;     // YYYY-MM-DD
};

// The fields for a message from `uin` received at `now` (local time).
TemplateFields MakeTemplateFields(const std::string& uin, const std::string& message,
                                  std::time_t now);

// `reply` with its fields filled in, in one pass: filled-in text is never
// read again for fields.
std::string ExpandTemplate(std::string_view reply, const TemplateFields& fields);

}  // namespace app
