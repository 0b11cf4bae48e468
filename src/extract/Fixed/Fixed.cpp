// The fixed-length output plug-in: every field in a column of its width padded
// with blanks, columns separated by one blank, lines ending with CR LF.
#include <cstddef>
#include <cstring>

#include "Common/ExportFields.h"
#include "Common/FieldFormatter.h"
#include "Common/SimpleRecord.h"
#include "extract/PluginApi.h"
#include "extract/PluginLine.h"

namespace {

using namespace qel::plugin;

constexpr std::size_t kLineSize = 3072;
constexpr int kZoneWidth = 5;

}  // namespace

extern "C" {

QEL_PLUGIN_EXPORT uint32_t _GetDllVersion(void) { return QEL_PLUGIN_VERSION; }

QEL_PLUGIN_EXPORT int32_t _SaveTitle(int32_t iFileHandle, const FieldList *pList) {
  if (iFileHandle < 0 || !IsValidList(pList)) return 0;
  char aLine[kLineSize] = {};
  std::size_t uiPosition = 0;
  bool bEndsWithSeparator = false;
  // A column that does not fit is left out; its separator still goes in if it fits.
  auto appendColumn = [&](const char *pTitle, std::size_t uiTitle, int iWidth) {
    qel::FinishField(qel::FieldFinish::kPadToWidth, aLine, kLineSize, uiPosition, pTitle, uiTitle, iWidth);
    bEndsWithSeparator = qel::AppendBlankSeparator(aLine, kLineSize, uiPosition);
  };
  for (int32_t i = 0; i < pList->count; ++i) {
    const char *pName = pList->names[i];
    int iFieldPosition = qel::FieldPosition(pName);
    if (iFieldPosition < 0) continue;
    std::string_view title = qel::ColumnTitle(pName);
    appendColumn(title.data(), title.size(), qel::FieldWidth(pName));
    if (const char *const *pZones = ZoneTitles(iFieldPosition)) {
      appendColumn(pZones[0], std::strlen(pZones[0]), kZoneWidth);
      appendColumn(pZones[1], std::strlen(pZones[1]), kZoneWidth);
    }
  }
  if (bEndsWithSeparator) --uiPosition;  // the blank behind the last column
  return EndAndWriteLine(iFileHandle, aLine, kLineSize, uiPosition);
}

QEL_PLUGIN_EXPORT int32_t _SaveRecord(int32_t iFileHandle, const SimpleRecord *pRecord, const FieldList *pList) {
  if (iFileHandle < 0 || pRecord == nullptr || !IsValidList(pList)) return 0;
  qel::FieldFormat format;
  format.finish = qel::FieldFinish::kPadToWidth;
  format.bWithZones = true;
  format.pSeparator = qel::AppendBlankSeparator;
  // Only the used part of the line is ever read or written out: an empty
  // line is a terminating zero at position 0.
  char aLine[kLineSize];
  aLine[0] = '\0';
  std::size_t uiPosition = 0;
  bool bEndsWithSeparator = false;
  for (int32_t i = 0; i < pList->count; ++i) {
    const char *pName = pList->names[i];
    int iFieldPosition = qel::FieldPosition(pName);
    if (iFieldPosition < 0) continue;
    // The width of a name found in the table is the table's own.
    if (!qel::FormatField(aLine, kLineSize, uiPosition, format, iFieldPosition, *pRecord,
                          qel::FieldWidthAt(iFieldPosition)) ||
        !qel::AppendBlankSeparator(aLine, kLineSize, uiPosition)) {
      return 0;
    }
    bEndsWithSeparator = true;
  }
  if (bEndsWithSeparator) --uiPosition;  // the blank behind the last column
  return EndAndWriteLine(iFileHandle, aLine, kLineSize, uiPosition);
}

}  // extern "C"
