// The columns of the call events windows and the call-events column template that
// every call events window follows: captions, descriptions and sample texts of the 110
// columns, the cell texts of a record, the column layout (display order and widths) and
// its loading and saving in "Call events setting".
#pragma once

#include <QObject>

#include <functional>
#include <string>
#include <vector>

#include "Common/FieldFormatter.h"
#include "collector/GeneralSettings.h"
#include "collector/ui/ViewSize.h"

struct SimpleRecord;

namespace qel {

class CIniFile;

constexpr int kCallEventColumnCount = 110;
// Columns with a sample text (sizing them when no layout was ever stored).
constexpr int kSampledColumnCount = 11;
// The width a column gets when it is shown anew through the column dialog.
constexpr int kNewColumnWidth = 50;

struct SCallEventColumn {
  const char *pCaption;
  const char *pDescription;
  const char *pSample;  // null for columns 11..109
};
extern const SCallEventColumn kCallEventColumns[kCallEventColumnCount];

// The cell text of column iColumn (0..109) for the record: export field iColumn + 1 as
// is, without zones, at its table width; empty when it cannot be rendered.
std::string CallEventCellText(const SimpleRecord &record, int iColumn, const DateTimeSeparators &separators);

// A column layout: every column index once, in display order, and each column's width
// (by column index; 0 hides it).
struct SColumnLayout {
  std::vector<int> order;   // kCallEventColumnCount entries
  std::vector<int> widths;  // by column index
  bool operator==(const SColumnLayout &) const = default;
  // The layout of an empty template: every column in index order with width 0.
  static SColumnLayout Hidden();
  // Display order, the widths in display order (the column dialog's arrays).
  std::vector<int> WidthsInOrder() const;
  static SColumnLayout FromOrdered(const std::vector<int> &order, const std::vector<int> &widthsInOrder);
  bool IsValid() const;  // a permutation of 0..109 with widths >= 0
};

// "Call events setting" as read: the layout and the common view size.
struct SCallEventSettings {
  SColumnLayout layout;
  int height = 0;
  int width = 0;
  bool anyAccepted = false;  // some key placed a column
};
// The loading rules: keys "0".."109" each "index,width" (integers, 0 <= index < 110, not
// yet placed, width >= 0) place columns in key order; the others follow in index order,
// hidden. Without any accepted key, the first 11 columns get sampleWidth(sample) + 6, or
// captionWidth(caption) when that is wider, so that the header shows the whole caption.
SCallEventSettings ReadCallEventSettings(const CIniFile &ini, const std::function<int(const char *)> &sampleWidth,
                                         const std::function<int(const char *)> &captionWidth = {});
// Erases the section and writes `Height`, `Width` and one key per shown column in display
// order. False when the file could not be written.
bool WriteCallEventSettings(CIniFile &ini, const SColumnLayout &layout, SViewSize size);

// The template: the layout every call events window shows.
class CCallEventColumns : public QObject {
  Q_OBJECT
 public:
  CCallEventColumns();
  const SColumnLayout &Layout() const { return m_layout; }
  // Takes the layout of a window (a header drag or resize, "Select columns"). When the
  // order changed, every window applies the new order; otherwise they refresh the widths.
  void Publish(const SColumnLayout &layout);
  // Takes a layout without comparing (loading).
  void SetLayout(const SColumnLayout &layout);

 signals:
  void LayoutChanged();

 private:
  SColumnLayout m_layout;
};

}  // namespace qel
