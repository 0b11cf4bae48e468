// A unit that stopped reading: the main thread's bounded write never waits longer than its
// bound, neither for room in the socket nor behind the connection thread's stuck write,
// and shutting the stream down wakes that write at once.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QTimer>

#include <functional>
#include <string>

#include "FakeUnit.h"
#include "collector/CollectorEngine.h"
#include "support/TempFolder.h"
#include "collector/ClientConnection.h"
#include "collector/link/SocketStream.h"

namespace qel {
namespace {

using Clock = std::chrono::steady_clock;

long ElapsedMs(Clock::time_point start) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

TEST(StalledUnit, BoundedWriteDoesNotWaitOnAUnitThatStoppedReading) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  CSocketStream stream(fds[0]);  // fds[1] is the unit: it never reads
  const std::vector<uint8_t> block(64 * 1024, 0x55);
  // Fill the socket until nothing more fits.
  while (stream.WriteBounded(block.data(), 1, 0) == EStreamResult::Ok) {
  }
  // The connection thread writes a frame and is stuck in it (90 s time-out).
  EStreamResult eStuck = EStreamResult::Ok;
  std::thread writer([&] { eStuck = stream.Write(block.data(), block.size()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  // The main thread's request gives up within its bound instead of waiting 90 s.
  const auto start = Clock::now();
  const uint8_t aFrame[8] = {0, 6, 1, 2, 3, 4, 5, 6};
  EXPECT_EQ(stream.WriteBounded(aFrame, sizeof aFrame, 250), EStreamResult::Timeout);
  EXPECT_LT(ElapsedMs(start), 1000);

  // Closing the link wakes the stuck write at once.
  const auto shutdownStart = Clock::now();
  stream.Shutdown();
  writer.join();
  EXPECT_LT(ElapsedMs(shutdownStart), 1000);
  EXPECT_NE(eStuck, EStreamResult::Ok);
  ::close(fds[1]);
}

TEST(StalledUnit, FrameCutOffInTheMiddleFailsTheStream) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  CSocketStream stream(fds[0]);
  const std::vector<uint8_t> big(8 * 1024 * 1024, 0x55);  // more than the socket takes
  const auto start = Clock::now();
  EXPECT_EQ(stream.WriteBounded(big.data(), big.size(), 200), EStreamResult::Error);
  EXPECT_LT(ElapsedMs(start), 1000);
  EXPECT_FALSE(stream.IsConnected());
  ::close(fds[1]);
}

class CTraceHost : public CConnectionHost {
 public:
  void ConnectionTrace(TClientConnection &, const std::string &sText) override { traces.push_back(sText); }
  void ConnectionRecord(TClientConnection &, const SimpleRecord &) override {}
  void SetColumnText(TClientConnection &, const char *, const std::string &) override {}
  bool AppendRecord(const std::uint8_t *, std::size_t, std::string &) override { return true; }
  int IndexOf(const std::string &sText) const {
    for (std::size_t i = 0; i < traces.size(); ++i) {
      if (traces[i] == sText) return static_cast<int>(i);
    }
    return -1;
  }
  std::vector<std::string> traces;
};

bool RunUntil(const std::function<bool()> &condition, int iLimitMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(iLimitMs);
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The application object the connections' timers and sockets need, made once.
void EnsureApplication() {
  static int argc = 1;
  static char name[] = "collector_StalledUnit_test";
  static char *argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

TEST(StalledUnit, DisconnectKeepsTheMainThreadAnsweringAndEndsInOrder) {
  EnsureApplication();
  test::CFakeUnit unit(test::CFakeUnit::EScript::kRunThenStopReading);
  unit.Serve();
  CTraceHost host;
  SConnectionSetup setup;
  setup.name = "Stalled";
  setup.address = "127.0.0.1";
  setup.port = unit.Port();
  SConnectionTimings timings;
  timings.replyTimeoutMs = 1000;
  timings.idlePeriodMs = 1000;
  TClientConnection connection(host, setup, timings);
  connection.Open();
  ASSERT_TRUE(RunUntil([&] { return connection.PhaseState() == kPhaseModeRunning; }, 10000));

  // Disconnect, then an event posted to the main thread is handled at once.
  const auto start = Clock::now();
  connection.Close();
  bool bAnswered = false;
  QTimer::singleShot(0, [&] { bAnswered = true; });
  ASSERT_TRUE(RunUntil([&] { return bAnswered; }, 1000));
  EXPECT_LT(ElapsedMs(start), 1000);

  // The end keeps its order (terminate mode, terminate session, DISC) and waits only the
  // reply time-outs, while the unit stays stalled.
  connection.RequestTerminate();
  connection.Resume();
  ASSERT_TRUE(connection.WaitForEnd(8000));
  EXPECT_LT(ElapsedMs(start), 8000);
  const int iMode = host.IndexOf("USER Terminate mode");
  const int iSession = host.IndexOf("SEND Terminate session");
  const int iDisc = host.IndexOf("DISC");
  EXPECT_GE(iMode, 0);
  EXPECT_GT(iDisc, iMode);
  if (iSession >= 0) {
    EXPECT_GT(iSession, iMode);
    EXPECT_GT(iDisc, iSession);
  }
}

class CQuietFrontEnd : public CCollectorFrontEnd {
 public:
  bool ShowMessage(EMessageKind, const std::string &) override { return true; }
  void SessionTraceLine(const TClientConnection &, const std::string &) override {}
  void ReceivedRecord(const TClientConnection &, const SimpleRecord &) override {}
  void CellText(const TClientConnection &, const std::string &, const std::string &) override {}
  void ConnectionRemoved(const TClientConnection &) override { ++removed; }
  int removed = 0;
};

TEST(StalledUnit, RemovingAStalledEntryDoesNotWaitAndItEndsInTheBackground) {
  EnsureApplication();
  test::CFakeUnit unit(test::CFakeUnit::EScript::kRunThenStopReading);
  unit.Serve();
  test::CTempFolder folder("stalled");
  CQuietFrontEnd frontEnd;
  SEngineOptions options;
  options.programFolder = folder.Path().string();
  options.autosaveTimer = false;
  options.shutdownGraceMs = 1500;
  CCollectorEngine engine(frontEnd, options);
  ASSERT_TRUE(engine.Start());
  SConnectionValues values;
  values.name = "Stalled";
  values.address = "127.0.0.1";
  values.port = unit.Port();
  ASSERT_TRUE(engine.AddEntry(values));
  engine.ConnectRow(0);
  ASSERT_TRUE(RunUntil([&] { return engine.Connection(0).PhaseState() == kPhaseModeRunning; }, 10000));

  // The row goes at once; the main thread is not held while the unit stays silent.
  const auto start = Clock::now();
  ASSERT_TRUE(engine.RemoveEntry(0, false));
  EXPECT_LT(ElapsedMs(start), 1000);
  EXPECT_EQ(engine.RowCount(), 0);
  EXPECT_EQ(frontEnd.removed, 1);
  bool bAnswered = false;
  QTimer::singleShot(0, [&] { bAnswered = true; });
  ASSERT_TRUE(RunUntil([&] { return bAnswered; }, 1000));
  // After the grace time its link is closed and the connection is gone; the end of the
  // program then has nothing left to wait for.
  std::this_thread::sleep_for(std::chrono::milliseconds(1700));
  QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
  const auto endStart = Clock::now();
  engine.Shutdown();
  EXPECT_LT(ElapsedMs(endStart), 1000);
}

}  // namespace
}  // namespace qel
