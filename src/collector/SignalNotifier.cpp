#include "collector/SignalNotifier.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace qel {
namespace {

int g_aiSignalPipe[2] = {-1, -1};

extern "C" void OnProcessSignal(int iSignal) {
  const int iSavedErrno = errno;
  const unsigned char ucSignal = static_cast<unsigned char>(iSignal);
  if (g_aiSignalPipe[1] >= 0) {
    [[maybe_unused]] ssize_t iWritten = ::write(g_aiSignalPipe[1], &ucSignal, 1);
  }
  errno = iSavedErrno;
}

}  // namespace

CSignalNotifier::CSignalNotifier(QObject *pParent) : QObject(pParent) {}

CSignalNotifier::~CSignalNotifier() {
  if (!m_bInstalled) return;
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (int iSignal : {SIGTERM, SIGINT, SIGHUP}) sigaction(iSignal, &action, nullptr);
  m_pNotifier.reset();
  ::close(g_aiSignalPipe[0]);
  ::close(g_aiSignalPipe[1]);
  g_aiSignalPipe[0] = g_aiSignalPipe[1] = -1;
}

bool CSignalNotifier::Install() {
  if (m_bInstalled) return true;
  if (::pipe2(g_aiSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  m_pNotifier = std::make_unique<QSocketNotifier>(g_aiSignalPipe[0], QSocketNotifier::Read);
  connect(m_pNotifier.get(), &QSocketNotifier::activated, this, [this] { ReadSignals(); });
  struct sigaction action {};
  action.sa_handler = OnProcessSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int iSignal : {SIGTERM, SIGINT, SIGHUP}) {
    if (sigaction(iSignal, &action, nullptr) != 0) return false;
  }
  // A peer that closes its socket must not end the program, nor a file that
  // reaches the process's size limit: that write fails (EFBIG) like one on a
  // full disk, the append is answered as failed and the file cut back.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  sigaction(SIGXFSZ, &ignore, nullptr);
  m_bInstalled = true;
  return true;
}

void CSignalNotifier::ReadSignals() {
  unsigned char aucSignals[64];
  for (;;) {
    const ssize_t iRead = ::read(g_aiSignalPipe[0], aucSignals, sizeof aucSignals);
    if (iRead <= 0) break;
    for (ssize_t i = 0; i < iRead; ++i) {
      if (aucSignals[i] == SIGHUP) {
        emit reloadRequested();
      } else {
        emit terminateRequested(aucSignals[i]);
      }
    }
  }
}

}  // namespace qel
