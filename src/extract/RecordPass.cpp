// The record pass of every export: line by line through SaveRecord, or
// buffered through the plug-in's line formatter, with the lines built on
// several threads and written in record order, many per write call.
#include <pthread.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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
constexpr unsigned kMaxThreads = 16;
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
  std::unique_ptr<uint8_t[]> pRaw;            // records of an older layout, as read
  std::unique_ptr<SimpleRecord[]> pRecords;   // the records, converted
  std::unique_ptr<uint8_t[]> pAccepted;       // per record: passed the unit test and the filter
  std::unique_ptr<uint32_t[]> pLineEnds;      // per record: bytes of output up to and including its line
  std::unique_ptr<char[]> pOutput;
  uint64_t uiFirstIndex = 0;   // file index of the first record
  std::size_t uiRecords = 0;
  std::size_t uiBytes = 0;
  uint64_t uiBuilt = 0;        // lines built
  uint64_t uiRefused = 0;      // accepted records the plug-in refused
  bool bEndsStream = false;    // a record could not be converted: the stream ends before it
  bool bShort = false;         // the read came up short: the records end with this block
  int iReadError = 0;          // errno of a failed read
  uint64_t uiSequence = 0;
  EState eState = EState::kFree;
};

// One buffered pass. The calling thread hands out blocks of record numbers
// and writes the built blocks in record order (calling the observer first);
// the workers read their blocks straight from the file, convert and test the
// records and build the lines. As for a reader that reads block by block, the
// records end at the first read that comes up short: blocks behind it are
// dropped even when the file grew meanwhile.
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

  // Allocates the blocks; false (nothing read yet) when there is no memory.
  bool Prepare() noexcept;
  ExportCounts Run();

 private:
  void StartWorkers(unsigned uiWorkers) noexcept;
  void StopWorkers() noexcept;
  void WorkerLoop() noexcept;
  void Build(SBlock &block, CExportedUnits *pUnits) noexcept;
  SBlock &BlockOf(uint64_t uiSequence) { return m_Blocks[uiSequence % m_Blocks.size()]; }
  // Writes the built blocks from the next one to write on: all that are
  // built (bWait: waiting for the next one first), or only once they reach
  // kWriteBytes when bOnlyLarge.
  void WriteBuilt(bool bWait, bool bOnlyLarge);
  // Calls the observer for the block's accepted records; on a refusal the
  // block is cut before that record and false returned.
  bool Observe(SBlock &block);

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
  bool m_bHalted = false;      // calling thread only: nothing more is written
  uint64_t m_uiStartIndex = 0; // file index of the first record of the pass
  // The first block whose read came up short: no block behind it is read.
  std::atomic<uint64_t> m_uiShortSequence{std::numeric_limits<uint64_t>::max()};
  int m_iReadError = 0;

  ExportCounts m_Counts;
};

bool CBufferedPass::Prepare() noexcept {
  try {
    if (m_pList->count > 0) {
      m_Positions.resize(static_cast<std::size_t>(m_pList->count));
      if (m_Formatter.pResolveFields(m_pList, m_Positions.data()) != 0) m_pPositions = m_Positions.data();
    }
    unsigned uiWorkers = m_Options.uiThreads;
    if (uiWorkers == 0) {
      // One core stays with the calling thread, which hands out and writes the blocks.
      const unsigned uiCores = std::thread::hardware_concurrency();
      uiWorkers = std::min(kMaxThreads, uiCores > 1 ? uiCores - 1 : 1);
    }
    m_uiPlannedWorkers = uiWorkers <= 1 ? 0 : uiWorkers;  // 0: the calling thread builds
    // Enough blocks that the workers never wait for the writer, and a few
    // more so that the writer finds several built blocks at once.
    const std::size_t uiBlocks = m_uiPlannedWorkers == 0 ? 4 : 2 * static_cast<std::size_t>(m_uiPlannedWorkers) + 2;
    m_Blocks.resize(uiBlocks);
    for (SBlock &block : m_Blocks) {
      if (!m_Reader.IsCurrentLayout()) block.pRaw.reset(new uint8_t[kBlockRecords * m_Reader.RecordSize()]);
      block.pRecords.reset(new SimpleRecord[kBlockRecords]);
      block.pAccepted.reset(new uint8_t[kBlockRecords]);
      block.pLineEnds.reset(new uint32_t[kBlockRecords]);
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

void CBufferedPass::Build(SBlock &block, CExportedUnits *pUnits) noexcept {
  block.bShort = false;
  block.iReadError = 0;
  block.uiRecords = 0;
  if (block.uiSequence <= m_uiShortSequence.load()) {
    void *pTarget = block.pRaw ? static_cast<void *>(block.pRaw.get()) : static_cast<void *>(block.pRecords.get());
    block.uiRecords = m_Reader.ReadRawAt(block.uiFirstIndex, pTarget, kBlockRecords, block.iReadError);
  }
  if (block.uiRecords < kBlockRecords) {
    block.bShort = true;
    uint64_t uiShort = m_uiShortSequence.load();
    while (block.uiSequence < uiShort && !m_uiShortSequence.compare_exchange_weak(uiShort, block.uiSequence)) {
    }
  }
  char *pOut = block.pOutput.get();
  std::size_t uiBytes = 0;
  uint64_t uiBuilt = 0;
  uint64_t uiRefused = 0;
  block.bEndsStream = false;
  const std::size_t uiRecordSize = m_Reader.RecordSize();
  for (std::size_t i = 0; i < block.uiRecords; ++i) {
    SimpleRecord &record = block.pRecords[i];
    if (block.pRaw && !m_Reader.ConvertRaw(block.pRaw.get() + i * uiRecordSize, record)) {
      // The stream ends at a record that cannot be converted, as in Next.
      block.uiRecords = i;
      block.bEndsStream = true;
      break;
    }
    bool bAccepted = false;
    try {
      bAccepted = PassesTests(record, m_Filter, pUnits);
    } catch (...) {
      // A failure while testing counts as not in the list.
    }
    block.pAccepted[i] = bAccepted ? 1 : 0;
    if (bAccepted) {
      const int32_t iLength =
          m_Formatter.pFormatRecord(pOut + uiBytes, QEL_PLUGIN_LINE_CAPACITY, &record, m_pList, m_pPositions);
      if (iLength > 0 && iLength <= QEL_PLUGIN_LINE_CAPACITY) {
        uiBytes += static_cast<std::size_t>(iLength);
        ++uiBuilt;
      } else {
        ++uiRefused;
      }
    }
    block.pLineEnds[i] = static_cast<uint32_t>(uiBytes);
  }
  block.uiBytes = uiBytes;
  block.uiBuilt = uiBuilt;
  block.uiRefused = uiRefused;
}

void CBufferedPass::WorkerLoop() noexcept {
  ::pthread_setname_np(::pthread_self(), "qel-lines");
  // Each worker remembers the unit answers on its own; without memory for
  // that, the answers come from the shared list under the lock.
  std::unique_ptr<CExportedUnits> pUnits;
  bool bShared = false;
  if (m_pUnits != nullptr) {
    try {
      pUnits = std::make_unique<CExportedUnits>(*m_pUnits);
    } catch (...) {
      bShared = true;
    }
  }
  std::unique_lock<std::mutex> lock(m_Lock);
  for (;;) {
    m_WorkReady.wait(lock, [this] { return m_bStop || m_uiNextBuild < m_uiFilled; });
    if (m_uiNextBuild >= m_uiFilled) return;  // stopped, nothing left
    SBlock &block = BlockOf(m_uiNextBuild++);
    if (bShared) {
      Build(block, m_pUnits);  // under the lock
    } else {
      lock.unlock();
      Build(block, pUnits.get());
      lock.lock();
    }
    block.eState = SBlock::EState::kBuilt;
    m_BlockBuilt.notify_all();
  }
}

bool CBufferedPass::Observe(SBlock &block) {
  if (m_Options.pObserver == nullptr) return true;
  for (std::size_t i = 0; i < block.uiRecords; ++i) {
    if (!block.pAccepted[i]) continue;
    const uint64_t uiIndex = block.uiFirstIndex + i;
    if (m_Options.pObserver->RecordAccepted(block.pRecords[i], uiIndex, m_Reader.OffsetOf(uiIndex))) continue;
    // That record and everything behind it is left out.
    block.uiBytes = i == 0 ? 0 : block.pLineEnds[i - 1];
    uint64_t uiBuilt = 0;
    uint64_t uiRefused = 0;
    for (std::size_t j = 0; j < i; ++j) {
      if (!block.pAccepted[j]) continue;
      const uint32_t uiBefore = j == 0 ? 0 : block.pLineEnds[j - 1];
      if (block.pLineEnds[j] > uiBefore) {
        ++uiBuilt;
      } else {
        ++uiRefused;
      }
    }
    block.uiBuilt = uiBuilt;
    block.uiRefused = uiRefused;
    block.uiRecords = i;
    m_Counts.bObserverRefused = true;
    return false;
  }
  return true;
}

void CBufferedPass::WriteBuilt(bool bWait, bool bOnlyLarge) {
  SBlock *apBatch[kMaxIoVectors];
  for (;;) {
    int iBlocks = 0;
    std::size_t uiBytes = 0;
    {
      std::unique_lock<std::mutex> lock(m_Lock);
      if (m_uiNextWrite >= m_uiFilled) return;
      if (bWait) {
        m_BlockBuilt.wait(lock, [this] { return BlockOf(m_uiNextWrite).eState == SBlock::EState::kBuilt; });
      }
      for (uint64_t s = m_uiNextWrite; s < m_uiFilled && iBlocks < kMaxIoVectors; ++s) {
        SBlock &block = BlockOf(s);
        if (block.eState != SBlock::EState::kBuilt) break;
        apBatch[iBlocks++] = &block;
        uiBytes += block.uiBytes;
      }
    }
    if (iBlocks == 0 || (bOnlyLarge && !m_bHalted && uiBytes < kWriteBytes)) return;
    // The blocks that go out: up to a refusal of the observer or the end of
    // the stream; after a halt none (the rest is only given back).
    int iUsed = 0;
    if (!m_bHalted) {
      while (iUsed < iBlocks) {
        SBlock &block = *apBatch[iUsed++];
        if (!Observe(block) || block.bEndsStream || block.bShort) {
          // The records end here (or the observer refused one).
          if (block.bShort) m_iReadError = block.iReadError;
          m_bHalted = true;
          break;
        }
      }
      iovec aVectors[kMaxIoVectors];
      int iVectors = 0;
      for (int i = 0; i < iUsed; ++i) {
        // Blocks without a line (every record refused) take no room in a write.
        if (apBatch[i]->uiBytes > 0) aVectors[iVectors++] = {apBatch[i]->pOutput.get(), apBatch[i]->uiBytes};
      }
      const int iError = WriteAll(m_iOutput, aVectors, iVectors);
      for (int i = 0; i < iUsed; ++i) {
        const SBlock &block = *apBatch[i];
        m_Counts.uiRead += block.uiRecords;
        if (iError == 0) {
          m_Counts.uiWritten += block.uiBuilt;
          m_Counts.uiFailed += block.uiRefused;
        } else {
          // Lines that did not reach the output, or perhaps only in part.
          m_Counts.uiFailed += block.uiBuilt + block.uiRefused;
        }
      }
      if (iError != 0) {
        m_Counts.iWriteError = iError;
        m_bHalted = true;
      }
    }
    {
      std::lock_guard<std::mutex> guard(m_Lock);
      for (int i = 0; i < iBlocks; ++i) {
        apBatch[i]->eState = SBlock::EState::kFree;
        ++m_uiNextWrite;
      }
    }
    if (iUsed > 0 && m_Options.progress) m_Options.progress(m_Counts.uiRead, m_Options.uiProgressRange);
    bWait = false;  // the rest only as far as it is built
    if (bOnlyLarge) return;
  }
}

ExportCounts CBufferedPass::Run() {
  if (m_Reader.AtEnd()) return m_Counts;
  m_uiStartIndex = m_Reader.NextIndex();
  while (!m_bHalted) {
    const uint64_t uiSequence = m_uiFilled;
    // The block of this sequence number is free once the block that used it
    // before was written.
    while (!m_bHalted && uiSequence >= m_uiNextWrite + m_Blocks.size()) WriteBuilt(true, false);
    if (m_bHalted || uiSequence > m_uiShortSequence.load()) break;
    SBlock &block = BlockOf(uiSequence);
    block.uiSequence = uiSequence;
    block.uiFirstIndex = m_uiStartIndex + uiSequence * kBlockRecords;
    // The first block is read and built on the calling thread; the workers
    // start when more follows, so a small file needs no thread.
    if (uiSequence == 1 && m_Workers.empty() && m_uiPlannedWorkers > 0) {
      StartWorkers(m_uiPlannedWorkers);
      m_uiPlannedWorkers = 0;
    }
    if (m_Workers.empty()) {
      Build(block, m_pUnits);
      std::lock_guard<std::mutex> guard(m_Lock);
      block.eState = SBlock::EState::kBuilt;
      ++m_uiFilled;
      ++m_uiNextBuild;  // no worker takes it again
    } else {
      {
        std::lock_guard<std::mutex> guard(m_Lock);
        block.eState = SBlock::EState::kFilled;
        ++m_uiFilled;
      }
      m_WorkReady.notify_one();
    }
    // Built blocks go out once they make a large write.
    WriteBuilt(false, true);
  }
  while (m_uiNextWrite < m_uiFilled) WriteBuilt(true, false);
  StopWorkers();
  // The reader ends behind the last record the pass took.
  m_Reader.FinishAt(m_uiStartIndex + m_Counts.uiRead, m_iReadError);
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
