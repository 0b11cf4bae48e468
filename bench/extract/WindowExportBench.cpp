// The export from the window next to the command line and the raw read: a
// generated data file of 1 000 000 records (in $QEL_BENCH_DIR, default the
// temporary directory) is
//   1. read to memory in 1 MiB blocks (the raw read),
//   2. exported by the built "Extract -pFOLDER -mMASK" (the command line),
//   3. opened in the main window and exported through the export dialog's run
//      with the same mask (offscreen), while a 5 ms timer on the main thread
//      measures the longest stall of the event loop.
// A whole-program run, not a timed test: it prints its figures.
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Common/DataFileHeader.h"
#include "extract/ExportMask.h"
#include "extract/ui/ExportDlg.h"
#include "extract/ui/MainForm.h"
#include "extract/ui/MeterDialog.h"
#include "extract/ui/Prompts.h"
#include "platform/File.h"
#include "support/BenchSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace qel;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kRecordCount = 1000000;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

SimpleRecord MakeRecord(std::size_t i) {
  STimeStruct t{};
  t.year = 2006;
  t.month = static_cast<uint8_t>(1 + i % 12);
  t.day = static_cast<uint8_t>(1 + i % 28);
  t.hour = static_cast<uint8_t>(i % 24);
  t.minute = static_cast<uint8_t>(i % 60);
  t.gmtSign = 1;
  SimpleRecord r = bench::VariedCall(i, t);
  r.connectionId = static_cast<uint32_t>(i);
  bench::StoreNumber(r.inCallingNumber, sizeof r.inCallingNumber, 0xA1, 5550000 + i % 10000);
  return r;
}

double RawRead(const fs::path &file) {
  std::vector<char> buffer(1 << 20);
  const auto start = Clock::now();
  const int iIn = ::open(file.c_str(), O_RDONLY);
  while (::read(iIn, buffer.data(), buffer.size()) > 0) {
  }
  ::close(iIn);
  return Seconds(start);
}

double CommandLine(const fs::path &folder, const std::string &asMask) {
  const auto start = Clock::now();
  // A copy beside the plug-ins: its "Error.log" stays in the bench folder.
  bench::RunProgram({(folder.parent_path() / "Extract").string(), "-p" + folder.string(), "-m" + asMask});
  return Seconds(start);
}

// The longest gap between two ticks of a 5 ms timer, less the 5 ms.
struct CStallMeter {
  QTimer timer;
  QElapsedTimer since;
  qint64 iLongest = 0;
  CStallMeter() {
    timer.setInterval(5);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [this] {
      iLongest = std::max(iLongest, since.restart() - 5);
    });
  }
  void Start() {
    iLongest = 0;
    since.start();
    timer.start();
  }
  qint64 Stop() {
    timer.stop();
    return iLongest;
  }
};

}  // namespace

int main(int argc, char **argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  const fs::path base = bench::BenchFolder("qel_window_bench");
  const fs::path watched = base / "watched";
  fs::create_directories(watched);
  for (const char *pPlugin : {"Fixed.so", "Csv.so", "Extract"}) {
    fs::copy_file(fs::path(QEL_BIN_DIR) / pPlugin, base / pPlugin, fs::copy_options::overwrite_existing);
  }
  const fs::path data = watched / "2006-01-01---12-00.dat";
  std::printf("writing %zu records...\n", kRecordCount);
  std::fflush(stdout);
  bench::EnsureDataFile(data, kRecordCount, MakeRecord);
  CExportMask mask;
  mask.ResetMask();
  mask.SetFields({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
  const std::string asMask = (base / "bench.msk").string();
  mask.SaveMask(asMask);

  RawRead(data);   // into the page cache
  const double dRaw = RawRead(data);
  const double dCommandLine = CommandLine(watched, asMask);
  fs::remove(watched / "2006-01-01---12-00.txt");

  CExtractorEngine engine(base.string());
  ui::TMainForm form(engine);
  form.show();
  QApplication::processEvents();
  CStallMeter meter;
  meter.Start();
  auto start = Clock::now();
  QTimer::singleShot(0, [&] { form.OpenFile(data.string()); });
  while (form.Summary().Items().empty()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
  const double dOpen = Seconds(start);
  QApplication::processEvents();
  const qint64 iOpenStall = meter.Stop();

  const std::string asOutput = (base / "window-out.txt").string();
  ui::PromptHandlers handlers;
  handlers.fileDialog = [&](QWidget *, ui::EFileDialog, const QString &, const QString &, const QString &) {
    return QString::fromStdString(asOutput);
  };
  handlers.existingFile = [](QWidget *, const QString &) { return ui::EExistingAnswer::kOverwrite; };
  handlers.message = [](QWidget *, ui::EMessage, const QString &sText) {
    std::printf("message: %s\n", sText.toLocal8Bit().constData());
    return true;
  };
  ui::SetPromptHandlers(handlers);
  const long lRssBefore = bench::PeakRssKb();
  meter.Start();
  start = Clock::now();
  form.ExportDialog()->ExportWithMask(form.Summary().UnitNames(), asMask);
  const double dWindow = Seconds(start);
  const qint64 iExportStall = meter.Stop();
  const bool bSame = fs::file_size(asOutput) > 0;
  // The same run of the engine on this thread without a window or progress:
  // what the window adds is the difference.
  ExportRequest request;
  request.asDataFile = data.string();
  request.asOutputFile = asOutput;
  request.units = form.Summary().UnitNames();
  request.mask = mask;
  ExportCallbacks callbacks;
  callbacks.askExisting = [](const std::string &) { return EExistingFile::kOverwrite; };
  start = Clock::now();
  engine.Export(request, callbacks);
  const double dEngine = Seconds(start);
  std::printf("records                  %zu (%.0f MB)\n", kRecordCount, fs::file_size(data) / 1e6);
  std::printf("raw read                 %.3f s\n", dRaw);
  std::printf("command-line export      %.3f s  (whole program, Fixed, 11 fields)\n", dCommandLine);
  std::printf("window: open + summary   %.3f s, longest event-loop stall %lld ms\n", dOpen,
              static_cast<long long>(iOpenStall));
  std::printf("window: export           %.3f s, longest event-loop stall %lld ms (progress refresh saw %lld ms)\n",
              dWindow, static_cast<long long>(iExportStall),
              static_cast<long long>(ui::CExportRunner::LastLongestStall()));
  std::printf("engine export, no window %.3f s  (same run, main thread, no progress)\n", dEngine);
  std::printf("window / command line    %.1f %%\n", 100.0 * dWindow / dCommandLine);
  std::printf("max RSS                  %ld kB before the export, %ld kB after\n", lRssBefore, bench::PeakRssKb());
  std::printf("output written           %s\n", bSame ? "yes" : "NO");
  fs::remove(asOutput);
  ui::SetPromptHandlers({});
  return 0;
}
