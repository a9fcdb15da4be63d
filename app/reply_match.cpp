#include "app/reply_match.h"

#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "app/reply_rules.h"
#include "platform/codepage.h"

namespace app {

namespace {

using ByteTable = std::array<unsigned char, 256>;

// What the nocase and word modes know of the ANSI code page: how each byte
// folds, and which bytes are parts of words.
struct CodePageRules {
  ByteTable fold;  // upper-case letter -> lower-case letter, others unchanged
  ByteTable word;  // 1 for letters, digits and the underscore
};

bool IsWindows1251(std::string name) {
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name == "WINDOWS-1251" || name == "CP1251" || name == "MS-CYRL";
}

CodePageRules MakeRules(bool cyrillic) {
  CodePageRules rules{};
  for (int b = 0; b < 256; ++b) {
    rules.fold[b] = static_cast<unsigned char>(b);
    // Other code pages: bytes past ASCII are mostly letters, so they bind words.
    rules.word[b] = (b < 0x80 ? (std::isalnum(b) || b == '_') : !cyrillic) ? 1 : 0;
  }
  for (int b = 'A'; b <= 'Z'; ++b) rules.fold[b] = static_cast<unsigned char>(b + 0x20);
  if (cyrillic) {
    for (int b = 0xC0; b <= 0xDF; ++b) rules.fold[b] = static_cast<unsigned char>(b + 0x20);
    // Ё, and the letters of the other Cyrillic alphabets Windows-1251 holds.
    static constexpr std::pair<unsigned char, unsigned char> kPairs[] = {
        {0xA8, 0xB8}, {0x80, 0x90}, {0x81, 0x83}, {0x8A, 0x9A}, {0x8C, 0x9C},
        {0x8D, 0x9D}, {0x8E, 0x9E}, {0x8F, 0x9F}, {0xA1, 0xA2}, {0xA3, 0xBC},
        {0xA5, 0xB4}, {0xAA, 0xBA}, {0xAF, 0xBF}, {0xB2, 0xB3}, {0xBD, 0xBE}};
    for (const auto& [upper, lower] : kPairs) rules.fold[upper] = lower;
    // Every letter past ASCII has a case pair there.
    for (int b = 0x80; b < 256; ++b)
      if (rules.fold[b] != b) rules.word[b] = rules.word[rules.fold[b]] = 1;
  }
  return rules;
}

const CodePageRules& Rules() {
  static const CodePageRules kLatin = MakeRules(false);
  static const CodePageRules kCyrillic = MakeRules(true);
  return IsWindows1251(platform::AnsiCodePage()) ? kCyrillic : kLatin;
}

bool IsBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsWordByte(char c, const CodePageRules& rules) {
  return rules.word[static_cast<unsigned char>(c)] != 0;
}

std::string Fold(std::string_view text, const CodePageRules& rules) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(rules.fold[static_cast<unsigned char>(c)]);
  return out;
}

// Folded, without surrounding blanks.
std::string NoCaseKey(std::string_view text, const CodePageRules& rules) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && IsBlank(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && IsBlank(static_cast<unsigned char>(text[end - 1]))) --end;
  return Fold(text.substr(begin, end - begin), rules);
}

// Folded, every run of blanks one space, none at either end.
std::string WordKey(std::string_view text, const CodePageRules& rules) {
  std::string out;
  out.reserve(text.size());
  bool blank = false;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsBlank(c)) {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out += static_cast<char>(rules.fold[c]);
  }
  return out;
}

// Whether `phrase` occurs in `text` with no word character glued to either
// end of it (a phrase that starts or ends with punctuation needs no gap there).
bool ContainsPhrase(std::string_view text, std::string_view phrase, const CodePageRules& rules) {
  if (phrase.empty()) return false;
  const bool word_start = IsWordByte(phrase.front(), rules);
  const bool word_end = IsWordByte(phrase.back(), rules);
  for (std::size_t at = text.find(phrase); at != std::string_view::npos;
       at = text.find(phrase, at + 1)) {
    const std::size_t after = at + phrase.size();
    const bool left_ok = !word_start || at == 0 || !IsWordByte(text[at - 1], rules);
    const bool right_ok = !word_end || after == text.size() || !IsWordByte(text[after], rules);
    if (left_ok && right_ok) return true;
  }
  return false;
}

}  // namespace

std::optional<MatchMode> ParseMatchMode(std::string_view name) {
  for (MatchMode mode :
       {MatchMode::kExact, MatchMode::kNoCase, MatchMode::kWord, MatchMode::kRegex})
    if (name == MatchModeName(mode)) return mode;
  return std::nullopt;
}

const char* MatchModeName(MatchMode mode) {
  switch (mode) {
    case MatchMode::kExact:
      return "exact";
    case MatchMode::kNoCase:
      return "nocase";
    case MatchMode::kWord:
      return "word";
    case MatchMode::kRegex:
      return "regex";
  }
  return "exact";
}

std::string FoldCase(std::string_view ansi) { return Fold(ansi, Rules()); }

// All patterns in one RE2::Set, so a message is read once whatever the
// row count; each row's own RE2 is kept for the rare message on which the
// set's automaton runs out of memory.
struct ReplyMatcher::Regexes {
  explicit Regexes(const RE2::Options& options) : set(options, RE2::ANCHOR_BOTH) {}
  RE2::Set set;
  bool compiled = false;
  std::vector<int> set_rows;                               // set index -> row
  std::vector<std::pair<int, std::unique_ptr<RE2>>> rows;  // ascending rows
  int last_empty_row = -1;  // an empty pattern matches only an empty message
};

ReplyMatcher::ReplyMatcher(MatchMode mode) : mode_(mode) {}
ReplyMatcher::~ReplyMatcher() = default;

void ReplyMatcher::SetMode(MatchMode mode) {
  mode_ = mode;
  keys_.clear();
  regexes_.reset();
}

std::vector<std::string> ReplyMatcher::Rebuild(const ReplyTable& table) {
  std::vector<std::string> problems;
  keys_.clear();
  regexes_.reset();
  const CodePageRules& rules = Rules();
  if (mode_ != MatchMode::kRegex) {
    keys_.reserve(kLastScannedRow + 1);
    for (int row = 0; row <= kLastScannedRow; ++row) {
      const std::string& command = table.Cell(0, row);
      keys_.push_back(mode_ == MatchMode::kNoCase ? NoCaseKey(command, rules)
                      : mode_ == MatchMode::kWord ? WordKey(command, rules)
                                                  : command);
    }
  } else if (mode_ == MatchMode::kRegex) {
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingUTF8);
    options.set_log_errors(false);
    // Room for the automaton of a full table of patterns.
    options.set_max_mem(64 << 20);
    regexes_ = std::make_unique<Regexes>(options);
    for (int row = 0; row <= kLastScannedRow; ++row) {
      const std::string& command = table.Cell(0, row);
      if (command.empty()) {
        regexes_->last_empty_row = row;
        continue;
      }
      const std::string pattern = platform::AnsiCpToUtf8(command);
      auto re = std::make_unique<RE2>(pattern, options);
      if (!re->ok()) {
        problems.push_back("row " + std::to_string(row) + ": " + re->error());
        continue;
      }
      std::string error;
      if (regexes_->set.Add(pattern, &error) < 0) {
        problems.push_back("row " + std::to_string(row) + ": " + error);
        continue;
      }
      regexes_->set_rows.push_back(row);
      regexes_->rows.emplace_back(row, std::move(re));
    }
    regexes_->compiled = !regexes_->set_rows.empty() && regexes_->set.Compile();
  }
  return problems;
}

std::optional<int> ReplyMatcher::Match(std::string_view msg) const {
  const CodePageRules& rules = Rules();
  switch (mode_) {
    case MatchMode::kExact:
      break;
    case MatchMode::kNoCase: {
      const std::string key = NoCaseKey(msg, rules);
      for (int row = static_cast<int>(keys_.size()) - 1; row >= 0; --row)
        if (keys_[static_cast<std::size_t>(row)] == key) return row;
      return std::nullopt;
    }
    case MatchMode::kWord: {
      const std::string text = WordKey(msg, rules);
      for (int row = static_cast<int>(keys_.size()) - 1; row >= 0; --row)
        if (ContainsPhrase(text, keys_[static_cast<std::size_t>(row)], rules)) return row;
      return std::nullopt;
    }
    case MatchMode::kRegex: {
      if (!regexes_) return std::nullopt;
      int best = msg.empty() ? regexes_->last_empty_row : -1;
      if (regexes_->set_rows.empty()) return best < 0 ? std::nullopt : std::optional<int>(best);
      const std::string utf8 = platform::AnsiCpToUtf8(msg);
      std::vector<int> hits;
      RE2::Set::ErrorInfo info{RE2::Set::kNoError};
      if (regexes_->compiled && regexes_->set.Match(utf8, &hits, &info)) {
        for (int index : hits)
          best = std::max(best, regexes_->set_rows[static_cast<size_t>(index)]);
      } else if (!regexes_->compiled || info.kind != RE2::Set::kNoError) {
        // Row by row from the top: each match is still linear in the message.
        for (auto it = regexes_->rows.rbegin(); it != regexes_->rows.rend(); ++it)
          if (it->first > best && RE2::FullMatch(utf8, *it->second)) {
            best = it->first;
            break;
          }
      }
      return best < 0 ? std::nullopt : std::optional<int>(best);
    }
  }
  // Exact: the byte comparison of the reply scan.
  for (int row = static_cast<int>(keys_.size()) - 1; row >= 0; --row)
    if (keys_[static_cast<std::size_t>(row)] == msg) return row;
  return std::nullopt;
}

}  // namespace app
