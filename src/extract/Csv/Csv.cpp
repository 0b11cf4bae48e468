// The tab-separated output plug-in: fields as they are, separated by one tab,
// lines ending with CR LF.
#include <cerrno>
#include <cstddef>
#include <cstring>

#include <unistd.h>

#include "Common/ExportFields.h"
#include "Common/FieldFormatter.h"
#include "Common/SimpleRecord.h"
#include "extract/PluginApi.h"

namespace {

constexpr std::size_t kTitleLineSize = 3072;
constexpr std::size_t kRecordLineSize = 3078;

// Writes the whole line, retrying short writes; false when a write fails.
bool WriteLine(int iFileHandle, const char *pLine, std::size_t uiLength) noexcept {
  while (uiLength > 0) {
    ssize_t iWritten = ::write(iFileHandle, pLine, uiLength);
    if (iWritten < 0 && errno == EINTR) continue;
    if (iWritten <= 0) return false;
    pLine += iWritten;
    uiLength -= static_cast<std::size_t>(iWritten);
  }
  return true;
}

bool IsValidList(const FieldList *pList) noexcept {
  return pList != nullptr && pList->count >= 0 && (pList->count == 0 || pList->names != nullptr);
}

// Appends CR LF and writes the line.
int32_t EndAndWriteLine(int iFileHandle, char *pLine, std::size_t uiSize, std::size_t uiPosition) noexcept {
  if (uiPosition + 2 >= uiSize) return 0;
  pLine[uiPosition++] = '\r';
  pLine[uiPosition++] = '\n';
  return WriteLine(iFileHandle, pLine, uiPosition) ? 1 : 0;
}

// The GMT and daylight-saving titles of a local date/time field, if any.
const char *const *ZoneTitles(int iFieldPosition) noexcept {
  static const char *const kStart[] = {"S-GMT", "S-DST"};
  static const char *const kEnd[] = {"E-GMT", "E-DST"};
  static const char *const kDisc[] = {"D-GMT", "D-DST"};
  const qel::ExportField &field = qel::kExportFields[iFieldPosition];
  if (field.kind != qel::FieldKind::kLocalDateTime) return nullptr;
  if (field.uiOffset == offsetof(SimpleRecord, startTime)) return kStart;
  if (field.uiOffset == offsetof(SimpleRecord, endTime)) return kEnd;
  return kDisc;
}

}  // namespace

extern "C" {

QEL_PLUGIN_EXPORT uint32_t _GetDllVersion(void) { return QEL_PLUGIN_VERSION; }

QEL_PLUGIN_EXPORT int32_t _SaveTitle(int32_t iFileHandle, const FieldList *pList) {
  if (iFileHandle < 0 || !IsValidList(pList)) return 0;
  char aLine[kTitleLineSize] = {};
  std::size_t uiPosition = 0;
  // Titles joined by single tabs; a title that does not fit is left out with its tab.
  auto appendTitle = [&](std::string_view title) {
    std::size_t uiTab = uiPosition > 0 ? 1 : 0;
    if (uiTab + title.size() >= kTitleLineSize - uiPosition) return;
    if (uiTab) aLine[uiPosition++] = '\t';
    std::memcpy(aLine + uiPosition, title.data(), title.size());
    uiPosition += title.size();
  };
  for (int32_t i = 0; i < pList->count; ++i) {
    const char *pName = pList->names[i];
    int iFieldPosition = qel::FieldPosition(pName);
    if (iFieldPosition < 0) continue;
    appendTitle(qel::ColumnTitle(pName));
    if (const char *const *pZones = ZoneTitles(iFieldPosition)) {
      appendTitle(pZones[0]);
      appendTitle(pZones[1]);
    }
  }
  return EndAndWriteLine(iFileHandle, aLine, kTitleLineSize, uiPosition);
}

QEL_PLUGIN_EXPORT int32_t _SaveRecord(int32_t iFileHandle, const SimpleRecord *pRecord, const FieldList *pList) {
  if (iFileHandle < 0 || pRecord == nullptr || !IsValidList(pList)) return 0;
  qel::FieldFormat format;
  format.finish = qel::FieldFinish::kAsIs;
  format.bWithZones = true;
  format.pSeparator = qel::AppendTabSeparator;
  // Only the used part of the line is ever read or written out: an empty
  // line is a terminating zero at position 0.
  char aLine[kRecordLineSize];
  aLine[0] = '\0';
  std::size_t uiPosition = 0;
  bool bAny = false;
  for (int32_t i = 0; i < pList->count; ++i) {
    const char *pName = pList->names[i];
    int iFieldPosition = qel::FieldPosition(pName);
    if (iFieldPosition < 0) continue;
    // The width of a name found in the table is the table's own.
    if (!qel::FormatField(aLine, kRecordLineSize, uiPosition, format, iFieldPosition, *pRecord,
                          qel::FieldWidthAt(iFieldPosition)) ||
        !qel::AppendTabSeparator(aLine, kRecordLineSize, uiPosition)) {
      return 0;
    }
    bAny = true;
  }
  if (bAny) --uiPosition;  // the tab behind the last field
  return EndAndWriteLine(iFileHandle, aLine, kRecordLineSize, uiPosition);
}

}  // extern "C"
