// The tab-separated output plug-in: fields as they are, separated by one tab,
// lines ending with CR LF.
#include <cstddef>
#include <cstring>

#include "Common/ExportFields.h"
#include "Common/FieldFormatter.h"
#include "Common/SimpleRecord.h"
#include "extract/PluginApi.h"
#include "extract/PluginLine.h"

namespace {

using namespace qel::plugin;

constexpr std::size_t kTitleLineSize = 3072;
constexpr std::size_t kRecordLineSize = 3078;
static_assert(kTitleLineSize <= QEL_PLUGIN_LINE_CAPACITY && kRecordLineSize <= QEL_PLUGIN_LINE_CAPACITY);

// The title line into aLine (kTitleLineSize bytes): its length, 0 when not
// even the line end fits.
std::size_t BuildTitle(char *aLine, const FieldList &list) noexcept {
  std::memset(aLine, 0, kTitleLineSize);
  std::size_t uiPosition = 0;
  // Titles joined by single tabs; a title that does not fit is left out with its tab.
  auto appendTitle = [&](std::string_view title) {
    std::size_t uiTab = uiPosition > 0 ? 1 : 0;
    if (uiTab + title.size() >= kTitleLineSize - uiPosition) return;
    if (uiTab) aLine[uiPosition++] = '\t';
    std::memcpy(aLine + uiPosition, title.data(), title.size());
    uiPosition += title.size();
  };
  for (int32_t i = 0; i < list.count; ++i) {
    const char *pName = list.names[i];
    int iFieldPosition = qel::FieldPosition(pName);
    if (iFieldPosition < 0) continue;
    appendTitle(qel::ColumnTitle(pName));
    if (const char *const *pZones = ZoneTitles(iFieldPosition)) {
      appendTitle(pZones[0]);
      appendTitle(pZones[1]);
    }
  }
  return EndLine(aLine, kTitleLineSize, uiPosition);
}

// The record line into aLine (kRecordLineSize bytes): its length, 0 when a
// field cannot be rendered or the line does not fit.
std::size_t BuildRecord(char *aLine, const SimpleRecord &record, const FieldList &list,
                        const int32_t *pPositions) noexcept {
  qel::FieldFormat format;
  format.finish = qel::FieldFinish::kAsIs;
  format.bWithZones = true;
  format.pSeparator = qel::AppendTabSeparator;
  return BuildRecordLine(aLine, kRecordLineSize, format, record, list, pPositions);
}

using EntryPoints = TLineEntryPoints<kTitleLineSize, BuildTitle, kRecordLineSize, BuildRecord>;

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
