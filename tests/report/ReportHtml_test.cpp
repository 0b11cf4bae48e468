// The report's web page: self-contained, its texts escaped, and rendered by
// a real browser (headless Chromium) whose DOM gives the figures back and
// which prints it. The screenshots of a wide and a phone-sized window are
// kept in build/screenshots/ to be looked at.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <cstring>
#include <sstream>

#include "ExtractProcess.h"
#include "ReportFixture.h"
#include "report/Report.h"
#include "support/TempFolder.h"

namespace qel {
namespace {

std::string Html(const Report &report) {
  std::ostringstream out;
  WriteReportHtml(report, out);
  return out.str();
}

Report SampleReport() {
  std::vector<SimpleRecord> records = test::FixtureCalls();
  const std::vector<SimpleRecord> more = test::RandomCalls(4000, 7);
  records.insert(records.end(), more.begin(), more.end());
  // A name that must be escaped, and one in Latin-1 beyond ASCII.
  records.push_back(test::MakeCall({"<b>&\"x'", test::Time(2024, 5, 3, 9, 0), test::Time(2024, 5, 3, 9, 1), 1, 60,
                                    1, nullptr, nullptr, 0}));
  records.push_back(test::MakeCall({"Z\xFCrich", test::Time(2024, 5, 3, 9, 0), test::Time(2024, 5, 3, 9, 1), 1, 60, 1,
                                    nullptr, nullptr, 0}));
  ReportFilter filter;
  filter.units = {};
  return ComputeReportFromRecords(records, filter);
}

TEST(ReportHtmlTest, PageIsSelfContainedAndEscapesItsTexts) {
  const std::string asPage = Html(SampleReport());
  for (const char *pForbidden : {"<script", "http:", "https:", "src=", "href=", "url(", "@import", "<link", "<b>&"}) {
    EXPECT_EQ(asPage.find(pForbidden), std::string::npos) << pForbidden;
  }
  EXPECT_NE(asPage.find("&lt;b&gt;&amp;&quot;x&#39;"), std::string::npos);
  EXPECT_NE(asPage.find("Z\xC3\xBCrich"), std::string::npos);   // UTF-8 as the page says
  EXPECT_NE(asPage.find("<meta charset=\"utf-8\">"), std::string::npos);
  EXPECT_NE(asPage.find("name=\"viewport\""), std::string::npos);
  EXPECT_NE(asPage.find("@media print"), std::string::npos);
  // An empty report is a page too.
  const std::string asEmpty = Html(ComputeReportFromRecords({}, {}));
  EXPECT_NE(asEmpty.find("No calls"), std::string::npos);
  EXPECT_NE(asEmpty.find("</html>"), std::string::npos);
}

// Chromium from PATH; empty when it is not installed.
std::string FindChromium() {
  for (const char *pName : {"chromium", "chromium-browser"}) {
    for (const char *pDir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
      const std::string asPath = std::string(pDir) + "/" + pName;
      if (::access(asPath.c_str(), X_OK) == 0) return asPath;
    }
  }
  return {};
}

// Runs headless Chromium on the page with the extra arguments: its exit
// status; standard output into outPath.
int RunChromium(const std::string &asChromium, const test::CTempFolder &folder, const std::string &asPage,
                std::vector<std::string> extra, const std::filesystem::path &outPath) {
  static int iRun = 0;
  const std::string asProfile = folder.File("profile" + std::to_string(++iRun));
  std::filesystem::create_directory(asProfile);
  std::vector<std::string> arguments = {"90", asChromium, "--headless", "--disable-gpu", "--no-first-run",
                                        "--disable-background-networking", "--disable-component-update",
                                        "--disable-sync", "--hide-scrollbars", "--user-data-dir=" + asProfile};
  if (::geteuid() == 0) arguments.push_back("--no-sandbox");   // Chromium's sandbox refuses root
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  arguments.push_back("file://" + asPage);
  test::SProgramRun run;
  run.outPath = outPath;
  run.errPath = folder / ("chromium" + std::to_string(iRun) + ".err");
  return test::WaitForExit(test::StartProgram("/usr/bin/timeout", arguments, run));
}

// The text behind the marker up to the next tag, from uiFrom on; npos in
// uiFrom when there is none.
std::string TextAfter(const std::string &asDom, const std::string &asMarker, std::size_t &uiFrom) {
  const std::size_t uiAt = asDom.find(asMarker, uiFrom);
  if (uiAt == std::string::npos) {
    uiFrom = std::string::npos;
    return "(missing)";
  }
  const std::size_t uiStart = uiAt + asMarker.size();
  const std::size_t uiEnd = asDom.find('<', uiStart);
  uiFrom = uiEnd;
  return asDom.substr(uiStart, uiEnd - uiStart);
}

// The text of the element with the id in the rendered DOM.
std::string ById(const std::string &asDom, const std::string &asId) {
  std::size_t uiFrom = 0;
  return TextAfter(asDom, "id=\"" + asId + "\">", uiFrom);
}

// The cells with data-key="key" inside the element with the id, in order.
std::vector<std::string> Cells(const std::string &asDom, const std::string &asId, const std::string &asKey) {
  const std::size_t uiStart = asDom.find("id=\"" + asId + "\"");
  const std::size_t uiEnd = asDom.find("</table>", uiStart);
  std::vector<std::string> cells;
  if (uiStart == std::string::npos || uiEnd == std::string::npos) return cells;
  const std::string asPart = asDom.substr(uiStart, uiEnd - uiStart);
  for (std::size_t uiFrom = 0;;) {
    const std::string asText = TextAfter(asPart, "data-key=\"" + asKey + "\">", uiFrom);
    if (uiFrom == std::string::npos) break;
    cells.push_back(asText);
  }
  return cells;
}

TEST(ReportHtmlTest, ChromiumRendersThePageAndItsFiguresReadBack) {
  const std::string asChromium = FindChromium();
  if (asChromium.empty()) GTEST_SKIP() << "chromium is not installed";
  test::CTempFolder folder("report_html");
  const Report report = SampleReport();
  const std::string asPage = folder.File("report.html");
  test::WriteFile(asPage, Html(report));

  ASSERT_EQ(RunChromium(asChromium, folder, asPage, {"--dump-dom"}, folder / "dom.html"), 0)
      << test::ReadFile(folder / "chromium1.err");
  const std::string asDom = test::ReadFile(folder / "dom.html");
  EXPECT_EQ(ById(asDom, "total-calls"), std::to_string(report.totals.calls));
  EXPECT_EQ(ById(asDom, "total-good"), std::to_string(report.totals.good));
  EXPECT_EQ(ById(asDom, "total-failed"), std::to_string(report.totals.failed));
  EXPECT_EQ(ById(asDom, "total-undated"), std::to_string(report.undated));
  char aAsr[32];
  std::snprintf(aAsr, sizeof aAsr, "%.2f", report.totals.Asr());
  EXPECT_EQ(ById(asDom, "total-asr"), aAsr);
  std::vector<std::string> names, busy, peaks;
  for (const ReportUnit &unit : report.units) {
    names.push_back(unit.name);
    busy.push_back(unit.busyHour.empty() ? "-" : unit.busyHour);
    peaks.push_back(std::to_string(unit.peakSimultaneous));
  }
  // The browser gives the texts back unescaped, as the report holds them.
  std::vector<std::string> rendered = Cells(asDom, "units", "name");
  for (std::string &asName : rendered) {
    for (const auto &[pEntity, pText] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}}) {
      for (std::size_t uiAt; (uiAt = asName.find(pEntity)) != std::string::npos;) asName.replace(uiAt, std::strlen(pEntity), pText);
    }
  }
  EXPECT_EQ(rendered, names);
  EXPECT_EQ(Cells(asDom, "units", "busy_hour"), busy);
  EXPECT_EQ(Cells(asDom, "units", "peak_simultaneous"), peaks);
  std::vector<std::string> hourCalls;
  for (const ReportHourRow &hour : report.hours) hourCalls.push_back(std::to_string(hour.calls));
  EXPECT_EQ(Cells(asDom, "hours", "calls"), hourCalls);
  ASSERT_FALSE(report.topCalling.empty());
  EXPECT_EQ(Cells(asDom, "top-calling", "number").front(), report.topCalling.front().number);
  EXPECT_EQ(Cells(asDom, "durations", "calls").size(), 8u);
  EXPECT_NE(asDom.find("<svg class=\"chart\" id=\"chart-hours\""), std::string::npos);

  // Screenshots of a desktop window and a phone, to be looked at.
  const std::filesystem::path shots = std::filesystem::path(QEL_BIN_DIR).parent_path() / "screenshots";
  std::filesystem::create_directories(shots);
  for (const auto &[pName, pSize] : {std::pair{"report_page_wide.png", "1280,2000"}, {"report_page_phone.png", "390,2000"}}) {
    const std::filesystem::path shot = shots / pName;
    std::filesystem::remove(shot);
    EXPECT_EQ(RunChromium(asChromium, folder, asPage, {"--screenshot=" + shot.string(), std::string("--window-size=") + pSize},
                          folder / "shot.out"),
              0);
    const std::string asPng = test::ReadFile(shot);
    EXPECT_GT(asPng.size(), 10000u) << pName;
    EXPECT_EQ(asPng.substr(1, 3), "PNG") << pName;
  }
  // Printed: the page's print rules give a PDF.
  const std::string asPdf = folder.File("report.pdf");
  EXPECT_EQ(RunChromium(asChromium, folder, asPage, {"--no-pdf-header-footer", "--print-to-pdf=" + asPdf}, folder / "pdf.out"),
            0);
  const std::string asPdfBytes = test::ReadFile(asPdf);
  EXPECT_EQ(asPdfBytes.substr(0, 5), "%PDF-");
  EXPECT_GT(asPdfBytes.size(), 20000u);
}

}  // namespace
}  // namespace qel
