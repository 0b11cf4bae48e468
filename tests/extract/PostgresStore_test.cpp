// The call store against a real PostgreSQL server that the test starts from
// Debian's package in a temporary folder, on a Unix socket there, as an
// unprivileged user: the rows against the Csv export, records stored once
// (also across the chunks of a large file), texts that COPY must escape, and
// a server that goes away in the middle of a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>

#include "StoreTestData.h"
#include "extract/BackgroundSave.h"
#include "store/CallColumns.h"
#include "store/CallRow.h"
#include "store/CallStore.h"
#include "support/PostgresServer.h"

namespace qel {
namespace {

using namespace qel::test;
using Rows = std::vector<std::vector<std::string>>;

// A store that stops the server once it has been given a number of records.
class CDyingServerStore : public CCallStore {
 public:
  CDyingServerStore(std::unique_ptr<CCallStore> pInner, CPostgresServer &server, uint64_t uiStopAfter)
      : m_pInner(std::move(pInner)), m_Server(server), m_uiStopAfter(uiStopAfter) {}
  bool DoBegin(const std::string &asName, uint64_t uiSize) override { return Pass(m_pInner->Begin(asName, uiSize)); }
  bool DoAdd(const SimpleRecord &record, uint64_t uiPosition) override {
    if (++m_uiAdded == m_uiStopAfter) m_Server.Stop(true);
    return Pass(m_pInner->Add(record, uiPosition));
  }
  bool DoCommit() override { return Pass(m_pInner->Commit()); }
  void DoRollback() override { m_pInner->Rollback(); }

 private:
  bool Pass(bool bOk) {
    if (!bOk) Fail(m_pInner->LastError());
    return bOk;
  }
  std::unique_ptr<CCallStore> m_pInner;
  CPostgresServer &m_Server;
  uint64_t m_uiStopAfter;
  uint64_t m_uiAdded = 0;
};

class PostgresStoreTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!CPostgresServer::Available()) {
      s_asSkip = "the PostgreSQL server binaries (Debian package postgresql) are not installed";
      return;
    }
    s_pFolder = new CTempFolder("pg_store");
    s_pServer = new CPostgresServer(s_pFolder->Path() / "server");
    if (!s_pServer->Start(false)) s_asSkip = "the PostgreSQL server did not start";
  }
  static void TearDownTestSuite() {
    delete s_pServer;
    delete s_pFolder;
    s_pServer = nullptr;
    s_pFolder = nullptr;
  }

  void SetUp() override {
    if (!s_asSkip.empty()) GTEST_SKIP() << s_asSkip;
    ASSERT_TRUE(s_pServer->Sql("DROP TABLE IF EXISTS calls, imports, schema_version"));
    plugins.LoadAll(QEL_BIN_DIR);
    dir = std::make_unique<CTempFolder>("pg_watched");
    folder = (*dir / "watched").string();
    fs::create_directories(folder);
    mask = (*dir / "all.msk").string();
    WriteFile(mask, AllFieldsCsvMask());
  }

  void Run(bool bBackup, CallStoreFactory factory = {}, std::string asTarget = {}) {
    BackgroundSaveContext context{plugins, log, reported};
    context.openStore = std::move(factory);
    if (asTarget.empty()) asTarget = s_pServer->Uri();
    TBackgroundSave run(context, BackgroundSaveParams{folder, mask, bBackup, false, asTarget});
    run.Execute();
  }
  fs::path In(const std::string &asName) const { return fs::path(folder) / asName; }
  // The names in the watched folder, sorted (hidden drafts included).
  std::vector<std::string> FolderNames() const {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  Rows Query(const std::string &asSql) const { return s_pServer->Query(asSql); }
  std::string Scalar(const std::string &asSql) const {
    const Rows rows = Query(asSql);
    return rows.empty() || rows[0].empty() ? std::string("(none)") : rows[0][0];
  }

  static inline CTempFolder *s_pFolder = nullptr;
  static inline CPostgresServer *s_pServer = nullptr;
  static inline std::string s_asSkip;

  std::unique_ptr<CTempFolder> dir;
  CPluginLibraries plugins;
  MemoryLog log;
  CReportedProblems reported;
  std::string folder, mask;
};

TEST_F(PostgresStoreTest, RowsEqualTheRecordsOfTheCsvExport) {
  std::vector<SimpleRecord> records = VariedRecords();
  records.insert(records.begin() + 2, Call("Office", 9, 3, 1, 5));   // refused by the filter
  const std::string bytes = DataFileBytes(records);
  WriteFile(In(kRotated), bytes);
  Run(true);
  EXPECT_TRUE(log.Take().empty());
  EXPECT_TRUE(fs::exists(In("2004-05-17---10-30.bck")));

  const std::vector<std::string> lines = CsvLines(ReadFile(In("2004-05-17---10-30.txt")));
  const Rows rows = Query("SELECT " + CallColumnList() + " FROM calls ORDER BY record_position");
  ASSERT_EQ(lines.size(), records.size() - 1);
  ASSERT_NO_FATAL_FAILURE(ExpectRowsMatchLines(rows, lines, kRotated, {"0", "1", "3", "4"}, 2 + 2 * kRecordKeySize));
  // Typed columns.
  EXPECT_EQ(Scalar("SELECT pg_typeof(duration)::text || ' ' || duration FROM calls WHERE record_position = 3"),
            "bigint 4294967295");
  EXPECT_EQ(Scalar("SELECT pg_typeof(start_date_time)::text FROM calls LIMIT 1"), "timestamp without time zone");
  EXPECT_EQ(Scalar("SELECT qel_name FROM calls WHERE record_position = 3"), "Z\xC3\xBCrich \xC2\xB5");
  EXPECT_EQ(Scalar("SELECT start_date_time_gmt - start_date_time FROM calls WHERE record_position = 3"), "04:30:00");
  // The party numbers compare byte by byte, and a plain equality still finds
  // its rows through their indexes.
  EXPECT_EQ(Scalar("SELECT string_agg(attname || ' ' || collname, ', ' ORDER BY attname) FROM pg_attribute "
                   "JOIN pg_collation c ON c.oid = attcollation WHERE attrelid = 'calls'::regclass AND "
                   "attname IN ('cgi', 'cdo')"),
            "cdo C, cgi C");
  for (const char *pColumn : {"cgi", "cdo"}) {
    const Rows plan = Query(std::string("SET enable_seqscan = off; EXPLAIN (COSTS OFF) SELECT record_position FROM "
                                        "calls WHERE ") + pColumn + " = '5551234'");
    std::string asPlan;
    for (const auto &row : plan) asPlan += row.at(0) + "\n";
    EXPECT_NE(asPlan.find(pColumn == std::string("cgi") ? "calls_calling" : "calls_called"), std::string::npos)
        << asPlan;
  }
  EXPECT_EQ(Query("SELECT file_name, file_size, records_stored, records_present FROM imports"),
            (Rows{{kRotated, std::to_string(bytes.size()), "4", "0"}}));
}

TEST_F(PostgresStoreTest, MomentsAtGmtAreTimestamptzAndOlderTablesAreBroughtToThem) {
  // Tables as the version before made them: GMT moments and imported_at without zone, no
  // version recorded, and a row whose moment must survive the change.
  std::string asOld = "CREATE TABLE calls (";
  for (const SCallColumn &column : CallColumns()) {
    asOld += (column.asName == "record_key" ? "" : ", ") + std::string("\"") + column.asName + "\" " +
             SqlType(column.eType, ESqlDialect::kPostgres) + (column.asName == "record_key" ? " PRIMARY KEY" : "");
  }
  asOld += ")";
  ASSERT_TRUE(s_pServer->Sql(asOld));
  ASSERT_TRUE(s_pServer->Sql("CREATE TABLE imports (id BIGSERIAL PRIMARY KEY, file_name TEXT NOT NULL, file_size "
                             "BIGINT NOT NULL, records_stored BIGINT NOT NULL, records_present BIGINT NOT NULL, "
                             "imported_at TIMESTAMP NOT NULL)"));
  ASSERT_TRUE(s_pServer->Sql("INSERT INTO calls (record_key, data_file, record_position, end_date_time_gmt) "
                             "VALUES ('\\x00', 'old.dat', 0, '2005-12-31 23:00:00')"));
  ASSERT_TRUE(s_pServer->Sql("INSERT INTO imports (file_name, file_size, records_stored, records_present, "
                             "imported_at) VALUES ('old.dat', 665, 1, 0, '2006-01-01 00:05:00')"));
  // A session in another zone sees the same moments afterwards.
  WriteFile(In(kRotated), DataFileBytes(VariedRecords()));
  Run(true);
  EXPECT_TRUE(log.Take().empty());
  EXPECT_EQ(Scalar("SELECT string_agg(DISTINCT data_type, ', ') FROM information_schema.columns WHERE "
                   "(table_name = 'calls' AND column_name LIKE '%\\_gmt') OR (table_name = 'imports' AND "
                   "column_name = 'imported_at')"),
            "timestamp with time zone");
  EXPECT_EQ(Scalar("SELECT count(*) FROM information_schema.columns WHERE table_name = 'calls' AND "
                   "data_type = 'timestamp with time zone'"),
            "3");
  EXPECT_EQ(Scalar("SELECT string_agg(version::text, ',') FROM schema_version"), std::to_string(kSchemaVersion));
  EXPECT_EQ(Scalar("SET TIME ZONE 'Asia/Kolkata'; SELECT end_date_time_gmt AT TIME ZONE 'UTC' FROM calls "
                   "WHERE data_file = 'old.dat'"),
            "2005-12-31 23:00:00");
  EXPECT_EQ(Scalar("SELECT imported_at AT TIME ZONE 'UTC' FROM imports WHERE file_name = 'old.dat'"),
            "2006-01-01 00:05:00");
  EXPECT_EQ(Scalar("SELECT (start_date_time_gmt AT TIME ZONE 'UTC') - start_date_time FROM calls WHERE "
                   "record_position = 2 AND data_file <> 'old.dat'"),
            "04:30:00");
  // imported_at of the new file is now, whatever the server's zone.
  EXPECT_EQ(Scalar("SELECT abs(extract(epoch FROM now() - imported_at)) < 600 FROM imports WHERE file_name <> "
                   "'old.dat'"),
            "t");
  // A second run changes nothing more.
  WriteFile(In("2004-05-18---10-30.dat"), DataFileBytes({Call("Office", 1, 3, 1, 1)}));
  Run(true);
  EXPECT_TRUE(log.Take().empty());
  EXPECT_EQ(Scalar("SELECT count(*) FROM schema_version"), "1");
}

TEST_F(PostgresStoreTest, ExampleQueriesOfTheReadme) {
  WriteFile(In(kRotated), DataFileBytes(QueryRecords()));
  Run(true);
  ASSERT_TRUE(log.Take().empty());
  EXPECT_EQ(Query(kQueryPerDayPostgres), ExpectedPerDay());
  EXPECT_EQ(Query(kQueryLongest), ExpectedLongest());
  EXPECT_EQ(Query(kQueryFailedByCause), ExpectedFailedByCause());
}

TEST_F(PostgresStoreTest, RecordsAreStoredOnceAcrossFilesAndChunks) {
  // More records than one COPY chunk takes; the last 5000 of them stored
  // before from another file, one call twice inside the first chunk.
  std::vector<SimpleRecord> many;
  for (uint32_t i = 0; i < 25000; ++i) {
    SimpleRecord r = Call(i % 2 ? "Office" : "Branch", i);
    r.connectionId = i + 1;
    many.push_back(r);
  }
  SimpleRecord escaped = Call("a\tb\\c\nd\re", 1);   // what COPY's text format must escape
  many[10] = escaped;
  many[11] = escaped;
  const std::vector<SimpleRecord> tail(many.begin() + 20000, many.end());
  WriteFile(In(kCopy), DataFileBytes(tail));
  Run(false);
  EXPECT_TRUE(log.Take().empty());
  EXPECT_EQ(Scalar("SELECT count(*) FROM calls"), "5000");

  fs::remove(In(kCopy));
  WriteFile(In(kRotated), DataFileBytes(many));
  Run(false);
  EXPECT_TRUE(log.Take().empty());
  EXPECT_EQ(Scalar("SELECT count(*) FROM calls"), "24999");
  EXPECT_EQ(Scalar("SELECT records_stored || ' ' || records_present FROM imports WHERE file_name = '" +
                   std::string(kRotated) + "'"),
            "19999 5001");
  EXPECT_EQ(Scalar("SELECT qel_name FROM calls WHERE conn_id = 1 AND duration = 1"), "a\tb\\c\nd\re");
  EXPECT_EQ(Scalar("SELECT min(record_position) || ' ' || max(record_position) FROM calls WHERE data_file = '" +
                   std::string(kRotated) + "'"),
            "0 19999");

  // Again, and as a renamed copy: nothing new.
  fs::copy_file(In(kRotated), In(kCopy));
  Run(true);
  EXPECT_TRUE(log.Take().empty());
  EXPECT_EQ(Scalar("SELECT count(*) FROM calls"), "24999");
  EXPECT_EQ(Scalar("SELECT string_agg(records_stored || '/' || records_present, ' ' ORDER BY id) FROM imports"),
            "5000/0 19999/5001 0/25000 0/25000");
  EXPECT_TRUE(fs::exists(In("2004-05-17---10-30.bck")));
  EXPECT_TRUE(fs::exists(In("2004-05-18---10-30.bck")));
}

TEST_F(PostgresStoreTest, ReadOnlyRoleKeepsTheDataFile) {
  WriteFile(In(kRotated), DataFileBytes({Call("Office", 1)}));
  Run(true);
  ASSERT_TRUE(log.Take().empty());
  ASSERT_TRUE(s_pServer->Sql("DROP ROLE IF EXISTS reader; CREATE ROLE reader LOGIN; "
                             "GRANT SELECT ON calls, imports TO reader"));
  WriteFile(In(kCopy), DataFileBytes({Call("Office", 2), Call("Office", 3)}));
  std::string asUri = s_pServer->Uri();
  asUri.replace(asUri.find("qel@"), 4, "reader@");
  Run(true, {}, asUri);
  const std::vector<std::string> lines = log.Take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("Error in " + In(kCopy).string() + ": database: ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("permission denied"), std::string::npos) << lines[0];
  EXPECT_TRUE(fs::exists(In(kCopy)));
  EXPECT_EQ(Scalar("SELECT count(*) FROM calls"), "1");

  Run(true);
  EXPECT_TRUE(log.Take().empty());
  EXPECT_FALSE(fs::exists(In(kCopy)));
  EXPECT_EQ(Scalar("SELECT count(*) FROM calls"), "3");
}

TEST_F(PostgresStoreTest, ServerGoneInTheMiddleOfAFileKeepsItAndStoresNothingOfIt) {
  std::vector<SimpleRecord> many;
  for (uint32_t i = 0; i < 25000; ++i) many.push_back(Call("Office", i));
  const std::string bytes = DataFileBytes(many);
  WriteFile(In(kRotated), bytes);
  // The server stops after the first chunk went into "calls" in the file's
  // transaction.
  Run(true, [](const std::string &asTarget, std::string &asError) -> std::unique_ptr<CCallStore> {
    std::unique_ptr<CCallStore> pStore = OpenCallStore(asTarget, asError);
    if (pStore == nullptr) return nullptr;
    return std::make_unique<CDyingServerStore>(std::move(pStore), *s_pServer, 22000);
  });
  const std::vector<std::string> lines = log.Take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("Error in " + In(kRotated).string() + ": database: ", 0), 0u) << lines[0];
  EXPECT_GT(lines[0].size(), ("Error in " + In(kRotated).string() + ": database: ").size() + 10) << lines[0];
  EXPECT_EQ(ReadFile(In(kRotated)), bytes);
  // Neither its text nor a draft of it is left.
  EXPECT_EQ(FolderNames(), std::vector<std::string>{kRotated});

  // No server at all: nothing is exported, the file kept, the reason logged.
  Run(true);
  const std::vector<std::string> refused = log.Take();
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_NE(refused[0].find("connection to server on socket"), std::string::npos) << refused[0];
  EXPECT_EQ(FolderNames(), std::vector<std::string>{kRotated});

  ASSERT_TRUE(s_pServer->Start(false));
  EXPECT_EQ(Scalar("SELECT count(*) FROM calls"), "0");
  EXPECT_EQ(Scalar("SELECT count(*) FROM imports"), "0");
  Run(true);
  EXPECT_TRUE(log.Take().empty());
  EXPECT_EQ(Scalar("SELECT count(*) FROM calls"), "25000");
  EXPECT_EQ(FolderNames(), (std::vector<std::string>{"2004-05-17---10-30.bck", "2004-05-17---10-30.txt"}));
  EXPECT_EQ(CsvLines(ReadFile(In("2004-05-17---10-30.txt"))).size(), many.size());
}

}  // namespace
}  // namespace qel
