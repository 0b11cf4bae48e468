// The model of a call events window: the bounded store of record copies (newest last)
// with one column per call-record field. A cell's text is formatted when it is asked for
// (when it is painted), never for rows nobody looks at.
#pragma once

#include <QAbstractTableModel>

#include <algorithm>
#include <cstddef>
#include <deque>

#include "Common/FieldFormatter.h"
#include "Common/SimpleRecord.h"
#include "collector/ui/CallEventColumns.h"

namespace qel {

// One row's record: a copy of the received record (assigning copies the whole record).
struct TViewRecord {
  SimpleRecord record;
};

// The row store: the record copies in row order, oldest first.
class TViewRecords {
 public:
  // Appends a new item holding a copy of the record and returns it.
  TViewRecord &Add(const SimpleRecord &record) {
    m_items.push_back(TViewRecord{record});
    return m_items.back();
  }
  void RemoveOldest(std::size_t uiCount) {
    m_items.erase(m_items.begin(), m_items.begin() + static_cast<std::ptrdiff_t>(std::min(uiCount, m_items.size())));
  }
  void Clear() { m_items.clear(); }
  std::size_t Count() const { return m_items.size(); }
  const TViewRecord &Item(std::size_t uiIndex) const { return m_items[uiIndex]; }

 private:
  std::deque<TViewRecord> m_items;
};

class CCallEventModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit CCallEventModel(int iRowLimit, QObject *pParent = nullptr);

  // Adds the record as the newest row; the oldest goes first when the limit is reached.
  void AddCallRecord(const SimpleRecord &record);
  // Adds the records as the newest rows in one update (the oldest go as needed).
  void AddCallRecords(const std::deque<SimpleRecord> &records);
  // A new row limit (clamped to at least 1); a lower limit removes the oldest rows.
  void SetMaximalRows(int iRows);
  int MaximalRows() const { return m_iRowLimit; }
  void Clear();
  const SimpleRecord &Record(int iRow) const { return m_records.Item(static_cast<std::size_t>(iRow)).record; }
  int RowCount() const { return static_cast<int>(m_records.Count()); }
  void SetSeparators(const DateTimeSeparators &separators) { m_separators = separators; }
  // Whether a row is drawn as a call that was not "Good" (grey, white text).
  static bool IsGreyRow(const SimpleRecord &record) { return record.callResult != 1; }

  int rowCount(const QModelIndex &parent = QModelIndex()) const override;
  int columnCount(const QModelIndex &parent = QModelIndex()) const override;
  QVariant data(const QModelIndex &index, int iRole = Qt::DisplayRole) const override;
  QVariant headerData(int iSection, Qt::Orientation eOrientation, int iRole = Qt::DisplayRole) const override;

 private:
  void RemoveOldest(int iCount);

  TViewRecords m_records;
  int m_iRowLimit;
  DateTimeSeparators m_separators;
};

}  // namespace qel
