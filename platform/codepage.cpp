#include "platform/codepage.h"

#include <iconv.h>

#include <cctype>
#include <cerrno>
#include <mutex>
#include <vector>

#include "platform/secure_wipe.h"

namespace platform {
namespace {

std::mutex g_mu;
std::string g_ansi = "WINDOWS-1251";

// iconv_t is not safe to share between threads: each thread keeps its own
// descriptors, opened once per pair of code pages (opening one costs more
// than converting a message) and closed when the thread ends. Each use
// starts from the initial shift state.
class Iconv {
 public:
  Iconv(const std::string& from, const std::string& to) : cd_(Open(from, to)) {
    if (ok()) iconv(cd_, nullptr, nullptr, nullptr, nullptr);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  struct Opened {
    std::string from, to;
    iconv_t cd;
  };
  struct Cache {
    std::vector<Opened> opened;
    ~Cache() {
      for (const Opened& o : opened)
        if (o.cd != reinterpret_cast<iconv_t>(-1)) iconv_close(o.cd);
    }
  };
  static iconv_t Open(const std::string& from, const std::string& to) {
    thread_local Cache cache;
    for (const Opened& o : cache.opened)
      if (o.from == from && o.to == to) return o.cd;
    // A pair iconv does not know is remembered too: it will not learn it.
    cache.opened.push_back({from, to, iconv_open(to.c_str(), from.c_str())});
    return cache.opened.back().cd;
  }

  iconv_t cd_;
};

bool IsUtf8(const std::string& name) {
  std::string n;
  for (char c : name)
    if (c != '-' && c != '_') n += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return n == "UTF8";
}

// Length of the UTF-8 sequence starting at p (1 when it is not a valid lead byte).
size_t Utf8SeqLen(const unsigned char* p, size_t left) {
  size_t n = 1;
  if (p[0] >= 0xF0 && p[0] <= 0xF4)
    n = 4;
  else if (p[0] >= 0xE0 && p[0] <= 0xEF)
    n = 3;
  else if (p[0] >= 0xC2 && p[0] <= 0xDF)
    n = 2;
  return n <= left ? n : left;
}

}  // namespace

bool SetAnsiCodePage(const std::string& name) {
  Iconv probe(name, "UTF-8");
  if (!probe.ok()) return false;
  std::lock_guard lock(g_mu);
  g_ansi = name;
  return true;
}

std::string AnsiCodePage() {
  std::lock_guard lock(g_mu);
  return g_ansi;
}

// Passwords pass through here too: every return is `out` (so no moved-from
// copy stays behind) and the scratch buffer is wiped.
std::string ConvertCodePage(std::string_view text, const std::string& from, const std::string& to) {
  std::string out;
  if (text.empty()) return out;
  Iconv cd(from, to);
  if (!cd.ok()) {
    out.assign(text);
    return out;
  }
  const bool from_utf8 = IsUtf8(from);
  std::vector<char> chunk(text.size() * 4 + 16);
  char* in = const_cast<char*>(text.data());
  size_t in_left = text.size();
  while (in_left > 0) {
    char* o = chunk.data();
    size_t o_left = chunk.size();
    size_t r = iconv(cd.get(), &in, &in_left, &o, &o_left);
    out.append(chunk.data(), o - chunk.data());
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) continue;
    // EILSEQ (no mapping, or a bad sequence) or EINVAL (cut short): one
    // character becomes "?" and the conversion goes on after it.
    size_t skip = from_utf8 ? Utf8SeqLen(reinterpret_cast<unsigned char*>(in), in_left) : 1;
    if (errno == EINVAL) skip = in_left;
    Iconv q("UTF-8", to);
    char qm = '?';
    char* qi = &qm;
    size_t qi_left = 1;
    char qbuf[8];
    char* qo = qbuf;
    size_t qo_left = sizeof qbuf;
    if (q.ok() && iconv(q.get(), &qi, &qi_left, &qo, &qo_left) != static_cast<size_t>(-1))
      out.append(qbuf, qo - qbuf);
    else
      out += '?';
    in += skip;
    in_left -= skip;
    iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
  }
  SecureWipe(chunk.data(), chunk.size());
  return out;
}

std::string Utf8ToCodePage(std::string_view utf8, const std::string& codepage) {
  return ConvertCodePage(utf8, "UTF-8", codepage);
}

std::string CodePageToUtf8(std::string_view text, const std::string& codepage) {
  return ConvertCodePage(text, codepage, "UTF-8");
}

std::string Utf8ToAnsiCp(std::string_view utf8) { return Utf8ToCodePage(utf8, AnsiCodePage()); }
std::string AnsiCpToUtf8(std::string_view ansi) { return CodePageToUtf8(ansi, AnsiCodePage()); }

}  // namespace platform
