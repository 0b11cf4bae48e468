#include "extract/DataFileReader.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/stat.h>
#include <unistd.h>

#include "Common/DataFileConversion.h"
#include "Common/DataFileHeader.h"
#include "extract/SummaryPass.h"
#include "platform/SystemError.h"

namespace qel {

ExtractorHeaderCheck CheckDataFileHeader(CFile &file) {
  ExtractorHeaderCheck check;
  DataFileHeader header{};
  const ssize_t iRead = file.ReadAt(&header, kDataFileHeaderSizeKind1, 0);
  if (iRead < static_cast<ssize_t>(kDataFileHeaderSizeKind1)) return check;
  if (!IsValidHeader(&header, kDataFileHeaderSizeKind1)) return check;
  check.uiVersionMajor = ReadHeaderNumber(header, HeaderField::kVersionMajor);
  check.uiVersionMinor = ReadHeaderNumber(header, HeaderField::kVersionMinor);
  const uint32_t uiMajor = check.uiVersionMajor;
  const uint32_t uiMinor = check.uiVersionMinor;
  const bool bPair = (uiMajor == 6 && uiMinor == 0) || (uiMajor == 5 && uiMinor == 5) ||
                     (uiMajor == 4 && uiMinor == 4) || (uiMajor == 3 && uiMinor == 3);
  if (!bPair) return check;
  const std::size_t uiOffset = FirstRecordOffset(ReadHeaderNumber(header, HeaderField::kHeaderKind));
  if (uiOffset == 0) return check;
  check.uiFirstRecordOffset = uiOffset;
  check.uiRecordSize = RecordSizeForVersion(static_cast<int>(uiMajor));
  check.bAccepted = check.uiRecordSize != 0;
  return check;
}

CRecordReader::CRecordReader(CFile &file, const ExtractorHeaderCheck &header, std::size_t uiBlockRecords)
    : m_File(file), m_Header(header) {
  if (!m_Header.bAccepted || m_Header.uiRecordSize == 0) {
    m_bEnd = true;
    return;
  }
  if (uiBlockRecords == 0) uiBlockRecords = 1;
  m_uiBufferSize = uiBlockRecords * m_Header.uiRecordSize;
  constexpr std::size_t kPage = 4096;
  const std::size_t uiAllocated = (m_uiBufferSize + kPage - 1) / kPage * kPage;
  m_pBuffer.reset(static_cast<uint8_t *>(std::aligned_alloc(kPage, uiAllocated)));
  if (!m_pBuffer) throw std::bad_alloc();
}

bool CRecordReader::Fill() {
  if (m_bEnd) return false;
  m_uiFileRecord += m_uiInBuffer;
  m_uiInBuffer = 0;
  m_uiNext = 0;
  const uint64_t uiOffset = m_Header.uiFirstRecordOffset + m_uiFileRecord * m_Header.uiRecordSize;
  const ssize_t iRead = m_File.ReadAt(m_pBuffer.get(), m_uiBufferSize, uiOffset);
  if (iRead < 0) {
    m_iReadError = m_File.LastError() != 0 ? m_File.LastError() : EIO;
    m_bEnd = true;
    return false;
  }
  const auto uiBytes = static_cast<std::size_t>(iRead);
  m_uiInBuffer = uiBytes / m_Header.uiRecordSize;
  // A short block reached the end of the file: whatever follows its last
  // whole record is an incomplete record, where reading stops.
  if (uiBytes < m_uiBufferSize) m_bEnd = true;
  return m_uiInBuffer > 0;
}

bool CRecordReader::Next(SimpleRecord &record) {
  if (m_uiNext >= m_uiInBuffer && !Fill()) return false;
  const uint8_t *pOld = m_pBuffer.get() + m_uiNext * m_Header.uiRecordSize;
  ++m_uiNext;
  ++m_uiDelivered;
  if (m_Header.uiRecordSize == sizeof(SimpleRecord)) {
    std::memcpy(&record, pOld, sizeof(SimpleRecord));
    return true;
  }
  return ConvertRecord(static_cast<int>(m_Header.uiVersionMajor), pOld, m_Header.uiRecordSize, record);
}

std::size_t CRecordReader::ReadRaw(void *pRaw, std::size_t uiMaxRecords) {
  const std::size_t uiSize = m_Header.uiRecordSize;
  if (uiMaxRecords == 0 || uiSize == 0) return 0;
  if (m_uiNext < m_uiInBuffer) {
    // Records that Next read ahead come first.
    const std::size_t uiCount = std::min(uiMaxRecords, m_uiInBuffer - m_uiNext);
    std::memcpy(pRaw, m_pBuffer.get() + m_uiNext * uiSize, uiCount * uiSize);
    m_uiNext += uiCount;
    m_uiDelivered += uiCount;
    return uiCount;
  }
  if (m_bEnd) return 0;
  m_uiFileRecord += m_uiInBuffer;
  m_uiInBuffer = 0;
  m_uiNext = 0;
  const uint64_t uiOffset = m_Header.uiFirstRecordOffset + m_uiFileRecord * uiSize;
  const ssize_t iRead = m_File.ReadAt(pRaw, uiMaxRecords * uiSize, uiOffset);
  if (iRead < 0) {
    m_iReadError = m_File.LastError() != 0 ? m_File.LastError() : EIO;
    m_bEnd = true;
    return 0;
  }
  const auto uiBytes = static_cast<std::size_t>(iRead);
  const std::size_t uiCount = uiBytes / uiSize;
  // A short read reached the end of the file, as in Fill.
  if (uiBytes < uiMaxRecords * uiSize) m_bEnd = true;
  m_uiFileRecord += uiCount;
  m_uiDelivered += uiCount;
  return uiCount;
}

std::size_t CRecordReader::ReadRawAt(uint64_t uiIndex, void *pRaw, std::size_t uiMaxRecords,
                                     int &iError) const noexcept {
  iError = 0;
  const std::size_t uiSize = m_Header.uiRecordSize;
  if (uiSize == 0 || uiMaxRecords == 0) return 0;
  const std::size_t uiWanted = uiMaxRecords * uiSize;
  const uint64_t uiOffset = m_Header.uiFirstRecordOffset + uiIndex * uiSize;
  auto *pBytes = static_cast<char *>(pRaw);
  std::size_t uiDone = 0;
  while (uiDone < uiWanted) {
    const ssize_t iRead =
        ::pread(m_File.Handle(), pBytes + uiDone, uiWanted - uiDone, static_cast<off_t>(uiOffset + uiDone));
    if (iRead < 0 && errno == EINTR) continue;
    if (iRead < 0) {
      iError = errno != 0 ? errno : EIO;
      return 0;
    }
    if (iRead == 0) break;  // the end of the file
    uiDone += static_cast<std::size_t>(iRead);
  }
  return uiDone / uiSize;
}

void CRecordReader::FinishAt(uint64_t uiEndIndex, int iError) noexcept {
  m_uiDelivered += uiEndIndex > NextIndex() ? uiEndIndex - NextIndex() : 0;
  m_uiFileRecord = uiEndIndex;
  m_uiInBuffer = 0;
  m_uiNext = 0;
  m_bEnd = true;
  if (iError != 0) m_iReadError = iError;
}

bool CRecordReader::ConvertRaw(const uint8_t *pRaw, SimpleRecord &record) const noexcept {
  if (m_Header.uiRecordSize == sizeof(SimpleRecord)) {
    std::memcpy(&record, pRaw, sizeof(SimpleRecord));
    return true;
  }
  return ConvertRecord(static_cast<int>(m_Header.uiVersionMajor), pRaw, m_Header.uiRecordSize, record);
}

const SimpleRecord *CRecordReader::NextInPlace(SimpleRecord &scratch) {
  if (m_uiNext >= m_uiInBuffer && !Fill()) return nullptr;
  const uint8_t *pOld = m_pBuffer.get() + m_uiNext * m_Header.uiRecordSize;
  ++m_uiNext;
  ++m_uiDelivered;
  if (m_Header.uiRecordSize == sizeof(SimpleRecord)) return reinterpret_cast<const SimpleRecord *>(pOld);
  return ConvertRecord(static_cast<int>(m_Header.uiVersionMajor), pOld, m_Header.uiRecordSize, scratch) ? &scratch
                                                                                                          : nullptr;
}

void CRecordReader::SFreeBuffer::operator()(uint8_t *pBuffer) const noexcept { std::free(pBuffer); }

uint64_t ProgressRange(CFile &file, const ExtractorHeaderCheck &header) {
  const int64_t iSize = file.Size();
  if (iSize <= 0 || header.uiRecordSize == 0) return 0;
  return static_cast<uint64_t>(iSize) / header.uiRecordSize;
}

std::string CorruptedFileText(const std::string &asPath, uint64_t uiExtracted, uint64_t uiSkipped) {
  return "File " + asPath + " corrupted. Extracted " + std::to_string(uiExtracted) + " records, skipped " +
         std::to_string(uiSkipped) + " records.";
}

namespace {
ReadOutcome ReadIntoSummary(const std::string &asPath, TSummary &summary, CErrorLog *pLog, SummaryPassControl *pControl);
}

ReadOutcome ReadDataFile(const std::string &asPath, TSummary &summary, CErrorLog *pLog, SummaryPassControl *pControl) {
  try {
    return ReadIntoSummary(asPath, summary, pLog, pControl);
  } catch (...) {
    ReadOutcome outcome;
    outcome.eResult = EReadResult::kOpenFailed;
    outcome.asMessage = SystemErrorText(ENOMEM);
    return outcome;
  }
}

namespace {

ReadOutcome ReadIntoSummary(const std::string &asPath, TSummary &summary, CErrorLog *pLog, SummaryPassControl *pControl) {
  ReadOutcome outcome;
  // Only a regular file holds records: a folder is said to be one, and a FIFO
  // or a device is refused before it is opened (opening a FIFO would wait for
  // a writer for ever).
  struct stat status {};
  if (::stat(asPath.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
    outcome.eResult = EReadResult::kOpenFailed;
    outcome.asMessage = S_ISDIR(status.st_mode) ? SystemErrorText(EISDIR) : std::string(kNotRegularFileText);
    return outcome;
  }
  CFile file;
  if (!file.OpenForReading(asPath, FileLock::kNone)) {
    outcome.eResult = EReadResult::kOpenFailed;
    outcome.asMessage = SystemErrorText(file.LastError());
    return outcome;
  }
  const ExtractorHeaderCheck header = CheckDataFileHeader(file);
  if (!header.bAccepted) {
    outcome.eResult = EReadResult::kIncompatible;
    outcome.asMessage = kIncompatibleFileText;
    return outcome;
  }
  SummaryPassOptions options;
  options.pControl = pControl;
  const SummaryPassResult pass = SummariseDataFile(file, header, asPath, summary, options);
  file.Close();
  if (pass.bCancelled) {
    outcome.eResult = EReadResult::kCancelled;
    return outcome;
  }
  outcome.eResult = EReadResult::kAccepted;
  outcome.iReadError = pass.iReadError;
  if (outcome.iReadError != 0) outcome.asMessage = SystemErrorText(outcome.iReadError);
  if (summary.SkippedCount() > 0 && pLog != nullptr) {
    pLog->WriteErrorLog(CorruptedFileText(asPath, summary.LoadedCount(), summary.SkippedCount()));
  }
  return outcome;
}

}  // namespace

void SFreeRecordBlock::operator()(uint8_t *p) const noexcept { std::free(p); }

RecordBlock NewRecordBlock(std::size_t uiRecordSize, std::size_t uiRecords) {
  constexpr std::size_t kPage = 4096;
  const std::size_t uiBytes = (uiRecords * std::max(uiRecordSize, sizeof(SimpleRecord)) + kPage - 1) / kPage * kPage;
  RecordBlock pBlock(static_cast<uint8_t *>(std::aligned_alloc(kPage, uiBytes)));
  if (!pBlock) throw std::bad_alloc();
  return pBlock;
}

}  // namespace qel
