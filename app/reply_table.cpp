#include "app/reply_table.h"

#include <algorithm>

namespace app {

namespace {
const std::string kEmpty;
}

// The row count does not take part in matching: the index stays.
void ReplyTable::SetRowCount(int rows) { row_count_ = std::max(rows, 1); }

const std::string& ReplyTable::Cell(int col, int row) const {
  if (col < 0 || col >= kColCount || row < 0 || static_cast<size_t>(row) >= rows_.size())
    return kEmpty;
  return rows_[static_cast<size_t>(row)].cells[col];
}

void ReplyTable::SetCell(int col, int row, std::string text) {
  if (col < 0 || col >= kColCount || row < 0) return;
  if (col == 0) exact_.Invalidate();  // replies are read at lookup
  if (static_cast<size_t>(row) >= rows_.size()) {
    if (text.empty()) return;  // an unwritten cell already reads empty
    rows_.resize(static_cast<size_t>(row) + 1);
  }
  rows_[static_cast<size_t>(row)].cells[col] = std::move(text);
}

}  // namespace app
