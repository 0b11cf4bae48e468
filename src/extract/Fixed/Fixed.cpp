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
static_assert(kLineSize <= QEL_PLUGIN_LINE_CAPACITY);

// The title line into aLine (kLineSize bytes): its length, 0 when not even
// the line end fits.
std::size_t BuildTitle(char *aLine, const FieldList &list) noexcept {
  std::memset(aLine, 0, kLineSize);
  std::size_t uiPosition = 0;
  bool bEndsWithSeparator = false;
  // A column that does not fit is left out; its separator still goes in if it fits.
  auto appendColumn = [&](const char *pTitle, std::size_t uiTitle, int iWidth) {
    qel::FinishField(qel::FieldFinish::kPadToWidth, aLine, kLineSize, uiPosition, pTitle, uiTitle, iWidth);
    bEndsWithSeparator = qel::AppendBlankSeparator(aLine, kLineSize, uiPosition);
  };
  for (int32_t i = 0; i < list.count; ++i) {
    const char *pName = list.names[i];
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
  return EndLine(aLine, kLineSize, uiPosition);
}

// The record line into aLine (kLineSize bytes): its length, 0 when a field
// cannot be rendered or the line does not fit.
std::size_t BuildRecord(char *aLine, const SimpleRecord &record, const FieldList &list,
                        const int32_t *pPositions) noexcept {
  qel::FieldFormat format;
  format.finish = qel::FieldFinish::kPadToWidth;
  format.bWithZones = true;
  format.pSeparator = qel::AppendBlankSeparator;
  return BuildRecordLine(aLine, kLineSize, format, record, list, pPositions);
}

using EntryPoints = TLineEntryPoints<kLineSize, BuildTitle, kLineSize, BuildRecord>;

}  // namespace

extern "C" {

QEL_PLUGIN_EXPORT uint32_t _GetDllVersion(void) { return QEL_PLUGIN_VERSION; }

QEL_PLUGIN_EXPORT int32_t _SaveTitle(int32_t iFileHandle, const FieldList *pList) {
  return EntryPoints::SaveTitle(iFileHandle, pList);
}

QEL_PLUGIN_EXPORT int32_t _SaveRecord(int32_t iFileHandle, const SimpleRecord *pRecord, const FieldList *pList) {
  return EntryPoints::SaveRecord(iFileHandle, pRecord, pList);
}

QEL_PLUGIN_EXPORT const QelLineFormatter *_GetLineFormatter(void) { return &EntryPoints::kFormatter; }

}  // extern "C"
