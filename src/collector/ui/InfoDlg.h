// The detail dialog of a call record, TInfoDlg ("Call event information"): one row per
// call events column with its description and the record's cell text.
#pragma once

#include <QDialog>

#include <functional>

#include "Common/FieldFormatter.h"
#include "Common/SimpleRecord.h"

class QTreeWidget;

namespace qel {

class TInfoDlg : public QDialog {
  Q_OBJECT
 public:
  TInfoDlg(const SimpleRecord &record, const DateTimeSeparators &separators, QWidget *pParent = nullptr);
  QTreeWidget *List() const { return m_pList; }
  std::function<void()> helpRequested;

 private:
  void Arrange();

  SimpleRecord m_record;
  QTreeWidget *m_pList;
};

}  // namespace qel
