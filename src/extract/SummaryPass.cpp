#include "extract/SummaryPass.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <thread>
#include <vector>

namespace qel {

namespace {

// Records per read: a block stays in the processor's cache while its
// records are counted.
constexpr std::size_t kBlockRecords = 512;
// Beyond about eight threads the copies out of the page cache gain nothing
// more (they share the memory's bandwidth).
constexpr unsigned kMaxThreads = 8;
// Stretches per thread: a thread that the machine holds back leaves its
// later stretches to the others.
constexpr unsigned kChunksPerThread = 4;

// A stretch of the file's records and what its thread made of it.
struct SChunk {
  uint64_t uiFirst = 0;      // file index of its first record
  uint64_t uiEnd = 0;        // behind its last record as planned
  bool bOpenEnd = false;     // the last stretch: read on until the records end
  TSummaryPart part;
  uint64_t uiTaken = 0;      // behind the last record taken
  bool bEnded = false;       // the records end in this stretch
  int iReadError = 0;
};

RecordBlock NewBlock(std::size_t uiRecordSize) { return NewRecordBlock(uiRecordSize, kBlockRecords); }

void SummariseChunk(const CRecordReader &reader, SChunk &chunk, uint8_t *pBlock, SummaryPassControl *pControl) noexcept {
  const std::size_t uiSize = reader.RecordSize();
  const bool bCurrent = reader.IsCurrentLayout();
  SimpleRecord scratch;
  uint64_t uiIndex = chunk.uiFirst;
  while (chunk.bOpenEnd || uiIndex < chunk.uiEnd) {
    if (pControl != nullptr && pControl->bCancel.load(std::memory_order_relaxed)) {
      chunk.bEnded = true;
      break;
    }
    const std::size_t uiWanted =
        chunk.bOpenEnd ? kBlockRecords : static_cast<std::size_t>(std::min<uint64_t>(kBlockRecords, chunk.uiEnd - uiIndex));
    int iError = 0;
    const std::size_t uiRead = reader.ReadRawAt(uiIndex, pBlock, uiWanted, iError);
    if (iError != 0) {
      chunk.iReadError = iError;
      chunk.bEnded = true;
      break;
    }
    for (std::size_t i = 0; i < uiRead; ++i) {
      const uint8_t *pRaw = pBlock + i * uiSize;
      if (bCurrent) {
        chunk.part.AddRecord(*reinterpret_cast<const SimpleRecord *>(pRaw));
      } else if (reader.ConvertRaw(pRaw, scratch)) {
        chunk.part.AddRecord(scratch);
      } else {
        // The records end before one that cannot be converted.
        chunk.uiTaken = uiIndex + i;
        chunk.bEnded = true;
        return;
      }
    }
    uiIndex += uiRead;
    if (pControl != nullptr) pControl->uiRead.fetch_add(uiRead, std::memory_order_relaxed);
    if (uiRead < uiWanted) {
      chunk.bEnded = true;
      break;
    }
  }
  chunk.uiTaken = uiIndex;
}

unsigned PassThreads(const SummaryPassOptions &options, uint64_t uiRecords) {
  unsigned uiThreads = options.uiThreads;
  if (uiThreads == 0) {
    const unsigned uiCores = std::thread::hardware_concurrency();
    uiThreads = std::min(kMaxThreads, uiCores > 1 ? uiCores - 1 : 1);
  }
  const uint64_t uiPerThread = std::max<uint64_t>(options.uiRecordsPerThread, 1);
  const uint64_t uiUseful = std::max<uint64_t>(uiRecords / uiPerThread, 1);
  return static_cast<unsigned>(std::min<uint64_t>(uiThreads, uiUseful));
}

}  // namespace

SummaryPassResult SummariseDataFile(CFile &file, const ExtractorHeaderCheck &header, std::string_view asFileName,
                                    TSummary &summary, const SummaryPassOptions &options) {
  SummaryPassResult result;
  if (!header.bAccepted || header.uiRecordSize == 0) return result;
  // The pass reads with ReadRawAt only: the reader's own block stays small.
  const CRecordReader reader(file, header, 1);
  const int64_t iSize = file.Size();
  const uint64_t uiPlanned = iSize > static_cast<int64_t>(header.uiFirstRecordOffset)
                                 ? (static_cast<uint64_t>(iSize) - header.uiFirstRecordOffset) / header.uiRecordSize
                                 : 0;
  SummaryPassControl *pControl = options.pControl;
  if (pControl != nullptr) pControl->uiPlanned.store(uiPlanned, std::memory_order_relaxed);
  const unsigned uiThreads = PassThreads(options, uiPlanned);
  // The stretches: as many records each, the last one open at its end.
  std::size_t uiChunks = uiThreads == 1 ? 1 : static_cast<std::size_t>(uiThreads) * kChunksPerThread;
  const uint64_t uiPerChunk = std::max<uint64_t>((uiPlanned + uiChunks - 1) / uiChunks, 1);
  uiChunks = static_cast<std::size_t>(std::max<uint64_t>((uiPlanned + uiPerChunk - 1) / uiPerChunk, 1));
  std::vector<SChunk> chunks(uiChunks);
  for (std::size_t c = 0; c < uiChunks; ++c) {
    chunks[c].uiFirst = c * uiPerChunk;
    chunks[c].uiEnd = std::min<uint64_t>((c + 1) * uiPerChunk, uiPlanned);
  }
  chunks.back().bOpenEnd = true;
  std::vector<RecordBlock> blocks;
  for (unsigned i = 0; i < std::min<std::size_t>(uiThreads, uiChunks); ++i) blocks.push_back(NewBlock(header.uiRecordSize));

  std::atomic<std::size_t> uiNextChunk{0};
  // The first stretch where the records ended: later ones need no reading.
  std::atomic<std::size_t> uiEndChunk{std::numeric_limits<std::size_t>::max()};
  const auto work = [&](uint8_t *pBlock) noexcept {
    for (;;) {
      const std::size_t c = uiNextChunk.fetch_add(1);
      if (c >= uiChunks || c > uiEndChunk.load()) return;
      SummariseChunk(reader, chunks[c], pBlock, pControl);
      if (chunks[c].bEnded) {
        std::size_t uiEnd = uiEndChunk.load();
        while (c < uiEnd && !uiEndChunk.compare_exchange_weak(uiEnd, c)) {
        }
      }
    }
  };
  std::vector<std::thread> workers;
  for (std::size_t i = 1; i < blocks.size(); ++i) {
    try {
      uint8_t *pBlock = blocks[i].get();
      workers.emplace_back([&work, pBlock] {
        ::pthread_setname_np(::pthread_self(), "qel-summary");
        work(pBlock);
      });
    } catch (...) {
      break;  // fewer threads: the others take the stretches left
    }
  }
  work(blocks[0].get());
  for (std::thread &worker : workers) worker.join();

  if (pControl != nullptr && pControl->bCancel.load()) {
    result.bCancelled = true;
    return result;
  }
  // The parts in record order, up to the stretch where the records ended.
  for (const SChunk &chunk : chunks) {
    summary.AddPart(asFileName, chunk.part);
    result.uiRecords = chunk.uiTaken;
    if (chunk.bEnded) {
      result.iReadError = chunk.iReadError;
      break;
    }
  }
  return result;
}

}  // namespace qel
