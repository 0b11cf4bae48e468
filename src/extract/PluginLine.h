// What both output plug-ins do alike: argument checks, the zone titles of the
// local date/time fields, and ending and writing one line. Header only, so
// that each plug-in stays a library without dependencies of its own.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "Common/ExportFields.h"
#include "Common/SimpleRecord.h"
#include "extract/PluginApi.h"

namespace qel::plugin {

inline bool IsValidList(const FieldList *pList) noexcept {
  return pList != nullptr && pList->count >= 0 && (pList->count == 0 || pList->names != nullptr);
}

// Writes the whole line in one write (the line reaches the operating system
// at once), retrying only what a short write left; false when a write fails.
inline bool WriteLine(int iFileHandle, const char *pLine, std::size_t uiLength) noexcept {
  while (uiLength > 0) {
    const ssize_t iWritten = ::write(iFileHandle, pLine, uiLength);
    if (iWritten < 0 && errno == EINTR) continue;
    if (iWritten <= 0) return false;
    pLine += iWritten;
    uiLength -= static_cast<std::size_t>(iWritten);
  }
  return true;
}

// Appends CR LF to the line of uiPosition characters in a buffer of uiSize:
// the length of the whole line, or 0 when the line end does not fit.
inline std::size_t EndLine(char *pLine, std::size_t uiSize, std::size_t uiPosition) noexcept {
  if (uiPosition + 2 >= uiSize) return 0;
  pLine[uiPosition++] = '\r';
  pLine[uiPosition++] = '\n';
  return uiPosition;
}

// Writes a line that a builder returned (length 0: the line was refused):
// 1 on success, 0 when it was refused or the write fails.
inline int32_t WriteBuiltLine(int iFileHandle, const char *pLine, std::size_t uiLength) noexcept {
  if (uiLength == 0) return 0;
  return WriteLine(iFileHandle, pLine, uiLength) ? 1 : 0;
}

// The checks of the buffered entry points: a buffer of at least the line
// capacity the Extractor promises.
inline bool IsValidBuffer(const char *pBuffer, int32_t iSize) noexcept {
  return pBuffer != nullptr && iSize >= QEL_PLUGIN_LINE_CAPACITY;
}

// The positions of the list's names in the export field table, once per list.
inline int32_t ResolveFieldPositions(const FieldList *pList, int32_t *pPositions) noexcept {
  if (!IsValidList(pList) || (pList->count > 0 && pPositions == nullptr)) return 0;
  for (int32_t i = 0; i < pList->count; ++i) pPositions[i] = qel::FieldPosition(pList->names[i]);
  return 1;
}

// The position of entry i: from the resolved positions when given (a value
// outside the table counts as a name the table does not know), else looked up.
inline int FieldPositionOf(const FieldList &list, const int32_t *pPositions, int32_t i) noexcept {
  if (pPositions == nullptr) return qel::FieldPosition(list.names[i]);
  const int32_t iPosition = pPositions[i];
  return iPosition >= 0 && iPosition < qel::kExportFieldCount ? iPosition : -1;
}

// The GMT and daylight-saving titles of a local date/time field, if any.
inline const char *const *ZoneTitles(int iFieldPosition) noexcept {
  static const char *const kStart[] = {"S-GMT", "S-DST"};
  static const char *const kEnd[] = {"E-GMT", "E-DST"};
  static const char *const kDisc[] = {"D-GMT", "D-DST"};
  const ExportField &field = kExportFields[iFieldPosition];
  if (field.kind != FieldKind::kLocalDateTime) return nullptr;
  if (field.uiOffset == offsetof(SimpleRecord, startTime)) return kStart;
  if (field.uiOffset == offsetof(SimpleRecord, endTime)) return kEnd;
  return kDisc;
}

}  // namespace qel::plugin
