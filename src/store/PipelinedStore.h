// The call store's halves on threads of their own: the caller's thread (the
// record pass of the export) only copies each record into a batch,
// converter threads turn the batches into rows, and one writer thread hands
// the rows to the database in the order of the records. Rows travel in
// batches; several batches are on their way at a time.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "store/CallCosts.h"
#include "store/CallRow.h"
#include "store/CallStore.h"

namespace qel {

// The columns of a row that may differ from the row written before it: bit i
// for column i. With bExact a set bit means the value does differ; the first
// row of a batch has every bit set and bExact false.
struct SChangedColumns {
  static constexpr std::size_t kBits = 192;
  uint64_t aWords[kBits / 64] = {};
  bool bExact = false;
  bool Test(std::size_t uiColumn) const noexcept {
    return uiColumn >= kBits || ((aWords[uiColumn / 64] >> (uiColumn % 64)) & 1) != 0;
  }
};

// Where the Collector's live store stands: the key of the first record of
// the data file's present content (as hexadecimal digits), how many of its
// records are stored, and the key of the last of them (together they tell
// one content from another that happens to begin with the same record).
struct SLiveProgress {
  bool bFound = false;       // a progress is recorded
  std::string asFileKey;
  uint64_t uiPosition = 0;   // records of that content stored
  std::string asLastKey;     // the key of the last of them, "" when none
};

// One database's side: the rows of one data file in one transaction. Used
// from one thread at a time.
class CRowWriter {
 public:
  virtual ~CRowWriter() = default;
  virtual bool BeginFile(const std::string &asFileName, uint64_t uiFileSize) = 0;
  virtual bool WriteRow(const CCallRow &row) = 0;
  // The row, told which of its columns can differ from the row written just
  // before it (in this data file); by default simply WriteRow.
  virtual bool WriteChangedRow(const CCallRow &row, const SChangedColumns &changed) {
    (void)changed;
    return WriteRow(row);
  }
  // Records the data file in "imports" and commits; the counts of the file.
  virtual bool CommitFile(StoreCounts &counts) = 0;
  virtual void RollbackFile() noexcept = 0;
  // The live store's side: its progress (connecting first when needed, and
  // creating its table "live_progress" when missing), and a commit of the
  // rows since BeginFile together with the progress they reach, in the same
  // transaction (no row of "imports"). So the progress never disagrees with
  // the rows.
  virtual bool ReadProgress(SLiveProgress &progress) {
    (void)progress;
    return Fail("this database keeps no live progress");
  }
  virtual bool CommitProgress(const SLiveProgress &progress, StoreCounts &counts) {
    (void)progress;
    (void)counts;
    return Fail("this database keeps no live progress");
  }
  // The costs of rows written since BeginFile, into "call_costs" in the same
  // transaction (the table is created when missing); a record key that has
  // a cost already keeps it.
  virtual bool WriteCosts(const std::vector<SCallCost> &costs) {
    (void)costs;
    return Fail("this database keeps no costs");
  }
  // Commits that need not reach the disk before they return (SQLite's
  // synchronous=NORMAL, PostgreSQL's synchronous_commit off): a crash of the
  // machine may then lose the last transactions, but never a part of one.
  // For a caller whose progress is committed with its rows and who can store
  // them again (the live store); set before the first use.
  void SetLazyCommit(bool bLazy) noexcept { m_bLazyCommit = bLazy; }
  const std::string &Error() const noexcept { return m_asError; }
  // The reason of a failed allocation (short enough to need none itself).
  void OutOfMemory() noexcept { m_asError = "out of memory"; }

 protected:
  bool Fail(const std::string &asError) {
    m_asError = OneLine(asError);
    return false;
  }
  std::string m_asError;
  bool m_bLazyCommit = false;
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
  static constexpr std::size_t kBatchRows = 128;
  static constexpr std::size_t kBatches = 8;
  enum class EBatchState : uint8_t {
    kFree,        // the caller fills it (or will)
    kFilled,      // waits for a converter
    kConverting,
    kConverted,   // waits for the writer
    kWriting,
  };
  struct SBatch {
    std::vector<SimpleRecord> records;
    std::vector<uint64_t> positions;
    std::vector<std::unique_ptr<CCallRow>> rows;
    std::vector<SChangedColumns> changed;
    std::size_t uiCount = 0;
    EBatchState eState = EBatchState::kFree;
    bool bConvertFailed = false;
  };

  bool StartThreads();
  void StopThreads() noexcept;
  // Gives the filling batch to the converters and waits for the next one to
  // be free; false when the storing failed.
  bool HandOver();
  // Waits until every batch handed over is written; false when the storing
  // failed (LastError then holds its reason).
  bool WaitIdle();
  void ConverterLoop();
  void WriterLoop();
  static void Convert(SBatch &batch) noexcept;

  std::unique_ptr<CRowWriter> m_pWriter;
  SBatch m_aBatches[kBatches];
  std::size_t m_uiFilling = 0;      // the batch the caller fills
  std::size_t m_uiToConvert = 0;    // the next batch for a converter
  std::size_t m_uiToWrite = 0;      // the next batch for the writer
  std::size_t m_uiInFlight = 0;     // batches handed over and not yet written

  std::thread m_Writer;
  std::vector<std::thread> m_Converters;
  std::mutex m_Lock;
  std::condition_variable m_Filled;      // a batch for the converters (or stop)
  std::condition_variable m_Converted;   // a batch for the writer (or stop)
  std::condition_variable m_Written;     // a batch free again
  bool m_bFailed = false;
  std::string m_asFailure;
  bool m_bStop = false;
  bool m_bInFile = false;
};

// The database side of a target (see CheckDatabaseTarget) for a caller that
// converts and writes the rows itself; null with the reason when the target
// is refused. Nothing is opened before the first use. The Collector's live
// store writes through these: a PostgreSQL session of theirs is named
// "QEL Collector" on the server, one of a data file store "QEL Extractor".
std::unique_ptr<CRowWriter> OpenRowWriter(const std::string &asTarget, std::string &asError);
std::unique_ptr<CRowWriter> MakeSqliteRowWriter(const std::string &asPath);
std::unique_ptr<CRowWriter> MakePostgresRowWriter(const std::string &asConnInfo);

}  // namespace qel
