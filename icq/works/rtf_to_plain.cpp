// Rich text to plain text. The reader is iterative (an explicit stack of
// open groups), so deeply nested input cannot exhaust the thread's stack.

#include <string>
#include <vector>

#include "icq/works/pkt_buffer.h"
#include "icq/works/text_convert.h"

namespace icq {
namespace {

bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsRtfStop(char c) { return c == '\\' || c == '{' || c == '}'; }

// Checks the prefix and the brace balance and builds the working copy
// without CR and LF. False when the text is not well-formed RTF.
bool PrepareRtf(const std::string& text, std::string& work) {
  if (text.compare(0, 5, "{\\rtf") != 0) return false;
  work.clear();
  work.reserve(text.size());
  int depth = 0;
  bool escaped = false;
  for (char c : text) {
    if (c == '\r' || c == '\n') continue;
    work += c;
    if (c == '\\') {
      escaped = true;
    } else if (c == '{' || c == '}') {
      if (escaped)
        escaped = false;
      else
        depth += c == '{' ? 1 : -1;
    } else {
      escaped = false;
    }
    if (depth < 0) break;
  }
  return depth == 0;
}

// A Unicode code point as a character: Cyrillic A..ya map onto their
// Windows-1251 codes, everything else becomes "?".
char MapRtfUnicode(long long n) {
  if (n >= 0x0410 && n <= 0x044F) return static_cast<char>(n - 0x0350);
  return '?';
}

class RtfReader {
 public:
  explicit RtfReader(const std::string& work) : w_(work), n_(work.size()) {}

  // The outermost group with everything nested in it, from the "{" at index 0.
  std::string ParseRtfGroup() {
    p_ = 1;  // past the opening "{"
    groups_.emplace_back();
    for (;;) {
      if (p_ >= n_) {
        if (EndGroup()) return result_;
        continue;
      }
      const char c = w_[p_];
      if (c == '{') {
        groups_.emplace_back();
        ++p_;
      } else if (c == '}') {
        ++p_;
        if (EndGroup()) return result_;
      } else if (c == '\\') {
        ++p_;
        if (p_ < n_) Escape();
      } else {
        Out() += c;
        ++p_;
      }
    }
  }

 private:
  // An open group. One opened right after a control word's name and
  // parameter has its text discarded, and the word goes on when it closes.
  struct Group {
    std::string out;
    bool after_word = false;
    std::string name, param;
  };

  std::string& Out() { return groups_.back().out; }

  // Closes the innermost group; true when that was the outermost one.
  bool EndGroup() {
    Group done = std::move(groups_.back());
    groups_.pop_back();
    if (groups_.empty()) {
      result_ = std::move(done.out);
      return true;
    }
    if (done.after_word)
      FinishWord(done.name, done.param);
    else
      Out() += done.out;
    return false;
  }

  // p_ on the character after a backslash.
  void Escape() {
    const char d = w_[p_];
    if (d == '\'') {
      const std::string digits = w_.substr(p_ + 1, 2);
      Out() += static_cast<char>(HexTextToInt(digits));
      p_ += 3;
    } else if (d == '*') {
      SkipRtfGroup();
    } else if (d == '~') {
      Out() += ' ';
      ++p_;
    } else if (IsLower(d)) {
      ControlWord();
    } else {
      Out() += d;
      ++p_;
    }
  }

  void ControlWord() {
    std::string name, param;
    while (p_ < n_ && IsLower(w_[p_])) name += w_[p_++];
    if (p_ < n_ && w_[p_] == '-') {
      param.push_back('-');
      ++p_;
    }
    while (p_ < n_ && IsDigit(w_[p_])) param += w_[p_++];
    if (p_ < n_ && w_[p_] == '{') {
      Group g;
      g.after_word = true;
      g.name = std::move(name);
      g.param = std::move(param);
      groups_.push_back(std::move(g));
      ++p_;
      return;
    }
    FinishWord(name, param);
  }

  // The delimiter, the trailing text and the word's own effect.
  void FinishWord(const std::string& name, const std::string& param) {
    std::string trailing;
    if (p_ < n_ && !IsRtfStop(w_[p_]) && !IsLower(w_[p_])) {
      ++p_;  // the delimiter, whatever it is
      while (p_ < n_ && !IsRtfStop(w_[p_])) trailing += w_[p_++];
    }
    if (name == "line" || name == "par")
      Out() += "\r\n";
    else if (name == "tab")
      Out() += '\t';
    else if (name == "u")
      Out() += MapRtfUnicode(TextToInt64(param));
    else if (name == "colortbl")
      trailing.clear();
    // Font and colour table entries end in ";" before their "}".
    if (!trailing.empty() && !(trailing.back() == ';' && p_ < n_ && w_[p_] == '}'))
      Out() += trailing;
  }

  // p_ on the "*": moves to the group's closing "}" (or the end).
  void SkipRtfGroup() {
    int depth = 1;
    bool escaped = false;
    for (;;) {
      ++p_;
      if (p_ >= n_) return;
      const char c = w_[p_];
      if (c == '\\') {
        escaped = !escaped;
      } else if (c == '{' || c == '}') {
        if (escaped)
          escaped = false;
        else
          depth += c == '{' ? 1 : -1;
      } else {
        escaped = false;
      }
      if (depth == 0) return;
    }
  }

  const std::string& w_;
  const std::size_t n_;
  std::size_t p_ = 0;
  std::vector<Group> groups_;
  std::string result_;
};

}  // namespace

std::string RtfToPlain(const std::string& text) {
  std::string work;
  if (!PrepareRtf(text, work)) return text;
  return RtfReader(work).ParseRtfGroup();
}

}  // namespace icq
