// What calls cost in a report: the costs of a hand-computed fixture in every
// section, the same costs from data files, SQLite and PostgreSQL (rated there
// and stored in call_costs), a re-rate that changes one period alone, the
// chargeback file read back by Python's csv module, and the refusals of the
// command line.
#include <gtest/gtest.h>

#include <unistd.h>

#include <nlohmann/json.hpp>
#include <regex>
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
      MakeCall({"Alpha", Time(2024, 3, 1, 10, 0), Time(2024, 3, 1, 10, 1, 1), 1, 61, 0, "100", "123", 0}),
      // Friday 17:00: Mobile 1/1, 0.30 * 30 / 60 = 0.15 (Team 2).
      MakeCall({"ALPHA", Time(2024, 3, 1, 17, 0), Time(2024, 3, 1, 17, 0, 30), 1, 30, 0, "200", "250", 0}),
      // Saturday: no line of 2 holds it, no shorter prefix: unrated.
      MakeCall({"Beta", Time(2024, 3, 2, 10, 0), Time(2024, 3, 2, 10, 0, 30), 1, 30, 0, "200", "250", 0}),
      // Incoming and failed calls are not rated.
      MakeCall({"Beta", Time(2024, 3, 2, 10, 0), Time(2024, 3, 2, 10, 0, 45), 1, 45, 1, "100", "123", 0}),
      MakeCall({"Beta", Time(2024, 3, 2, 11, 0), Time(2024, 3, 2, 11, 0), 0, 0, 0, "100", "123", 17}),
      // 0 seconds: rated, costs nothing; its number is in no department.
      MakeCall({"Alpha", Time(2024, 3, 2, 9, 0), Time(2024, 3, 2, 9, 0), 1, 0, 0, "300", "1", 0}),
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
  // The chargeback of the stored costs is that of the data files at the
  // tariffs in force for each day.
  {
    const std::string asCsv = folder.File("stored.csv");
    std::ostringstream out, err;
    ASSERT_EQ(RunReportCommand({"--chargeback", asCsv, "--from", "2024-05-03", "--to", "2024-05-03", "--database", asTarget},
                               out, err),
              0)
        << err.str();
    ReportFilter day = Period("2024-05-03", "2024-05-03");
    ReportOutcome outcome = ComputeReport(sources.files, day);
    ASSERT_TRUE(AddReportCosts(outcome.report, sources.files, day, *pChanged, asError)) << asError;
    EXPECT_EQ(test::ReadFile(asCsv), ChargebackCsv(*outcome.report.costs));
  }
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

namespace qel {
namespace {

class CostCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_asData = m_Folder.File("2024-05-01---00-00.dat");
    std::vector<SimpleRecord> records = HandCalls();
    const std::vector<SimpleRecord> random = test::RandomCalls(3000, 5);
    records.insert(records.end(), random.begin(), random.end());
    test::WriteFile(m_asData, test::DataFileBytes(records));
    m_asTariffs = m_Folder.File("tariffs.txt");
    m_asDirectory = m_Folder.File("directory.txt");
    test::WriteFile(m_asTariffs, kRandomTariffs);
    test::WriteFile(m_asDirectory, std::string(kRandomDirectory) + "20*\t\"Quoted\", Ann\tR&D, \"Labs\"\n"
                                                                   "3* Ones Dept-A\n");
  }
  int Run(const std::vector<std::string> &arguments, std::string *pErr = nullptr) {
    std::ostringstream out, err;
    const int iStatus = RunReportCommand(arguments, out, err);
    m_asOut = out.str();
    if (pErr != nullptr) *pErr = err.str();
    return iStatus;
  }
  test::CTempFolder m_Folder{"cost_cli"};
  std::string m_asData, m_asTariffs, m_asDirectory, m_asOut;
};

TEST_F(CostCommandTest, Refusals) {
  const std::string asBad = m_Folder.File("bad.txt");
  test::WriteFile(asBad, "currency EUR 2\n1 A 0 0,5 60 60\n");
  const std::string asBadDirectory = m_Folder.File("bad-directory.txt");
  test::WriteFile(asBadDirectory, "100 Ann Sales\n101 Bob\n");
  const std::string asCsv = m_Folder.File("out.csv");
  const std::string asDb = "sqlite:" + m_Folder.File("none.db");
  struct SCase {
    std::vector<std::string> arguments;
    int iStatus;
    std::string asError;
  };
  const SCase cases[] = {
      {{"--report", "--tariffs", asBad, m_asData}, 1,
       "Extract: --tariffs: " + asBad + ": line 2: per_minute: an amount with at most 6 digits before and 4 after the "
                                        "point expected: \"0,5\"\n"},
      {{"--report", "--tariffs", m_asTariffs, "--directory", asBadDirectory, m_asData}, 1,
       "Extract: --directory: " + asBadDirectory + ": line 2: 3 columns expected (pattern name department), 2 found\n"},
      {{"--report", "--directory", m_asDirectory, m_asData}, 1, "Extract: --directory: costs need a tariff file"},
      {{"--report", "--tariffs", m_asTariffs, "--rate-directions", "out", m_asData}, 1, "Extract: --rate-directions:"},
      {{"--rate", "--tariffs", m_asTariffs, m_asData}, 1, "Extract: --rate: the calls rated are those of a database"},
      {{"--rate", "--database", asDb}, 1, "Extract: --rate: the tariff file (--tariffs FILE) is missing"},
      {{"--rate", "--database", asDb, "--tariffs", m_asTariffs, "--json", asCsv}, 1, "Extract: --rate takes"},
      {{"--chargeback", asCsv, m_asData}, 1, "Extract: --chargeback: the tariff file (--tariffs FILE) is missing"},
      {{"--chargeback", m_asData, "--tariffs", m_asTariffs, m_asData}, 1,
       "Extract: " + m_asData + ": is a data file of the report; it is not replaced\n"},
      {{"--rate", "--database", asDb, "--tariffs", m_asTariffs}, 2, "Extract: database: "},
  };
  for (const SCase &c : cases) {
    std::string asErr;
    EXPECT_EQ(Run(c.arguments, &asErr), c.iStatus) << c.asError;
    EXPECT_EQ(asErr.rfind(c.asError, 0), 0u) << asErr;
  }
  EXPECT_FALSE(std::filesystem::exists(asCsv));
  EXPECT_FALSE(std::filesystem::exists(m_Folder.File("none.db")));
}

TEST_F(CostCommandTest, ChargebackReadByPythonEqualsTheDepartments) {
  const std::string asExtract = std::string(QEL_BIN_DIR) + "/Extract";
  const std::string asCsv = m_Folder.File("chargeback.csv");
  const std::string asJson = m_Folder.File("report.json");
  // The CSV's name is a symbolic link: the link is replaced, not the file it names.
  const std::string asVictim = m_Folder.File("victim.txt");
  test::WriteFile(asVictim, "keep");
  std::filesystem::create_symlink(asVictim, asCsv);
  test::SProgramRun run;
  run.outPath = m_Folder / "out.txt";
  run.errPath = m_Folder / "err.txt";
  run.environment = test::NoDisplay();
  const std::vector<std::string> costs = {"--tariffs", m_asTariffs, "--directory", m_asDirectory, "--rate-directions",
                                          "output,local"};
  std::vector<std::string> chargeback = {"--chargeback", asCsv};
  chargeback.insert(chargeback.end(), costs.begin(), costs.end());
  chargeback.push_back(m_asData);
  ASSERT_EQ(test::WaitForExit(test::StartProgram(asExtract, chargeback, run)), 0) << test::ReadFile(m_Folder / "err.txt");
  EXPECT_EQ(test::ReadFile(m_Folder / "out.txt"), "");
  EXPECT_EQ(test::ReadFile(asVictim), "keep");
  EXPECT_FALSE(std::filesystem::is_symlink(asCsv));
  std::vector<std::string> report = {"--report", "--json", asJson};
  report.insert(report.end(), costs.begin(), costs.end());
  report.push_back(m_asData);
  ASSERT_EQ(test::WaitForExit(test::StartProgram(asExtract, report, run)), 0) << test::ReadFile(m_Folder / "err.txt");

  // Python's csv module reads the file; the sums per department, in exact
  // decimals, are the report's departments.
  const char kScript[] = R"PY(
import csv, json, sys
from decimal import Decimal
with open(sys.argv[1], newline='', encoding='utf-8') as f:
    rows = list(csv.reader(f))
assert rows[0] == ['month', 'department', 'person', 'calls', 'billed_minutes', 'cost'], rows[0]
sums = {}
for month, department, person, calls, minutes, cost in rows[1:]:
    assert len(month) == 7 and month[4] == '-', month
    assert len(cost.split('.')[1]) == 2, cost
    s = sums.setdefault(department, [0, Decimal(0), Decimal(0)])
    s[0] += int(calls); s[1] += Decimal(minutes); s[2] += Decimal(cost)
report = json.load(open(sys.argv[2], encoding='utf-8'))
expected = {d['name']: [d['calls'], Decimal(d['cost'])] for d in report['departments']}
got = {k: [v[0], v[2]] for k, v in sums.items()}
assert got == expected, (got, expected)
assert sum(v[2] for v in sums.values()) == Decimal(report['totals']['cost'])
print(sorted(sums), sorted(set(r[2] for r in rows[1:])))
)PY";
  ASSERT_EQ(test::WaitForExit(test::StartProgram("/usr/bin/python3", {"-c", kScript, asCsv, asJson}, run)), 0)
      << test::ReadFile(m_Folder / "err.txt");
  const std::string asOut = test::ReadFile(m_Folder / "out.txt");
  EXPECT_EQ(asOut, "['(none)', 'Dept-A', 'Dept-B', 'R&D, \"Labs\"'] "
                   "['\"Quoted\", Ann', '(none)', 'Hundred', 'Ones', 'Twos']\n");

  // The text report shows the costs too.
  ASSERT_EQ(Run({"--report", "--tariffs", m_asTariffs, m_asData}), 0);
  EXPECT_NE(m_asOut.find("  Cost: "), std::string::npos) << m_asOut;
  EXPECT_NE(m_asOut.find(" EUR  Unrated: "), std::string::npos) << m_asOut;
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

// The costs in the web page as headless Chromium renders it: the figures and
// the departments read back from its DOM; a screenshot to be looked at.
TEST(ReportCostsHtmlTest, ChromiumShowsTheCosts) {
  std::string asChromium;
  for (const char *pPath : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
    if (::access(pPath, X_OK) == 0) asChromium = pPath;
  }
  if (asChromium.empty()) GTEST_SKIP() << "chromium is not installed";
  test::CTempFolder folder("costs_html");
  const auto pRating = RatingOf(kTariffs, kDirectory);
  Report report = ComputeReportFromRecords(HandCalls(), {});
  AddReportCostsFromRecords(report, HandCalls(), {}, *pRating);
  std::ostringstream html;
  WriteReportHtml(report, html);
  const std::string asPage = folder.File("costs.html");
  test::WriteFile(asPage, html.str());
  const auto chromium = [&](std::vector<std::string> extra, const std::string &asOut) {
    std::vector<std::string> arguments = {"90", asChromium, "--headless", "--disable-gpu", "--no-first-run",
                                          "--disable-background-networking", "--disable-component-update",
                                          "--hide-scrollbars", "--user-data-dir=" + folder.File("profile-" + asOut)};
    if (::geteuid() == 0) arguments.push_back("--no-sandbox");
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.push_back("file://" + asPage);
    test::SProgramRun run;
    run.outPath = folder.File(asOut);
    run.errPath = folder.File(asOut + ".err");
    return test::WaitForExit(test::StartProgram("/usr/bin/timeout", arguments, run));
  };
  ASSERT_EQ(chromium({"--dump-dom"}, "dom.html"), 0) << test::ReadFile(folder.File("dom.html.err"));
  const std::string asDom = test::ReadFile(folder.File("dom.html"));
  const auto byId = [&](const std::string &asId) {
    std::smatch match;
    return std::regex_search(asDom, match, std::regex("id=\"" + asId + "\">([^<]*)<")) ? match[1].str() : "(missing)";
  };
  EXPECT_EQ(byId("total-cost"), "1.45");
  EXPECT_EQ(byId("total-billed_minutes"), "2.50");
  EXPECT_EQ(byId("total-rated"), "3");
  EXPECT_EQ(byId("total-unrated"), "1");
  const std::size_t uiTable = asDom.find("id=\"departments\"");
  ASSERT_NE(uiTable, std::string::npos);
  const std::string asTable = asDom.substr(uiTable, asDom.find("</table>", uiTable) - uiTable);
  std::vector<std::string> costs;
  const std::regex cost("data-key=\"cost\">([^<]*)<");
  for (auto it = std::sregex_iterator(asTable.begin(), asTable.end(), cost); it != std::sregex_iterator(); ++it) {
    costs.push_back((*it)[1].str());
  }
  EXPECT_EQ(costs, (std::vector<std::string>{"1.30", "0.15", "0.00"}));
  EXPECT_NE(asDom.find("<svg class=\"chart\" id=\"chart-departments\""), std::string::npos);

  const std::filesystem::path shots = std::filesystem::path(QEL_BIN_DIR).parent_path() / "screenshots";
  std::filesystem::create_directories(shots);
  const std::filesystem::path shot = shots / "report_costs_page.png";
  std::filesystem::remove(shot);
  EXPECT_EQ(chromium({"--screenshot=" + shot.string(), "--window-size=1000,5200"}, "shot.out"), 0);
  EXPECT_GT(std::filesystem::file_size(shot), 10000u);
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

// The background store with --tariffs: the costs of every stored call are in
// call_costs as it stores them, the same costs as the report of its data
// files. A tariff file with an error stops the run before anything is done.
TEST(BackgroundCostsTest, StoredCallsAreRatedAsTheyAreStored) {
  test::CTempFolder install("costs_install"), work("costs_work");
  test::CopyProgramFolder(QEL_BIN_DIR, install.Path());
  const std::string asMask = work.File("all.msk");
  test::WriteFile(asMask, test::MaskText({0, 1, 3}, 1, true, true));
  const std::filesystem::path watched = work / "watched";
  std::filesystem::create_directories(watched);
  SSources sources = WriteSources(work);
  for (std::size_t f = 0; f < sources.files.size(); ++f) {
    const std::filesystem::path rotated = watched / std::filesystem::path(sources.files[f]).filename();
    std::filesystem::copy_file(sources.files[f], rotated);
  }
  const std::string asTariffs = work.File("tariffs.txt"), asDirectory = work.File("directory.txt");
  const std::string asBad = work.File("bad.txt");
  test::WriteFile(asTariffs, kRandomTariffs);
  test::WriteFile(asDirectory, kRandomDirectory);
  test::WriteFile(asBad, "currency EUR 2\n1 A 0 1 60\n");
  const std::string asTarget = "sqlite:" + work.File("calls.db");
  test::SProgramRun run;
  run.errPath = work / "err.txt";
  run.environment = test::NoDisplay();
  const auto extract = [&](std::vector<std::string> extra) {
    std::vector<std::string> arguments = {"-p" + watched.string(), "-m" + asMask, "-b", "--database", asTarget};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return test::WaitForExit(test::StartProgram((install / "Extract").string(), arguments, run));
  };
  EXPECT_EQ(extract({"--tariffs", asBad, "--directory", asDirectory}), 1);
  EXPECT_NE(test::ReadFile(work / "err.txt").find("Option --tariffs: " + asBad + ": line 2: 6 or 8 columns expected"),
            std::string::npos)
      << test::ReadFile(work / "err.txt");
  EXPECT_FALSE(std::filesystem::exists(work.File("calls.db")));
  EXPECT_EQ(extract({"--directory", asDirectory}), 1);

  ASSERT_EQ(extract({"--tariffs", asTariffs, "--directory", asDirectory}), 0) << test::ReadFile(work / "err.txt");
  EXPECT_TRUE(std::filesystem::exists(watched / "2024-05-01---00-00.bck"));
  const auto pRating = RatingOf(kRandomTariffs, kRandomDirectory);
  // The mask stores no call of direction codes above 4, which are never
  // rated: the costs agree, the counts of all calls do not.
  const auto costs = [](const nlohmann::json &doc) {
    nlohmann::json part;
    for (const char *pKey : {"currency", "departments", "people", "destinations", "unrated"}) part[pKey] = doc[pKey];
    for (const char *pKey : {"cost", "billed_minutes", "rated"}) part["totals"][pKey] = doc["totals"][pKey];
    for (const char *pList : {"units", "days"}) {
      for (const nlohmann::json &entry : doc[pList]) part[pList].push_back({entry["cost"], entry["rated"]});
    }
    return part;
  };
  const nlohmann::json files = FilesJson(sources, {}, *pRating);
  EXPECT_EQ(costs(DatabaseJson(asTarget, {})), costs(files));
  EXPECT_NE(files["totals"]["cost"], "0.00");
}

}  // namespace
}  // namespace qel
