// A unit that stopped reading: the main thread's bounded write never waits longer than its
// bound, neither for room in the socket nor behind the connection thread's stuck write,
// and shutting the stream down wakes that write at once.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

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

}  // namespace
}  // namespace qel
