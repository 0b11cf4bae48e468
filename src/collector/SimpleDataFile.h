// The Collector's data file "Simple.dat": opened (or converted from an older
// layout) at start-up, appended to by the connection threads, copied into
// other data files by the operator's recopy command and by the autosave
// rotation (Autosave.h), and then started afresh with its header.
//
// Every access to the file's handle or content holds the Simple.dat lock
// (CSimpleDataFile::CHold). The Collector's log lock may be taken while it is
// held, never the other way round.
//
// A copy lets the main thread's pending events run between its blocks while
// it holds the lock. Whatever such an event asks of the data file on the same
// thread (another rotation, a recopy, an append) is refused at once instead
// of waiting for the lock its own thread holds.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/File.h"

namespace qel {

class CMessageReporter;

// The name of the data file in the program's folder.
constexpr char kSimpleDataFileName[] = "Simple.dat";

// Progress of a copy (a progress bar in the windowed program). The copy calls
// CopyAdvanced after every block, on the thread that copies; that is where
// the main thread lets its pending events run.
class CCopyProgress {
 public:
  virtual ~CCopyProgress() = default;
  virtual void CopyStarted(uint64_t /*uiTotalBytes*/) {}
  virtual void CopyAdvanced(uint64_t /*uiCopiedBytes*/) {}
  virtual void CopyFinished() {}
};

// Told of what happens to the file's content, with the Simple.dat lock held
// (the live store). Neither call may block or take the Simple.dat lock.
class CDataFileObserver {
 public:
  virtual ~CDataFileObserver() = default;
  // Records reached the disk; uiLength is the file's length now.
  virtual void Appended(uint64_t uiLength) noexcept = 0;
  // The file (uiLength bytes) is about to be emptied: its records are in
  // another data file by now.
  virtual void Emptying(CFile &file, uint64_t uiLength) noexcept = 0;
};

class CSimpleDataFile {
 public:
  // sPath: the full path of "Simple.dat".
  explicit CSimpleDataFile(std::string sPath);
  ~CSimpleDataFile();
  CSimpleDataFile(const CSimpleDataFile &) = delete;
  CSimpleDataFile &operator=(const CSimpleDataFile &) = delete;

  const std::string &Path() const noexcept { return m_sPath; }
  // The folder of "Simple.dat" (where the rotated files go).
  std::string Folder() const;

  // OpenSimpleDataFile: opens "Simple.dat" for reading and writing, holding the
  // writer's lock (others may read it), creating it with a fresh header when it
  // does not exist. An empty file gets the header; a current file loses a
  // partial last record; an older file is converted after the operator agreed
  // (message 42). The messages 15, 42, 48, 43 to 47 and 35 go to pReporter
  // (which may be null: then nothing is shown and the conversion question is
  // answered No). False means the program must end.
  bool OpenSimpleDataFile(CMessageReporter *pReporter);
  bool IsOpen() const;
  void Close();

  // AppendSimpleRecord, on any thread: appends uiCount bytes (one record, or
  // several whole records of one connection that are stored or refused
  // together) under the lock and flushes them to the disk before it reports
  // success. On failure the
  // record is not stored, the file is cut back to its former length (so that
  // the next record still starts at a record boundary) and sErrorText is the
  // system's text for the failure, or empty when the file is not open.
  //
  // Group commit: appends that arrive while another append's flush is under
  // way wait and go to the disk together after it, with one write (gathered
  // from the callers' own buffers, which stay theirs while they wait) and one
  // flush, in the order in which they arrived (so each connection's records
  // keep their order). Each call still returns only once its own record is
  // on the disk, and a batch succeeds or fails as a whole: a failed write or
  // flush fails every append of it with the same text and cuts the file back
  // to the last whole record flushed before it.
  //
  // The first append of a batch writes it for all its members as soon as the
  // batch before it is done (no gathering pause): whatever arrived during that
  // flush is the batch, so a batch grows with the load. A waiting append
  // sleeps on its own flag and is woken once, by the writer of its batch; only
  // the first append of the next batch is woken to write it.
  bool AppendSimpleRecord(const void *pBytes, std::size_t uiCount, std::string &sErrorText);

  // The observer of appends and emptyings (null: none). Set it while no append
  // or rotation runs, or with the lock held.
  void SetObserver(CDataFileObserver *pObserver) noexcept { m_pObserver.store(pObserver); }

  // Appends waiting for their batch to be written (for tests).
  std::size_t WaitingAppends() const;

  // The Simple.dat lock, held for the life of the object. Held() is false when
  // the calling thread holds the lock already (a nested request).
  class CHold {
   public:
    explicit CHold(CSimpleDataFile &data);
    ~CHold();
    CHold(const CHold &) = delete;
    CHold &operator=(const CHold &) = delete;
    bool Held() const noexcept { return m_bHeld; }

   private:
    CSimpleDataFile &m_data;
    bool m_bHeld;
  };
  // Whether the calling thread holds the lock.
  bool HeldByThisThread() const noexcept { return m_owner.load() == std::this_thread::get_id(); }

  // For the rotation and the recopy; the caller holds the lock.
  CFile &FileLocked() noexcept { return m_file; }
  // Empties the file and writes a fresh header at its start, flushed. False
  // when the file could not be emptied (its content is then unchanged); an
  // emptied file whose header could not be written gets it with the next append.
  bool RestartLocked(int &iError);

 private:
  bool OpenFile(CMessageReporter *pReporter);  // step "open for reading and writing", message 15
  bool Enter() const;                          // false when this thread holds the lock already
  void Leave() const;

  // One waiting append, on its caller's stack; the queue of them is the next batch.
  struct SAppend {
    const void *pBytes = nullptr;
    std::size_t uiCount = 0;
    SAppend *pNext = nullptr;
    // kWaiting until the writer of its batch sets kWrite (this append writes
    // the next batch) or kDone (its outcome is in bStored and iError).
    std::atomic<uint32_t> uiState{0};
    bool bStored = false;
    int iError = 0;  // errno of the failure; -1: a failure without a text (the file is not open)
  };
  // Writes the queued appends (pFirst on, the caller's among them) as one
  // batch, hands the writing on to the first append that queued meanwhile
  // and wakes the members of the batch.
  void WriteQueued(SAppend &mine);
  // Writes and flushes one batch; the caller holds the Simple.dat lock.
  // Returns 0 when stored, else as SAppend::iError.
  int WriteBatchLocked(const SAppend *pFirst);

  std::string m_sPath;
  // The batch lock guards only the queue; it is never held while the
  // Simple.dat lock is being taken.
  mutable std::mutex m_batchLock;
  SAppend *m_pQueueHead = nullptr;  // the appends that wait for the next batch
  SAppend *m_pQueueTail = nullptr;
  std::size_t m_uiQueued = 0;
  bool m_bBatchWriting = false;  // an append writes (or is about to write) a batch
  mutable std::mutex m_mutex;
  mutable std::atomic<std::thread::id> m_owner{};
  std::atomic<CDataFileObserver *> m_pObserver{nullptr};
  CFile m_file;
};

// CopyDataFile (the rotation's copy): copies the whole source (its length when the copy starts) to
// the end of the target in 621-byte blocks, reporting progress after each
// block, flushes the target to the disk and closes it. True only when every
// byte was copied, flushed and the target closed without an error; iError is
// then 0, otherwise the errno of the failure.
bool CopyDataFile(CFile &source, CFile &target, CCopyProgress *pProgress, int &iError);

// What the operator answers when the recopy's target exists.
enum class EExistingTarget { kOverwrite, kAppend, kCancel };

enum class ERecopyResult { kDone, kCancelled, kFailed };

// "Simple.dat" is copied into the chosen file and then started afresh. The
// chosen name's extension is replaced by ".dat"; when that file exists,
// askExisting (the question dialog) decides: overwrite it, append to it, or
// cancel. On kFailed, sErrorBox is the text of the error box to show
// ("Error during overwriting file -\r\n..." or
// "Error during "Recopy Simple.dat" -\r\n..."). "Simple.dat" is emptied only
// after a complete, flushed copy; the data file itself is refused as target.
//
// The copy is journalled (RotationJournal.h), so that a crash at any moment leaves
// every record in exactly one of the two files once the Collector starts again. A
// new or overwritten target is written beside its name ("<target>.recopy") and
// renamed to it only when complete: an overwritten file stays whole until then.
// Records are appended only to an empty file (which gets the header) or to a data
// file of the current version ending with a whole record (the records follow its
// own, without a second header); any other file is refused unchanged.
ERecopyResult RecopyDataFile(CSimpleDataFile &data, const std::string &sChosenName,
                             const std::function<EExistingTarget(const std::string &sTarget)> &askExisting,
                             CCopyProgress *pProgress, std::string &sErrorBox);

// The name with its extension replaced by sExtension (".dat"), or sExtension
// added when it has none.
std::string ReplaceExtension(const std::string &sName, const std::string &sExtension);

}  // namespace qel
