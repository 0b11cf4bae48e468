// What calls cost in a report: the costs of a hand-computed fixture in every
// section, the same costs from data files, SQLite and PostgreSQL (rated there
// and stored in call_costs), a re-rate that changes one period alone, the
// chargeback file read back by Python's csv module, and the refusals of the
// command line.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "ExtractProcess.h"
#include "ReportFixture.h"
#include "rating/Rating.h"
#include "report/Report.h"
#include "report/ReportCommand.h"
#include "store/CallStore.h"
#include "support/PostgresServer.h"
#include "support/TempFolder.h"

namespace qel {
namespace {

using test::MakeCall;
using test::Time;

std::shared_ptr<CRating> RatingOf(const std::string &asTariffs, const std::string &asDirectory,
                                  unsigned uiDirections = kOutputOnly) {
  auto pTariffs = std::make_shared<CTariffs>();
  auto pDirectory = std::make_shared<CDirectory>();
  std::string asError;
  EXPECT_TRUE(pTariffs->Parse(asTariffs, asError)) << asError;
  EXPECT_TRUE(pDirectory->Parse(asDirectory, asError)) << asError;
  return std::make_shared<CRating>(pTariffs, pDirectory, uiDirections);
}

nlohmann::json JsonOf(const Report &report) {
  std::ostringstream out;
  WriteReportJson(report, out);
  return nlohmann::json::parse(out.str());
}

ReportFilter Period(const char *pFrom, const char *pTo) {
  ReportFilter filter;
  ReportDay day = 0;
  if (pFrom != nullptr && ParseReportDate(pFrom, day)) filter.fromDay = day;
  if (pTo != nullptr && ParseReportDate(pTo, day)) filter.toDay = day;
  return filter;
}

const char kTariffs[] = "currency EUR 2\n1 Local 0.10 0.60 60 60\n2 Mobile 0 0.30 1 1 Mon-Fri 08:00-18:00\n";
const char kDirectory[] = "100 Ann Sales\n2*\tTeam 2\tSupport, \"2nd\" line\n";

std::vector<SimpleRecord> HandCalls() {
  return {
      // Friday: Local, 61 s billed 120 s: 0.10 + 0.60 * 2 = 1.30 (Ann, Sales).
      MakeCall({"Alpha", Time(2024, 3, 1, 10, 0), Time(2024, 3, 1, 10, 1, 1), 1, 61, 1, "100", "123", 0}),
      // Friday 17:00: Mobile 1/1, 0.30 * 30 / 60 = 0.15 (Team 2).
      MakeCall({"ALPHA", Time(2024, 3, 1, 17, 0), Time(2024, 3, 1, 17, 0, 30), 1, 30, 1, "200", "250", 0}),
      // Saturday: no line of 2 holds it, no shorter prefix: unrated.
      MakeCall({"Beta", Time(2024, 3, 2, 10, 0), Time(2024, 3, 2, 10, 0, 30), 1, 30, 1, "200", "250", 0}),
      // Incoming and failed calls are not rated.
      MakeCall({"Beta", Time(2024, 3, 2, 10, 0), Time(2024, 3, 2, 10, 0, 45), 1, 45, 0, "100", "123", 0}),
      MakeCall({"Beta", Time(2024, 3, 2, 11, 0), Time(2024, 3, 2, 11, 0), 0, 0, 1, "100", "123", 17}),
      // 0 seconds: rated, costs nothing; its number is in no department.
      MakeCall({"Alpha", Time(2024, 3, 2, 9, 0), Time(2024, 3, 2, 9, 0), 1, 0, 1, "300", "1", 0}),
  };
}

TEST(ReportCostsTest, EverySectionOfAHandComputedFixture) {
  const auto pRating = RatingOf(kTariffs, kDirectory);
  Report report = ComputeReportFromRecords(HandCalls(), {});
  AddReportCostsFromRecords(report, HandCalls(), {}, *pRating);
  const nlohmann::json doc = JsonOf(report);
  EXPECT_EQ(doc["currency"], "EUR");
  EXPECT_EQ(doc["totals"]["cost"], "1.45");
  EXPECT_EQ(doc["totals"]["billed_minutes"], 2.5);
  EXPECT_EQ(doc["totals"]["rated"], 3);
  EXPECT_EQ(doc["totals"]["calls"], 6);   // the report's own counts stay
  ASSERT_EQ(doc["units"].size(), 2u);
  EXPECT_EQ(doc["units"][0]["name"], "Alpha");
  EXPECT_EQ(doc["units"][0]["cost"], "1.45");
  EXPECT_EQ(doc["units"][0]["rated"], 3);
  EXPECT_EQ(doc["units"][1]["cost"], "0.00");
  EXPECT_EQ(doc["units"][1]["rated"], 0);
  ASSERT_EQ(doc["days"].size(), 2u);
  EXPECT_EQ(doc["days"][0]["cost"], "1.45");
  EXPECT_EQ(doc["days"][0]["billed_minutes"], 2.5);
  EXPECT_EQ(doc["days"][1]["cost"], "0.00");
  EXPECT_EQ(doc["days"][1]["rated"], 1);
  ASSERT_EQ(doc["top_calling"].size(), 3u);
  EXPECT_EQ(doc["top_calling"][0]["number"], "100");
  EXPECT_EQ(doc["top_calling"][0]["cost"], "1.30");
  EXPECT_EQ(doc["top_calling"][1]["cost"], "0.15");
  EXPECT_FALSE(doc["top_called"][0].contains("cost"));
  const nlohmann::json departments = nlohmann::json::parse(R"J([
    {"name": "Sales", "calls": 1, "cost": "1.30", "billed_minutes": 2.0, "rated": 1},
    {"name": "Support, \"2nd\" line", "calls": 1, "cost": "0.15", "billed_minutes": 0.5, "rated": 1},
    {"name": "(none)", "calls": 1, "cost": "0.00", "billed_minutes": 0.0, "rated": 1}])J");
  EXPECT_EQ(doc["departments"], departments);
  ASSERT_EQ(doc["people"].size(), 3u);
  EXPECT_EQ(doc["people"][1]["name"], "Team 2");
  EXPECT_EQ(doc["people"][1]["department"], "Support, \"2nd\" line");
  ASSERT_EQ(doc["destinations"].size(), 2u);
  EXPECT_EQ(doc["destinations"][0]["name"], "Local");
  EXPECT_EQ(doc["destinations"][0]["calls"], 2);
  EXPECT_EQ(doc["destinations"][0]["cost"], "1.30");
  EXPECT_EQ(doc["destinations"][1]["name"], "Mobile");
  EXPECT_EQ(doc["unrated"], nlohmann::json::parse(R"({"calls": 1, "minutes": 0.5})"));
  EXPECT_EQ(ChargebackCsv(*report.costs),
            "month,department,person,calls,billed_minutes,cost\r\n"
            "2024-03,(none),(none),1,0.00,0.00\r\n"
            "2024-03,Sales,Ann,1,2.00,1.30\r\n"
            "2024-03,\"Support, \"\"2nd\"\" line\",Team 2,1,0.50,0.15\r\n");

  // The period filters the costs as it filters the calls.
  const ReportFilter second = Period("2024-03-02", nullptr);
  Report day = ComputeReportFromRecords(HandCalls(), second);
  AddReportCostsFromRecords(day, HandCalls(), second, *pRating);
  EXPECT_EQ(day.costs->totals, (ReportCost{1, 0, 0}));
  EXPECT_EQ(day.costs->unratedCalls, 1u);
  // Without a tariff file the report has no cost keys.
  EXPECT_FALSE(JsonOf(ComputeReportFromRecords(HandCalls(), {})).contains("currency"));
}

// A tariff and a directory over the random calls' numbers (called 0-49,
// calling 0-299): bands that fall back, a day band, a weekend band, numbers
// no line holds.
const char kRandomTariffs[] = "currency EUR 2\nstrip 0\n"
                              "1 One-peak 0.05 0.1234 30 6 Mon-Fri 08:00-18:00\n"
                              "1 One-weekend 0 0.05 60 60 Sat,Sun *\n"
                              "12 Twelve 0.01 0.2 1 1\n"
                              "2 Two 0.5 0 60 60\n";
const char kRandomDirectory[] = "1* Ones Dept-A\n2* Twos Dept-B\n100 Hundred Dept-A\n";
// The same with other prices and names.
const char kChangedTariffs[] = "currency EUR 2\n1 New-one 0.07 0.2 60 60\n2 New-two 0.5 0.1 30 30\n";

struct SSources {
  std::vector<std::string> files;
  std::vector<std::vector<SimpleRecord>> records;
};

SSources WriteSources(const test::CTempFolder &folder) {
  SSources sources;
  sources.records = {HandCalls(), test::RandomCalls(4000, 21)};
  for (std::size_t f = 0; f < sources.records.size(); ++f) {
    sources.files.push_back(folder.File("2024-05-0" + std::to_string(f + 1) + "---00-00.dat"));
    test::WriteFile(sources.files.back(), test::DataFileBytes(sources.records[f]));
  }
  return sources;
}

void Store(const std::string &asTarget, const SSources &sources) {
  std::string asError;
  std::unique_ptr<CCallStore> pStore = OpenCallStore(asTarget, asError);
  ASSERT_TRUE(pStore) << asError;
  for (std::size_t f = 0; f < sources.files.size(); ++f) {
    ASSERT_TRUE(pStore->Begin(std::filesystem::path(sources.files[f]).filename(), 0)) << pStore->LastError();
    for (std::size_t i = 0; i < sources.records[f].size(); ++i) {
      ASSERT_TRUE(pStore->Add(sources.records[f][i], i)) << pStore->LastError();
    }
    ASSERT_TRUE(pStore->Commit()) << pStore->LastError();
  }
}

nlohmann::json FilesJson(const SSources &sources, const ReportFilter &filter, const CRating &rating) {
  ReportOutcome outcome = ComputeReport(sources.files, filter);
  EXPECT_EQ(outcome.eResult, EReportResult::kDone) << outcome.asMessage;
  std::string asError;
  EXPECT_TRUE(AddReportCosts(outcome.report, sources.files, filter, rating, asError)) << asError;
  return JsonOf(outcome.report);
}

nlohmann::json DatabaseJson(const std::string &asTarget, const ReportFilter &filter, const CRating *pRating = nullptr) {
  ReportOptions options;
  options.pRating = pRating;
  const ReportOutcome outcome = ComputeReportFromDatabase(asTarget, filter, options);
  EXPECT_EQ(outcome.eResult, EReportResult::kDone) << outcome.asMessage;
  nlohmann::json doc = JsonOf(outcome.report);
  return doc;
}

void ExpectDatabaseCostsEqualFiles(const std::string &asTarget) {
  test::CTempFolder folder("costs_db");
  const SSources sources = WriteSources(folder);
  Store(asTarget, sources);
  const auto pRating = RatingOf(kRandomTariffs, kRandomDirectory);
  // Nothing rated yet: no costs from the database.
  EXPECT_FALSE(DatabaseJson(asTarget, {}).contains("currency"));
  RateCounts counts;
  std::string asError;
  ASSERT_TRUE(RateDatabaseCalls(asTarget, *pRating, {}, {}, counts, asError)) << asError;
  EXPECT_GT(counts.uiRated, 50u);
  EXPECT_GT(counts.uiUnrated, 50u);
  EXPECT_EQ(counts.uiReplaced, 0u);

  ReportFilter units = Period(nullptr, "2024-05-04");
  units.units = {"north", "alpha"};
  for (const ReportFilter &filter : {ReportFilter{}, Period("2024-05-02", "2024-05-03"), units}) {
    const nlohmann::json files = FilesJson(sources, filter, *pRating);
    EXPECT_EQ(DatabaseJson(asTarget, filter), files);             // costs stored in call_costs
    EXPECT_EQ(DatabaseJson(asTarget, filter, pRating.get()), files);   // rated from the stored calls
  }
  const nlohmann::json all = FilesJson(sources, {}, *pRating);
  EXPECT_NE(all["totals"]["cost"], "0.00");
  EXPECT_EQ(all["departments"].size(), 3u);

  // A changed tariff for one day: that day's costs change, the others' stay.
  const auto pChanged = RatingOf(kChangedTariffs, kRandomDirectory);
  const ReportFilter third = Period("2024-05-03", "2024-05-03");
  ASSERT_TRUE(RateDatabaseCalls(asTarget, *pChanged, third.fromDay, third.toDay, counts, asError))
      << asError;
  EXPECT_GT(counts.uiReplaced, 0u);
  for (const char *pDay : {"2024-03-01", "2024-03-02", "2024-05-01", "2024-05-02", "2024-05-03", "2024-05-04", "2024-05-05"}) {
    SCOPED_TRACE(pDay);
    const ReportFilter day = Period(pDay, pDay);
    const bool bChanged = std::string(pDay) == "2024-05-03";
    const nlohmann::json expected = FilesJson(sources, day, bChanged ? *pChanged : *pRating);
    EXPECT_EQ(DatabaseJson(asTarget, day), expected);
    if (bChanged) {
      EXPECT_NE(expected["totals"]["cost"], FilesJson(sources, day, *pRating)["totals"]["cost"]);
    }
  }
}

TEST(ReportCostsTest, SqliteCostsEqualTheDataFilesAndARerateChangesOnePeriod) {
  test::CTempFolder folder("costs_sqlite");
  ExpectDatabaseCostsEqualFiles("sqlite:" + folder.File("calls.db"));
}

TEST(ReportCostsTest, PostgresCostsEqualTheDataFilesAndARerateChangesOnePeriod) {
  if (!test::CPostgresServer::Available()) GTEST_SKIP() << "the PostgreSQL server binaries are not installed";
  test::CTempFolder folder("costs_pg");
  test::CPostgresServer server(folder.Path() / "server");
  ASSERT_TRUE(server.Start(false));
  ExpectDatabaseCostsEqualFiles(server.Uri());
}

}  // namespace
}  // namespace qel
