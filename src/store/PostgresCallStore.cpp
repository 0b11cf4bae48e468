// The call store in PostgreSQL: the records of a data file travel by COPY
// (binary format) in chunks, all in one transaction. A chunk goes straight into "calls" under a
// savepoint; when one of its records is there already, the chunk is rolled
// back to the savepoint and sent again into a temporary table, from which
// INSERT ... SELECT ... ON CONFLICT DO NOTHING takes the new records (and so
// for the rest of the data file).
#include <libpq-fe.h>
#include <sys/socket.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>

#include "store/CallColumns.h"
#include "store/CallCosts.h"
#include "store/CallSummaries.h"
#include "store/CallRow.h"
#include "store/CallStore.h"
#include "store/PipelinedStore.h"

namespace qel {

namespace {

constexpr uint64_t kChunkRows = 20000;
constexpr std::size_t kSendSize = 1 << 18;
// Serialises the creation of the tables between sites that start together.
constexpr const char *kSchemaLock = "SELECT pg_advisory_xact_lock(7239021347)";

// The send buffer asked for on a Unix-domain socket (the kernel caps it at
// net.core.wmem_max).
constexpr int kSocketSendBuffer = 4 << 20;

// A local server reads the COPY through a Unix-domain socket whose default
// send buffer (about 200 KiB) holds little more than a millisecond of the
// server's work, and the kernel wakes the blocked writer thread only when a
// quarter of it is left: a writer thread that is late to run then leaves the
// server waiting (in one sample of seven on a busy machine). A few MiB let
// the writer run well ahead. A TCP socket is left to the kernel's own
// tuning, which setting the size would switch off.
void WidenSendBuffer(int iSocket) noexcept {
  sockaddr_storage address{};
  socklen_t uiLength = sizeof address;
  if (iSocket < 0 || ::getsockname(iSocket, reinterpret_cast<sockaddr *>(&address), &uiLength) != 0 ||
      address.ss_family != AF_UNIX) {
    return;
  }
  const int iSize = kSocketSendBuffer;
  ::setsockopt(iSocket, SOL_SOCKET, SO_SNDBUF, &iSize, sizeof iSize);   // best effort
}

class CResult {
 public:
  explicit CResult(PGresult *pResult) : m_pResult(pResult) {}
  ~CResult() { PQclear(m_pResult); }
  CResult(const CResult &) = delete;
  CResult &operator=(const CResult &) = delete;
  PGresult *Get() const noexcept { return m_pResult; }
  ExecStatusType Status() const noexcept { return PQresultStatus(m_pResult); }

 private:
  PGresult *m_pResult;
};

class CPostgresRowWriter : public CRowWriter {
 public:
  CPostgresRowWriter(std::string asConnInfo, std::string asApplication)
      : m_asConnInfo(std::move(asConnInfo)), m_asApplication(std::move(asApplication)) {
    const std::string asColumns = CallColumnList();
    m_asCopyDirect = "COPY calls (" + asColumns + ") FROM STDIN (FORMAT binary)";
    m_asCopy = "COPY calls_incoming (" + asColumns + ") FROM STDIN (FORMAT binary)";
    m_asMove = "INSERT INTO calls (" + asColumns + ") SELECT " + asColumns +
               " FROM calls_incoming ON CONFLICT (record_key) DO NOTHING RETURNING record_key, record_position";
  }
  ~CPostgresRowWriter() override {
    if (m_bInTransaction) RollbackFile();
    if (m_pConn != nullptr) PQfinish(m_pConn);
  }

  bool BeginFile(const std::string &asFileName, uint64_t uiFileSize) override {
    if (m_bInTransaction) RollbackFile();
    m_Pending = {};
    if ((m_pConn == nullptr || PQstatus(m_pConn) != CONNECTION_OK) && !Connect()) return false;
    // Read committed whatever the server's default: the summaries read
    // under their lock must see what the writer before committed. The
    // transaction's rows reach the summaries through its tally alone.
    if (!Exec("BEGIN ISOLATION LEVEL READ COMMITTED") || !Exec(kSummariesByTally)) return false;
    m_bInTransaction = true;
    m_asFileName = Latin1ToUtf8(asFileName.data(), asFileName.size());
    m_uiFileSize = uiFileSize;
    m_uiChunkRows = 0;
    m_Buffer.clear();
    m_uiSent = 0;
    m_bDirect = true;
    m_Summaries.Clear();
    return true;
  }

  bool WriteRow(const CCallRow &row) override {
    if (!m_bInTransaction) return Fail("no transaction");
    if (!m_bCopying) {
      if (m_bDirect && !Exec("SAVEPOINT chunk")) return false;
      CResult result(PQexec(m_pConn, m_bDirect ? m_asCopyDirect.c_str() : m_asCopy.c_str()));
      if (result.Status() != PGRES_COPY_IN) return FailResult(result.Get());
      m_bCopying = true;
      AppendHeader();
    }
    AppendRow(row);
    m_Summaries.AddPending(row);
    ++m_uiChunkRows;
    if (m_Buffer.size() - m_uiSent >= kSendSize && !Send()) return false;
    if (m_uiChunkRows >= kChunkRows && !FinishChunk()) return false;
    return true;
  }

  bool CommitFile(StoreCounts &counts) override {
    if (!m_bInTransaction) return Fail("no transaction");
    if (!FinishChunk() || !WriteSummaries()) return false;
    const std::string asSize = std::to_string(m_uiFileSize);
    const std::string asStored = std::to_string(m_Pending.uiStored);
    const std::string asPresent = std::to_string(m_Pending.uiPresent);
    const char *apValues[] = {m_asFileName.c_str(), asSize.c_str(), asStored.c_str(), asPresent.c_str()};
    CResult import(PQexecParams(m_pConn,
                                "INSERT INTO imports (file_name, file_size, records_stored, records_present, "
                                "imported_at) VALUES ($1, $2, $3, $4, now())",
                                4, nullptr, apValues, nullptr, nullptr, 0));
    if (import.Status() != PGRES_COMMAND_OK) return FailResult(import.Get());
    if (!Exec("COMMIT")) return false;
    m_bInTransaction = false;
    counts = m_Pending;
    return true;
  }

  bool ReadProgress(SLiveProgress &progress) override {
    progress = {};
    if ((m_pConn == nullptr || PQstatus(m_pConn) != CONNECTION_OK) && !Connect()) return false;
    bool bOk = Exec("SET client_min_messages = warning");
    for (const std::string &asStatement : LiveProgressStatements(ESqlDialect::kPostgres)) {
      bOk = bOk && Exec(asStatement.c_str());
    }
    if (bOk) {
      CResult result(PQexec(m_pConn, "SELECT file_key, position, last_key FROM live_progress WHERE id = 1"));
      if (result.Status() != PGRES_TUPLES_OK) {
        bOk = FailResult(result.Get());
      } else if (PQntuples(result.Get()) > 0) {
        progress.bFound = true;
        progress.asFileKey = PQgetvalue(result.Get(), 0, 0);
        progress.uiPosition = std::strtoull(PQgetvalue(result.Get(), 0, 1), nullptr, 10);
        progress.asLastKey = PQgetvalue(result.Get(), 0, 2);
      }
    }
    if (!bOk) {
      // A connection that failed here starts afresh next time.
      PQfinish(m_pConn);
      m_pConn = nullptr;
    }
    return bOk;
  }

  bool CommitProgress(const SLiveProgress &progress, StoreCounts &counts) override {
    if (!m_bInTransaction) return Fail("no transaction");
    if (!FinishChunk() || !WriteSummaries()) return false;
    const std::string asPosition = std::to_string(progress.uiPosition);
    const char *apValues[] = {progress.asFileKey.c_str(), asPosition.c_str(), progress.asLastKey.c_str()};
    CResult upsert(PQexecParams(m_pConn,
                                "INSERT INTO live_progress (id, file_key, position, last_key) VALUES (1, $1, $2, $3) "
                                "ON CONFLICT (id) DO UPDATE SET file_key = excluded.file_key, "
                                "position = excluded.position, last_key = excluded.last_key",
                                3, nullptr, apValues, nullptr, nullptr, 0));
    if (upsert.Status() != PGRES_COMMAND_OK) return FailResult(upsert.Get());
    if (!Exec("COMMIT")) return false;
    m_bInTransaction = false;
    counts = m_Pending;
    return true;
  }

  bool WriteCosts(const std::vector<SCallCost> &costs) override {
    if (!m_bInTransaction) return Fail("no transaction");
    if (!FinishChunk()) return false;
    std::string asError;
    return InsertCallCosts(m_pConn, costs, asError) || Fail(asError);
  }

  void RollbackFile() noexcept override {
    if (m_pConn != nullptr && m_bCopying) {
      if (PQputCopyEnd(m_pConn, "rolled back") == 1) DrainResults();
    }
    m_bCopying = false;
    if (m_pConn != nullptr && PQstatus(m_pConn) == CONNECTION_OK && PQtransactionStatus(m_pConn) != PQTRANS_IDLE) {
      PQclear(PQexec(m_pConn, "ROLLBACK"));
    }
    m_bInTransaction = false;
    m_Pending = {};
    m_Summaries.Clear();
    m_Buffer.clear();
    m_uiSent = 0;
  }

 private:
  bool FailResult(const PGresult *pResult) {
    const char *pText = pResult != nullptr ? PQresultErrorMessage(pResult) : "";
    if (pText == nullptr || *pText == '\0') pText = PQerrorMessage(m_pConn);
    return Fail(pText);
  }

  // Within the schema's transaction and lock: records the version of the tables, and
  // brings tables of version 1 (no version recorded) to the present one. Their GMT
  // moments were TIMESTAMP values at GMT; they become the same moments as TIMESTAMPTZ.
  bool MigrateSchema() {
    if (!Exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)")) return false;
    CResult version(PQexec(m_pConn, "SELECT max(version) FROM schema_version"));
    if (version.Status() != PGRES_TUPLES_OK) return FailResult(version.Get());
    if (PQntuples(version.Get()) == 1 && !PQgetisnull(version.Get(), 0, 0)) return true;
    std::string asAlter;
    for (const SCallColumn &column : CallColumns()) {
      if (std::string(ColumnSqlType(column, ESqlDialect::kPostgres)) != "TIMESTAMPTZ") continue;
      asAlter += std::string(asAlter.empty() ? "ALTER TABLE calls " : ", ") + "ALTER \"" + column.asName +
                 "\" TYPE TIMESTAMPTZ USING \"" + column.asName + "\" AT TIME ZONE 'UTC'";
    }
    return Exec("SET LOCAL TIME ZONE 'UTC'") && Exec(asAlter.c_str()) &&
           Exec("ALTER TABLE imports ALTER imported_at TYPE TIMESTAMPTZ USING imported_at AT TIME ZONE 'UTC'") &&
           Exec(("INSERT INTO schema_version (version) VALUES (" + std::to_string(kSchemaVersion) + ")").c_str());
  }

  // Within the schema's transaction and lock: the traffic summaries, rebuilt
  // from the stored calls when they are missing, of another version, or no
  // longer kept up to date.
  bool EnsureSummaries() {
    bool bCurrent = false;
    std::string asError;
    if (!CallSummariesCurrent(m_pConn, bCurrent, asError)) return Fail(asError);
    if (bCurrent) return true;
    for (const std::string &asStatement : CallSummaryRebuildStatements()) {
      if (!Exec(asStatement.c_str())) return false;
    }
    return true;
  }

  bool WriteLargeSummaries() {
    std::string asError;
    return m_Summaries.WriteIfLarge(m_pConn, asError) || Fail(asError);
  }

  // The summaries' share of the transaction's rows.
  bool WriteSummaries() {
    std::string asError;
    return m_Summaries.Write(m_pConn, asError) || Fail(asError);
  }

  bool Exec(const char *pSql) {
    CResult result(PQexec(m_pConn, pSql));
    const ExecStatusType eStatus = result.Status();
    if (eStatus == PGRES_COMMAND_OK || eStatus == PGRES_TUPLES_OK) return true;
    return FailResult(result.Get());
  }

  // A connection with the tables in place and the session's temporary
  // table; on failure no connection is kept, so that the next data file
  // starts afresh.
  bool Connect() {
    if (m_pConn != nullptr) PQfinish(m_pConn);
    m_bCopying = false;
    const bool bOk = Open();
    if (!bOk && m_pConn != nullptr) {
      PQfinish(m_pConn);
      m_pConn = nullptr;
    }
    return bOk;
  }

  bool Open() {
    // Defaults that the URI may override (it is expanded last): a server
    // that does not answer, or a connection that dies silently, fails the
    // data file instead of holding the run for ever.
    const char *const apKeywords[] = {"connect_timeout", "keepalives",     "keepalives_idle", "keepalives_interval",
                                      "keepalives_count", "application_name", "dbname",          nullptr};
    const char *const apValues[] = {"30", "1", "60", "10", "6", m_asApplication.c_str(), m_asConnInfo.c_str(), nullptr};
    m_pConn = PQconnectdbParams(apKeywords, apValues, 1);
    if (m_pConn == nullptr) return Fail("out of memory");
    if (PQstatus(m_pConn) != CONNECTION_OK) return Fail(PQerrorMessage(m_pConn));
    // libpq prints the server's notices on standard error; the Extractor
    // says what matters in "Error.log" and writes nothing there unasked.
    PQsetNoticeReceiver(m_pConn, [](void *, const PGresult *) {}, nullptr);
    if (PQsetClientEncoding(m_pConn, "UTF8") != 0) return Fail(PQerrorMessage(m_pConn));
    WidenSendBuffer(PQsocket(m_pConn));
    if (m_bLazyCommit && !Exec("SET synchronous_commit = off")) return false;
    // The tables are there on every run but the first: their "already
    // exists, skipping" notices are not even sent.
    // Moments are written and read at GMT, whatever the server's time zone.
    bool bOk = Exec("SET TIME ZONE 'UTC'");
    bOk = bOk && Exec("BEGIN") && Exec("SET LOCAL client_min_messages = warning") && Exec(kSchemaLock);
    for (const std::string &asStatement : SchemaStatements(ESqlDialect::kPostgres)) {
      bOk = bOk && Exec(asStatement.c_str());
    }
    bOk = bOk && MigrateSchema() && EnsureSummaries();
    bOk = bOk && Exec("COMMIT");
    if (!bOk) {
      PQclear(PQexec(m_pConn, "ROLLBACK"));
      return false;
    }
    std::string asTemp = "CREATE TEMPORARY TABLE calls_incoming (";
    bool bFirst = true;
    for (const SCallColumn &column : CallColumns()) {
      asTemp += (bFirst ? "\"" : ", \"") + column.asName + "\" " + ColumnSqlType(column, ESqlDialect::kPostgres);
      bFirst = false;
    }
    asTemp += ") ON COMMIT DELETE ROWS";
    return Exec(asTemp.c_str());
  }

  // COPY's binary format: a header, then per row the number of fields and
  // each field as its length (-1 for NULL) and its bytes, all big-endian.
  void AppendHeader() {
    static const char kSignature[] = "PGCOPY\n\377\r\n";
    m_Buffer.append(kSignature, 11);
    AppendBig(uint32_t{0}, 4);   // flags
    AppendBig(uint32_t{0}, 4);   // no header extension
  }

  void AppendBig(uint64_t uiValue, int iBytes) {
    char aBytes[8];
    for (int i = iBytes - 1; i >= 0; --i) {
      aBytes[i] = static_cast<char>(uiValue & 0xFF);
      uiValue >>= 8;
    }
    m_Buffer.append(aBytes, static_cast<std::size_t>(iBytes));
  }

  // Days from 1970-01-01 of a proleptic Gregorian date.
  static int64_t DaysFromCivil(int64_t iYear, int64_t iMonth, int64_t iDay) noexcept {
    iYear -= iMonth <= 2;
    const int64_t iEra = (iYear >= 0 ? iYear : iYear - 399) / 400;
    const int64_t iYoe = iYear - iEra * 400;
    const int64_t iDoy = (153 * (iMonth + (iMonth > 2 ? -3 : 9)) + 2) / 5 + iDay - 1;
    return iEra * 146097 + iYoe * 365 + iYoe / 4 - iYoe / 100 + iDoy - 719468;
  }

  static int64_t Number(const char *p, int iDigits) noexcept {
    int64_t iValue = 0;
    for (int i = 0; i < iDigits; ++i) iValue = iValue * 10 + (p[i] - '0');
    return iValue;
  }

  // "yyyy-mm-dd hh:mm:ss" as microseconds from 2000-01-01 00:00:00.
  static int64_t TimestampMicroseconds(const char *p) noexcept {
    static const int64_t iEpoch = DaysFromCivil(2000, 1, 1);
    const int64_t iDays = DaysFromCivil(Number(p, 4), Number(p + 5, 2), Number(p + 8, 2)) - iEpoch;
    const int64_t iSeconds = iDays * 86400 + Number(p + 11, 2) * 3600 + Number(p + 14, 2) * 60 + Number(p + 17, 2);
    return iSeconds * 1000000;
  }

  void AppendRow(const CCallRow &row) {
    const std::vector<SCallColumn> &columns = CallColumns();
    AppendBig(row.Size(), 2);
    for (std::size_t i = 0; i < row.Size(); ++i) {
      const SColumnValue &value = row.Value(i);
      if (value.eKind == EValueKind::kNull) {
        AppendBig(0xFFFFFFFFu, 4);
        continue;
      }
      switch (columns[i].eType) {
        case EColumnType::kInteger:
          AppendBig(4, 4);
          AppendBig(static_cast<uint32_t>(value.iInteger), 4);
          break;
        case EColumnType::kBigInteger:
          AppendBig(8, 4);
          AppendBig(static_cast<uint64_t>(value.iInteger), 8);
          break;
        case EColumnType::kBoolean:
          AppendBig(1, 4);
          m_Buffer += value.iInteger != 0 ? '\1' : '\0';
          break;
        case EColumnType::kTimestamp:
          AppendBig(8, 4);
          AppendBig(static_cast<uint64_t>(TimestampMicroseconds(value.pText)), 8);
          break;
        case EColumnType::kText:
        case EColumnType::kBytes:
          AppendBig(value.uiLength, 4);
          m_Buffer.append(value.pText, value.uiLength);
          break;
      }
    }
  }

  // Sends what the chunk holds beyond what was sent; the chunk's text is
  // kept until the chunk is done, for a second sending.
  bool Send() {
    if (m_Buffer.size() == m_uiSent) return true;
    if (PQputCopyData(m_pConn, m_Buffer.data() + m_uiSent, static_cast<int>(m_Buffer.size() - m_uiSent)) != 1) {
      return Fail(PQerrorMessage(m_pConn));
    }
    m_uiSent = m_Buffer.size();
    return true;
  }

  // Ends a COPY; false with the server's reason. bDuplicate tells a record
  // whose key is stored already.
  bool EndCopy(bool &bDuplicate) {
    bDuplicate = false;
    if (!Send()) return false;
    m_bCopying = false;
    static const char kTrailer[2] = {'\xFF', '\xFF'};
    if (PQputCopyData(m_pConn, kTrailer, 2) != 1 || PQputCopyEnd(m_pConn, nullptr) != 1) {
      return Fail(PQerrorMessage(m_pConn));
    }
    bool bOk = true;
    while (PGresult *pResult = PQgetResult(m_pConn)) {
      const ExecStatusType eStatus = PQresultStatus(pResult);
      if (bOk && eStatus != PGRES_COMMAND_OK) {
        const char *pState = PQresultErrorField(pResult, PG_DIAG_SQLSTATE);
        bDuplicate = pState != nullptr && std::strcmp(pState, "23505") == 0;
        bOk = FailResult(pResult);
      }
      PQclear(pResult);
      if (eStatus == PGRES_COPY_IN || eStatus == PGRES_COPY_OUT) break;
    }
    return bOk;
  }

  // Reads the results of the COPY just ended; false with the first error.
  bool DrainResults() {
    bool bOk = true;
    while (PGresult *pResult = PQgetResult(m_pConn)) {
      const ExecStatusType eStatus = PQresultStatus(pResult);
      if (bOk && eStatus != PGRES_COMMAND_OK) bOk = FailResult(pResult);
      PQclear(pResult);
      if (eStatus == PGRES_COPY_IN || eStatus == PGRES_COPY_OUT) break;
    }
    return bOk;
  }

  // Ends the COPY of the chunk; its rows are in "calls" then.
  bool FinishChunk() {
    if (!m_bCopying) return true;
    bool bDuplicate = false;
    if (m_bDirect) {
      if (EndCopy(bDuplicate)) {
        m_Pending.uiStored += m_uiChunkRows;
        m_Summaries.KeepPending();
        return NextChunk() && Exec("RELEASE SAVEPOINT chunk") && WriteLargeSummaries();
      }
      if (!bDuplicate || !Exec("ROLLBACK TO SAVEPOINT chunk") || !Exec("RELEASE SAVEPOINT chunk")) return false;
      // Records stored before: this chunk and the rest of the file take the
      // way through the temporary table.
      m_bDirect = false;
      CResult result(PQexec(m_pConn, m_asCopy.c_str()));
      if (result.Status() != PGRES_COPY_IN) return FailResult(result.Get());
      m_bCopying = true;
      m_uiSent = 0;
    }
    if (!EndCopy(bDuplicate)) return false;
    // The rows taken come back (binary: the key's bytes, the position as
    // eight bytes big-endian) for the summaries.
    CResult moved(PQexecParams(m_pConn, m_asMove.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 1));
    if (moved.Status() != PGRES_TUPLES_OK) return FailResult(moved.Get());
    std::set<std::pair<std::string, int64_t>> taken;
    for (int r = 0; r < PQntuples(moved.Get()); ++r) {
      if (PQgetlength(moved.Get(), r, 1) != 8) continue;
      uint64_t uiPosition = 0;
      for (int b = 0; b < 8; ++b) {
        uiPosition = uiPosition << 8 | static_cast<unsigned char>(PQgetvalue(moved.Get(), r, 1)[b]);
      }
      taken.emplace(std::string(PQgetvalue(moved.Get(), r, 0), static_cast<std::size_t>(PQgetlength(moved.Get(), r, 0))),
                    static_cast<int64_t>(uiPosition));
    }
    m_Summaries.KeepPending(taken);
    const uint64_t uiStored = std::strtoull(PQcmdTuples(moved.Get()), nullptr, 10);
    m_Pending.uiStored += uiStored;
    m_Pending.uiPresent += m_uiChunkRows - uiStored;
    return NextChunk() && Exec("TRUNCATE calls_incoming") && WriteLargeSummaries();
  }

  bool NextChunk() {
    m_uiChunkRows = 0;
    m_Buffer.clear();
    m_uiSent = 0;
    return true;
  }

  std::string m_asConnInfo;
  std::string m_asApplication;   // the session's application_name, unless the URI names one
  std::string m_asCopyDirect;
  std::string m_asCopy;
  std::string m_asMove;
  PGconn *m_pConn = nullptr;
  bool m_bInTransaction = false;
  bool m_bCopying = false;
  std::string m_asFileName;
  uint64_t m_uiFileSize = 0;
  uint64_t m_uiChunkRows = 0;
  std::size_t m_uiSent = 0;   // bytes of m_Buffer sent in the current COPY
  bool m_bDirect = true;      // chunks go straight into "calls"
  StoreCounts m_Pending;
  CSummaryTally m_Summaries;
  std::string m_Buffer;
};

}  // namespace

std::unique_ptr<CRowWriter> MakePostgresRowWriter(const std::string &asConnInfo) {
  return std::make_unique<CPostgresRowWriter>(asConnInfo, "QEL Collector");
}

std::unique_ptr<CCallStore> MakePostgresCallStore(const std::string &asConnInfo) {
  return std::make_unique<CPipelinedCallStore>(std::make_unique<CPostgresRowWriter>(asConnInfo, "QEL Extractor"));
}

}  // namespace qel
