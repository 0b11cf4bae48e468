// The report computed by the database over "calls" equals the report of the
// data files whose records were stored there (the same JSON), in SQLite and
// in a real PostgreSQL server; filters included, and refusals.
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "ReportFixture.h"
#include "store/CallColumns.h"
#include "store/CallStore.h"
#include "report/Report.h"
#include "support/PostgresServer.h"
#include "support/TempFolder.h"

namespace qel {
namespace {

// Records whose dates, names and numbers reach the edges of what both
// sources must read alike.
std::vector<SimpleRecord> EdgeCalls() {
  std::vector<SimpleRecord> records;
  // A start of the year 12000 (no moment for either): dated by its disconnection.
  SimpleRecord late = test::MakeCall({"Edge", test::Time(12000, 1, 1, 0, 0), test::Time(2024, 5, 2, 3, 4), 1, 10, 1,
                                      "7", "8", 0});
  records.push_back(late);
  // The 31st of April and hour 24 are no moments either.
  records.push_back(test::MakeCall({"Edge", test::Time(2024, 4, 31, 1, 0), test::Time(2024, 5, 1, 24, 0), 0, 0, 1,
                                    "7", nullptr, 34}));
  // Latin-1 names: "Z\xFCrich" and "Z\xDCRICH" differ beyond ASCII, so they are two units.
  records.push_back(test::MakeCall({"Z\xFCrich", test::Time(2024, 5, 2, 3, 0), test::Time(2024, 5, 2, 3, 1), 1, 61,
                                    0, "12", "34", 0}));
  records.push_back(test::MakeCall({"Z\xDCRICH", test::Time(2024, 5, 2, 3, 0), test::Time(2024, 5, 2, 3, 1), 1, 62,
                                    0, "12", "34", 0}));
  // A number with a zero byte inside, and one with a header octet only.
  SimpleRecord odd = test::MakeCall({"Edge", test::Time(2024, 5, 3, 3, 0), test::Time(2024, 5, 3, 3, 1), 1, 5, 1,
                                     nullptr, nullptr, 0});
  const uint8_t zero[] = {0xA1, '1', 0, '2'};
  StoreBytes(odd.inCallingNumber, sizeof odd.inCallingNumber, zero, sizeof zero);
  const uint8_t header[] = {0xA1};
  StoreBytes(odd.outCalledNumber, sizeof odd.outCalledNumber, header, sizeof header);
  records.push_back(odd);
  // A day long call in year 1.
  records.push_back(test::MakeCall({"Edge", test::Time(1, 1, 1, 23, 0), test::Time(1, 1, 2, 23, 0), 1, 86400, 1,
                                    nullptr, nullptr, 0}));
  return records;
}

std::string Json(const Report &report) {
  std::ostringstream out;
  WriteReportJson(report, out);
  return out.str();
}

void Store(const std::string &asTarget, const std::string &asName, const std::vector<SimpleRecord> &records) {
  std::string asError;
  std::unique_ptr<CCallStore> pStore = OpenCallStore(asTarget, asError);
  ASSERT_TRUE(pStore) << asError;
  ASSERT_TRUE(pStore->Begin(asName, 0)) << pStore->LastError();
  for (std::size_t i = 0; i < records.size(); ++i) ASSERT_TRUE(pStore->Add(records[i], i)) << pStore->LastError();
  ASSERT_TRUE(pStore->Commit()) << pStore->LastError();
}

ExportFilter MaskWithout(int iType, int iDirection) {
  ExportFilter filter;
  for (int t = 0; t < kConnectionTypeCount; ++t) filter.SetConnectionType(t, t != iType);
  for (int r = 0; r < kCallResultCount; ++r) filter.SetCallResult(r, true);
  for (int d = 0; d < kDirectionCount; ++d) filter.SetDirection(d, d != iDirection);
  return filter;
}

std::vector<ReportFilter> Filters() {
  ReportDay from = 0, to = 0;
  EXPECT_TRUE(ParseReportDate("2024-05-02", from));
  EXPECT_TRUE(ParseReportDate("2024-05-04", to));
  return {ReportFilter{},
          ReportFilter{from, to, {}, {}, ""},
          ReportFilter{{}, {}, {"north", "Z\xFCRICH", "edge"}, {}, ""},
          ReportFilter{{}, to, {"SOUTH"}, MaskWithout(3, 2), "m.msk"},
          ReportFilter{{}, {}, {"Nobody"}, {}, ""}};
}

// Stores the records of two data files into the target and compares the
// reports of every filter.
void ExpectDatabaseEqualsFiles(const std::string &asTarget) {
  test::CTempFolder folder("report_db");
  std::vector<SimpleRecord> first = test::FixtureCalls();
  const std::vector<SimpleRecord> edge = EdgeCalls();
  first.insert(first.end(), edge.begin(), edge.end());
  const std::vector<SimpleRecord> second = test::RandomCalls(6000, 11);
  const std::string asFirst = folder.File("2024-05-01---00-00.dat");
  const std::string asSecond = folder.File("2024-05-02---00-00.dat");
  test::WriteFile(asFirst, test::DataFileBytes(first));
  test::WriteFile(asSecond, test::DataFileBytes(second));
  Store(asTarget, "2024-05-01---00-00.dat", first);
  Store(asTarget, "2024-05-02---00-00.dat", second);
  for (const ReportFilter &filter : Filters()) {
    const ReportOutcome files = ComputeReport({asFirst, asSecond}, filter);
    ASSERT_EQ(files.eResult, EReportResult::kDone) << files.asMessage;
    const ReportOutcome database = ComputeReportFromDatabase(asTarget, filter);
    ASSERT_EQ(database.eResult, EReportResult::kDone) << database.asMessage;
    EXPECT_EQ(Json(database.report), Json(files.report));
  }
  const ReportOutcome all = ComputeReport({asFirst, asSecond}, {});
  EXPECT_GT(all.report.units.size(), 5u);
  EXPECT_EQ(all.report.units[0].name, "Alpha");
}

TEST(ReportDatabaseTest, SqliteGivesTheReportOfTheDataFiles) {
  test::CTempFolder folder("report_sqlite");
  ExpectDatabaseEqualsFiles("sqlite:" + folder.File("calls.db"));
}

TEST(ReportDatabaseTest, PostgresGivesTheReportOfTheDataFiles) {
  if (!test::CPostgresServer::Available()) GTEST_SKIP() << "the PostgreSQL server binaries are not installed";
  test::CTempFolder folder("report_pg");
  test::CPostgresServer server(folder.Path() / "server");
  ASSERT_TRUE(server.Start(false));
  ExpectDatabaseEqualsFiles(server.Uri());
}

// The report of the database's summaries and the report counted over
// "calls" alone (the summaries hidden by another version), for every filter
// the summaries answer.
void ExpectSummariesEqualCalls(const test::CPostgresServer &server, const char *pWhen) {
  SCOPED_TRACE(pWhen);
  const std::vector<ReportFilter> filters = {ReportFilter{}, ReportFilter{{}, {}, {"north", "EDGE", "alpha"}, {}, ""},
                                             ReportFilter{{}, {}, {"Z\xFCRICH"}, {}, ""}};
  std::vector<std::string> fromSummaries;
  for (const ReportFilter &filter : filters) {
    const ReportOutcome outcome = ComputeReportFromDatabase(server.Uri(), filter);
    ASSERT_EQ(outcome.eResult, EReportResult::kDone) << outcome.asMessage;
    fromSummaries.push_back(Json(outcome.report));
  }
  const auto version = server.Query("SELECT version FROM report_summary_state");
  ASSERT_EQ(version.size(), 1u);
  ASSERT_TRUE(server.Sql("UPDATE report_summary_state SET version = 'hidden'"));
  for (std::size_t f = 0; f < filters.size(); ++f) {
    const ReportOutcome outcome = ComputeReportFromDatabase(server.Uri(), filters[f]);
    ASSERT_EQ(outcome.eResult, EReportResult::kDone) << outcome.asMessage;
    EXPECT_EQ(fromSummaries[f], Json(outcome.report)) << f;
  }
  ASSERT_TRUE(server.Sql("UPDATE report_summary_state SET version = '" + version[0][0] + "'"));
}

TEST(ReportDatabaseTest, PostgresSummariesFollowEveryWayOfStoring) {
  // Files stored one after the other (one of them in two statements),
  // stored again (every record present),
  // one half present and half new, two files stored at once by two sessions,
  // rows inserted or deleted by another program, and a database without
  // summaries: the summaries always say what "calls" says.
  if (!test::CPostgresServer::Available()) GTEST_SKIP() << "the PostgreSQL server binaries are not installed";
  test::CTempFolder folder("report_pg_summaries");
  test::CPostgresServer server(folder.Path() / "server");
  ASSERT_TRUE(server.Start(false));
  std::vector<SimpleRecord> first = test::FixtureCalls();
  const std::vector<SimpleRecord> edge = EdgeCalls();
  first.insert(first.end(), edge.begin(), edge.end());
  const std::vector<SimpleRecord> many = test::RandomCalls(38000, 3);
  const auto part = [&](std::size_t uiFrom, std::size_t uiTo) {
    return std::vector<SimpleRecord>(many.begin() + static_cast<std::ptrdiff_t>(uiFrom),
                                     many.begin() + static_cast<std::ptrdiff_t>(uiTo));
  };
  Store(server.Uri(), "a.dat", first);
  Store(server.Uri(), "b.dat", part(0, 21000));   // in two statements
  ExpectSummariesEqualCalls(server, "two files");
  Store(server.Uri(), "b again.dat", part(0, 6000));
  Store(server.Uri(), "c.dat", part(18000, 24000));
  ExpectSummariesEqualCalls(server, "stored again, half new");
  std::thread other([&] { Store(server.Uri(), "d.dat", part(24000, 31000)); });
  Store(server.Uri(), "e.dat", part(31000, 36000));
  other.join();
  ExpectSummariesEqualCalls(server, "two at once");
  // Rows another program inserts are added by the database itself.
  const std::string asColumns = CallColumnList();
  const std::string asRest = asColumns.substr(asColumns.find(',', asColumns.find(',') + 1));
  ASSERT_TRUE(server.Sql("INSERT INTO calls (" + asColumns + ") SELECT sha256(record_key), 'other.dat'" + asRest +
                         " FROM calls WHERE data_file = 'c.dat' ORDER BY record_position"));
  ExpectSummariesEqualCalls(server, "another program's rows");
  // Rows deleted by hand: counted over "calls" until the next store makes
  // the summaries anew.
  ASSERT_TRUE(server.Sql("DELETE FROM calls WHERE data_file = 'other.dat' AND record_position % 2 = 0"));
  const ReportOutcome deleted = ComputeReportFromDatabase(server.Uri(), {});
  ASSERT_EQ(deleted.eResult, EReportResult::kDone) << deleted.asMessage;
  EXPECT_EQ(std::to_string(deleted.report.totals.calls + deleted.report.undated),
            server.Query("SELECT count(*) FROM calls")[0][0]);
  Store(server.Uri(), "after the deletion.dat", {});
  ExpectSummariesEqualCalls(server, "rebuilt after a deletion");
  // The summaries are what the report reads; a role that may read "calls"
  // alone gets the same report, counted over "calls".
  const ReportOutcome before = ComputeReportFromDatabase(server.Uri(), {});
  ASSERT_TRUE(server.Sql("CREATE ROLE reader LOGIN; GRANT SELECT ON calls TO reader"));
  std::string asReader = server.Uri();
  asReader.replace(asReader.find("qel@"), 4, "reader@");
  const ReportOutcome reader = ComputeReportFromDatabase(asReader, {});
  ASSERT_EQ(reader.eResult, EReportResult::kDone) << reader.asMessage;
  EXPECT_EQ(Json(reader.report).substr(Json(reader.report).find("\"totals\"")),
            Json(before.report).substr(Json(before.report).find("\"totals\"")));
  ASSERT_TRUE(server.Sql("UPDATE report_undated SET calls = calls + 1000 WHERE qel_name = 'North'"));
  const ReportOutcome tampered = ComputeReportFromDatabase(server.Uri(), {});
  EXPECT_EQ(tampered.report.undated, before.report.undated + 1000);
  ASSERT_TRUE(server.Sql("UPDATE report_undated SET calls = calls - 1000 WHERE qel_name = 'North'"));
  // A database of a build without summaries: counted over "calls" until
  // the next store, which makes them.
  ASSERT_TRUE(server.Sql("DROP TRIGGER report_summaries ON calls; DROP TABLE report_summary_state, report_hours"));
  const ReportOutcome older = ComputeReportFromDatabase(server.Uri(), {});
  ASSERT_EQ(older.eResult, EReportResult::kDone) << older.asMessage;
  EXPECT_EQ(Json(older.report), Json(before.report));
  Store(server.Uri(), "g.dat", part(36000, 38000));
  ExpectSummariesEqualCalls(server, "rebuilt");
  const ReportOutcome all = ComputeReportFromDatabase(server.Uri(), {});
  EXPECT_EQ(std::to_string(all.report.totals.calls + all.report.undated), server.Query("SELECT count(*) FROM calls")[0][0]);
}

TEST(ReportDatabaseTest, PostgresSummariesOfAFileOfManyNumbersOverManyDays) {
  // A file whose calls each have numbers of their own (540 000 entries of
  // the numbers' tables) and spread over a year (over 16 384 blocks): the
  // store writes its numbers and its blocks out before the commit, and the
  // report is still that of the data file.
  if (!test::CPostgresServer::Available()) GTEST_SKIP() << "the PostgreSQL server binaries are not installed";
  test::CTempFolder folder("report_pg_many");
  test::CPostgresServer server(folder.Path() / "server");
  ASSERT_TRUE(server.Start(false));
  std::vector<SimpleRecord> records;
  const char *const units[] = {"North", "south", "East", "West", "Centre"};
  for (int i = 0; i < 135000; ++i) {
    const int iDay = i % 336;
    const STimeStruct start = test::Time(2024, 1 + iDay / 28, 1 + iDay % 28, i * 7 % 24, i * 13 % 60, i * 17 % 60);
    const std::string calling = std::to_string(5000000 + i), called = std::to_string(7000000 + i);
    records.push_back(test::MakeCall({units[i % 5], start, start, i % 4 == 0 ? 0 : 1, static_cast<uint32_t>(i % 4000),
                                      i % 3, calling.c_str(), called.c_str(), 16}));
  }
  const std::string asFile = folder.File("2024-05-01---00-00.dat");
  test::WriteFile(asFile, test::DataFileBytes(records));
  Store(server.Uri(), "2024-05-01---00-00.dat", records);
  for (const ReportFilter &filter : {ReportFilter{}, ReportFilter{{}, {}, {"SOUTH"}, {}, ""}}) {
    const ReportOutcome files = ComputeReport({asFile}, filter);
    ASSERT_EQ(files.eResult, EReportResult::kDone) << files.asMessage;
    const ReportOutcome database = ComputeReportFromDatabase(server.Uri(), filter);
    ASSERT_EQ(database.eResult, EReportResult::kDone) << database.asMessage;
    const std::string asFiles = Json(files.report), asDatabase = Json(database.report);
    EXPECT_EQ(asDatabase.substr(asDatabase.find("\"totals\"")), asFiles.substr(asFiles.find("\"totals\"")));
  }
  ExpectSummariesEqualCalls(server, "many numbers and days");
}

TEST(ReportDatabaseTest, RefusedTargetsAndMissingTables) {
  test::CTempFolder folder("report_db_refused");
  test::WriteFile(folder / "empty.db", "");
  struct SCase {
    std::string asTarget;
    std::string asMessageStart;
  };
  const std::vector<SCase> cases = {
      {"mysql://x", "--database: the database target must be"},
      {"postgresql://qel:secret@localhost/x", "--database: the PostgreSQL URI contains a password"},
      {"sqlite:" + folder.File("missing.db"), "database: unable to open database file"},
      {"sqlite:" + folder.File("empty.db"), "database: no such table: calls"},
  };
  for (const SCase &c : cases) {
    const ReportOutcome outcome = ComputeReportFromDatabase(c.asTarget, {});
    EXPECT_EQ(outcome.eResult, EReportResult::kFailed) << c.asTarget;
    EXPECT_EQ(outcome.asMessage.substr(0, c.asMessageStart.size()), c.asMessageStart) << outcome.asMessage;
    EXPECT_EQ(outcome.asMessage.find("secret"), std::string::npos);
  }
  // Nothing was created by a report.
  EXPECT_FALSE(test::Exists(folder.File("missing.db")));
}

}  // namespace
}  // namespace qel
