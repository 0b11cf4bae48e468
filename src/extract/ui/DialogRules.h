// Rules the Extractor's windows apply, as plain functions: the moves of the
// field and unit lists, the caption, the minutes check, what the main window
// takes over from the settings dialog, and the unit selection loop of
// "Extract and save". The windows call them; tests drive them directly.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "extract/Autoextract.h"

namespace qel::ui {

using NameList = std::vector<std::string>;
// Rows of a list, in increasing order.
using RowList = std::vector<int>;

// A list after a move, with the rows of the moved entries (still highlighted).
struct MovedList {
  NameList list;
  RowList rows;
};

// Add: the names (in order) are appended to the list, or inserted one after
// another after the last highlighted row when a row of the list is highlighted.
// Names already in the list are not added again.
MovedList AddNames(const NameList &list, const RowList &highlighted, const NameList &names);

// Remove: the highlighted rows leave the list.
NameList RemoveRows(const NameList &list, const RowList &highlighted);

// Up (iDirection -1) and Down (+1): every highlighted entry moves one place;
// for Down they are taken from the last to the first. Moving up from the first
// place puts the entry last; moving down from the last puts it first.
MovedList MoveRows(const NameList &list, const RowList &highlighted, int iDirection);

// Drop of names dragged from another list onto row iDropRow of this one (-1:
// below the last entry): inserted one after another at that place, or
// appended. Names already in the list are not added again.
MovedList DropNames(const NameList &list, const NameList &names, int iDropRow);

// Drag and drop inside one list: the dragged rows move, in order, to the place
// of the entry under the drop point (iDropRow), or to the end (-1).
MovedList DropWithin(const NameList &list, const RowList &dragged, int iDropRow);

// The names of the rows.
NameList NamesOfRows(const NameList &list, const RowList &rows);
// The entries of all that are not in chosen, in the order of all.
NameList NotChosen(const NameList &all, const NameList &chosen);

// The main window's caption: the application title, or the title, " - " and
// the path of the open file.
std::string MainCaption(const std::string &asOpenFile);

// The minutes box of the settings dialog: a whole number of at least one
// minute (no sign, no blanks around it, within the integer range).
bool ParseMinutes(const std::string &asText, int &iMinutes);
inline constexpr const char *kMinutesText = "Number of minutes is incorrect. It must be number grater than 1.";

// What the settings dialog hands back when it is closed with "&OK".
struct SettingsDialogValues {
  std::string asDefaultMask;
  bool bMenuToolbar = true;
  bool bStandardToolbar = true;
  bool bToolsToolbar = true;
  bool bAutoextract = false;
  std::string asPath;
  std::string asMask;
  int iMinutes = 10;
};

// The autoextract settings the main window keeps after "&OK": with autoextract
// on, folder, mask, flag and minutes are taken over; with it off only the
// flag. bCheckNow: autoextract is on and any of the four values changed.
struct AppliedAutosave {
  AutosaveSettings settings;
  bool bCheckNow = false;
};
AppliedAutosave ApplyAutosaveSettings(const AutosaveSettings &previous, const SettingsDialogValues &values);

// The unit selection loop of "Extract and save": the selection starts empty;
// select (in/out: the chosen units) false means cancelled; showForUnits false
// ("< &Back" or the window closed) shows the selection again with the previous
// choice.
void RunUnitSelectionLoop(const std::function<bool(NameList &chosen)> &select,
                          const std::function<bool(const NameList &chosen)> &showForUnits);

}  // namespace qel::ui
