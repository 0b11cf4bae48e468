#include "collector/ui/WindowedCollector.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>

#include "collector/CollectorStartup.h"
#include "collector/SignalNotifier.h"
#include "collector/ui/ConnectionListModel.h"
#include "collector/ui/MainForm.h"
#include "collector/ui/UiSupport.h"

namespace qel {

namespace {

// The connection of the display check, kept open until the application has its own: an X
// server without other clients resets when its last client leaves, and a connection made
// during the reset fails.
xcb_connection_t *g_pCheckConnection = nullptr;

void CloseCheckConnection() {
  if (g_pCheckConnection) xcb_disconnect(g_pCheckConnection);
  g_pCheckConnection = nullptr;
}

}  // namespace

bool DisplayAvailable(std::string &sWhy) {
  const char *pPlatform = std::getenv("QT_QPA_PLATFORM");
  if (pPlatform && *pPlatform && std::string(pPlatform).rfind("xcb", 0) != 0) return true;
  const char *pDisplay = std::getenv("DISPLAY");
  if (!pDisplay || !*pDisplay) {
    sWhy = "no display is set (DISPLAY is empty)";
    return false;
  }
  xcb_connection_t *pConnection = xcb_connect(nullptr, nullptr);
  const bool bOk = pConnection && xcb_connection_has_error(pConnection) == 0;
  CloseCheckConnection();
  if (bOk) {
    g_pCheckConnection = pConnection;
  } else {
    if (pConnection) xcb_disconnect(pConnection);
    sWhy = std::string("cannot open the display ") + pDisplay;
  }
  return bOk;
}

int RunWindowedCollector(int argc, char **argv, const SEngineOptions &options) {
  std::string sWhy;
  if (!DisplayAvailable(sWhy)) {
    std::fprintf(stderr,
                 "Collect: %s; the windowed Collector needs a display. Run \"Collect --headless\" to collect "
                 "without windows (see Collect --help).\n",
                 sWhy.c_str());
    return 1;
  }
  QApplication app(argc, argv);
  CloseCheckConnection();
  QApplication::setApplicationName(QString::fromLatin1(ui::kApplicationTitle));
  QApplication::setApplicationDisplayName(QString::fromLatin1(ui::kApplicationTitle));
  QApplication::setQuitOnLastWindowClosed(false);
  if (QStyleFactory::keys().contains(QStringLiteral("Fusion")) && QApplication::style()->name() == QLatin1String("windows")) {
    QApplication::setStyle(QStringLiteral("Fusion"));
  }
  CSignalNotifier signalNotifier;
  if (!signalNotifier.Install()) {
    std::fputs("Collect: cannot install the signal handlers.\n", stderr);
    return 1;
  }
  TMainForm form;
  CCollectorStartup startup(form, options);
  std::string sError;
  switch (startup.Start(sError)) {
    case CCollectorStartup::EOutcome::kSecondInstance:
      std::fprintf(stderr, "Collect: a Collector is already running in %s; %s\n", startup.Folder().c_str(), sError.c_str());
      return 0;
    case CCollectorStartup::EOutcome::kFailed:
      std::fprintf(stderr, "Collect: %s\n", sError.c_str());
      return 1;
    case CCollectorStartup::EOutcome::kRunning:
      break;
  }
  form.Attach(startup.Engine());
  QObject::connect(&form, &TMainForm::closed, &app, &QApplication::quit, Qt::QueuedConnection);
  QObject::connect(&signalNotifier, &CSignalNotifier::terminateRequested, &form, [&form](int) { form.Exit(); });
  QObject::connect(&signalNotifier, &CSignalNotifier::reloadRequested, &form, [&startup, &form] {
    startup.Engine().LoadSavedEntries(false);
    form.ListModel().Refresh();
  });
  app.exec();
  startup.Shutdown();
  return 0;
}

}  // namespace qel
