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

// Appends CR LF to the line of uiPosition characters in a buffer of uiSize
// and writes it: 1 on success, 0 when it does not fit or the write fails.
inline int32_t EndAndWriteLine(int iFileHandle, char *pLine, std::size_t uiSize, std::size_t uiPosition) noexcept {
  if (uiPosition + 2 >= uiSize) return 0;
  pLine[uiPosition++] = '\r';
  pLine[uiPosition++] = '\n';
  return WriteLine(iFileHandle, pLine, uiPosition) ? 1 : 0;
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
