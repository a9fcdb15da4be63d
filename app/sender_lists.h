#pragma once
// Who the bot answers: with --only FILE just the UINs listed there, with
// --ignore FILE everyone but those. A list file holds one UIN a line;
// blank lines and # comments are skipped. The lists decide the alarm too:
// a sender the bot does not answer raises no alarm.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace app {

struct UinListFile {
  std::set<std::uint32_t> uins;
  // "PATH:LINE: ..." for each line that is no UIN; the others still count.
  std::vector<std::string> problems;
  // Why the file could not be read at all.
  std::optional<std::string> error;
};

UinListFile ReadUinList(const std::string& path);

class SenderLists {
 public:
  // Empty paths: no such list.
  SenderLists(std::string only_path, std::string ignore_path);

  // (Re)reads both files and returns the lines to report. A file that
  // cannot be read keeps the list it had; read for the first time, a
  // missing --only list answers nobody and a missing --ignore list
  // ignores nobody.
  std::vector<std::string> Reload();

  // Whether a message from `sender_uin` (decimal text) is answered.
  bool Allows(std::string_view sender_uin) const;

 private:
  std::string only_path_;
  std::string ignore_path_;
  std::set<std::uint32_t> only_;
  std::set<std::uint32_t> ignore_;
};

}  // namespace app
