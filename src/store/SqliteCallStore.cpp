// The call store in an SQLite file: one prepared INSERT ... ON CONFLICT DO
// NOTHING per record inside one transaction per data file; a large file of
// new records gets the secondary indexes made again from its rows at the end.
#include <sqlite3.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

#include "store/CallColumns.h"
#include "store/CallCosts.h"
#include "store/CallRow.h"
#include "store/CallStore.h"
#include "store/PipelinedStore.h"
#include "platform/SystemError.h"

namespace qel {

namespace {

// Waiting for another writer of the same file (another Extractor's run).
constexpr int kBusyTimeoutMs = 60000;

// The page cache between data files and for a small one.
constexpr int64_t kBaseCacheBytes = int64_t{64} << 20;
// What the four indexes of "calls" take per row (key, unit + start time,
// calling and called number), with the room their pages leave free.
constexpr int64_t kIndexBytesPerRow = 150;
// The pages a row may dirty: the table's and one of each index.
constexpr int64_t kPagesPerRow = 5;

// The path with its folder's symbolic links resolved; the path as it is
// when the folder cannot be resolved (SQLite then says why it cannot open it).
std::string ResolvedFolderPath(const std::string &asPath) {
  const std::size_t uiSlash = asPath.find_last_of('/');
  const std::string asFolder = uiSlash == std::string::npos ? "." : uiSlash == 0 ? "/" : asPath.substr(0, uiSlash);
  const std::string asName = uiSlash == std::string::npos ? asPath : asPath.substr(uiSlash + 1);
  char *pResolved = ::realpath(asFolder.c_str(), nullptr);
  if (pResolved == nullptr) return asPath;
  std::string asResult(pResolved);
  std::free(pResolved);
  if (asResult.empty() || asResult.back() != '/') asResult += '/';
  return asResult + asName;
}

class CSqliteRowWriter : public CRowWriter {
 public:
  explicit CSqliteRowWriter(std::string asPath) : m_asPath(std::move(asPath)) {}
  ~CSqliteRowWriter() override {
    if (m_bInTransaction) RollbackFile();
    Finalize();
    if (m_pDb != nullptr) sqlite3_close(m_pDb);
  }

  bool BeginFile(const std::string &asFileName, uint64_t uiFileSize) override {
    if (m_bInTransaction) RollbackFile();
    m_Pending = {};
    if (m_pDb == nullptr && !Open()) return false;
    if (!Exec("BEGIN IMMEDIATE")) return false;
    m_bInTransaction = true;
    m_asFileName = Latin1ToUtf8(asFileName.data(), asFileName.size());
    m_uiFileSize = uiFileSize;
    if (!ConsiderDeferring(uiFileSize) || !SizeCacheForFile()) {
      RollbackFile();
      return false;
    }
    return true;
  }

  bool WriteRow(const CCallRow &row) override {
    SChangedColumns all;
    std::fill(std::begin(all.aWords), std::end(all.aWords), ~uint64_t{0});
    return WriteChangedRow(row, all);
  }

  bool WriteChangedRow(const CCallRow &row, const SChangedColumns &changed) override {
    if (!m_bInTransaction) return Fail("no transaction");
    sqlite3_stmt *pInsert = m_pInsert;
    if (m_Bound.size() != row.Size()) {
      m_Bound.assign(row.Size(), SBound{});
      m_bAllBound = false;
    }
    // A binding stays in place from one row to the next: only the values
    // that differ from the row before are bound again (most columns of a
    // data file's records repeat: the statistics, the names, the codecs).
    // The converter marks the columns that can differ; the others are not
    // even looked at, and a value it found different is not compared again.
    if (m_bAllBound && changed.bExact) {
      for (std::size_t uiWord = 0; uiWord < std::size(changed.aWords); ++uiWord) {
        for (uint64_t uiBits = changed.aWords[uiWord]; uiBits != 0; uiBits &= uiBits - 1) {
          const std::size_t i = uiWord * 64 + static_cast<std::size_t>(std::countr_zero(uiBits));
          if (i >= row.Size()) break;
          if (!Bind(i, row.Value(i), false)) return false;
        }
      }
      for (std::size_t i = SChangedColumns::kBits; i < row.Size(); ++i) {
        if (!Bind(i, row.Value(i), true)) return false;
      }
    } else {
      for (std::size_t i = 0; i < row.Size(); ++i) {
        if (m_Bound[i].bValid && !changed.Test(i)) continue;
        if (!Bind(i, row.Value(i), !changed.bExact)) return false;
      }
      m_bAllBound = true;
    }
    if (sqlite3_step(pInsert) != SQLITE_DONE) {
      FailDb();
      sqlite3_reset(pInsert);
      return false;
    }
    sqlite3_reset(pInsert);
    if (sqlite3_changes(m_pDb) > 0) {
      ++m_Pending.uiStored;
    } else {
      ++m_Pending.uiPresent;
    }
    if (m_bMayDefer && m_Pending.uiStored + m_Pending.uiPresent == kDeferDecisionRows) {
      m_bMayDefer = false;
      if (!DeferIndexesIfWorthIt()) return false;
    }
    return true;
  }

  bool CommitFile(StoreCounts &counts) override {
    if (!m_bInTransaction) return Fail("no transaction");
    // The indexes dropped for the load are made again from the rows, sorted:
    // far cheaper than the entries one by one.
    for (const std::string &asIndex : m_DeferredIndexes) {
      bool bSingle = false;
      if (!RunFirstStatement(asIndex, false, bSingle)) return false;
    }
    sqlite3_stmt *pImport = m_pImport;
    if (sqlite3_bind_text(pImport, 1, m_asFileName.data(), static_cast<int>(m_asFileName.size()), SQLITE_STATIC) !=
            SQLITE_OK ||
        sqlite3_bind_int64(pImport, 2, static_cast<sqlite3_int64>(m_uiFileSize)) != SQLITE_OK ||
        sqlite3_bind_int64(pImport, 3, static_cast<sqlite3_int64>(m_Pending.uiStored)) != SQLITE_OK ||
        sqlite3_bind_int64(pImport, 4, static_cast<sqlite3_int64>(m_Pending.uiPresent)) != SQLITE_OK) {
      return FailDb();
    }
    if (sqlite3_step(pImport) != SQLITE_DONE) {
      FailDb();
      sqlite3_reset(pImport);
      return false;
    }
    sqlite3_reset(pImport);
    if (!Exec("COMMIT")) return false;
    m_bInTransaction = false;
    m_DeferredIndexes.clear();
    counts = m_Pending;
    RestoreCache();
    return true;
  }

  bool ReadProgress(SLiveProgress &progress) override {
    progress = {};
    if (m_pDb == nullptr && !Open()) return false;
    for (const std::string &asStatement : LiveProgressStatements(ESqlDialect::kSqlite)) {
      if (!Exec(asStatement.c_str())) return false;
    }
    sqlite3_stmt *pStatement = nullptr;
    if (sqlite3_prepare_v2(m_pDb, "SELECT file_key, position, last_key FROM live_progress WHERE id = 1", -1, &pStatement,
                           nullptr) != SQLITE_OK) {
      return FailDb();
    }
    const int iStep = sqlite3_step(pStatement);
    if (iStep == SQLITE_ROW) {
      const unsigned char *pKey = sqlite3_column_text(pStatement, 0);
      progress.asFileKey = pKey != nullptr ? reinterpret_cast<const char *>(pKey) : "";
      const sqlite3_int64 iPosition = sqlite3_column_int64(pStatement, 1);
      progress.uiPosition = iPosition > 0 ? static_cast<uint64_t>(iPosition) : 0;
      const unsigned char *pLast = sqlite3_column_text(pStatement, 2);
      progress.asLastKey = pLast != nullptr ? reinterpret_cast<const char *>(pLast) : "";
      progress.bFound = true;
    }
    sqlite3_finalize(pStatement);
    if (iStep != SQLITE_ROW && iStep != SQLITE_DONE) return FailDb();
    return true;
  }

  bool CommitProgress(const SLiveProgress &progress, StoreCounts &counts) override {
    if (!m_bInTransaction) return Fail("no transaction");
    sqlite3_stmt *pStatement = nullptr;
    if (sqlite3_prepare_v2(m_pDb,
                           "INSERT INTO live_progress (id, file_key, position, last_key) VALUES (1, ?, ?, ?) ON CONFLICT "
                           "(id) DO UPDATE SET file_key = excluded.file_key, position = excluded.position, "
                           "last_key = excluded.last_key",
                           -1, &pStatement, nullptr) != SQLITE_OK) {
      return FailDb();
    }
    bool bOk = sqlite3_bind_text(pStatement, 1, progress.asFileKey.data(), static_cast<int>(progress.asFileKey.size()),
                                 SQLITE_STATIC) == SQLITE_OK &&
               sqlite3_bind_int64(pStatement, 2, static_cast<sqlite3_int64>(progress.uiPosition)) == SQLITE_OK &&
               sqlite3_bind_text(pStatement, 3, progress.asLastKey.data(), static_cast<int>(progress.asLastKey.size()),
                                 SQLITE_STATIC) == SQLITE_OK &&
               sqlite3_step(pStatement) == SQLITE_DONE;
    if (!bOk) FailDb();
    sqlite3_finalize(pStatement);
    if (!bOk || !Exec("COMMIT")) return false;
    m_bInTransaction = false;
    counts = m_Pending;
    RestoreCache();
    return true;
  }

  bool WriteCosts(const std::vector<SCallCost> &costs) override {
    if (!m_bInTransaction) return Fail("no transaction");
    std::string asError;
    return InsertCallCosts(m_pDb, costs, asError) || FailDb();
  }

  void RollbackFile() noexcept override {
    if (m_pDb != nullptr && !sqlite3_get_autocommit(m_pDb)) sqlite3_exec(m_pDb, "ROLLBACK", nullptr, nullptr, nullptr);
    m_bInTransaction = false;
    m_Pending = {};
    m_DeferredIndexes.clear();
    m_bMayDefer = false;
    RestoreCache();
  }

 private:
  // The page cache for the data file: its rows go into the indexes of
  // "calls" at places spread over the whole of each tree (the key is a hash,
  // the numbers come in no order), so that a large file dirties every page of
  // them. With a cache that holds them, each is read once and written into
  // the WAL once at the commit; with a smaller one the pages go back and
  // forth between the cache, the WAL and the system's cache, and a file takes
  // two to three times as long in a large table. The cache takes what the
  // file's rows may dirty, at most what the indexes of the table hold, and
  // never more than a quarter of the memory; pages are only taken as they
  // are used, and given back after the commit.
  bool SizeCacheForFile() {
    // Row ids and file sizes are whatever the file and the table hold: taken
    // at most 2^40 each, so that nothing below overflows.
    constexpr int64_t kMaxRows = int64_t{1} << 40;
    const int64_t iFileRows =
        static_cast<int64_t>(std::min<uint64_t>(m_uiFileSize / sizeof(SimpleRecord), uint64_t{kMaxRows}));
    // A file of a few rows (a batch of the live store) needs no more than
    // the cache has.
    if (iFileRows * kPagesPerRow * 65536 <= kBaseCacheBytes && m_iCacheBytes == kBaseCacheBytes) return true;
    sqlite3_stmt *pStatement = nullptr;
    if (sqlite3_prepare_v2(m_pDb, "SELECT max(rowid) FROM calls", -1, &pStatement, nullptr) != SQLITE_OK) {
      return FailDb();
    }
    const int iStep = sqlite3_step(pStatement);
    const int64_t iRows = iStep == SQLITE_ROW ? sqlite3_column_int64(pStatement, 0) : 0;
    sqlite3_finalize(pStatement);
    if (iStep != SQLITE_ROW) return FailDb();
    int64_t iPageSize = 65536;
    if (sqlite3_prepare_v2(m_pDb, "PRAGMA page_size", -1, &pStatement, nullptr) != SQLITE_OK) return FailDb();
    if (sqlite3_step(pStatement) == SQLITE_ROW) iPageSize = std::max<int64_t>(512, sqlite3_column_int64(pStatement, 0));
    sqlite3_finalize(pStatement);
    // The indexes as they stand: into a new or small table a file goes with
    // the cache as it is (its own rows build the indexes in order there, or
    // they are made again from them at the commit).
    const int64_t iIndexBytes = std::clamp<int64_t>(iRows, 0, kMaxRows) * kIndexBytesPerRow;
    const int64_t iDirtyBytes = iFileRows * kPagesPerRow * std::min<int64_t>(iPageSize, 65536);
    const long lPages = ::sysconf(_SC_PHYS_PAGES);
    const long lPageSize = ::sysconf(_SC_PAGESIZE);
    const int64_t iMemory = lPages > 0 && lPageSize > 0 ? int64_t{lPages} * lPageSize : int64_t{4} << 30;
    const int64_t iBytes = std::max(kBaseCacheBytes, std::min({iIndexBytes, iDirtyBytes, iMemory / 4}));
    if (iBytes == m_iCacheBytes) return true;
    m_iCacheBytes = iBytes;
    return Exec(("PRAGMA cache_size=-" + std::to_string(iBytes / 1024)).c_str());
  }

  void RestoreCache() noexcept {
    if (m_pDb == nullptr || m_iCacheBytes == kBaseCacheBytes) return;
    m_iCacheBytes = kBaseCacheBytes;
    static_assert(kBaseCacheBytes == 65536 * 1024);
    sqlite3_exec(m_pDb, "PRAGMA cache_size=-65536", nullptr, nullptr, nullptr);
  }

  // Binds column i to the value unless bCompare finds it bound already.
  bool Bind(std::size_t i, const SColumnValue &value, bool bCompare) {
    sqlite3_stmt *pInsert = m_pInsert;
    SBound &bound = m_Bound[i];
    if (bCompare && bound.bValid && bound.eKind == value.eKind) {
      switch (value.eKind) {
        case EValueKind::kNull:
          return true;
        case EValueKind::kInteger:
        case EValueKind::kBoolean:
          if (bound.iInteger == value.iInteger) return true;
          break;
        case EValueKind::kText:
        case EValueKind::kBytes:
          if (bound.asText.size() == value.uiLength &&
              std::memcmp(bound.asText.data(), value.pText, value.uiLength) == 0) {
            return true;
          }
          break;
      }
    }
    bound.bValid = false;
    const int iParam = static_cast<int>(i) + 1;
    int iResult = SQLITE_OK;
    switch (value.eKind) {
      case EValueKind::kNull:
        iResult = sqlite3_bind_null(pInsert, iParam);
        break;
      case EValueKind::kInteger:
      case EValueKind::kBoolean:
        bound.iInteger = value.iInteger;
        iResult = sqlite3_bind_int64(pInsert, iParam, value.iInteger);
        break;
      case EValueKind::kText:
      case EValueKind::kBytes:
        // The statement keeps the pointer: the text lives in the writer's
        // own copy until the column is bound again.
        bound.asText.assign(value.pText, value.uiLength);
        iResult = value.eKind == EValueKind::kText
                      ? sqlite3_bind_text(pInsert, iParam, bound.asText.data(), static_cast<int>(value.uiLength),
                                          SQLITE_STATIC)
                      : sqlite3_bind_blob(pInsert, iParam, bound.asText.data(), static_cast<int>(value.uiLength),
                                          SQLITE_STATIC);
        break;
    }
    if (iResult != SQLITE_OK) {
      m_bAllBound = false;
      return FailDb();
    }
    bound.eKind = value.eKind;
    bound.bValid = true;
    return true;
  }

  // A data file that brings at least as many new records as "calls" holds
  // (the first file, a backfill) is stored with the secondary indexes dropped
  // inside its transaction and made again before its commit: building an
  // index from the sorted rows costs a fraction of inserting its entries one
  // by one into the middle of its tree. The key's index stays: it finds the
  // records stored already. Readers keep seeing the indexes of the last
  // commit; a failure rolls the drop back with the rows.
  //
  // Whether the records are new shows after the first rows: a file stored
  // already (the same file again, a copy) adds no index entry at all and is
  // left with its indexes.
  static constexpr uint64_t kDeferDecisionRows = 2048;

  // At the start of a data file: whether it is large enough to be stored
  // with the indexes deferred, decided after its first rows.
  bool ConsiderDeferring(uint64_t uiFileSize) {
    m_DeferredIndexes.clear();
    m_bMayDefer = false;
    m_uiFileRecords = uiFileSize / sizeof(SimpleRecord);
    if (m_uiFileRecords < kDeferDecisionRows) return true;
    // The largest row id is at least the number of rows and costs one step
    // down the table's tree (a count would read the whole of an index).
    sqlite3_stmt *pStatement = nullptr;
    if (sqlite3_prepare_v2(m_pDb, "SELECT max(rowid) FROM calls", -1, &pStatement, nullptr) != SQLITE_OK) {
      return FailDb();
    }
    const int iStep = sqlite3_step(pStatement);
    const sqlite3_int64 iRows = iStep == SQLITE_ROW ? sqlite3_column_int64(pStatement, 0) : 0;
    sqlite3_finalize(pStatement);
    if (iStep != SQLITE_ROW) return FailDb();
    m_uiRowsBefore = iRows > 0 ? static_cast<uint64_t>(iRows) : 0;
    m_bMayDefer = m_uiFileRecords >= m_uiRowsBefore;
    return true;
  }

  // After the first kDeferDecisionRows rows of a large file: the indexes are
  // dropped when the new records the file brings at the rate seen so far are
  // at least as many as the rows that were there before it.
  bool DeferIndexesIfWorthIt() {
    const double dNew = static_cast<double>(m_uiFileRecords) * static_cast<double>(m_Pending.uiStored) /
                        static_cast<double>(kDeferDecisionRows);
    if (m_Pending.uiStored == 0 || dNew < static_cast<double>(m_uiRowsBefore)) return true;
    // Each index as it stands in the schema, so that it is made again exactly.
    sqlite3_stmt *pStatement = nullptr;
    if (sqlite3_prepare_v2(m_pDb,
                           "SELECT name, sql FROM sqlite_schema WHERE type = 'index' AND tbl_name = 'calls' "
                           "AND sql IS NOT NULL AND name IN ('calls_unit_start', 'calls_calling', 'calls_called')",
                           -1, &pStatement, nullptr) != SQLITE_OK) {
      return FailDb();
    }
    std::vector<std::string> names;
    std::vector<std::string> statements;
    int iResult;
    while ((iResult = sqlite3_step(pStatement)) == SQLITE_ROW) {
      names.emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(pStatement, 0)));
      statements.emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(pStatement, 1)));
    }
    sqlite3_finalize(pStatement);
    if (iResult != SQLITE_DONE) return FailDb();
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (!Exec(("DROP INDEX \"" + names[i] + "\"").c_str())) return false;
      // Only a definition that is one statement is kept for the commit; one
      // with more text behind it (a database edited by hand) is not run
      // whole: its index is made again at once from its first statement.
      bool bSingle = false;
      if (!RunFirstStatement(statements[i], true, bSingle)) return false;
      if (bSingle) m_DeferredIndexes.push_back(std::move(statements[i]));
    }
    return true;
  }

  // Compiles the first statement of asSql; bSingle tells whether nothing but
  // blanks follows it. It is run unless bOnlyWhenMore is set and it is single.
  bool RunFirstStatement(const std::string &asSql, bool bOnlyWhenMore, bool &bSingle) {
    sqlite3_stmt *pStatement = nullptr;
    const char *pTail = nullptr;
    if (sqlite3_prepare_v2(m_pDb, asSql.c_str(), static_cast<int>(asSql.size()), &pStatement, &pTail) != SQLITE_OK) {
      return FailDb();
    }
    if (pStatement == nullptr) return Fail("an index of calls has an empty definition");
    bSingle = true;
    for (const char *p = pTail; p != nullptr && *p != '\0'; ++p) {
      if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') bSingle = false;
    }
    if (bOnlyWhenMore && bSingle) {
      sqlite3_finalize(pStatement);
      return true;
    }
    const int iResult = sqlite3_step(pStatement);
    sqlite3_finalize(pStatement);
    return iResult == SQLITE_DONE || FailDb();
  }

  // SQLite's text, with the system's text of the error behind a failed file
  // operation ("disk I/O error (File too large)").
  bool FailDb() {
    if (m_pDb == nullptr) return Fail("cannot open the database");
    std::string asError = sqlite3_errmsg(m_pDb);
    const int iCode = sqlite3_extended_errcode(m_pDb) & 0xFF;
    const int iErrno = sqlite3_system_errno(m_pDb);
    if ((iCode == SQLITE_IOERR || iCode == SQLITE_FULL || iCode == SQLITE_CANTOPEN) && iErrno != 0) {
      asError += " (" + SystemErrorText(iErrno) + ")";
    }
    return Fail(asError);
  }

  bool Exec(const char *pSql) {
    if (sqlite3_exec(m_pDb, pSql, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
    return FailDb();
  }

  bool Open() {
    // No count of the memory in use: it takes a lock in every allocation.
    // Only possible before SQLite's first use in the process; later calls
    // are refused and change nothing.
    static std::once_flag once;
    std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
    // The database is written as the text exports are: never through a
    // symbolic link, only a regular file with one name. The folder is taken
    // with its links resolved (SQLite's no-follow refuses a link anywhere in
    // the path); the file itself and its companions are looked at first, and
    // a link put in its place meanwhile is refused by SQLite.
    const std::string asRefusal = SqliteFileRefusal(m_asPath);
    if (!asRefusal.empty()) return Fail(asRefusal);
    const std::string asPath = ResolvedFolderPath(m_asPath);
    const int iOpen = sqlite3_open_v2(
        asPath.c_str(), &m_pDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
        nullptr);
    if (iOpen != SQLITE_OK) {
      if (m_pDb == nullptr) return Fail(sqlite3_errstr(iOpen));
      if (sqlite3_extended_errcode(m_pDb) == SQLITE_CANTOPEN_SYMLINK) {
        Fail("the SQLite database file " + m_asPath + " is a symbolic link");
      } else {
        FailDb();
      }
      Close();
      return false;
    }
    sqlite3_busy_timeout(m_pDb, kBusyTimeoutMs);
    // The -wal and -shm files stay when the last writer closes the database, so that a
    // reader who may only read the three files (a member of the data folder's group,
    // sqlite3 -readonly) can open it at any moment, not only while a writer has it open.
    int iPersistWal = 1;
    sqlite3_file_control(m_pDb, "main", SQLITE_FCNTL_PERSIST_WAL, &iPersistWal);
    m_iCacheBytes = kBaseCacheBytes;
    sqlite3_extended_result_codes(m_pDb, 1);
    // WAL with full syncs: a committed data file is on disk before the data
    // file is renamed to ".bck".
    bool bOk = sqlite3_db_readonly(m_pDb, "main") == 0 || Fail("attempt to write a readonly database");
    // Large pages for a new file (an existing file keeps its own): a row of
    // "calls" takes about 700 bytes; with 64 KiB pages the table and its
    // indexes need far fewer pages and SQLite does far less work per row.
    bOk = bOk && Exec("PRAGMA page_size=65536");
    bOk = bOk && Exec("PRAGMA journal_mode=WAL") &&
          Exec(m_bLazyCommit ? "PRAGMA synchronous=NORMAL" : "PRAGMA synchronous=FULL") &&
          Exec("PRAGMA cache_size=-65536") && Exec("PRAGMA temp_store=MEMORY");
    if (bOk) {
      bOk = Exec("BEGIN IMMEDIATE");
      for (const std::string &asStatement : SchemaStatements(ESqlDialect::kSqlite)) {
        bOk = bOk && Exec(asStatement.c_str());
      }
      // The version of the tables, for a later program that changes them (SQLite's
      // tables of version 1 have the same columns); a later version stays.
      if (bOk && UserVersion() < kSchemaVersion) {
        bOk = Exec(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str());
      }
      bOk = bOk && Exec("COMMIT");
      if (!bOk && !sqlite3_get_autocommit(m_pDb)) sqlite3_exec(m_pDb, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    if (bOk) {
      std::string asInsert = "INSERT INTO calls (" + CallColumnList() + ") VALUES (";
      for (std::size_t i = 0; i < CallColumns().size(); ++i) asInsert += i == 0 ? "?" : ", ?";
      asInsert += ") ON CONFLICT (record_key) DO NOTHING";
      bOk = sqlite3_prepare_v3(m_pDb, asInsert.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &m_pInsert, nullptr) ==
                SQLITE_OK ||
            FailDb();
      bOk = bOk && (sqlite3_prepare_v3(m_pDb,
                                       "INSERT INTO imports (file_name, file_size, records_stored, records_present, "
                                       "imported_at) VALUES (?, ?, ?, ?, datetime('now'))",
                                       -1, SQLITE_PREPARE_PERSISTENT, &m_pImport, nullptr) == SQLITE_OK ||
                    FailDb());
    }
    if (!bOk) {
      Close();
      return false;
    }
    return true;
  }

  int UserVersion() {
    sqlite3_stmt *pStatement = nullptr;
    int iVersion = 0;
    if (sqlite3_prepare_v2(m_pDb, "PRAGMA user_version", -1, &pStatement, nullptr) == SQLITE_OK &&
        sqlite3_step(pStatement) == SQLITE_ROW) {
      iVersion = sqlite3_column_int(pStatement, 0);
    }
    sqlite3_finalize(pStatement);
    return iVersion;
  }

  void Finalize() {
    m_Bound.clear();
    m_bAllBound = false;
    sqlite3_finalize(m_pInsert);
    sqlite3_finalize(m_pImport);
    m_pInsert = nullptr;
    m_pImport = nullptr;
  }

  void Close() {
    Finalize();
    if (m_pDb != nullptr) sqlite3_close(m_pDb);
    m_pDb = nullptr;
  }

  // What a parameter of the INSERT is bound to.
  struct SBound {
    bool bValid = false;
    EValueKind eKind = EValueKind::kNull;
    int64_t iInteger = 0;
    std::string asText;
  };

  std::string m_asPath;
  std::vector<SBound> m_Bound;
  bool m_bAllBound = false;   // every parameter bound (m_Bound all valid)
  sqlite3 *m_pDb = nullptr;
  sqlite3_stmt *m_pInsert = nullptr;
  sqlite3_stmt *m_pImport = nullptr;
  bool m_bInTransaction = false;
  std::string m_asFileName;
  uint64_t m_uiFileSize = 0;
  StoreCounts m_Pending;
  // The statements that make the indexes dropped for this data file again.
  std::vector<std::string> m_DeferredIndexes;
  bool m_bMayDefer = false;       // the decision on deferring is still to come
  int64_t m_iCacheBytes = kBaseCacheBytes;  // the page cache as set now
  uint64_t m_uiFileRecords = 0;   // the records of the data file, by its size
  uint64_t m_uiRowsBefore = 0;    // the rows of "calls" before it (at most)
};

}  // namespace

std::unique_ptr<CRowWriter> MakeSqliteRowWriter(const std::string &asPath) {
  return std::make_unique<CSqliteRowWriter>(asPath);
}

std::unique_ptr<CCallStore> MakeSqliteCallStore(const std::string &asPath) {
  return std::make_unique<CPipelinedCallStore>(std::make_unique<CSqliteRowWriter>(asPath));
}

}  // namespace qel
