#include "app/exact_reply_index.h"

#include "app/reply_table.h"

namespace app {

int ExactReplyIndex::LastRow(const ReplyTable& table, const std::string& command, int last_row) {
  if (!built_ || last_row != last_row_) {
    rows_.clear();
    // Later rows overwrite earlier ones: the highest row wins.
    for (int row = 0; row <= last_row; ++row) rows_.insert_or_assign(table.Cell(0, row), row);
    built_ = true;
    last_row_ = last_row;
  }
  const auto it = rows_.find(command);
  return it == rows_.end() ? -1 : it->second;
}

}  // namespace app
