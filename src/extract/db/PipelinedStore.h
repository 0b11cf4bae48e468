// The call store's two halves on two threads: the caller's thread (the
// record pass of the export) converts each record into a row, a writer thread
// hands the rows to the database. Rows travel in batches; a batch is filled
// while the one before is written.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "extract/db/CallRow.h"
#include "extract/db/CallStore.h"

namespace qel {

// One database's side: the rows of one data file in one transaction. Used
// from one thread at a time.
class CRowWriter {
 public:
  virtual ~CRowWriter() = default;
  virtual bool BeginFile(const std::string &asFileName, uint64_t uiFileSize) = 0;
  virtual bool WriteRow(const CCallRow &row) = 0;
  // Records the data file in "imports" and commits; the counts of the file.
  virtual bool CommitFile(StoreCounts &counts) = 0;
  virtual void RollbackFile() noexcept = 0;
  const std::string &Error() const noexcept { return m_asError; }
  // The reason of a failed allocation (short enough to need none itself).
  void OutOfMemory() noexcept { m_asError = "out of memory"; }

 protected:
  bool Fail(const std::string &asError) {
    m_asError = OneLine(asError);
    return false;
  }
  std::string m_asError;
};

class CPipelinedCallStore : public CCallStore {
 public:
  explicit CPipelinedCallStore(std::unique_ptr<CRowWriter> pWriter);
  ~CPipelinedCallStore() override;

 protected:
  bool DoBegin(const std::string &asFileName, uint64_t uiFileSize) override;
  bool DoAdd(const SimpleRecord &record, uint64_t uiPosition) override;
  bool DoCommit() override;
  void DoRollback() override;

 private:
  static constexpr std::size_t kBatchRows = 256;
  struct SBatch {
    std::vector<std::unique_ptr<CCallRow>> rows;
    std::size_t uiCount = 0;
  };

  bool StartWriter();
  // Gives the filling batch to the writer; false when the writer failed.
  bool HandOver();
  // Waits until the writer has written every batch handed to it; false when
  // it failed (LastError then holds its reason).
  bool WaitIdle();
  void WriterLoop();

  std::unique_ptr<CRowWriter> m_pWriter;
  SBatch m_aBatches[2];
  int m_iFilling = 0;
  std::string m_asDataFile;

  std::thread m_Thread;
  std::mutex m_Lock;
  std::condition_variable m_Changed;
  SBatch *m_pHanded = nullptr;   // the batch the writer works on, null when idle
  bool m_bWriterFailed = false;
  bool m_bStop = false;
  bool m_bInFile = false;
};

}  // namespace qel
