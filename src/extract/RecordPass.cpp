// The record pass of every export: line by line through SaveRecord, or
// buffered through the plug-in's line formatter, with the lines built on
// several threads and written in record order, many per write call.
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "extract/ExportRun.h"
#include "extract/Summary.h"

namespace qel {

namespace {

// Records per block: the unit that one thread builds lines for.
constexpr std::size_t kBlockRecords = 512;
// Room for the lines of one block: every line has the whole line capacity
// behind its start, so a block never holds more than this, whatever the field
// list. Pages never written are never backed by memory.
constexpr std::size_t kBlockOutputBytes = kBlockRecords * QEL_PLUGIN_LINE_CAPACITY;
// Blocks written together as soon as their lines reach this size.
constexpr std::size_t kWriteBytes = 1 << 20;
constexpr unsigned kMaxThreads = 8;
constexpr int kMaxIoVectors = 64;

bool PassesTests(const SimpleRecord &record, const ExportFilter &filter, CExportedUnits *pUnits) {
  return (pUnits == nullptr || pUnits->IsExportedUnit(RecordUnitName(record))) && filter.Accepts(record);
}

// Writes the vectors whole, retrying what a short write left; errno on failure.
int WriteAll(int iHandle, iovec *pVectors, int iCount) {
  while (iCount > 0) {
    const ssize_t iWritten = ::writev(iHandle, pVectors, iCount);
    if (iWritten < 0 && errno == EINTR) continue;
    if (iWritten < 0) return errno;
    if (iWritten == 0) return EIO;
    auto uiLeft = static_cast<std::size_t>(iWritten);
    while (iCount > 0 && uiLeft >= pVectors->iov_len) {
      uiLeft -= pVectors->iov_len;
      ++pVectors;
      --iCount;
    }
    if (iCount > 0) {
      pVectors->iov_base = static_cast<char *>(pVectors->iov_base) + uiLeft;
      pVectors->iov_len -= uiLeft;
    }
  }
  return 0;
}

struct SBlock {
  enum class EState { kFree, kFilled, kBuilt };
  std::unique_ptr<SimpleRecord[]> pRecords;
  std::unique_ptr<char[]> pOutput;
  std::size_t uiRecords = 0;
  std::size_t uiBytes = 0;
  uint64_t uiBuilt = 0;    // lines built
  uint64_t uiRefused = 0;  // records the plug-in refused
  EState eState = EState::kFree;
};

// One buffered pass. The calling thread reads, tests and observes records,
// fills blocks and writes the built blocks in order; the workers build lines.
class CBufferedPass {
 public:
  CBufferedPass(CRecordReader &reader, int iOutputHandle, const QelLineFormatter &formatter, const FieldList *pList,
                const ExportFilter &filter, CExportedUnits *pUnits, const RecordPassOptions &options)
      : m_Reader(reader),
        m_iOutput(iOutputHandle),
        m_Formatter(formatter),
        m_pList(pList),
        m_Filter(filter),
        m_pUnits(pUnits),
        m_Options(options) {}

  ~CBufferedPass() { StopWorkers(); }
  CBufferedPass(const CBufferedPass &) = delete;
  CBufferedPass &operator=(const CBufferedPass &) = delete;

  // Allocates the blocks and starts the workers; false (nothing read yet)
  // when there is no memory for the blocks.
  bool Prepare() noexcept;
  ExportCounts Run();

 private:
  void StartWorkers(unsigned uiWorkers) noexcept;
  void StopWorkers() noexcept;
  void WorkerLoop() noexcept;
  void Build(SBlock &block) const noexcept;
  SBlock &BlockOf(uint64_t uiSequence) { return m_Blocks[uiSequence % m_Blocks.size()]; }
  // Writes the built blocks from the next one to write on: all that are
  // built (bWait: waiting for the next one first), or only once they reach
  // kWriteBytes when bOnlyLarge.
  void WriteBuilt(bool bWait, bool bOnlyLarge);

  CRecordReader &m_Reader;
  const int m_iOutput;
  const QelLineFormatter &m_Formatter;
  const FieldList *m_pList;
  const ExportFilter &m_Filter;
  CExportedUnits *m_pUnits;
  const RecordPassOptions &m_Options;

  std::vector<int32_t> m_Positions;
  const int32_t *m_pPositions = nullptr;
  std::vector<SBlock> m_Blocks;
  std::vector<std::thread> m_Workers;
  unsigned m_uiPlannedWorkers = 0;   // started once a first block is full and more records follow

  std::mutex m_Lock;
  std::condition_variable m_WorkReady;   // workers wait for filled blocks
  std::condition_variable m_BlockBuilt;  // the calling thread waits for built blocks
  uint64_t m_uiFilled = 0;     // blocks handed over so far (sequence numbers 0 ..)
  uint64_t m_uiNextBuild = 0;  // next block a worker takes
  uint64_t m_uiNextWrite = 0;  // next block to write (calling thread only)
  bool m_bStop = false;

  ExportCounts m_Counts;
};

bool CBufferedPass::Prepare() noexcept {
  try {
    if (m_pList->count > 0) {
      m_Positions.resize(static_cast<std::size_t>(m_pList->count));
      if (m_Formatter.pResolveFields(m_pList, m_Positions.data()) != 0) m_pPositions = m_Positions.data();
    }
    unsigned uiWorkers = m_Options.uiThreads;
    if (uiWorkers == 0) uiWorkers = std::min(kMaxThreads, std::max(1u, std::thread::hardware_concurrency()));
    m_uiPlannedWorkers = uiWorkers <= 1 ? 0 : uiWorkers;  // 0: the calling thread builds
    // Enough blocks that the workers never wait for the writer, and a few
    // more so that the writer finds several built blocks at once.
    const std::size_t uiBlocks = m_uiPlannedWorkers == 0 ? 4 : 2 * static_cast<std::size_t>(m_uiPlannedWorkers) + 2;
    m_Blocks.resize(uiBlocks);
    for (SBlock &block : m_Blocks) {
      block.pRecords.reset(new SimpleRecord[kBlockRecords]);
      block.pOutput.reset(new char[kBlockOutputBytes]);
    }
    return true;
  } catch (...) {
    m_Blocks.clear();
    return false;
  }
}

void CBufferedPass::StartWorkers(unsigned uiWorkers) noexcept {
  for (unsigned i = 0; i < uiWorkers; ++i) {
    try {
      m_Workers.emplace_back([this] { WorkerLoop(); });
    } catch (...) {
      break;  // fewer threads, or the calling thread builds alone
    }
  }
}

void CBufferedPass::StopWorkers() noexcept {
  {
    std::lock_guard<std::mutex> guard(m_Lock);
    m_bStop = true;
  }
  m_WorkReady.notify_all();
  for (std::thread &worker : m_Workers) {
    if (worker.joinable()) worker.join();
  }
  m_Workers.clear();
}

void CBufferedPass::Build(SBlock &block) const noexcept {
  char *pOut = block.pOutput.get();
  std::size_t uiBytes = 0;
  uint64_t uiBuilt = 0;
  uint64_t uiRefused = 0;
  for (std::size_t i = 0; i < block.uiRecords; ++i) {
    const int32_t iLength = m_Formatter.pFormatRecord(pOut + uiBytes, QEL_PLUGIN_LINE_CAPACITY, &block.pRecords[i],
                                                      m_pList, m_pPositions);
    if (iLength > 0 && iLength <= QEL_PLUGIN_LINE_CAPACITY) {
      uiBytes += static_cast<std::size_t>(iLength);
      ++uiBuilt;
    } else {
      ++uiRefused;
    }
  }
  block.uiBytes = uiBytes;
  block.uiBuilt = uiBuilt;
  block.uiRefused = uiRefused;
}

void CBufferedPass::WorkerLoop() noexcept {
  std::unique_lock<std::mutex> lock(m_Lock);
  for (;;) {
    m_WorkReady.wait(lock, [this] { return m_bStop || m_uiNextBuild < m_uiFilled; });
    if (m_uiNextBuild >= m_uiFilled) return;  // stopped, nothing left
    SBlock &block = BlockOf(m_uiNextBuild++);
    lock.unlock();
    Build(block);
    lock.lock();
    block.eState = SBlock::EState::kBuilt;
    m_BlockBuilt.notify_all();
  }
}

void CBufferedPass::WriteBuilt(bool bWait, bool bOnlyLarge) {
  iovec aVectors[kMaxIoVectors];
  for (;;) {
    int iVectors = 0;
    std::size_t uiBytes = 0;
    {
      std::unique_lock<std::mutex> lock(m_Lock);
      if (m_uiNextWrite >= m_uiFilled) return;
      if (bWait) {
        m_BlockBuilt.wait(lock, [this] { return BlockOf(m_uiNextWrite).eState == SBlock::EState::kBuilt; });
      }
      for (uint64_t s = m_uiNextWrite; s < m_uiFilled && iVectors < kMaxIoVectors; ++s) {
        const SBlock &block = BlockOf(s);
        if (block.eState != SBlock::EState::kBuilt) break;
        aVectors[iVectors].iov_base = block.pOutput.get();
        aVectors[iVectors].iov_len = block.uiBytes;
        ++iVectors;
        uiBytes += block.uiBytes;
      }
    }
    if (iVectors == 0 || (bOnlyLarge && uiBytes < kWriteBytes)) return;
    int iError = 0;
    if (m_Counts.iWriteError == 0) {
      // Empty blocks (every record refused) take no room in a write.
      iovec aNonEmpty[kMaxIoVectors];
      int iNonEmpty = 0;
      for (int i = 0; i < iVectors; ++i) {
        if (aVectors[i].iov_len > 0) aNonEmpty[iNonEmpty++] = aVectors[i];
      }
      iError = WriteAll(m_iOutput, aNonEmpty, iNonEmpty);
      if (iError != 0) m_Counts.iWriteError = iError;
    }
    std::lock_guard<std::mutex> guard(m_Lock);
    for (int i = 0; i < iVectors; ++i) {
      SBlock &block = BlockOf(m_uiNextWrite++);
      if (m_Counts.iWriteError == 0) {
        m_Counts.uiWritten += block.uiBuilt;
        m_Counts.uiFailed += block.uiRefused;
      } else {
        // Lines that did not reach the output (or may have reached it only
        // in part) count as failed.
        m_Counts.uiFailed += block.uiBuilt + block.uiRefused;
      }
      block.eState = SBlock::EState::kFree;
    }
    bWait = false;  // the rest only as far as it is built
    if (bOnlyLarge) return;
  }
}

ExportCounts CBufferedPass::Run() {
  bool bEnd = false;
  while (!bEnd && m_Counts.iWriteError == 0 && !m_Counts.bObserverRefused) {
    const uint64_t uiSequence = m_uiFilled;
    // The block of this sequence number is free once the block that used it
    // before was written.
    while (uiSequence >= m_uiNextWrite + m_Blocks.size()) WriteBuilt(true, false);
    if (m_Counts.iWriteError != 0) break;
    SBlock &block = BlockOf(uiSequence);
    block.uiRecords = 0;
    // A block ends when it is full, and also after a bounded number of
    // records read, so that a filter that refuses most records still gets
    // its progress reported.
    for (std::size_t uiReadHere = 0; block.uiRecords < kBlockRecords && uiReadHere < 8 * kBlockRecords;
         ++uiReadHere) {
      SimpleRecord &record = block.pRecords[block.uiRecords];
      if (!m_Reader.Next(record)) {
        bEnd = true;
        break;
      }
      ++m_Counts.uiRead;
      if (!PassesTests(record, m_Filter, m_pUnits)) continue;
      if (m_Options.pObserver != nullptr) {
        const uint64_t uiIndex = m_Reader.RecordCount() - 1;
        if (!m_Options.pObserver->RecordAccepted(record, uiIndex, m_Reader.OffsetOf(uiIndex))) {
          m_Counts.bObserverRefused = true;
          bEnd = true;
          break;
        }
      }
      ++block.uiRecords;
    }
    // A file of one block is built on the calling thread; the workers start
    // when more follows.
    if (!bEnd && m_Workers.empty() && m_uiPlannedWorkers > 0) {
      StartWorkers(m_uiPlannedWorkers);
      m_uiPlannedWorkers = 0;
    }
    if (block.uiRecords > 0) {
      if (m_Workers.empty()) {
        Build(block);
        block.eState = SBlock::EState::kBuilt;
        std::lock_guard<std::mutex> guard(m_Lock);
        ++m_uiFilled;
      } else {
        {
          std::lock_guard<std::mutex> guard(m_Lock);
          block.eState = SBlock::EState::kFilled;
          ++m_uiFilled;
        }
        m_WorkReady.notify_one();
      }
    }
    if (m_Options.progress) m_Options.progress(m_Counts.uiRead, m_Options.uiProgressRange);
    // Built blocks go out once they make a large write.
    WriteBuilt(false, true);
  }
  while (m_uiNextWrite < m_uiFilled) WriteBuilt(true, false);
  StopWorkers();
  return m_Counts;
}

ExportCounts LineByLine(CRecordReader &reader, int iOutputHandle, QelSaveRecordFn pSaveRecord, const FieldList *pList,
                        const ExportFilter &filter, CExportedUnits *pUnits, const RecordPassOptions &options) {
  ExportCounts counts;
  SimpleRecord record;
  while (reader.Next(record)) {
    ++counts.uiRead;
    if (PassesTests(record, filter, pUnits)) {
      if (options.pObserver != nullptr) {
        const uint64_t uiIndex = reader.RecordCount() - 1;
        if (!options.pObserver->RecordAccepted(record, uiIndex, reader.OffsetOf(uiIndex))) {
          counts.bObserverRefused = true;
          break;
        }
      }
      if (pSaveRecord(iOutputHandle, &record, pList) != 0) {
        ++counts.uiWritten;
      } else {
        ++counts.uiFailed;
      }
    }
    if (options.progress) options.progress(counts.uiRead, options.uiProgressRange);
  }
  return counts;
}

}  // namespace

ExportCounts ExportRecords(CRecordReader &reader, int iOutputHandle, const PluginEntryPoints &entry,
                           const FieldList *pList, const ExportFilter &filter, CExportedUnits *pUnits,
                           const RecordPassOptions &options) {
  if (options.progress) options.progress(0, options.uiProgressRange);
  if (entry.pFormatter != nullptr && pList != nullptr) {
    CBufferedPass pass(reader, iOutputHandle, *entry.pFormatter, pList, filter, pUnits, options);
    if (pass.Prepare()) return pass.Run();
    // No memory for the blocks: the records go line by line.
  }
  return LineByLine(reader, iOutputHandle, entry.pSaveRecord, pList, filter, pUnits, options);
}

ExportCounts ExportRecords(CRecordReader &reader, int iOutputHandle, QelSaveRecordFn pSaveRecord,
                           const FieldList *pList, const ExportFilter &filter, CExportedUnits *pUnits,
                           const ProgressCallback &progress, uint64_t uiProgressRange) {
  PluginEntryPoints entry;
  entry.pSaveRecord = pSaveRecord;
  RecordPassOptions options;
  options.progress = progress;
  options.uiProgressRange = uiProgressRange;
  return ExportRecords(reader, iOutputHandle, entry, pList, filter, pUnits, options);
}

bool WriteTitleLine(const PluginEntryPoints &entry, int iOutputHandle, const FieldList *pList) {
  if (entry.pFormatter != nullptr) {
    char aLine[QEL_PLUGIN_LINE_CAPACITY];
    const int32_t iLength = entry.pFormatter->pFormatTitle(aLine, sizeof aLine, pList);
    if (iLength <= 0 || iLength > QEL_PLUGIN_LINE_CAPACITY) return false;
    iovec vector{aLine, static_cast<std::size_t>(iLength)};
    return WriteAll(iOutputHandle, &vector, 1) == 0;
  }
  return entry.pSaveTitle != nullptr && entry.pSaveTitle(iOutputHandle, pList) != 0;
}

}  // namespace qel
