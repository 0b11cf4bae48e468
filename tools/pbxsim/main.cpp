// pbxsim: the PBX unit's side of the call-accounting link, for tests and for
// checking a Collector installation without an exchange.
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "PbxSimulator.h"
#include "SimOptions.h"

#ifndef QEL_VERSION
#define QEL_VERSION "0"
#endif

namespace {

qel::pbxsim::CPbxSimulator *g_pSimulator = nullptr;

extern "C" void OnStopSignal(int) {
  if (g_pSimulator) g_pSimulator->Stop();
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  qel::pbxsim::SimOptions options;
  std::string error;
  switch (qel::pbxsim::ParseOptions(args, options, error)) {
    case qel::pbxsim::ParseOutcome::Help:
      std::fputs(qel::pbxsim::UsageText().c_str(), stdout);
      return 0;
    case qel::pbxsim::ParseOutcome::Version:
      std::printf("pbxsim %s\n", QEL_VERSION);
      return 0;
    case qel::pbxsim::ParseOutcome::Error:
      std::fprintf(stderr, "pbxsim: %s\n", error.c_str());
      return 2;
    case qel::pbxsim::ParseOutcome::Run:
      break;
  }

  std::signal(SIGPIPE, SIG_IGN);
  // SIGINT and SIGTERM wait until their handler is in place: the port file tells the
  // world that the simulator runs, and a stop signal right after it must still end it
  // with its summary. Threads started meanwhile keep them blocked.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  qel::pbxsim::CPbxSimulator simulator(std::move(options));
  if (!simulator.Start(error)) {
    std::fprintf(stderr, "pbxsim: %s\n", error.c_str());
    return 1;
  }
  g_pSimulator = &simulator;
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  pthread_sigmask(SIG_UNBLOCK, &stopSignals, nullptr);
  simulator.Serve();
  // Serve has printed the summary; no signal may reach the simulator past its life.
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  g_pSimulator = nullptr;
  return 0;
}
