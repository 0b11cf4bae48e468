// The fixed-length output plug-in: every field in a column of its width padded
// with blanks, columns separated by one blank, lines ending with CR LF.
#include <cerrno>
#include <cstddef>
#include <cstring>

#include <unistd.h>

#include "Common/ExportFields.h"
#include "Common/FieldFormatter.h"
#include "Common/SimpleRecord.h"
#include "extract/PluginApi.h"

namespace {

constexpr std::size_t kLineSize = 3072;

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

// Drops the separator behind the last field, appends CR LF and writes the line.
int32_t EndAndWriteLine(int iFileHandle, char *pLine, std::size_t uiPosition, bool bEndsWithSeparator) noexcept {
  if (bEndsWithSeparator) --uiPosition;
  if (uiPosition + 2 >= kLineSize) return 0;
  pLine[uiPosition++] = '\r';
  pLine[uiPosition++] = '\n';
  return WriteLine(iFileHandle, pLine, uiPosition) ? 1 : 0;
}

// The GMT and daylight-saving title columns of a local date/time field, if any.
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
  return EndAndWriteLine(iFileHandle, aLine, uiPosition, bEndsWithSeparator);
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
  return EndAndWriteLine(iFileHandle, aLine, uiPosition, bEndsWithSeparator);
}

}  // extern "C"
