/*
 * Reads the --only and --ignore files into sets of numbers, one decimal UIN per line with '#'
 * comments. Reload refreshes both sets and reports what it read, and Allows tests a sender's
 * decimal text against them.
 */
#include "app/sender_lists.h"

#include <cerrno>
#include <fstream>

#include "app/log_text.h"
#include "app/number_text.h"
#include "app/reply_table_file.h"

namespace app {

namespace {

// Carriage return counts as blank so that CR LF files, which getline splits at LF alone, parse
// like LF files.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Decimal digits that fit a UIN.
std::optional<std::uint32_t> ParseUin(std::string_view text) {
  // At most 10 digits keeps the 64-bit value below 10^10, so it cannot overflow; "4294967296" then
  // fails the 32-bit test, and zero is rejected too.
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value == 0 || value > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

}  // namespace

UinListFile ReadUinList(const std::string& path) {
  UinListFile list;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    list.error = LogSafeUtf8(path) + ": " + IoErrorText(errno);
    return list;
  }
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    std::string_view text(line);
    if (auto hash = text.find('#'); hash != std::string_view::npos) text = text.substr(0, hash);
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    if (text.empty()) continue;
    if (auto uin = ParseUin(text))
      list.uins.insert(*uin);
    else
      list.problems.push_back(LogSafeUtf8(path) + ":" + std::to_string(number) + ": not a UIN: '" +
                              LogSafeAnsi(text) + "'");
  }
  // A read error after some lines keeps the lines read but marks the list failed, so Reload
  // discards it.
  if (in.bad()) list.error = LogSafeUtf8(path) + ": " + IoErrorText(EIO);
  return list;
}

SenderLists::SenderLists(std::string only_path, std::string ignore_path)
    : only_path_(std::move(only_path)), ignore_path_(std::move(ignore_path)) {}

std::vector<std::string> SenderLists::Reload() {
  std::vector<std::string> report;
  auto read = [&](const std::string& path, const char* option, std::set<std::uint32_t>& into) {
    if (path.empty()) return;
    UinListFile list = ReadUinList(path);
    for (std::string& problem : list.problems) report.push_back(option + (" " + problem));
    // A file that cannot be read leaves the previous set in place, and its line problems are still
    // reported.
    if (list.error) {
      report.push_back(option + (" " + *list.error) + "; keeping " + std::to_string(into.size()) +
                       " UINs");
      return;
    }
    into = std::move(list.uins);
    report.push_back(std::string(option) + " " + LogSafeUtf8(path) + ": " +
                     std::to_string(into.size()) + " UINs");
  };
  read(only_path_, "--only", only_);
  read(ignore_path_, "--ignore", ignore_);
  return report;
}

bool SenderLists::Allows(std::string_view sender_uin) const {
  if (only_path_.empty() && ignore_path_.empty()) return true;
  const auto uin = StrToUin(sender_uin);
  // With --only configured, a sender must convert and be listed, so an empty set, as after a first
  // read that failed, lets nobody through. A number that does not convert is not held back by
  // --ignore.
  if (!only_path_.empty() && (!uin || !only_.contains(*uin))) return false;
  return !uin || !ignore_.contains(*uin);
}

}  // namespace app
