#include "store/PipelinedStore.h"

#include <algorithm>
#include <cstring>

namespace qel {

namespace {

bool SameValue(const SColumnValue &a, const SColumnValue &b) noexcept {
  if (a.eKind != b.eKind) return false;
  switch (a.eKind) {
    case EValueKind::kNull:
      return true;
    case EValueKind::kInteger:
    case EValueKind::kBoolean:
      return a.iInteger == b.iInteger;
    case EValueKind::kText:
    case EValueKind::kBytes:
      return a.uiLength == b.uiLength && std::memcmp(a.pText, b.pText, a.uiLength) == 0;
  }
  return false;
}

// Converters beside the caller's and the writer's thread: the conversion of
// a row takes about as long as the database's work on it.
std::size_t ConverterCount() noexcept {
  const unsigned uiCores = std::thread::hardware_concurrency();
  return uiCores >= 6 ? 3 : uiCores >= 4 ? 2 : 1;
}

}  // namespace

CPipelinedCallStore::CPipelinedCallStore(std::unique_ptr<CRowWriter> pWriter) : m_pWriter(std::move(pWriter)) {}

CPipelinedCallStore::~CPipelinedCallStore() {
  WaitIdle();
  StopThreads();
  if (m_bInFile) m_pWriter->RollbackFile();
}

bool CPipelinedCallStore::StartThreads() {
  if (m_Writer.joinable()) return true;
  for (SBatch &batch : m_aBatches) {
    batch.records.resize(kBatchRows);
    batch.positions.resize(kBatchRows);
    batch.changed.resize(kBatchRows);
    while (batch.rows.size() < kBatchRows) batch.rows.push_back(std::make_unique<CCallRow>());
  }
  try {
    m_Writer = std::thread([this] { WriterLoop(); });
    const std::size_t uiConverters = ConverterCount();
    while (m_Converters.size() < uiConverters) m_Converters.emplace_back([this] { ConverterLoop(); });
  } catch (...) {
    // Every thread or none: a writer without converters would wait forever.
    StopThreads();
    return false;
  }
  return true;
}

void CPipelinedCallStore::StopThreads() noexcept {
  {
    std::lock_guard<std::mutex> guard(m_Lock);
    m_bStop = true;
  }
  m_Filled.notify_all();
  m_Converted.notify_all();
  if (m_Writer.joinable()) m_Writer.join();
  for (std::thread &converter : m_Converters) converter.join();
  m_Converters.clear();
  m_bStop = false;
}

void CPipelinedCallStore::Convert(SBatch &batch) noexcept {
  batch.bConvertFailed = false;
  for (std::size_t i = 0; i < batch.uiCount; ++i) {
    CCallRow &row = *batch.rows[i];
    if (!row.Convert(batch.records[i], batch.positions[i])) {
      batch.bConvertFailed = true;
      return;
    }
    SChangedColumns &changed = batch.changed[i];
    if (i == 0) {
      std::fill(std::begin(changed.aWords), std::end(changed.aWords), ~uint64_t{0});
      changed.bExact = false;
      continue;
    }
    const CCallRow &before = *batch.rows[i - 1];
    std::fill(std::begin(changed.aWords), std::end(changed.aWords), uint64_t{0});
    changed.bExact = true;
    for (std::size_t c = 0; c < row.Size(); ++c) {
      if (c >= SChangedColumns::kBits) break;
      if (!SameValue(row.Value(c), before.Value(c))) changed.aWords[c / 64] |= uint64_t{1} << (c % 64);
    }
  }
}

void CPipelinedCallStore::ConverterLoop() {
  std::unique_lock<std::mutex> lock(m_Lock);
  while (true) {
    m_Filled.wait(lock, [this] { return m_bStop || m_aBatches[m_uiToConvert].eState == EBatchState::kFilled; });
    if (m_aBatches[m_uiToConvert].eState != EBatchState::kFilled) return;  // stopped
    SBatch &batch = m_aBatches[m_uiToConvert];
    batch.eState = EBatchState::kConverting;
    m_uiToConvert = (m_uiToConvert + 1) % kBatches;
    const bool bSkip = m_bFailed;
    lock.unlock();
    if (!bSkip) Convert(batch);
    lock.lock();
    batch.eState = EBatchState::kConverted;
    m_Converted.notify_one();
  }
}

void CPipelinedCallStore::WriterLoop() {
  std::unique_lock<std::mutex> lock(m_Lock);
  while (true) {
    m_Converted.wait(lock, [this] { return m_bStop || m_aBatches[m_uiToWrite].eState == EBatchState::kConverted; });
    if (m_aBatches[m_uiToWrite].eState != EBatchState::kConverted) return;  // stopped
    SBatch &batch = m_aBatches[m_uiToWrite];
    batch.eState = EBatchState::kWriting;
    // After a failure the rest of the file is only skipped.
    const bool bSkip = m_bFailed;
    lock.unlock();
    bool bOk = !batch.bConvertFailed;
    // No exception may leave the thread: a failed allocation fails the file.
    try {
      for (std::size_t i = 0; !bSkip && bOk && i < batch.uiCount; ++i) {
        bOk = m_pWriter->WriteChangedRow(*batch.rows[i], batch.changed[i]);
      }
    } catch (...) {
      m_pWriter->OutOfMemory();
      bOk = false;
    }
    lock.lock();
    if (!bOk && !bSkip) {
      m_bFailed = true;
      m_asFailure = batch.bConvertFailed ? std::string("the record key cannot be computed") : m_pWriter->Error();
    }
    batch.uiCount = 0;
    batch.bConvertFailed = false;
    batch.eState = EBatchState::kFree;
    m_uiToWrite = (m_uiToWrite + 1) % kBatches;
    --m_uiInFlight;
    m_Written.notify_all();
  }
}

bool CPipelinedCallStore::HandOver() {
  SBatch &batch = m_aBatches[m_uiFilling];
  if (batch.uiCount == 0) return true;
  std::unique_lock<std::mutex> lock(m_Lock);
  if (m_bFailed) {
    batch.uiCount = 0;
    return Fail(m_asFailure);
  }
  batch.eState = EBatchState::kFilled;
  ++m_uiInFlight;
  m_uiFilling = (m_uiFilling + 1) % kBatches;
  m_Filled.notify_one();
  m_Written.wait(lock, [this] { return m_aBatches[m_uiFilling].eState == EBatchState::kFree; });
  if (m_bFailed) return Fail(m_asFailure);
  return true;
}

bool CPipelinedCallStore::WaitIdle() {
  if (!m_Writer.joinable()) return true;
  std::unique_lock<std::mutex> lock(m_Lock);
  m_Written.wait(lock, [this] { return m_uiInFlight == 0; });
  if (m_bFailed) return Fail(m_asFailure);
  return true;
}

bool CPipelinedCallStore::DoBegin(const std::string &asFileName, uint64_t uiFileSize) {
  if (m_bInFile) DoRollback();
  m_Counts = {};
  if (!StartThreads()) return Fail("the writer thread cannot be started");
  WaitIdle();
  {
    std::lock_guard<std::mutex> guard(m_Lock);
    m_bFailed = false;
    m_asFailure.clear();
  }
  for (SBatch &batch : m_aBatches) {
    batch.uiCount = 0;
    for (auto &pRow : batch.rows) pRow->SetDataFile(asFileName);
  }
  if (!m_pWriter->BeginFile(asFileName, uiFileSize)) return Fail(m_pWriter->Error());
  m_bInFile = true;
  return true;
}

bool CPipelinedCallStore::DoAdd(const SimpleRecord &record, uint64_t uiPosition) {
  if (!m_bInFile) return Fail("no transaction");
  SBatch &batch = m_aBatches[m_uiFilling];
  batch.records[batch.uiCount] = record;
  batch.positions[batch.uiCount] = uiPosition;
  if (++batch.uiCount == kBatchRows) return HandOver();
  return true;
}

bool CPipelinedCallStore::DoCommit() {
  if (!m_bInFile) return Fail("no transaction");
  if (!HandOver() || !WaitIdle()) return false;
  StoreCounts counts;
  if (!m_pWriter->CommitFile(counts)) return Fail(m_pWriter->Error());
  m_bInFile = false;
  m_Counts = counts;
  return true;
}

void CPipelinedCallStore::DoRollback() {
  WaitIdle();
  m_aBatches[m_uiFilling].uiCount = 0;
  if (m_bInFile) m_pWriter->RollbackFile();
  m_bInFile = false;
  std::lock_guard<std::mutex> guard(m_Lock);
  m_bFailed = false;
  m_asFailure.clear();
}

}  // namespace qel
