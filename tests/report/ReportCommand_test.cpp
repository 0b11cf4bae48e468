// "Extract --report": text and JSON output, its refusals, and the built
// program's dispatch to it.
#include "report/ReportCommand.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "ExtractProcess.h"
#include "ReportFixture.h"
#include "support/TempFolder.h"

namespace qel {
namespace {

struct SRun {
  int iStatus;
  std::string asOut;
  std::string asErr;
};

SRun RunReport(const std::vector<std::string> &arguments) {
  std::ostringstream out, err;
  const int iStatus = RunReportCommand(arguments, out, err);
  return {iStatus, out.str(), err.str()};
}

class ReportCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_asData = m_Folder.File("2024-03-02---00-00.dat");
    test::WriteFile(m_asData, test::DataFileBytes(test::FixtureCalls()));
  }
  test::CTempFolder m_Folder{"report_cli"};
  std::string m_asData;
};

TEST_F(ReportCommandTest, PrintsTheTotalsAndTheUnitsAsText) {
  const SRun run = RunReport({"--report", m_asData});
  EXPECT_EQ(run.iStatus, 0) << run.asErr;
  EXPECT_EQ(run.asErr, "");
  std::istringstream lines(run.asOut);
  std::string asLine;
  std::getline(lines, asLine);
  EXPECT_EQ(asLine, "Calls: 9  Good: 5  Failed: 3  Unknown: 1  Undated: 1");
  std::getline(lines, asLine);
  EXPECT_EQ(asLine, "ASR: 55.56 %  Minutes: 86.08  ACD: 1033.00 s");
  std::getline(lines, asLine);
  std::getline(lines, asLine);
  EXPECT_EQ(asLine.substr(0, 4), "Unit");
  std::getline(lines, asLine);
  EXPECT_EQ(asLine, "Alpha                              5          4          1          0   80.00        86.00   1290.00"
                    "      3600 2024-03-01 23    0.5000     2");
}

TEST_F(ReportCommandTest, WritesTheJsonWithItsKeys) {
  const std::string asJson = m_Folder.File("report.json");
  const mode_t uiOldMask = ::umask(0);
  const SRun run = RunReport({"--report", "--to=2024-03-02", "--json", asJson, m_asData});
  ::umask(uiOldMask);
  ASSERT_EQ(run.iStatus, 0) << run.asErr;
  EXPECT_EQ(run.asOut, "");
  // It names calling numbers: no access for others, whatever the umask.
  struct stat status {};
  ASSERT_EQ(::stat(asJson.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0640u);
  const nlohmann::json doc = nlohmann::json::parse(test::ReadFile(asJson));
  std::vector<std::string> keys;
  const nlohmann::ordered_json ordered = nlohmann::ordered_json::parse(test::ReadFile(asJson));
  for (const auto &item : ordered.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"filter", "totals", "units", "days", "hours", "directions", "top_calling",
                                            "top_called", "causes", "durations", "undated", "definitions"}));
  EXPECT_EQ(doc["filter"]["to"], "2024-03-02");
  EXPECT_EQ(doc["filter"]["from"], nullptr);
  EXPECT_EQ(doc["totals"], nlohmann::json::parse(R"({"calls": 9, "good": 5, "failed": 3, "unknown": 1,
      "asr": 55.56, "minutes": 86.08, "acd_seconds": 1033.0})"));
  EXPECT_EQ(doc["units"][0], nlohmann::json::parse(R"({"name": "Alpha", "calls": 5, "good": 4, "failed": 1,
      "unknown": 0, "asr": 80.0, "minutes": 86.0, "acd_seconds": 1290.0, "longest_seconds": 3600,
      "busy_hour": "2024-03-01 23", "busy_hour_erlangs": 0.5, "peak_simultaneous": 2})"));
  EXPECT_EQ(doc["units"][2]["busy_hour"], nullptr);
  EXPECT_EQ(doc["days"][1], nlohmann::json::parse(R"({"date": "2024-03-02", "calls": 5, "good": 1, "minutes": 0.08})"));
  ASSERT_EQ(doc["hours"].size(), 24u);
  EXPECT_EQ(doc["hours"][10], nlohmann::json::parse(R"({"hour": 10, "calls": 2, "erlangs": 0.25})"));
  EXPECT_EQ(doc["directions"][0]["direction"], "Input");
  EXPECT_EQ(doc["top_calling"][0], nlohmann::json::parse(R"({"number": "200", "calls": 3, "minutes": 6.0})"));
  EXPECT_EQ(doc["causes"][0]["calls"], 2);
  EXPECT_EQ(doc["durations"][7], nlohmann::json::parse(R"({"label": "1 h and more", "calls": 1})"));
  EXPECT_EQ(doc["undated"], 1);
}

TEST_F(ReportCommandTest, RefusesWhatItCannotDo) {
  const std::string asMissing = m_Folder.File("missing.dat");
  const std::string asNoFolder = m_Folder.File("no/such/folder/r.json");
  struct SCase {
    std::vector<std::string> arguments;
    int iStatus;
    std::string asErrStart;
  };
  const std::vector<SCase> cases = {
      {{"--report", "--from", "2024-02-30", m_asData}, 1, "Extract: --from: not a date of the form YYYY-MM-DD: \"2024-02-30\""},
      {{"--report", "--to", "1.3.2024", m_asData}, 1, "Extract: --to: not a date of the form YYYY-MM-DD"},
      {{"--report", m_asData, "--from"}, 1, "Extract: --from: the value is missing"},
      {{"--report", "--from", "2024-03-02", "--to", "2024-03-01", m_asData}, 1, "Extract: --from: the period begins"},
      {{"--report", "--frob", m_asData}, 1, "Extract: unknown option \"--frob\""},
      {{"--report"}, 1, "Extract: no data file and no --database"},
      {{"--report", m_asData, "--database", "sqlite:x.db"}, 1, "Extract: give data files or --database, not both"},
      {{"--report", "-m" + m_Folder.File("none.msk"), m_asData}, 1, "Extract: -m" + m_Folder.File("none.msk")},
      {{"--report", "--json", m_asData, m_asData}, 1, "Extract: " + m_asData + ": is a data file of the report"},
      {{"--report", asMissing}, 2, "Extract: " + asMissing + ": No such file or directory"},
      {{"--report", "--json", asNoFolder, m_asData}, 2, "Extract: " + asNoFolder + ": No such file or directory"},
  };
  const std::string asData = test::ReadFile(m_asData);
  for (const SCase &c : cases) {
    const SRun run = RunReport(c.arguments);
    EXPECT_EQ(run.iStatus, c.iStatus) << c.asErrStart;
    EXPECT_EQ(run.asErr.substr(0, c.asErrStart.size()), c.asErrStart);
    EXPECT_EQ(run.asOut, "") << c.asErrStart;
  }
  EXPECT_EQ(test::ReadFile(m_asData), asData);
  // A unit without calls is said, and the report is still made.
  const SRun run = RunReport({"--report", "--unit", "Nobody", "--unit", "GAMMA", m_asData});
  EXPECT_EQ(run.iStatus, 0);
  EXPECT_EQ(run.asErr, "Extract: --unit Nobody: no call of this unit in the period\n");
  EXPECT_NE(run.asOut.find("Calls: 2  Good: 0  Failed: 2"), std::string::npos);
}

TEST_F(ReportCommandTest, MaskSwitchesFilterTheCalls) {
  // Every switch on but the result "Failed".
  std::string asMask = test::MaskText({}, 0, true, true);
  const std::string asOn = "Failed=1";
  asMask.replace(asMask.find(asOn), asOn.size(), "Failed=0");
  test::WriteFile(m_Folder / "good.msk", asMask);
  const SRun run = RunReport({"--report", "-m" + m_Folder.File("good.msk"), "--json", "-", m_asData});
  ASSERT_EQ(run.iStatus, 0) << run.asErr;
  const nlohmann::json doc = nlohmann::json::parse(run.asOut);
  EXPECT_EQ(doc["totals"]["failed"], 0);
  EXPECT_EQ(doc["totals"]["calls"], 5);   // the call of direction 7 passes no mask
  EXPECT_EQ(doc["filter"]["mask"], m_Folder.File("good.msk"));
}

TEST_F(ReportCommandTest, TheProgramRunsTheReport) {
  const std::string asExtract = std::string(QEL_BIN_DIR) + "/Extract";
  test::SProgramRun run;
  run.outPath = m_Folder / "out.txt";
  run.errPath = m_Folder / "err.txt";
  run.environment = test::NoDisplay();
  EXPECT_EQ(test::WaitForExit(test::StartProgram(asExtract, {"--report", "--json", "-", m_asData}, run)), 0)
      << test::ReadFile(m_Folder / "err.txt");
  const nlohmann::json doc = nlohmann::json::parse(test::ReadFile(m_Folder / "out.txt"));
  EXPECT_EQ(doc["totals"]["asr"], 55.56);
  EXPECT_EQ(test::WaitForExit(test::StartProgram(asExtract, {"--report", "--from", "x", m_asData}, run)), 1);
  EXPECT_EQ(test::ReadFile(m_Folder / "out.txt"), "");
  EXPECT_EQ(test::WaitForExit(test::StartProgram(asExtract, {"--report", m_asData}, run)), 0);
  EXPECT_NE(test::ReadFile(m_Folder / "out.txt").find("ASR: 55.56 %"), std::string::npos);
}

}  // namespace
}  // namespace qel
