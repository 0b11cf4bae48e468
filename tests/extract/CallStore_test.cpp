// The call store against SQLite: the schema, the rows against the Csv export
// of the same mask, storing each record once, and failures of the database
// that keep the data file for the next run. Also the database target of the
// command line and of the ini file.
#include "store/CallStore.h"

#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <set>

#include "SqliteQuery.h"
#include "StoreTestData.h"
#include "extract/BackgroundSave.h"
#include "extract/CommandLine.h"
#include "extract/ExtractorEngine.h"
#include "store/CallColumns.h"
#include "store/CallRow.h"

namespace qel {
namespace {

using namespace qel::test;


TEST(CallColumns, NamesFollowTheColumnTitles) {
  EXPECT_EQ(CallColumnName("Qel-name"), "qel_name");
  EXPECT_EQ(CallColumnName("Duration"), "duration");
  EXPECT_EQ(CallColumnName("Disc-date/time-GMT"), "disc_date_time_gmt");
  EXPECT_EQ(CallColumnName("In-Ext-parent ID"), "in_ext_parent_id");
  std::set<std::string> names;
  for (const SCallColumn &column : CallColumns()) EXPECT_TRUE(names.insert(column.asName).second) << column.asName;
  // 111 fields, the GMT and daylight-saving offsets of the three local
  // date/times, key, data file and position.
  EXPECT_EQ(CallColumns().size(), 111u + 6 + 3);
  EXPECT_TRUE(names.count("start_date_time_gmt_offset") && names.count("end_date_time_dst_offset"));
}

TEST(DatabaseTarget, AcceptedAndRefusedTargets) {
  const std::string kContains = "the PostgreSQL URI contains a password; ";
  const std::string kMayContain = "the PostgreSQL URI may contain a password ";
  struct SCase {
    const char *pTarget;
    EStoreKind eKind;
    std::string asErrorStart;   // for a refusal
  } const kCases[] = {
      {"sqlite:/var/lib/qel/calls.sqlite", EStoreKind::kSqlite, ""},
      {"sqlite:calls.sqlite", EStoreKind::kSqlite, ""},
      {"sqlite:./file:calls.sqlite", EStoreKind::kSqlite, ""},
      {"sqlite:", EStoreKind::kNone, "the database target sqlite: names no file"},
      // Only a database file: nothing that SQLite keeps in memory, and no URI form.
      {"sqlite::memory:", EStoreKind::kNone, "the SQLite target :memory: is a database in memory"},
      {"sqlite:file:calls.sqlite", EStoreKind::kNone, "the SQLite target is a URI (file:...)"},
      {"sqlite:file:calls?mode=memory&cache=shared", EStoreKind::kNone, "the SQLite target is a URI (file:...)"},
      {"sqlite:FILE:/calls?vfs=memdb", EStoreKind::kNone, "the SQLite target is a URI (file:...)"},
      {"sqlite:file:", EStoreKind::kNone, "the SQLite target is a URI (file:...)"},
      {"sqlite:/var/lib/calls?vfs=memdb", EStoreKind::kNone, "the SQLite target holds a \"?\""},
      {"sqlite:calls.sqlite?mode=ro", EStoreKind::kNone, "the SQLite target holds a \"?\""},
      {"postgresql://qel@db.example.net:5433/calls?sslmode=require", EStoreKind::kPostgres, ""},
      {"postgres:///calls?host=/run/postgresql", EStoreKind::kPostgres, ""},
      {"postgresql://db.example.net:5433/calls?user=ops%40example", EStoreKind::kPostgres, ""},
      {"postgresql://qel@[::1]:5433/calls", EStoreKind::kPostgres, ""},
      {"postgresql://qel@db/passwords?application_name=password_sync", EStoreKind::kPostgres, ""},
      // A password is refused before libpq reads the URI (its texts quote the URI)...
      {"postgresql://qel:s3cret@db.example.net/calls", EStoreKind::kNone, kContains},
      {"postgresql://qel@db.example.net/calls?password=s3cret", EStoreKind::kNone, kContains},
      {"postgresql://qel@db.example.net/calls?sslpassword=s3cret", EStoreKind::kNone, kContains},
      {"postgresql://qel@db/calls?pass%77ord=s3cret", EStoreKind::kNone, kContains},
      {"postgresql://qel:s3cret@[bad/calls", EStoreKind::kNone, kContains},
      {"postgresql://qel:s3cr%ZZet@db/calls", EStoreKind::kNone, kContains},
      {"postgresql://qel:s3cret@db:port/calls", EStoreKind::kNone, kContains},
      {"postgresql://qel:s3\"cret@[x\" at position 9 in URI: \"", EStoreKind::kNone, kContains},
      {"postgresql://[a?b]x/db?password=s3cret", EStoreKind::kNone, kContains},
      {"postgresql://qel@db/calls?password=s3&cret", EStoreKind::kNone, kContains},
      {"postgresql://qel@db/calls?password:s3cret", EStoreKind::kNone, kContains},
      {"postgresql://localhost?password=s3c@ret", EStoreKind::kNone, kContains},
      // ... also where libpq would read it as something else (a raw "/" or "?" in it).
      {"postgresql://qel:s3c/ret@db/calls", EStoreKind::kNone, kMayContain},
      {"postgresql://qel:s3?c/r@db/calls", EStoreKind::kNone, kMayContain},
      {"postgresql://db:5433/calls?user=ops@example", EStoreKind::kNone, kMayContain},
      // A URI libpq cannot read is said in libpq's words; it holds no password.
      {"postgresql://qel@db.example.net/calls?nonsense=s3cret", EStoreKind::kNone,
       "the PostgreSQL URI is invalid: invalid URI query parameter: \"nonsense\""},
      {"postgresql://qel@[bad/calls?sslmode=require", EStoreKind::kNone,
       "the PostgreSQL URI is invalid: end of string reached when looking for matching \"]\" in IPv6 host address "
       "in URI: \"postgresql://qel@[bad/calls?sslmode=require\""},
      {"mysql://qel@db/calls", EStoreKind::kNone, "the database target must be sqlite:PATH or a postgresql:// URI"},
      {"calls.sqlite", EStoreKind::kNone, "the database target must be sqlite:PATH or a postgresql:// URI"},
  };
  for (const SCase &test : kCases) {
    std::string asError;
    EXPECT_EQ(CheckDatabaseTarget(test.pTarget, asError), test.eKind) << test.pTarget;
    EXPECT_EQ(asError.rfind(test.asErrorStart, 0), 0u) << test.pTarget << ": " << asError;
    EXPECT_EQ(asError.empty(), test.eKind != EStoreKind::kNone) << test.pTarget;
    EXPECT_EQ(asError.find("s3"), std::string::npos) << asError;
  }
  std::string asError;
  CheckDatabaseTarget("postgresql://qel:s3cret@db/calls", asError);
  EXPECT_NE(asError.find("PGPASSWORD"), std::string::npos);
}

// The database file follows the rules of the exports: never through a
// symbolic link, only a regular file with one name, its companions alike.
// Refused by the target's check, and by the store itself should the file
// change after that check.
TEST(DatabaseTarget, OnlyARegularFileWithOneNameIsOpened) {
  CTempFolder dir("sqlite_target");
  const fs::path real = dir / "real.sqlite";
  WriteFile(real, "");
  fs::create_directories(dir / "folder");
  fs::create_directory_symlink(dir / "folder", dir / "linked-folder");
  const struct {
    std::string asName;
    std::function<void(const fs::path &)> make;
    const char *pRefusal;   // nullptr: accepted
  } kCases[] = {
      {"new.sqlite", [](const fs::path &) {}, nullptr},
      {"existing.sqlite", [](const fs::path &p) { WriteFile(p, ""); }, nullptr},
      {"linked-folder/calls.sqlite", [](const fs::path &) {}, nullptr},
      {"link.sqlite", [&](const fs::path &p) { fs::create_symlink(real, p); }, "is a symbolic link"},
      {"dangling.sqlite", [&](const fs::path &p) { fs::create_symlink(dir / "none", p); }, "is a symbolic link"},
      {"dir.sqlite", [](const fs::path &p) { fs::create_directory(p); }, "is a directory"},
      {"fifo.sqlite", [](const fs::path &p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "is not a regular file"},
      {"hard.sqlite", [&](const fs::path &p) { fs::create_hard_link(real, p); }, "has other names (hard links)"},
      {"wal.sqlite", [&](const fs::path &p) { fs::create_symlink(real, p.string() + "-wal"); },
       "-wal is a symbolic link"},
      {"shm.sqlite", [&](const fs::path &p) { ASSERT_EQ(::mkfifo((p.string() + "-shm").c_str(), 0600), 0); },
       "-shm is not a regular file"},
      {"journal.sqlite", [&](const fs::path &p) { fs::create_symlink(real, p.string() + "-journal"); },
       "-journal is a symbolic link"},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.asName);
    const fs::path path = dir / c.asName;
    c.make(path);
    std::string asError;
    const EStoreKind eKind = CheckDatabaseTarget("sqlite:" + path.string(), asError);
    std::unique_ptr<CCallStore> pStore = MakeSqliteCallStore(path.string());
    const bool bBegun = pStore->Begin("2004-05-17---10-30.dat", 0);
    if (c.pRefusal == nullptr) {
      EXPECT_EQ(eKind, EStoreKind::kSqlite) << asError;
      EXPECT_TRUE(bBegun) << pStore->LastError();
      pStore->Rollback();
    } else {
      EXPECT_EQ(eKind, EStoreKind::kNone);
      EXPECT_EQ(asError.rfind("the SQLite database file " + path.string(), 0), 0u) << asError;
      EXPECT_NE(asError.find(c.pRefusal), std::string::npos) << asError;
      EXPECT_FALSE(bBegun);
      EXPECT_EQ(pStore->LastError(), asError);
    }
  }
  EXPECT_EQ(fs::file_size(real), 0u);   // nothing was written through a link
  EXPECT_FALSE(fs::exists(dir / "none"));
}

TEST(DatabaseTarget, CommandLineOption) {
  CommandLineOptions options = ParseCommandLine({"-p/data", "--database", "sqlite:/db/calls.sqlite", "-m/m.msk"});
  EXPECT_EQ(options.asDatabase, "sqlite:/db/calls.sqlite");
  EXPECT_EQ(options.asPath, "/data");
  EXPECT_EQ(options.asMask, "/m.msk");
  EXPECT_FALSE(options.bDatabaseMissing);
  // The target is never taken for an option of its own ("/db..." is no -d).
  options = ParseCommandLine({"--database=postgresql://qel@/calls", "-b"});
  EXPECT_EQ(options.asDatabase, "postgresql://qel@/calls");
  EXPECT_TRUE(options.bBackup);
  EXPECT_TRUE(ParseCommandLine({"-p.", "--database"}).bDatabaseMissing);
  EXPECT_TRUE(ParseCommandLine({"--database="}).bDatabaseMissing);
  EXPECT_TRUE(ParseCommandLine({"-p."}).asDatabase.empty());
}

class SqliteStoreTest : public ::testing::Test {
 protected:
  SqliteStoreTest() : dir("sqlite_store") {
    plugins.LoadAll(QEL_BIN_DIR);
    folder = (dir / "watched").string();
    fs::create_directories(folder);
    mask = (dir / "all.msk").string();
    WriteFile(mask, AllFieldsCsvMask());
    db = (dir / "calls.sqlite").string();
  }

  void Run(bool bBackup, const std::string &asTarget = {}) {
    TBackgroundSave run(BackgroundSaveContext{plugins, log, reported},
                        BackgroundSaveParams{folder, mask, bBackup, false, asTarget.empty() ? "sqlite:" + db : asTarget});
    run.Execute();
  }
  fs::path In(const std::string &asName) const { return fs::path(folder) / asName; }
  std::string Count(const std::string &asTable = "calls") { return Scalar(db, "SELECT count(*) FROM " + asTable); }
  // The names in the watched folder, sorted (hidden drafts included).
  std::vector<std::string> FolderNames() const {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  CTempFolder dir;
  CPluginLibraries plugins;
  MemoryLog log;
  CReportedProblems reported;
  std::string folder, mask, db;
};

TEST_F(SqliteStoreTest, RowsEqualTheRecordsOfTheCsvExport) {
  std::vector<SimpleRecord> records = VariedRecords();
  // A record the mask's filter refuses (direction 5) is neither written nor stored.
  records.insert(records.begin() + 2, Call("Office", 9, 3, 1, 5));
  const std::string bytes = DataFileBytes(records);
  WriteFile(In(kRotated), bytes);
  Run(true);
  EXPECT_TRUE(log.Take().empty());
  EXPECT_TRUE(fs::exists(In("2004-05-17---10-30.bck")));

  const std::vector<std::string> lines = CsvLines(ReadFile(In("2004-05-17---10-30.txt")));
  const Rows rows = SqliteRows(db, "SELECT " + CallColumnList() + " FROM calls ORDER BY record_position");
  ASSERT_EQ(lines.size(), records.size() - 1);
  ASSERT_NO_FATAL_FAILURE(ExpectRowsMatchLines(rows, lines, kRotated, {"0", "1", "3", "4"}, kRecordKeySize));
  // Typed columns: numbers are integers, offsets in minutes, the Latin-1 unit name in UTF-8.
  EXPECT_EQ(Scalar(db, "SELECT typeof(duration) || ' ' || duration FROM calls WHERE record_position = 3"),
            "integer 4294967295");
  EXPECT_EQ(Scalar(db, "SELECT qel_name FROM calls WHERE record_position = 3"), "Z\xC3\xBCrich \xC2\xB5");
  EXPECT_EQ(Scalar(db, "SELECT start_date_time || ' ' || start_date_time_gmt_offset || ' ' || "
                       "start_date_time_dst_offset FROM calls WHERE record_position = 3"),
            "2004-02-29 23:59:59 -330 60");
  EXPECT_EQ(Scalar(db, "SELECT start_date_time_gmt FROM calls WHERE record_position = 3"), "2004-03-01 04:29:59");
  EXPECT_EQ(Scalar(db, "SELECT disc_cause_decoded FROM calls WHERE record_position = 0"),
            "U - Normal call clearing");
  EXPECT_EQ(SqliteRows(db, "SELECT file_name, file_size, records_stored, records_present FROM imports"),
            (Rows{{kRotated, std::to_string(bytes.size()), "4", "0"}}));
}

// The text export writes a unit's control bytes as blanks; the store keeps the
// bytes as the unit sent them.
TEST_F(SqliteStoreTest, RecordsItsSchemaVersionAndKeepsItsWalForReaders) {
  WriteFile(In(kRotated), DataFileBytes(VariedRecords()));
  Run(true);
  EXPECT_TRUE(log.Take().empty());
  EXPECT_EQ(Scalar(db, "PRAGMA user_version"), std::to_string(kSchemaVersion));
  // The store has closed the database: its -wal and -shm are still there, so that a
  // reader without the right to create them can open it.
  EXPECT_TRUE(fs::is_regular_file(db + "-wal"));
  EXPECT_TRUE(fs::is_regular_file(db + "-shm"));
  // A later version, written by a later program, is not taken back.
  sqlite3 *pDb = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &pDb), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(pDb, "PRAGMA user_version = 7", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(pDb);
  ASSERT_EQ(Scalar(db, "PRAGMA user_version"), "7");
  WriteFile(In("2004-05-18---10-30.dat"), DataFileBytes({Call("Office", 1, 3, 1, 1)}));
  Run(true);
  EXPECT_TRUE(log.Take().empty());
  EXPECT_EQ(Scalar(db, "PRAGMA user_version"), "7");
}

TEST_F(SqliteStoreTest, StoreKeepsControlBytesThatTheTextWritesAsBlanks) {
  SimpleRecord record = Call("Office", 75);
  SetNumber(record.inCallingNumber, kPartyNumberSize, "2\r\nEVIL\t4242");
  StoreText(record.inUser, kUserNameSize, "eve\tx");
  WriteFile(In(kRotated), DataFileBytes({record}));
  Run(true);
  EXPECT_TRUE(log.Take().empty());
  const std::vector<std::string> lines = CsvLines(ReadFile(In("2004-05-17---10-30.txt")));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\t2  EVIL 4242\t"), std::string::npos) << lines[0];
  EXPECT_EQ(Scalar(db, "SELECT cgi FROM calls"), "2\r\nEVIL\t4242");
  EXPECT_EQ(Scalar(db, "SELECT in_user FROM calls"), "eve\tx");
}

// A data file of many blocks of the parallel record pass: every record that
// passes the filter is stored once, under its own position, and every stored
// record that the plug-in wrote is the line at its place in the text export.
TEST_F(SqliteStoreTest, ManyBlocksAreStoredAsTheTextExportWritesThem) {
  const std::vector<SimpleRecord> varied = VariedRecords();
  std::vector<SimpleRecord> records;
  std::vector<bool> passes, written;
  for (uint32_t i = 0; i < 2600; ++i) {
    SimpleRecord r = varied[i % varied.size()];
    r.connectionId = 100000 + i;   // a key of its own
    bool bPasses = true, bWritten = true;
    if (i % 7 == 3) {
      r.direction = 5;   // the filter refuses it: neither written nor stored
      bPasses = bWritten = false;
    } else if (i % 101 == 50) {
      const uint8_t noHeader[] = {0x21, '5', '5'};   // the plug-in refuses it: stored, not written
      StoreBytes(r.inCallingNumber, sizeof r.inCallingNumber, noHeader, sizeof noHeader);
      bWritten = false;
    }
    records.push_back(r);
    passes.push_back(bPasses);
    written.push_back(bWritten);
  }
  WriteFile(In(kRotated), DataFileBytes(records));
  Run(true);
  const std::size_t uiRefused = static_cast<std::size_t>(std::count(passes.begin(), passes.end(), true) -
                                                         std::count(written.begin(), written.end(), true));
  ASSERT_GT(uiRefused, 10u);
  const std::size_t uiWritten = static_cast<std::size_t>(std::count(written.begin(), written.end(), true));
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"Error in " + In(kRotated).string(),
                                                  CorruptedFileText(In(kRotated).string(), uiWritten, uiRefused)}));
  EXPECT_TRUE(fs::exists(In("2004-05-17---10-30.err")));

  const std::vector<std::string> lines = CsvLines(ReadFile(In("2004-05-17---10-30.txt")));
  const Rows rows = SqliteRows(db, "SELECT " + CallColumnList() + " FROM calls ORDER BY record_position");
  ASSERT_EQ(lines.size(), uiWritten);
  ASSERT_EQ(rows.size(), uiWritten + uiRefused);
  std::size_t uiRow = 0, uiLine = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (!passes[i]) continue;
    SCOPED_TRACE("record " + std::to_string(i));
    ASSERT_EQ(rows[uiRow][2], std::to_string(i));
    if (written[i]) ExpectRowMatchesLine(rows[uiRow], lines[uiLine++]);
    ++uiRow;
  }
  EXPECT_EQ(SqliteRows(db, "SELECT records_stored, records_present FROM imports"),
            (Rows{{std::to_string(rows.size()), "0"}}));
}

TEST_F(SqliteStoreTest, SecondRunAndRenamedCopyAddNothing) {
  std::vector<SimpleRecord> records = VariedRecords();
  // Fields a version-5 file holds too: its records are the same once converted.
  for (SimpleRecord &r : records) {
    std::memset(r.inRedirectingNumber, 0, sizeof r.inRedirectingNumber);
    std::memset(r.outRedirectingNumber, 0, sizeof r.outRedirectingNumber);
  }
  std::vector<SimpleRecord> withTwin = records;
  withTwin.push_back(records[0]);   // the same call twice in one file
  WriteFile(In(kRotated), DataFileBytes(withTwin));
  Run(false);
  EXPECT_TRUE(log.Take().empty());
  EXPECT_EQ(Count(), std::to_string(records.size()));

  fs::copy_file(In(kRotated), In(kCopy));
  WriteFile(In("2004-05-19---10-30.dat"), DataFileBytes(records, 5, 5, 2));
  Run(true);
  EXPECT_TRUE(log.Take().empty());
  EXPECT_EQ(Count(), std::to_string(records.size()));
  EXPECT_TRUE(fs::exists(In("2004-05-17---10-30.bck")));
  EXPECT_TRUE(fs::exists(In("2004-05-18---10-30.bck")));
  const Rows imports = SqliteRows(db, "SELECT file_name, records_stored, records_present FROM imports ORDER BY id");
  ASSERT_EQ(imports.size(), 4u);
  EXPECT_EQ(imports[0], (std::vector<std::string>{kRotated, "4", "1"}));
  std::multiset<std::vector<std::string>> later(imports.begin() + 1, imports.end());
  EXPECT_EQ(later, (std::multiset<std::vector<std::string>>{
                       {kRotated, "0", "5"}, {kCopy, "0", "5"}, {"2004-05-19---10-30.dat", "0", "4"}}));
}

// The store binds a column again only when its value changes: every row of
// two files in one run, with a record already present (the same call twice)
// between two new ones, still equals its line of the text export.
TEST_F(SqliteStoreTest, RowsOfSeveralFilesInOneRunEqualTheirLines) {
  const std::vector<SimpleRecord> records = VariedRecords();
  ASSERT_EQ(records.size(), 4u);
  WriteFile(In(kRotated), DataFileBytes({records[0], records[1]}));
  WriteFile(In(kCopy), DataFileBytes({records[2], records[2], records[3]}));
  Run(true);
  EXPECT_TRUE(log.Take().empty());

  struct SExpected {
    const char *pFile;
    const char *pPosition;
    std::string asLine;
  };
  const std::vector<std::string> first = CsvLines(ReadFile(In("2004-05-17---10-30.txt")));
  const std::vector<std::string> second = CsvLines(ReadFile(In("2004-05-18---10-30.txt")));
  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(second.size(), 3u);
  const std::vector<SExpected> expected = {
      {kRotated, "0", first[0]}, {kRotated, "1", first[1]}, {kCopy, "0", second[0]}, {kCopy, "2", second[2]}};
  const Rows rows = SqliteRows(db, "SELECT " + CallColumnList() + " FROM calls ORDER BY data_file, record_position");
  ASSERT_EQ(rows.size(), expected.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    EXPECT_EQ(rows[i][1], expected[i].pFile);
    EXPECT_EQ(rows[i][2], expected[i].pPosition);
    ExpectRowMatchesLine(rows[i], expected[i].asLine);
  }
  EXPECT_EQ(SqliteRows(db, "SELECT file_name, records_stored, records_present FROM imports ORDER BY file_name"),
            (Rows{{kRotated, "2", "0"}, {kCopy, "2", "1"}}));
}

TEST_F(SqliteStoreTest, ReadOnlyDatabaseKeepsTheDataFile) {
  WriteFile(In(kRotated), DataFileBytes({Call("Office", 1)}));
  Run(true);
  ASSERT_TRUE(log.Take().empty());
  WriteFile(In(kCopy), DataFileBytes({Call("Office", 2), Call("Office", 3)}));
  if (!SetImmutable(db, true)) GTEST_SKIP() << "the file system cannot make the database read-only";
  Run(true);
  SetImmutable(db, false);
  const std::vector<std::string> lines = log.Take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Error in " + In(kCopy).string() + ": database: attempt to write a readonly database");
  EXPECT_EQ(FolderNames(), (std::vector<std::string>{"2004-05-17---10-30.bck", "2004-05-17---10-30.txt", kCopy}));
  EXPECT_EQ(Count(), "1");

  // The next run stores it and makes the backup.
  Run(true);
  EXPECT_TRUE(log.Take().empty());
  EXPECT_FALSE(fs::exists(In(kCopy)));
  EXPECT_TRUE(fs::exists(In("2004-05-18---10-30.bck")));
  EXPECT_EQ(Count(), "3");
}

TEST_F(SqliteStoreTest, FullDiskKeepsTheDataFileAndStoresNothingOfIt) {
  WriteFile(In(kRotated), DataFileBytes({Call("Office", 1)}));
  WriteFile(mask, MaskText({1}, kFormatTabs, false));   // a short text export
  Run(true);
  ASSERT_TRUE(log.Take().empty());
  std::vector<SimpleRecord> many;
  for (uint32_t i = 0; i < 5000; ++i) many.push_back(Call("Office", 100 + i));
  WriteFile(In(kCopy), DataFileBytes(many));

  // No file of the process may grow beyond 256 KiB: the database's file
  // cannot take 5000 rows.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const sighandler_t pOld = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 256 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  Run(true);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, pOld);

  const std::vector<std::string> lines = log.Take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("Error in " + In(kCopy).string() + ": database: ", 0), 0u) << lines[0];
  // Its text was written whole, then dropped with the records.
  EXPECT_EQ(FolderNames(), (std::vector<std::string>{"2004-05-17---10-30.bck", "2004-05-17---10-30.txt", kCopy}));
  EXPECT_EQ(Count(), "1");
  EXPECT_EQ(Count("imports"), "1");
  // The indexes dropped for the load came back with the rollback.
  EXPECT_EQ(Scalar(db, "SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_schema WHERE type = 'index' "
                       "ORDER BY name)"),
            "calls_called calls_calling calls_unit_start sqlite_autoindex_calls_1");

  Run(true);
  EXPECT_TRUE(log.Take().empty());
  EXPECT_EQ(Count(), "5001");
  EXPECT_TRUE(fs::exists(In("2004-05-18---10-30.bck")));
}

// A data file that brings at least as many new records as the table holds
// is stored with the secondary indexes made again from the rows before the
// commit (the schema's version tells): whatever path a file takes, the
// indexes afterwards are those of the schema, and a reader keeps seeing the
// last commit with its indexes while a file is stored.
TEST_F(SqliteStoreTest, IndexesStandAfterEveryKindOfFile) {
  const auto indexes = [this] {
    return SqliteRows(db, "SELECT name, sql FROM sqlite_schema WHERE type = 'index' ORDER BY name");
  };
  const auto schemaVersion = [this] { return Scalar(db, "PRAGMA schema_version"); };
  const auto calls = [](uint32_t uiFirst, uint32_t uiCount) {
    std::vector<SimpleRecord> records;
    for (uint32_t i = 0; i < uiCount; ++i) records.push_back(Call("Office", uiFirst + i));
    return records;
  };
  // The schema alone, before any load.
  {
    std::string asError;
    std::unique_ptr<CCallStore> pStore = OpenCallStore("sqlite:" + db, asError);
    ASSERT_TRUE(pStore != nullptr && pStore->Begin("none.dat", 0)) << asError;
    pStore->Rollback();
  }
  const Rows schema = indexes();
  ASSERT_EQ(schema.size(), 4u);

  struct SCase {
    const char *pName;
    std::vector<SimpleRecord> records;
    bool bDeferred;        // the indexes made again
    const char *pCount;    // rows afterwards
  };
  std::vector<SimpleRecord> again = calls(10000, 3000);   // the first file again, with a few new records
  for (SimpleRecord &r : calls(20000, 500)) again.push_back(r);
  const SCase kCases[] = {
      {"2004-05-17---10-30.dat", calls(10000, 3000), true, "3000"},   // the first file
      {"2004-05-18---10-30.dat", calls(30000, 100), false, "3100"},   // a small file
      {"2004-05-19---10-30.dat", again, false, "3600"},               // mostly stored already
      {"2004-05-20---10-30.dat", calls(40000, 4000), true, "7600"},   // more new records than rows
  };
  sqlite3 *pReader = nullptr;
  std::string asReaderCount;
  const auto readerCount = [&pReader] {
    sqlite3_stmt *pStatement = nullptr;
    std::string asCount = "(failed)";
    if (sqlite3_prepare_v2(pReader, "SELECT count(*) FROM calls WHERE qel_name = 'Office'", -1, &pStatement,
                           nullptr) == SQLITE_OK &&
        sqlite3_step(pStatement) == SQLITE_ROW) {
      asCount = std::to_string(sqlite3_column_int64(pStatement, 0));
    }
    sqlite3_finalize(pStatement);
    return asCount;
  };
  for (const SCase &c : kCases) {
    SCOPED_TRACE(c.pName);
    WriteFile(In(c.pName), DataFileBytes(c.records));
    const std::string asVersion = schemaVersion();
    Run(true);
    ASSERT_TRUE(log.Take().empty());
    EXPECT_EQ(Count(), c.pCount);
    EXPECT_EQ(schemaVersion() != asVersion, c.bDeferred);
    EXPECT_EQ(indexes(), schema);
    // From the second file on, a reader that began before sees none of the
    // later files.
    if (pReader == nullptr) {
      ASSERT_EQ(sqlite3_open_v2(db.c_str(), &pReader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(pReader, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
      asReaderCount = readerCount();
      EXPECT_EQ(asReaderCount, c.pCount);
    } else {
      EXPECT_EQ(readerCount(), asReaderCount);
    }
  }
  EXPECT_EQ(sqlite3_exec(pReader, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(readerCount(), "7600");
  sqlite3_close(pReader);
  // Every index holds an entry for every row.
  EXPECT_EQ(Scalar(db, "PRAGMA integrity_check"), "ok");
}

TEST_F(SqliteStoreTest, AnIndexDefinitionWithMoreBehindItIsNotRunWhole) {
  // A database edited by hand: the stored definition of an index carries a
  // second statement. A bulk load makes that index again from its first
  // statement alone; nothing behind it runs.
  {
    std::string asError;
    std::unique_ptr<CCallStore> pStore = OpenCallStore("sqlite:" + db, asError);
    ASSERT_TRUE(pStore != nullptr && pStore->Begin("none.dat", 0)) << asError;
    pStore->Rollback();
  }
  sqlite3 *pDb = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &pDb), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(pDb,
                         "PRAGMA writable_schema=ON; UPDATE sqlite_schema SET sql = sql || "
                         "'; CREATE TABLE injected(x)' WHERE name = 'calls_calling'; PRAGMA writable_schema=OFF;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(pDb);
  std::vector<SimpleRecord> records;
  for (uint32_t i = 0; i < 3000; ++i) records.push_back(Call("Office", i));
  WriteFile(In(kRotated), DataFileBytes(records));
  Run(true);
  EXPECT_TRUE(log.Take().empty());
  EXPECT_EQ(Count(), "3000");
  EXPECT_EQ(Scalar(db, "SELECT count(*) FROM sqlite_schema WHERE name = 'injected'"), "0");
  EXPECT_EQ(Scalar(db, "SELECT count(*) FROM sqlite_schema WHERE type = 'index' AND name IN "
                       "('calls_unit_start', 'calls_calling', 'calls_called')"),
            "3");
  EXPECT_EQ(Scalar(db, "PRAGMA integrity_check"), "ok");
}

TEST_F(SqliteStoreTest, FilesOfAnySizeAndTablesOfAnyRowIdAreStored) {
  // The page cache of a file is sized from the size the file announces and
  // the table's largest row id: neither may take the store anywhere, however
  // large, and the next file finds the cache as before.
  {
    std::string asError;
    std::unique_ptr<CCallStore> pStore = OpenCallStore("sqlite:" + db, asError);
    ASSERT_TRUE(pStore != nullptr && pStore->Begin("first.dat", 0)) << asError;
    ASSERT_TRUE(pStore->Add(Call("Office", 1), 0) && pStore->Commit()) << pStore->LastError();
  }
  sqlite3 *pDb = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &pDb), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(pDb, "UPDATE calls SET rowid = 9223372036854775000", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(pDb);
  std::string asError;
  std::unique_ptr<CCallStore> pStore = OpenCallStore("sqlite:" + db, asError);
  ASSERT_TRUE(pStore != nullptr) << asError;
  const uint64_t kSizes[] = {UINT64_MAX, uint64_t{1} << 40, 0};
  uint32_t uiNext = 2;
  for (const uint64_t uiSize : kSizes) {
    SCOPED_TRACE(uiSize);
    ASSERT_TRUE(pStore->Begin("file" + std::to_string(uiNext) + ".dat", uiSize)) << pStore->LastError();
    for (int i = 0; i < 3; ++i, ++uiNext) ASSERT_TRUE(pStore->Add(Call("Office", uiNext), i)) << pStore->LastError();
    ASSERT_TRUE(pStore->Commit()) << pStore->LastError();
  }
  // A file rolled back gives its cache back as well.
  ASSERT_TRUE(pStore->Begin("rolled.dat", UINT64_MAX));
  ASSERT_TRUE(pStore->Add(Call("Office", 100), 0));
  pStore->Rollback();
  pStore.reset();
  EXPECT_EQ(Count(), "10");
  EXPECT_EQ(Scalar(db, "PRAGMA integrity_check"), "ok");
}

TEST_F(SqliteStoreTest, RefusedTargetExportsNothing) {
  WriteFile(In(kRotated), DataFileBytes({Call("Office", 1)}));
  Run(true, "postgresql://qel:s3cret@db.example.net/calls");
  const std::vector<std::string> lines = log.Take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("Database: the PostgreSQL URI contains a password", 0), 0u) << lines[0];
  EXPECT_EQ(lines[0].find("s3cret"), std::string::npos);
  EXPECT_TRUE(fs::exists(In(kRotated)));
  EXPECT_FALSE(fs::exists(In("2004-05-17---10-30.txt")));
  // Autoextract meets it at every firing: one line per program run.
  Run(true, "postgresql://qel:s3cret@db.example.net/calls");
  EXPECT_TRUE(log.Take().empty());
}

TEST_F(SqliteStoreTest, UnopenableDatabaseExportsNothingAndKeepsTheFile) {
  WriteFile(In(kRotated), DataFileBytes({Call("Office", 1)}));
  const std::string asTarget = "sqlite:" + (dir / "missing" / "calls.sqlite").string();
  Run(true, asTarget);
  const std::vector<std::string> lines = log.Take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Error in " + In(kRotated).string() + ": database: unable to open database file (No such file or directory)");
  EXPECT_EQ(FolderNames(), std::vector<std::string>{kRotated});

  fs::create_directories(dir / "missing");
  Run(true, asTarget);
  EXPECT_TRUE(log.Take().empty());
  EXPECT_EQ(FolderNames(), (std::vector<std::string>{"2004-05-17---10-30.bck", "2004-05-17---10-30.txt"}));
}

TEST_F(SqliteStoreTest, ExampleQueriesOfTheReadme) {
  WriteFile(In(kRotated), DataFileBytes(QueryRecords()));
  Run(true);
  ASSERT_TRUE(log.Take().empty());
  EXPECT_EQ(SqliteRows(db, kQueryPerDaySqlite), ExpectedPerDay());
  EXPECT_EQ(SqliteRows(db, kQueryLongest), ExpectedLongest());
  EXPECT_EQ(SqliteRows(db, kQueryFailedByCause), ExpectedFailedByCause());
}

class EngineStoreTest : public ::testing::Test {
 protected:
  EngineStoreTest() : install("engine_store") {
    for (const char *pName : {"Fixed.so", "Csv.so"}) fs::copy_file(fs::path(QEL_BIN_DIR) / pName, install / pName);
    fs::create_directories(install / "watched");
    WriteFile(install / "watched" / kRotated, DataFileBytes({Call("Office", 75), Call("Branch", 5)}));
    WriteFile(install / "m.msk", MaskText({0, 3}, kFormatTabs, false));
    db = (install / "calls.sqlite").string();
  }
  CTempFolder install;
  std::string db;
  MemoryLog log;
};

TEST_F(EngineStoreTest, CommandLineStoresAndRefusesBadTargets) {
  CExtractorEngine engine(install.Path().string());
  engine.UseErrorLog(log);
  const std::string asPath = "-p" + (install / "watched").string();
  const std::string asMask = "-m" + (install / "m.msk").string();
  engine.ProcessCommandLine({asPath, asMask, "-b", "--database"});
  engine.ProcessCommandLine({asPath, asMask, "-b", "--database", "postgresql://qel:s3cret@localhost/calls"});
  engine.ProcessCommandLine({asPath, asMask, "-b", "--database", "oracle:calls"});
  engine.ProcessCommandLine({asPath, asMask, "-b", "--database", "sqlite::memory:"});
  fs::create_symlink(install / "elsewhere.sqlite", db);
  engine.ProcessCommandLine({asPath, asMask, "-b", "--database", "sqlite:" + db});
  fs::remove(db);
  const std::vector<std::string> lines = log.Take();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "Cmdline: error! Option --database needs a target: [--database sqlite:PATH|postgresql://URI]");
  EXPECT_EQ(lines[1].rfind("Cmdline: error! Option --database: the PostgreSQL URI contains a password", 0), 0u);
  EXPECT_EQ(lines[1].find("s3cret"), std::string::npos);
  EXPECT_EQ(lines[2], "Cmdline: error! Option --database: the database target must be sqlite:PATH or a postgresql:// URI");
  EXPECT_EQ(lines[3], "Cmdline: error! Option --database: the SQLite target :memory: is a database in memory, never "
                      "written to a file");
  EXPECT_EQ(lines[4], "Cmdline: error! Option --database: the SQLite database file " + db + " is a symbolic link");
  EXPECT_FALSE(fs::exists(install / "elsewhere.sqlite"));
  EXPECT_TRUE(fs::exists(install / "watched" / kRotated));
  EXPECT_FALSE(fs::exists(install / "watched" / "2004-05-17---10-30.txt"));

  engine.ProcessCommandLine({asPath, asMask, "-b", "--database", "sqlite:" + db});
  EXPECT_TRUE(log.Take().empty());
  EXPECT_TRUE(fs::exists(install / "watched" / "2004-05-17---10-30.bck"));
  EXPECT_EQ(SqliteRows(db, "SELECT qel_name, duration FROM calls ORDER BY record_position"),
            (Rows{{"Office", "75"}, {"Branch", "5"}}));
}

TEST_F(EngineStoreTest, AutoextractStoresIntoTheIniFilesTarget) {
  WriteFile(install / "Extract.ini", "[Setting]\nAutosave=1\nAutosave path=" + (install / "watched").string() +
                                         "\nAutosave mask=" + (install / "m.msk").string() +
                                         "\nAutosave Database=sqlite:" + db + "\n");
  CExtractorEngine engine(install.Path().string());
  engine.UseErrorLog(log);
  engine.LoadAutosaveSettings();
  EXPECT_EQ(engine.Autoextract().Settings().asDatabase, "sqlite:" + db);
  engine.Autoextract().CheckAutosave();
  engine.WaitForBackgroundSaves();
  EXPECT_TRUE(log.Take().empty());
  EXPECT_TRUE(fs::exists(install / "watched" / "2004-05-17---10-30.bck"));
  EXPECT_EQ(Scalar(db, "SELECT count(*) FROM calls"), "2");
}

}  // namespace
}  // namespace qel
