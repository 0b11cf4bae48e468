// The rules of the connection list that need no window: its eight columns, the cell
// texts, the sort methods of the header, and the columns' layout in "Header setting".
#pragma once

#include <array>
#include <string>

namespace qel {

class CIniFile;
class TClientConnection;

inline constexpr int kListColumnCount = 8;

struct SListColumn {
  const char *pCaption;
  int iDefaultWidth;
  bool bShownWhenMissing;  // shown when its key is missing from "Header setting"
  int iAscendingMethod;    // the descending method is one more
};
// In their fixed order: "QEL Name", "Autostart", "State", "Disc reason", "Remote IP
// address", "Remote TCP port", "Mode", "Cipher".
extern const std::array<SListColumn, kListColumnCount> kListColumns;

// The index of the column with that caption, -1 when none has it.
int ListColumnOfCaption(const std::string &sCaption);
// The column a sort method sorts by (-1 for 0 and methods outside 1..16).
int ListColumnOfMethod(int iMethod);
inline bool IsAscendingMethod(int iMethod) { return iMethod % 2 == 1; }
// The method a click on a column header picks: the column's ascending method, or its
// descending one when the list is sorted ascending by that column already.
int HeaderClickMethod(int iCurrentMethod, int iColumn);

// Which columns are shown and their widths.
struct SListLayout {
  std::array<bool, kListColumnCount> shown{};
  std::array<int, kListColumnCount> width{};
  SListLayout();  // the defaults of a missing section
};
// LoadListColumns: a visibility key that is missing counts as shown for the five columns
// shown by default; column 0 is shown in any case; a missing width takes the default.
SListLayout LoadListColumns(const CIniFile &ini);
// SaveListColumns: every column's visibility and width (the default width for a hidden one).
bool SaveListColumns(CIniFile &ini, const SListLayout &layout);

// The default window position for a desktop work area of iWidth x iHeight:
// Left = (W - 626) / 2, Top = (H - 340) / 2, rounded towards minus infinity.
struct SWindowPosition {
  int left = 0;
  int top = 0;
};
SWindowPosition DefaultWindowPosition(int iWidth, int iHeight);

}  // namespace qel
