#pragma once
// The reply table's cell store: two columns of one-line texts, addressed
// by (column, row). The row count only says how many rows are shown:
// lowering it hides rows without erasing them, and a cell never written
// reads as the empty text. Texts are bytes in the ANSI code page, as the
// component delivers messages and as base.orb stores them.

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "app/exact_reply_index.h"

namespace app {

class ReplyTable {
 public:
  static constexpr int kColCount = 2;
  static constexpr int kInitialRows = 1000;

  ReplyTable() = default;

  int ColCount() const { return kColCount; }
  int RowCount() const { return row_count_; }
  // Shown rows; never below 1. Rows past it keep their texts.
  void SetRowCount(int rows);

  // Any row index (shown or hidden); negative indices read empty.
  const std::string& Cell(int col, int row) const;
  void SetCell(int col, int row, std::string text);

  // The highest row in 0..last_row whose command (column 0) is exactly
  // `command`, shown or hidden; -1 for none. Looked up in an index that
  // any change to the table rebuilds. Not for concurrent readers.
  int LastRowWithCommand(const std::string& command, int last_row) const {
    return exact_.LastRow(*this, command, last_row);
  }

 private:
  struct Row {
    std::array<std::string, kColCount> cells;
  };
  int row_count_ = kInitialRows;
  std::vector<Row> rows_;  // grows on write only
  mutable ExactReplyIndex exact_;
};

}  // namespace app
