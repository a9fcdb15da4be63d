#pragma once
// How a message is compared with the command column of the reply table.
// Exact comparison is the default and is done by the reply scan itself;
// the other modes are built here from the table's rows 0..1000 and asked
// for the highest matching row, so the last matching row still wins.
//
//   nocase  equal once case and surrounding blanks are ignored
//   word    the command occurs in the message as a whole word or phrase,
//           case ignored; a blank command never matches
//   regex   the command is a regular expression (RE2 syntax) that must
//           match the whole message
//
// Case is folded per the ANSI code page: Latin A-Z always, and for
// Windows-1251 the Cyrillic letters too (Ё/ё included). Regular expressions
// see the message and the patterns as UTF-8, converted from the code page,
// so that classes such as [а-я] or \p{Cyrillic} mean characters, not bytes.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/reply_table.h"

namespace app {

enum class MatchMode { kExact, kNoCase, kWord, kRegex };

// "exact", "nocase", "word", "regex"; nothing for any other text.
std::optional<MatchMode> ParseMatchMode(std::string_view name);
const char* MatchModeName(MatchMode mode);

class ReplyMatcher {
 public:
  explicit ReplyMatcher(MatchMode mode = MatchMode::kExact);
  ~ReplyMatcher();
  ReplyMatcher(const ReplyMatcher&) = delete;
  ReplyMatcher& operator=(const ReplyMatcher&) = delete;

  MatchMode mode() const { return mode_; }
  // Changes the mode; call Rebuild afterwards.
  void SetMode(MatchMode mode);

  // Reads the commands of rows 0..1000 again; call it whenever the table
  // changes. Returns one text per row whose pattern does not compile
  // ("row N: <error>"); such a row never matches.
  std::vector<std::string> Rebuild(const ReplyTable& table);

  // The highest row in 0..1000 whose command matches `msg` (ANSI bytes)
  // in this mode; nothing when none does. In exact mode it compares bytes.
  std::optional<int> Match(std::string_view msg) const;

 private:
  struct Regexes;

  MatchMode mode_;
  // Per row: the command as the mode compares it (folded, trimmed).
  std::vector<std::string> keys_;
  std::unique_ptr<Regexes> regexes_;
};

// Folds the case of ANSI code-page text as the nocase and word modes do:
// upper-case letters become lower-case.
std::string FoldCase(std::string_view ansi);

}  // namespace app
