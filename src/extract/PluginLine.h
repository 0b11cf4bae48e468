// What both output plug-ins do alike: argument checks, the zone titles of the
// local date/time fields, the record line, ending and writing one line, and
// the entry points around the line builders. Header only, so that each
// plug-in stays a library without dependencies of its own.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "Common/ExportFields.h"
#include "Common/FieldFormatter.h"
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

// The record line into aLine (uiSize bytes): each field in the format, the
// format's separator behind each but the last; its length, 0 when a field
// cannot be rendered or the line does not fit.
inline std::size_t BuildRecordLine(char *aLine, std::size_t uiSize, const qel::FieldFormat &format,
                                   const SimpleRecord &record, const FieldList &list,
                                   const int32_t *pPositions) noexcept {
  // Only the used part of the line is ever read or written out: an empty
  // line is a terminating zero at position 0.
  aLine[0] = '\0';
  std::size_t uiPosition = 0;
  bool bEndsWithSeparator = false;
  for (int32_t i = 0; i < list.count; ++i) {
    const int iFieldPosition = FieldPositionOf(list, pPositions, i);
    if (iFieldPosition < 0) continue;
    // The width of a name found in the table is the table's own.
    if (!qel::FormatField(aLine, uiSize, uiPosition, format, iFieldPosition, record,
                          qel::FieldWidthAt(iFieldPosition)) ||
        !format.pSeparator(aLine, uiSize, uiPosition)) {
      return 0;
    }
    bEndsWithSeparator = true;
  }
  if (bEndsWithSeparator) --uiPosition;  // the separator behind the last field
  return EndLine(aLine, uiSize, uiPosition);
}

using TitleBuilder = std::size_t (*)(char *aLine, const FieldList &list) noexcept;
using RecordBuilder = std::size_t (*)(char *aLine, const SimpleRecord &record, const FieldList &list,
                                      const int32_t *pPositions) noexcept;

// The entry points of a plug-in around its two line builders (title lines
// into kTitleSize bytes, record lines into kRecordSize bytes): the argument
// checks, then the line written at once or handed back in the Extractor's
// buffer.
template <std::size_t kTitleSize, TitleBuilder BuildTitle, std::size_t kRecordSize, RecordBuilder BuildRecord>
struct TLineEntryPoints {
  static_assert(kTitleSize <= QEL_PLUGIN_LINE_CAPACITY && kRecordSize <= QEL_PLUGIN_LINE_CAPACITY);

  static int32_t SaveTitle(int32_t iFileHandle, const FieldList *pList) {
    if (iFileHandle < 0 || !IsValidList(pList)) return 0;
    char aLine[kTitleSize];
    return WriteBuiltLine(iFileHandle, aLine, BuildTitle(aLine, *pList));
  }

  static int32_t SaveRecord(int32_t iFileHandle, const SimpleRecord *pRecord, const FieldList *pList) {
    if (iFileHandle < 0 || pRecord == nullptr || !IsValidList(pList)) return 0;
    char aLine[kRecordSize];
    return WriteBuiltLine(iFileHandle, aLine, BuildRecord(aLine, *pRecord, *pList, nullptr));
  }

  static int32_t FormatTitle(char *pBuffer, int32_t iSize, const FieldList *pList) {
    if (!IsValidBuffer(pBuffer, iSize) || !IsValidList(pList)) return 0;
    return static_cast<int32_t>(BuildTitle(pBuffer, *pList));
  }

  static int32_t FormatRecord(char *pBuffer, int32_t iSize, const SimpleRecord *pRecord, const FieldList *pList,
                              const int32_t *pPositions) {
    if (!IsValidBuffer(pBuffer, iSize) || pRecord == nullptr || !IsValidList(pList)) return 0;
    return static_cast<int32_t>(BuildRecord(pBuffer, *pRecord, *pList, pPositions));
  }

  static constexpr QelLineFormatter kFormatter = {sizeof(QelLineFormatter), ResolveFieldPositions, FormatTitle,
                                                   FormatRecord};
};

}  // namespace qel::plugin
