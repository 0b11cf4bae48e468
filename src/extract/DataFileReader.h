// Reading data files for the Extractor: the header check with the accepted
// version pairs, and a record stream that reads in large blocks and converts
// every record to the current layout (memory does not grow with the file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Common/SimpleRecord.h"
#include "extract/ErrorLog.h"
#include "extract/Summary.h"
#include "platform/File.h"

namespace qel {

inline constexpr const char *kIncompatibleFileText = "Incompatible version of file with accounting records!";
// The reading of a path that is neither a regular file nor a folder (a FIFO,
// a device, a socket).
inline constexpr const char *kNotRegularFileText = "Not a regular file";

struct ExtractorHeaderCheck {
  bool bAccepted = false;
  uint32_t uiVersionMajor = 0;
  uint32_t uiVersionMinor = 0;
  uint64_t uiFirstRecordOffset = 0;   // 43 for header kind 1, 44 for kind 2
  std::size_t uiRecordSize = 0;       // 373, 513, 579 or 621
};

// Reads the first 43 bytes of the header (fewer: refused), checks it with
// IsValidHeader and accepts the version pairs (6, 0), (5, 5), (4, 4) and
// (3, 3) with header kind 1 or 2.
ExtractorHeaderCheck CheckDataFileHeader(CFile &file);

// A page-aligned buffer for uiRecords raw records of uiRecordSize bytes (at least
// the current layout's size, so that a block can be converted in place): the
// kernel copies into it much faster. Throws std::bad_alloc when memory is short.
struct SFreeRecordBlock {
  void operator()(uint8_t *p) const noexcept;
};
using RecordBlock = std::unique_ptr<uint8_t, SFreeRecordBlock>;
RecordBlock NewRecordBlock(std::size_t uiRecordSize, std::size_t uiRecords);

// The records of an accepted file, in file order. Record n is read from
// offset + n * record size; the stream ends at the first incomplete record
// (a truncated last record is ignored) or at a read error.
class CRecordReader {
 public:
  // uiBlockRecords records are read per system call.
  CRecordReader(CFile &file, const ExtractorHeaderCheck &header, std::size_t uiBlockRecords = 2048);

  // The next record, converted into a freshly initialised current record.
  // False at the end of the records.
  bool Next(SimpleRecord &record);
  // The same without a copy where the file holds the current layout: a
  // pointer into the reader's block, valid until the next call; for an older
  // layout the record is converted into scratch. Null at the end.
  const SimpleRecord *NextInPlace(SimpleRecord &scratch);

  // The next records in the file's own layout, read straight into pRaw
  // (room for uiMaxRecords records of RecordSize() bytes) with one read,
  // for a pass that converts them elsewhere (ConvertRaw). Continues where
  // Next left off and Next continues behind them. The number of whole
  // records read; 0 at the end of the records (or after a read error).
  std::size_t ReadRaw(void *pRaw, std::size_t uiMaxRecords);

  // For a pass that reads blocks on several threads at once: the file index
  // of the next record Next would deliver, and whether the records ended.
  uint64_t NextIndex() const noexcept { return m_uiFileRecord + m_uiNext; }
  bool AtEnd() const noexcept { return m_bEnd && m_uiNext >= m_uiInBuffer; }
  // Up to uiMaxRecords raw records from file index uiIndex on into pRaw;
  // safe on any thread (it changes nothing in the reader). The number of
  // whole records, and iError the errno of a failed read (then 0 records).
  std::size_t ReadRawAt(uint64_t uiIndex, void *pRaw, std::size_t uiMaxRecords, int &iError) const noexcept;
  // Such a pass ended: uiEndIndex is the file index behind the last record
  // it took, iError the errno of a failed read (0: the records ended). Next
  // then delivers nothing more.
  void FinishAt(uint64_t uiEndIndex, int iError) noexcept;
  std::size_t RecordSize() const noexcept { return m_Header.uiRecordSize; }
  // True when the file holds the current layout: raw records are SimpleRecords.
  bool IsCurrentLayout() const noexcept { return m_Header.uiRecordSize == sizeof(SimpleRecord); }
  // Converts one raw record of the file's layout into a freshly initialised
  // current record, as Next does; safe on any thread.
  bool ConvertRaw(const uint8_t *pRaw, SimpleRecord &record) const noexcept;

  // Number of records delivered so far.
  uint64_t RecordCount() const noexcept { return m_uiDelivered; }
  // The byte offset of record uiIndex in the file (its own layout).
  uint64_t OffsetOf(uint64_t uiIndex) const noexcept {
    return m_Header.uiFirstRecordOffset + uiIndex * m_Header.uiRecordSize;
  }
  // errno of a read that failed (the stream then ended early); 0 otherwise.
  int ReadError() const noexcept { return m_iReadError; }

 private:
  bool Fill();

  CFile &m_File;
  ExtractorHeaderCheck m_Header;
  struct SFreeBuffer {
    void operator()(uint8_t *pBuffer) const noexcept;
  };
  // Page-aligned (the kernel copies into it much faster) and not zeroed:
  // only the bytes read are used.
  std::unique_ptr<uint8_t, SFreeBuffer> m_pBuffer;
  std::size_t m_uiBufferSize = 0;
  std::size_t m_uiInBuffer = 0;    // whole records in the buffer
  std::size_t m_uiNext = 0;        // next record in the buffer
  uint64_t m_uiFileRecord = 0;     // file index of the first record in the buffer
  uint64_t m_uiDelivered = 0;
  bool m_bEnd = false;
  int m_iReadError = 0;
};

// The progress range of an export pass: the data file's size divided by the
// record size, rounded down (0 when the size cannot be determined).
uint64_t ProgressRange(CFile &file, const ExtractorHeaderCheck &header);

enum class EReadResult {
  kAccepted,       // the records were read into the summary
  kOpenFailed,     // asMessage: the operating system's text
  kIncompatible,   // asMessage: "Incompatible version of file with accounting records!"
  kCancelled,      // the reading was cancelled: the summary took nothing
};

struct ReadOutcome {
  EReadResult eResult = EReadResult::kOpenFailed;
  std::string asMessage;
  int iReadError = 0;   // errno when a read failed part-way (the records before it were read)
};

// The Extractor's reading of a data file into the summary (the summary is not
// cleared here) by SummariseDataFile (SummaryPass.h), with the result of
// offering each whole record to AddRecord with the path in turn. When records were skipped, one line "File %s corrupted. Extracted
// %d records, skipped %d records." goes to the log (if given).
struct SummaryPassControl;   // SummaryPass.h

// pControl (optional) shows the progress and cancels the reading.
ReadOutcome ReadDataFile(const std::string &asPath, TSummary &summary, CErrorLog *pLog,
                         SummaryPassControl *pControl = nullptr);

// "File %s corrupted. Extracted %d records, skipped %d records."
std::string CorruptedFileText(const std::string &asPath, uint64_t uiExtracted, uint64_t uiSkipped);

}  // namespace qel
