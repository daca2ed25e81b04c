// The source page's preview: a table model that holds no data. It has a row
// count and loads the record of a row when the view asks for a cell of it, so
// a table of any size is shown at once and each shown row costs one record load.
#pragma once

#include <QAbstractTableModel>

#include <vector>

class DbfTable;

namespace wizard {

class PreviewModel final : public QAbstractTableModel {
  Q_OBJECT
 public:
  using QAbstractTableModel::QAbstractTableModel;

  // Shows the fields of `table` (or nothing for none) with no rows.
  void setTable(DbfTable* table);
  DbfTable* table() const { return table_; }
  // Sets the number of rows the view shows; rows keep their place, and every
  // shown cell is asked for again.
  void setRowCount(int rows);
  // Every shown cell is asked for again (after a sort or a change of character set).
  void refresh();
  // What the run writes the text as (the job's codePage: 0 as is, 1 ANSI,
  // 2 OEM); the preview shows the text so converted. Refreshes on a change.
  void setWrittenAs(int codePage);

  // Records loaded to answer the view since the last call (for measurements).
  long takeLoadCount();

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  // The text of a cell as shown: column 0 "X" for a deleted record; the others
  // the field's value converted as the run converts it (OEM text to ANSI when
  // written as ANSI, ANSI text to OEM when written as OEM), empty for an empty
  // memo, trailing spaces removed and cut to kShownValueLength characters. As
  // the 8-bit text the run hands on, which it reads in the ANSI code page.
  std::string cellText(int row, int column) const;

  static constexpr int kShownValueLength = 255;

 private:
  bool loadRow(int row) const;

  DbfTable* table_ = nullptr;
  int rows_ = 0;
  int fields_ = 0;
  int writtenAs_ = 1;
  mutable long loads_ = 0;
};

}  // namespace wizard
