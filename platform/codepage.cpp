#include "platform/codepage.h"

#include <iconv.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/secure_wipe.h"

namespace platform {
namespace {

std::mutex g_mu;
std::string g_ansi = "WINDOWS-1251";
std::atomic<unsigned> g_generation{1};  // counts changes of g_ansi

// iconv_t is not safe to share between threads: each thread keeps its own
// descriptors, opened once per pair of code pages (opening one costs more
// than converting a message) and closed when the thread ends. Each use
// starts from the initial shift state.
class Iconv {
 public:
  Iconv(const std::string& from, const std::string& to) : opened_(Open(from, to)) {}
  // Back to the initial shift state, before each conversion.
  void Reset() {
    if (ok()) iconv(opened_.cd, nullptr, nullptr, nullptr, nullptr);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool ok() const { return opened_.cd != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return opened_.cd; }
  // The pair maps each of the 128 ASCII bytes to itself, so ASCII text
  // needs no conversion.
  bool AsciiSame() const { return opened_.ascii_same; }

 private:
  struct Opened {
    iconv_t cd;
    bool ascii_same;
  };
  struct Named {
    std::string from, to;
    Opened opened;
  };
  struct Cache {
    std::vector<Named> opened;
    ~Cache() {
      for (const Named& o : opened)
        if (o.opened.cd != reinterpret_cast<iconv_t>(-1)) iconv_close(o.opened.cd);
    }
  };
  static bool MapsAsciiToItself(iconv_t cd) {
    char ascii[128];
    for (int i = 0; i < 128; ++i) ascii[i] = static_cast<char>(i);
    char out[4 * sizeof ascii];
    char* in = ascii;
    size_t in_left = sizeof ascii;
    char* o = out;
    size_t o_left = sizeof out;
    const bool done = iconv(cd, &in, &in_left, &o, &o_left) != static_cast<size_t>(-1) &&
                      iconv(cd, nullptr, nullptr, &o, &o_left) != static_cast<size_t>(-1);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    return done && in_left == 0 && o - out == static_cast<std::ptrdiff_t>(sizeof ascii) &&
           std::memcmp(out, ascii, sizeof ascii) == 0;
  }
  static Opened Open(const std::string& from, const std::string& to) {
    thread_local Cache cache;
    for (const Named& o : cache.opened)
      if (o.from == from && o.to == to) return o.opened;
    // A pair iconv does not know is remembered too: it will not learn it.
    const iconv_t cd = iconv_open(to.c_str(), from.c_str());
    const bool ok = cd != reinterpret_cast<iconv_t>(-1);
    cache.opened.push_back({from, to, {cd, ok && MapsAsciiToItself(cd)}});
    return cache.opened.back().opened;
  }

  Opened opened_;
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
  g_generation.fetch_add(1, std::memory_order_release);
  return true;
}

std::string AnsiCodePage() {
  std::lock_guard lock(g_mu);
  return g_ansi;
}

namespace {

// The ANSI code page's name as this thread last saw it, refreshed when the
// setting changes: the conversions below run for every logged message.
struct TAnsiSeen {
  std::string name;
  bool keeps_ascii = false;
  unsigned generation = 0;  // g_generation starts at 1
};

const TAnsiSeen& AnsiSeen() {
  thread_local TAnsiSeen seen;
  if (g_generation.load(std::memory_order_acquire) != seen.generation) {
    {
      std::lock_guard lock(g_mu);
      seen.name = g_ansi;
      seen.generation = g_generation.load(std::memory_order_relaxed);
    }
    Iconv cd(seen.name, "UTF-8");
    seen.keeps_ascii = cd.ok() && cd.AsciiSame();
  }
  return seen;
}

const std::string& AnsiName() { return AnsiSeen().name; }

}  // namespace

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
  if (cd.AsciiSame() &&
      std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; })) {
    out.assign(text);
    return out;
  }
  cd.Reset();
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
    q.Reset();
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

std::string Utf8ToAnsiCp(std::string_view utf8) { return Utf8ToCodePage(utf8, AnsiName()); }
std::string AnsiCpToUtf8(std::string_view ansi) { return CodePageToUtf8(ansi, AnsiName()); }
bool AnsiCpKeepsAscii() { return AnsiSeen().keeps_ascii; }

}  // namespace platform
