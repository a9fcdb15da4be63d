#pragma once
// Exact matching of a message against the reply table's commands without a
// scan: a map from command text to the highest row that has it, built from
// rows 0..last_row on first use and again after the table changes.
//
// Threads: the table's (the main thread).

#include <string>
#include <unordered_map>

namespace app {

class ReplyTable;

class ExactReplyIndex {
 public:
  ExactReplyIndex() = default;
  // A copied or moved table builds its own index on first use.
  ExactReplyIndex(const ExactReplyIndex&) {}
  ExactReplyIndex(ExactReplyIndex&& other) noexcept { other.Invalidate(); }
  ExactReplyIndex& operator=(const ExactReplyIndex&) {
    Invalidate();
    return *this;
  }
  ExactReplyIndex& operator=(ExactReplyIndex&& other) noexcept {
    Invalidate();
    other.Invalidate();
    return *this;
  }

  // The table changed: the next lookup rebuilds.
  void Invalidate() { built_ = false; }
  // The highest row in 0..last_row whose command is exactly `command`
  // (rows never written count as empty commands); -1 for none.
  int LastRow(const ReplyTable& table, const std::string& command, int last_row);

 private:
  bool built_ = false;
  int last_row_ = -1;
  std::unordered_map<std::string, int> rows_;
};

}  // namespace app
