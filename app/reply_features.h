#pragma once
// The optional reply features both faces share, set up from the options:
// the match mode, the --only and --ignore lists, templates and the match
// log. With none of them set the rules answer exactly as without.

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "app/match_log.h"
#include "app/options.h"
#include "app/reply_match.h"
#include "app/reply_rules.h"
#include "app/sender_lists.h"

namespace app {

class ReplyFeatures {
 public:
  using Report = std::function<void(const std::string& utf8_line)>;

  // Reads the lists and opens the match log; what goes wrong is reported.
  ReplyFeatures(const Settings& settings, Report report);

  // Builds the matcher for the table again; call it whenever the table
  // changes. Rows whose pattern does not compile are reported: all of them
  // after a load (`loaded`), only the new ones after an edit. An edit only
  // marks the matcher stale: a full table of patterns takes tens of
  // milliseconds to build, too long to repeat for every cell typed, so
  // the next message builds it.
  void TableChanged(const ReplyTable& table, bool loaded);
  // Reads the lists again and reopens the match log.
  void ReloadLists();

  void SetMatchMode(MatchMode mode, const ReplyTable& table);
  MatchMode match_mode() const { return matcher_.mode(); }

  // The rules' options for a message answered from `table`.
  RuleExtras Extras(const ReplyTable& table);
  // Appends the line for one message to the match log, if there is one.
  void Record(const std::string& uin, const std::string& msg, const AnswerOutcome& outcome);

  // The clock of templates and the match log; tests set a fake one.
  std::function<std::time_t()> Now = [] { return std::time(nullptr); };

 private:
  void Build(const ReplyTable& table, bool report_all);

  Report report_;
  ReplyMatcher matcher_;
  bool templates_;
  std::unique_ptr<SenderLists> senders_;
  std::unique_ptr<MatchLog> match_log_;
  std::set<std::string> reported_;  // bad patterns told about since the last load
  bool stale_ = false;              // edited since the matcher was built
};

}  // namespace app
