#include "extract/ui/ExtractApp.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <QSocketNotifier>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "extract/CommandLine.h"
#include "extract/ExtractorEngine.h"
#include "extract/ui/Help.h"
#include "extract/ui/MainForm.h"
#include "extract/ui/Prompts.h"
#include "extract/ui/ScriptDriver.h"

namespace qel::ui {

namespace {

int g_aiSignalPipe[2] = {-1, -1};

void OnSignal(int iSignal) {
  const unsigned char c = static_cast<unsigned char>(iSignal);
  [[maybe_unused]] const ssize_t iWritten = ::write(g_aiSignalPipe[1], &c, 1);
}

void PrintNoDisplay(const char *pReason) {
  std::fprintf(stderr,
               "Extract: %s; the windowed extractor needs a display.\n"
               "Without a display use the command-line mode: Extract %s\n",
               pReason, kCommandLineUsage);
}

// A display that is named but cannot be reached ends Qt's start with a fatal
// message: it is reported like a missing display.
QtMessageHandler g_PreviousHandler = nullptr;
void StartupMessages(QtMsgType eType, const QMessageLogContext &context, const QString &sMessage) {
  if (eType == QtFatalMsg) {
    PrintNoDisplay("cannot open the display");
    std::fflush(stderr);
    ::_exit(1);
  }
  if (g_PreviousHandler != nullptr) g_PreviousHandler(eType, context, sMessage);
}

}  // namespace

bool DisplayExpected() {
  const char *pPlatform = std::getenv("QT_QPA_PLATFORM");
  const std::string sPlatform = pPlatform != nullptr ? pPlatform : "";
  auto set = [](const char *pName) {
    const char *pValue = std::getenv(pName);
    return pValue != nullptr && *pValue != '\0';
  };
  if (sPlatform.rfind("offscreen", 0) == 0 || sPlatform.rfind("minimal", 0) == 0 || sPlatform.rfind("vnc", 0) == 0 ||
      sPlatform.rfind("linuxfb", 0) == 0 || sPlatform.rfind("eglfs", 0) == 0) {
    return true;
  }
  if (sPlatform.rfind("xcb", 0) == 0) return set("DISPLAY");
  if (sPlatform.rfind("wayland", 0) == 0) return set("WAYLAND_DISPLAY");
  return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

int RunWindowedExtractor(int argc, char **argv, const std::string &asOpenFile) {
  if (!DisplayExpected()) {
    PrintNoDisplay("no display is set (DISPLAY, WAYLAND_DISPLAY)");
    return 1;
  }
  g_PreviousHandler = qInstallMessageHandler(StartupMessages);
  QApplication app(argc, argv);
  qInstallMessageHandler(g_PreviousHandler);
  // No display name: the window system would append it to every caption
  // (" — " and the name), and the captions are the program's own texts.
  QApplication::setApplicationName(QStringLiteral("Extract"));
  QApplication::setQuitOnLastWindowClosed(true);

  // The engine may beep on a worker thread (reading a data file): the bell
  // rings on the main thread.
  CExtractorEngine engine({}, [] {
    QMetaObject::invokeMethod(qApp, [] { Beep(); }, Qt::AutoConnection);
  });
  CContextHelp contextHelp;
  app.installEventFilter(&contextHelp);
  TMainForm form(engine);

  // SIGTERM and SIGINT close the window as "&Exit" does.
  std::unique_ptr<QSocketNotifier> pSignals;
  if (::pipe2(g_aiSignalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    pSignals = std::make_unique<QSocketNotifier>(g_aiSignalPipe[0], QSocketNotifier::Read);
    QObject::connect(pSignals.get(), &QSocketNotifier::activated, &form, [&form] {
      unsigned char buffer[16];
      while (::read(g_aiSignalPipe[0], buffer, sizeof buffer) > 0) {
      }
      form.RequestExit();
    });
  }

  std::unique_ptr<CScriptDriver> pDriver = CScriptDriver::FromEnvironment(form);
  form.show();
  if (!asOpenFile.empty()) {
    // The open file is known by its full path (caption, summary, export).
    std::error_code error;
    std::filesystem::path path = std::filesystem::absolute(asOpenFile, error);
    const std::string asFullPath = error ? asOpenFile : path.lexically_normal().string();
    QTimer::singleShot(0, &form, [&form, asFullPath] { form.OpenFile(asFullPath); });
  }
  if (pDriver) pDriver->Start();
  app.exec();
  ::signal(SIGTERM, SIG_DFL);
  ::signal(SIGINT, SIG_DFL);
  return 0;
}

}  // namespace qel::ui
