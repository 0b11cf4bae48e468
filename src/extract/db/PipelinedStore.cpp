#include "extract/db/PipelinedStore.h"

namespace qel {

CPipelinedCallStore::CPipelinedCallStore(std::unique_ptr<CRowWriter> pWriter) : m_pWriter(std::move(pWriter)) {}

CPipelinedCallStore::~CPipelinedCallStore() {
  if (m_Thread.joinable()) {
    WaitIdle();
    {
      std::lock_guard<std::mutex> guard(m_Lock);
      m_bStop = true;
    }
    m_Changed.notify_all();
    m_Thread.join();
  }
  if (m_bInFile) m_pWriter->RollbackFile();
}

bool CPipelinedCallStore::StartWriter() {
  if (m_Thread.joinable()) return true;
  for (SBatch &batch : m_aBatches) {
    while (batch.rows.size() < kBatchRows) batch.rows.push_back(std::make_unique<CCallRow>());
  }
  m_Thread = std::thread([this] { WriterLoop(); });
  return true;
}

void CPipelinedCallStore::WriterLoop() {
  std::unique_lock<std::mutex> lock(m_Lock);
  while (true) {
    m_Changed.wait(lock, [this] { return m_bStop || m_pHanded != nullptr; });
    if (m_pHanded == nullptr) return;   // stopped and idle
    SBatch *pBatch = m_pHanded;
    const bool bSkip = m_bWriterFailed;
    lock.unlock();
    bool bOk = true;
    // After a failure the rest of the file is only skipped.
    // No exception may leave the thread: a failed allocation fails the file.
    try {
      for (std::size_t i = 0; !bSkip && bOk && i < pBatch->uiCount; ++i) bOk = m_pWriter->WriteRow(*pBatch->rows[i]);
    } catch (...) {
      m_pWriter->OutOfMemory();
      bOk = false;
    }
    lock.lock();
    if (!bOk) m_bWriterFailed = true;
    pBatch->uiCount = 0;
    m_pHanded = nullptr;
    m_Changed.notify_all();
  }
}

bool CPipelinedCallStore::HandOver() {
  SBatch &batch = m_aBatches[m_iFilling];
  if (batch.uiCount == 0) return true;
  std::unique_lock<std::mutex> lock(m_Lock);
  m_Changed.wait(lock, [this] { return m_pHanded == nullptr; });
  if (m_bWriterFailed) {
    batch.uiCount = 0;
    return Fail(m_pWriter->Error());
  }
  m_pHanded = &batch;
  m_iFilling ^= 1;
  lock.unlock();
  m_Changed.notify_all();
  return true;
}

bool CPipelinedCallStore::WaitIdle() {
  if (!m_Thread.joinable()) return true;
  std::unique_lock<std::mutex> lock(m_Lock);
  m_Changed.wait(lock, [this] { return m_pHanded == nullptr; });
  if (m_bWriterFailed) return Fail(m_pWriter->Error());
  return true;
}

bool CPipelinedCallStore::DoBegin(const std::string &asFileName, uint64_t uiFileSize) {
  if (m_bInFile) DoRollback();
  m_Counts = {};
  if (!StartWriter()) return Fail("the writer thread cannot be started");
  WaitIdle();
  {
    std::lock_guard<std::mutex> guard(m_Lock);
    m_bWriterFailed = false;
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
  SBatch &batch = m_aBatches[m_iFilling];
  if (!batch.rows[batch.uiCount]->Convert(record, uiPosition)) return Fail("the record key cannot be computed");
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
  for (SBatch &batch : m_aBatches) batch.uiCount = 0;
  if (m_bInFile) m_pWriter->RollbackFile();
  m_bInFile = false;
  std::lock_guard<std::mutex> guard(m_Lock);
  m_bWriterFailed = false;
}

}  // namespace qel
