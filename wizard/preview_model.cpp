/*
 * Answers a view's questions about a table straight from the table's one loaded record. data()
 * gets its text from cellText(), which has loadRow() bring in the right record first and then
 * converts, trims and cuts the field's value. Column 0 is the deletion mark, so field n sits in
 * column n + 1. setTable() drops all rows, so setRowCount() has to follow it before anything is
 * shown.
 */
#include "wizard/preview_model.h"

#include <cstring>
#include <string>

#include "dbf/dbf_table.h"
#include "job/conversion_job.h"
#include "platform/codepage.h"

namespace wizard {

void PreviewModel::setTable(DbfTable* table) {
  beginResetModel();
  table_ = table;
  rows_ = 0;
  fields_ = table ? table->FieldCount() : 0;
  endResetModel();
}

void PreviewModel::setRowCount(int rows) {
  if (rows < 0) rows = 0;
  // Row numbers given to the view are inclusive: going from 10 rows to 4 removes rows 4 to 9, and
  // going back inserts 4 to 9. rows_ changes between the begin and end calls, as Qt requires.
  if (rows < rows_) {
    beginRemoveRows({}, rows, rows_ - 1);
    rows_ = rows;
    endRemoveRows();
  } else if (rows > rows_) {
    beginInsertRows({}, rows_, rows - 1);
    rows_ = rows;
    endInsertRows();
  }
  refresh();
}

void PreviewModel::refresh() {
  // The last column is fields_, not fields_ - 1, because of the mark column: 5 rows of 3 fields
  // end at (4, 3).
  if (rows_ > 0) emit dataChanged(index(0, 0), index(rows_ - 1, fields_));
}

void PreviewModel::setWrittenAs(int codePage) {
  if (codePage == writtenAs_) return;
  writtenAs_ = codePage;
  refresh();
}

long PreviewModel::takeLoadCount() {
  const long n = loads_;
  loads_ = 0;
  return n;
}

int PreviewModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : rows_;
}

int PreviewModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() || !table_ ? 0 : fields_ + 1;
}

bool PreviewModel::loadRow(int row) const {
  // The row count is set separately from the table, so a row past the record list can be asked
  // for; its cells stay empty.
  if (!table_ || row < 0 || uint32_t(row) >= table_->RecordCount()) return false;
  // The view asks for the cells of a row one after another; the record stays
  // loaded between them. Anything else that loads records (the filter, the
  // sort) changes LoadedRecordNumber, so the check below notices it.
  if (table_->LoadedRecordNumber() == table_->PhysicalRecordNumber(uint32_t(row))) return true;
  // Counted before the read, so a failed load counts too; loads_ is mutable because the view asks
  // through const methods.
  ++loads_;
  return table_->ReadRecord(uint32_t(row));
}

std::string PreviewModel::cellText(int row, int column) const {
  if (!loadRow(row)) return {};
  if (column == 0) return table_->RecordIsDeleted() ? "X" : "";
  const int field = column - 1;
  char* text = table_->FieldText(field);
  if (!text) return {};
  // The run's own rule (the writer's code-page option against the table's text).
  if (writtenAs_ == kCodePageAnsi && table_->textIsAnsi == 0) platform::oemToAnsi(text, std::strlen(text));
  // At most one of the two conversions runs; text already in the wanted character set, or a run
  // that writes it as is, leaves the value alone.
  if (writtenAs_ == kCodePageOem && table_->textIsAnsi == 1) platform::ansiToOem(text, std::strlen(text));
  if (table_->IsMemoField(field) && std::strcmp(text, "Empty memo") == 0) return {};
  text = table_->TrimValue(1);
  std::string shown(text);
  // Counts bytes of the 8-bit text, before data() turns it into UTF-8: a trimmed value of 300
  // bytes is cut to 255.
  if (shown.size() > size_t(kShownValueLength)) shown.resize(kShownValueLength);
  return shown;
}

QVariant PreviewModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || !table_) return {};
  switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole: {
      const std::string text = cellText(index.row(), index.column());
      return QString::fromStdString(platform::toUtf8(text, platform::ansiCodePage()));
    }
    case Qt::TextAlignmentRole: {
      // Alignment comes from the field's definition, without going through loadRow().
      if (index.column() == 0) return int(Qt::AlignLeft | Qt::AlignVCenter);
      const int field = index.column() - 1;
      const char type = table_->FieldType(field);
      if (table_->IsNumericField(field)) return int(Qt::AlignRight | Qt::AlignVCenter);
      if (type == 'T' || type == 'D') return int(Qt::AlignHCenter | Qt::AlignVCenter);
      return int(Qt::AlignLeft | Qt::AlignVCenter);
    }
    default:
      return {};
  }
}

QVariant PreviewModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // Row headings are left to the base class, which numbers them from 1.
  if (orientation != Qt::Horizontal || !table_) return QAbstractTableModel::headerData(section, orientation, role);
  if (role == Qt::DisplayRole) {
    if (section == 0) return QStringLiteral("X");
    const char* name = table_->FieldName(section - 1);
    return name ? QString::fromStdString(platform::toUtf8(name, platform::ansiCodePage()))
                : QString();
  }
  return {};
}

}  // namespace wizard
