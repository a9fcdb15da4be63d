#pragma once
// The reply grid's model: a view of app::ReplyTable. Cells hold ANSI
// code-page bytes; the grid shows and edits them as UTF-8 QStrings.

#include <QAbstractTableModel>

#include "app/reply_table.h"

namespace app {

class ReplyTableModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit ReplyTableModel(ReplyTable& table, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // Wrap changes made to the table directly (a load).
  void BeginChange() { beginResetModel(); }
  void EndChange() { endResetModel(); }

  ReplyTable& table() { return table_; }

 private:
  ReplyTable& table_;
};

}  // namespace app
