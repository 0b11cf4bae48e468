#include "collector/ui/ConnectionListRules.h"

#include "collector/GeneralSettings.h"
#include "platform/IniFile.h"

namespace qel {

const std::array<SListColumn, kListColumnCount> kListColumns = {{
    {"QEL Name", 100, true, 1},
    {"Autostart", 55, true, 3},
    {"State", 80, true, 5},
    {"Disc reason", 75, false, 15},
    {"Remote IP address", 105, true, 7},
    {"Remote TCP port", 95, false, 9},
    {"Mode", 58, true, 11},
    {"Cipher", 50, false, 13},
}};

int ListColumnOfCaption(const std::string &sCaption) {
  for (int i = 0; i < kListColumnCount; ++i) {
    if (sCaption == kListColumns[static_cast<std::size_t>(i)].pCaption) return i;
  }
  return -1;
}

int ListColumnOfMethod(int iMethod) {
  if (iMethod < 1 || iMethod > 16) return -1;
  const int iAscending = IsAscendingMethod(iMethod) ? iMethod : iMethod - 1;
  for (int i = 0; i < kListColumnCount; ++i) {
    if (kListColumns[static_cast<std::size_t>(i)].iAscendingMethod == iAscending) return i;
  }
  return -1;
}

int HeaderClickMethod(int iCurrentMethod, int iColumn) {
  if (iColumn < 0 || iColumn >= kListColumnCount) return iCurrentMethod;
  const int iAscending = kListColumns[static_cast<std::size_t>(iColumn)].iAscendingMethod;
  return iCurrentMethod == iAscending ? iAscending + 1 : iAscending;
}

SListLayout::SListLayout() {
  for (std::size_t i = 0; i < kListColumns.size(); ++i) {
    shown[i] = kListColumns[i].bShownWhenMissing;
    width[i] = kListColumns[i].iDefaultWidth;
  }
}

SListLayout LoadListColumns(const CIniFile &ini) {
  SListLayout layout;
  for (std::size_t i = 0; i < kListColumns.size(); ++i) {
    const std::string sCaption = kListColumns[i].pCaption;
    if (ini.ValueExists(kHeaderSection, sCaption)) {
      layout.shown[i] = ini.ReadBool(kHeaderSection, sCaption, false);
    } else {
      layout.shown[i] = kListColumns[i].bShownWhenMissing;
    }
    const int iWidth = ini.ReadInteger(kHeaderSection, sCaption + "_Width", kListColumns[i].iDefaultWidth);
    layout.width[i] = iWidth > 0 ? iWidth : kListColumns[i].iDefaultWidth;
  }
  layout.shown[0] = true;
  return layout;
}

bool SaveListColumns(CIniFile &ini, const SListLayout &layout) {
  CIniUpdate update(ini);
  for (std::size_t i = 0; i < kListColumns.size(); ++i) {
    const std::string sCaption = kListColumns[i].pCaption;
    ini.WriteBool(kHeaderSection, sCaption, layout.shown[i]);
    ini.WriteInteger(kHeaderSection, sCaption + "_Width", layout.shown[i] ? layout.width[i] : kListColumns[i].iDefaultWidth);
  }
  return update.Commit();
}

namespace {
int FloorDiv2(int i) { return i >= 0 ? i / 2 : -((-i + 1) / 2); }
}  // namespace

SWindowPosition DefaultWindowPosition(int iWidth, int iHeight) {
  return SWindowPosition{FloorDiv2(iWidth - 626), FloorDiv2(iHeight - 340)};
}

}  // namespace qel
