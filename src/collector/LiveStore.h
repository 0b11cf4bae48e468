// The live store: every record of "Simple.dat" into the call store's "calls"
// table as soon as it is on the disk, on a thread of its own.
//
// The appending threads only note the file's new length (CDataFileObserver);
// the store thread reads the records from the file itself (through a handle
// of its own, without the Simple.dat lock) and writes them in transactions of at most
// a second, each committed together with the progress it reaches (the table
// live_progress: the key of the first record of the file's present content,
// the number of its records stored and the key of the last of them). So nothing ever waits on the database but
// the store thread, and the database always says how far it is.
//
// When the database cannot be reached, "Simple.dat" grows as always; the
// store says so once, tries again after 1 s, 2 s, 4 s ... up to 60 s, says so
// once when it works again and goes on from the progress the database holds:
//   - the records still in "Simple.dat" are read from there;
//   - a rotation or recopy in between hands the records not yet stored over
//     (up to 16 MiB of records are kept in memory);
//   - after a restart (also after a kill), records of an earlier content of
//     "Simple.dat" are looked for in the rotated files of its folder (the
//     autosave names, ".dat" or ".bck"): the one that holds the recorded
//     first and last records in their places, and every later one.
// Every record is stored under its key, so a record stored twice (a retry, a
// later `Extract -b --database` of the rotated file) is stored once.
//
// With a rating (a tariff file set), the store rates the records it stores
// (the good calls of the rated directions) and writes their rows of
// "call_costs" in the same transaction as their rows of "calls": a call is
// never stored without its cost, and a record stored again keeps the cost
// stored first.
//
// data_file and record_position of a row stored this way: "Simple.dat" and the
// record's number in it at the time (0 for the first record after the header;
// the same number as in the file the rotation then made of it), or, for
// records found after a restart in a rotated file, that file's name and the
// record's number in it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "collector/SimpleDataFile.h"
#include "rating/Rating.h"
#include "store/PipelinedStore.h"

namespace qel {

struct SLiveStoreTimings {
  std::chrono::milliseconds firstRetry{1000};   // the pauses before a retry double
  std::chrono::milliseconds lastRetry{60000};   // up to this one
  // The time records gather after a commit before the next transaction
  // takes them (a transaction itself never spans more than a second).
  std::chrono::milliseconds gather{100};
};

class CLiveStore : public CDataFileObserver {
 public:
  enum class EEvent { kDown, kUp, kNotice };
  // Messages of the store thread: the database failed (once per outage), works
  // again, or a notice. Called on the store thread.
  using Reporter = std::function<void(EEvent eEvent, const std::string &sText)>;

  using STimings = SLiveStoreTimings;

  // A store into the writer, for the data file; nothing happens before Start.
  CLiveStore(CSimpleDataFile &data, std::unique_ptr<CRowWriter> pWriter, Reporter reporter,
             STimings timings = STimings{});
  ~CLiveStore() override;
  CLiveStore(const CLiveStore &) = delete;
  CLiveStore &operator=(const CLiveStore &) = delete;

  // The rating of the calls stored (null: no costs); set before Start.
  void SetRating(std::shared_ptr<const CRating> pRating) { m_pRating = std::move(pRating); }

  // Observes the data file and starts the store thread.
  bool Start();
  // Stops observing, lets the thread finish its transaction and joins it.
  void Stop() noexcept;

  // Records of "Simple.dat" (and handed over at rotations) not yet known to be
  // stored; 0 when all are. Any thread.
  uint64_t Backlog() const;
  // Whether the last attempt reached the database.
  bool Up() const;

  void Appended(uint64_t uiLength) noexcept override;
  void Emptying(CFile &file, uint64_t uiLength) noexcept override;

  // The most bytes of records a rotation hands over in memory.
  static constexpr uint64_t kTailLimit = 16ull << 20;

 private:
  // Records of an earlier content of "Simple.dat" still to store.
  struct SSource {
    std::string sFileKey;             // key of its first record (hexadecimal)
    std::string sDataFile;            // the name stored in data_file
    std::string sPath;                // a file to read them from, or "" for bytes
    std::vector<unsigned char> bytes; // records from uiFirst on (no file)
    uint64_t uiFirst = 0;             // number of the first record to store
    uint64_t uiEnd = 0;               // number of records in all
  };

  void Run();
  // Connects (when needed) and finds where to go on from the database's
  // progress. False on a database failure.
  bool Resume();
  // Stores one transaction's worth; bDid tells whether there was anything.
  bool StoreSome(bool &bDid);
  bool StoreSource(SSource &source, bool &bDid);
  bool StoreSimple(bool &bDid);
  bool WriteRecords(const std::vector<unsigned char> &bytes, uint64_t uiFirst, const std::string &sDataFile);
  bool Commit(const SLiveProgress &progress);
  // The cost of the record just converted into m_pRow, when it is rated.
  void AddCost(const SimpleRecord &record, const std::string &sRatedAt);
  // The rotated file in the folder that holds the progress's content, and the
  // ones after it, oldest first.
  std::vector<SSource> RotatedFilesFrom(const SLiveProgress &progress);
  void WaitFor(std::chrono::milliseconds duration);
  void Report(EEvent eEvent, const std::string &sText);

  CSimpleDataFile &m_data;
  std::unique_ptr<CRowWriter> m_pWriter;
  Reporter m_reporter;
  STimings m_timings;
  std::unique_ptr<CCallRow> m_pRow;
  std::shared_ptr<const CRating> m_pRating;
  std::vector<SCallCost> m_costs;   // of the transaction being written
  CFile m_reader;   // "Simple.dat", read-only

  mutable std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_bStop = false;
  bool m_bStarted = false;
  std::thread m_thread;
  // Shared with the observer calls (under m_mutex).
  uint64_t m_uiGeneration = 0;      // bumped when "Simple.dat" is emptied
  uint64_t m_uiLength = 0;          // its length as last appended
  uint64_t m_uiDoneGeneration = ~uint64_t{0};  // the content m_uiDone counts in
  uint64_t m_uiDone = 0;            // its records stored (committed)
  std::deque<SSource> m_sources;    // earlier contents, oldest first
  uint64_t m_uiSourceBacklog = 0;
  bool m_bUp = false;
  bool m_bResumed = false;

  // The store thread's own.
  uint64_t m_uiCursorGeneration = 0;
  uint64_t m_uiCursor = 0;          // next record of "Simple.dat" to store
  std::string m_sSimpleKey;         // key of its first record, "" when none yet
  bool m_bDownReported = false;
  bool m_bBehind = false;           // the last transaction was a full one
  bool m_bLostReported = false;
  bool m_bLostPending = false;
};

class CIniFile;

// The key "Database" of section "Setting" in Collect.ini: the target the
// Collector stores its calls into as they end (as for `Extract --database`),
// "" for none. Read at start-up by both the windowed and the headless
// Collector; `Collect --database TARGET|off` writes it.
inline constexpr char kDatabaseKey[] = "Database";
std::string ReadDatabaseTarget(const CIniFile &ini);
// Checks the target (CheckDatabaseTarget) and writes it, or erases the key
// for "" or "off". False with the reason (the refusal, or why the ini file
// could not be written).
bool WriteDatabaseTarget(CIniFile &ini, const std::string &sTarget, std::string &sError);

// The keys "Tariffs" and "Directory" of section "Setting": the tariff file
// and the directory of extensions the live store rates its calls with (""
// for none; the directory is used only with a tariff file). `Collect
// --tariffs FILE|off` and `--directory FILE|off` write them.
inline constexpr char kTariffsKey[] = "Tariffs";
inline constexpr char kDirectoryKey[] = "Directory";
// Checks the file with the rating's parser and writes its absolute path
// under the key (kTariffsKey or kDirectoryKey), or erases the key for "" or
// "off". False with the reason ("line N: ..." for a refused file); nothing
// is written then.
bool WriteCostFileSetting(CIniFile &ini, const char *pKey, const std::string &sPath, std::string &sError);
// The rating of the keys: null with sError "" when no tariff file is set,
// null with the reason when a file is refused.
std::shared_ptr<const CRating> LoadLiveRating(const CIniFile &ini, std::string &sError);

// The key of a record as the progress holds it: 64 hexadecimal digits.
std::string RecordKeyText(const SimpleRecord &record);

}  // namespace qel
