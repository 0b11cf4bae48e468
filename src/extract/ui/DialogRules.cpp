#include "extract/ui/DialogRules.h"

#include <algorithm>
#include <climits>

#include "extract/ExtractorEngine.h"

namespace qel::ui {

namespace {

bool Contains(const NameList &list, const std::string &asName) {
  return std::find(list.begin(), list.end(), asName) != list.end();
}

bool IsRow(const RowList &rows, int iRow) { return std::find(rows.begin(), rows.end(), iRow) != rows.end(); }

// Valid rows, increasing, without duplicates.
RowList CleanRows(const NameList &list, RowList rows) {
  rows.erase(std::remove_if(rows.begin(), rows.end(),
                            [&](int iRow) { return iRow < 0 || iRow >= static_cast<int>(list.size()); }),
             rows.end());
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

RowList RowsOfNames(const NameList &list, const NameList &names) {
  RowList rows;
  for (int i = 0; i < static_cast<int>(list.size()); ++i) {
    if (Contains(names, list[static_cast<std::size_t>(i)])) rows.push_back(i);
  }
  return rows;
}

// Inserts the names that are not in the list yet at iAt (clamped), in order.
MovedList InsertNames(NameList list, const NameList &names, int iAt) {
  NameList added;
  for (const std::string &asName : names) {
    if (!Contains(list, asName) && !Contains(added, asName)) added.push_back(asName);
  }
  const int iSize = static_cast<int>(list.size());
  if (iAt < 0 || iAt > iSize) iAt = iSize;
  list.insert(list.begin() + iAt, added.begin(), added.end());
  MovedList result{std::move(list), {}};
  result.rows = RowsOfNames(result.list, added);
  return result;
}

}  // namespace

MovedList AddNames(const NameList &list, const RowList &highlighted, const NameList &names) {
  const RowList rows = CleanRows(list, highlighted);
  return InsertNames(list, names, rows.empty() ? -1 : rows.back() + 1);
}

NameList RemoveRows(const NameList &list, const RowList &highlighted) {
  NameList result;
  for (int i = 0; i < static_cast<int>(list.size()); ++i) {
    if (!IsRow(highlighted, i)) result.push_back(list[static_cast<std::size_t>(i)]);
  }
  return result;
}

MovedList MoveRows(const NameList &list, const RowList &highlighted, int iDirection) {
  RowList rows = CleanRows(list, highlighted);
  const NameList moved = NamesOfRows(list, rows);
  NameList result = list;
  const int iLast = static_cast<int>(result.size()) - 1;
  for (const std::string &asName : (iDirection > 0 ? NameList(moved.rbegin(), moved.rend()) : moved)) {
    const int iFrom = static_cast<int>(std::find(result.begin(), result.end(), asName) - result.begin());
    result.erase(result.begin() + iFrom);
    int iTo = iFrom + (iDirection > 0 ? 1 : -1);
    if (iTo < 0) iTo = iLast;        // up from the first place: last
    if (iTo > iLast) iTo = 0;        // down from the last place: first
    result.insert(result.begin() + iTo, asName);
  }
  MovedList out{std::move(result), {}};
  out.rows = RowsOfNames(out.list, moved);
  return out;
}

MovedList DropNames(const NameList &list, const NameList &names, int iDropRow) {
  return InsertNames(list, names, iDropRow);
}

MovedList DropWithin(const NameList &list, const RowList &dragged, int iDropRow) {
  const RowList rows = CleanRows(list, dragged);
  const NameList moved = NamesOfRows(list, rows);
  NameList rest = RemoveRows(list, rows);
  int iAt = static_cast<int>(rest.size());
  if (iDropRow >= 0 && iDropRow < static_cast<int>(list.size())) {
    // Before the entry under the drop point; when that entry is dragged
    // itself, before the first entry after it that stays.
    int iTarget = iDropRow;
    while (iTarget < static_cast<int>(list.size()) && IsRow(rows, iTarget)) ++iTarget;
    if (iTarget < static_cast<int>(list.size())) {
      iAt = static_cast<int>(std::find(rest.begin(), rest.end(), list[static_cast<std::size_t>(iTarget)]) -
                             rest.begin());
    }
  }
  rest.insert(rest.begin() + iAt, moved.begin(), moved.end());
  MovedList out{std::move(rest), {}};
  out.rows = RowsOfNames(out.list, moved);
  return out;
}

NameList NamesOfRows(const NameList &list, const RowList &rows) {
  NameList names;
  for (int iRow : CleanRows(list, rows)) names.push_back(list[static_cast<std::size_t>(iRow)]);
  return names;
}

NameList NotChosen(const NameList &all, const NameList &chosen) {
  NameList rest;
  for (const std::string &asName : all) {
    if (!Contains(chosen, asName)) rest.push_back(asName);
  }
  return rest;
}

std::string MainCaption(const std::string &asOpenFile) {
  if (asOpenFile.empty()) return kApplicationTitle;
  return std::string(kApplicationTitle) + " - " + asOpenFile;
}

bool ParseMinutes(const std::string &asText, int &iMinutes) {
  if (asText.empty() || asText.size() > 10) return false;
  long long llValue = 0;
  for (char c : asText) {
    if (c < '0' || c > '9') return false;
    llValue = llValue * 10 + (c - '0');
  }
  if (llValue < 1 || llValue > INT_MAX) return false;
  iMinutes = static_cast<int>(llValue);
  return true;
}

AppliedAutosave ApplyAutosaveSettings(const AutosaveSettings &previous, const SettingsDialogValues &values) {
  AppliedAutosave applied{previous, false};
  applied.settings.bEnabled = values.bAutoextract;
  if (values.bAutoextract) {
    applied.settings.asPath = values.asPath;
    applied.settings.asMask = values.asMask;
    applied.settings.iMinutes = values.iMinutes;
    applied.bCheckNow = !previous.bEnabled || previous.asPath != values.asPath || previous.asMask != values.asMask ||
                        previous.iMinutes != values.iMinutes;
  }
  return applied;
}

void RunUnitSelectionLoop(const std::function<bool(NameList &chosen)> &select,
                          const std::function<bool(const NameList &chosen)> &showForUnits) {
  NameList chosen;
  while (select(chosen)) {
    if (showForUnits(chosen)) return;
  }
}

}  // namespace qel::ui
