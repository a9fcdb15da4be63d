#include "app/window/reply_table_model.h"

#include "platform/codepage.h"

namespace app {

ReplyTableModel::ReplyTableModel(ReplyTable& table, QObject* parent)
    : QAbstractTableModel(parent), table_(table) {}

int ReplyTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : table_.RowCount();
}

int ReplyTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : table_.ColCount();
}

QVariant ReplyTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole)) return {};
  return QString::fromStdString(platform::AnsiCpToUtf8(table_.Cell(index.column(), index.row())));
}

bool ReplyTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || role != Qt::EditRole) return false;
  // A cell is one line: base.orb has no way to carry a line break.
  QString text = value.toString();
  text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
  // An editor committed without a change leaves the bytes alone: a byte the
  // code page has no character for shows as "?" and must not become one.
  if (text == data(index, Qt::EditRole).toString()) return true;
  table_.SetCell(index.column(), index.row(), platform::Utf8ToAnsiCp(text.toStdString()));
  emit dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole});
  return true;
}

Qt::ItemFlags ReplyTableModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
}

}  // namespace app
