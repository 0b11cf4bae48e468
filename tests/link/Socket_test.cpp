// The socket stream and the TCP connector over socket pairs and loopback TCP.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "collector/link/Frames.h"
#include "collector/link/SocketStream.h"
#include "platform/SystemError.h"

namespace {

using namespace qel;
using Bytes = std::vector<uint8_t>;

struct SocketPair {
  SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
  ~SocketPair() {
    if (fds[1] >= 0) ::close(fds[1]);
  }
  void ClosePeer() {
    ::close(fds[1]);
    fds[1] = -1;
  }
  int fds[2] = {-1, -1};
};

// A loopback listener on a free port.
struct Listener {
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd, 4), 0);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len), 0);
    port = ntohs(addr.sin_port);
  }
  ~Listener() { ::close(fd); }
  int fd = -1;
  uint16_t port = 0;
};

TEST(SocketStream, WaitReadAndWrite) {
  SocketPair pair;
  CSocketStream stream(pair.fds[0]);
  EXPECT_TRUE(stream.IsConnected());
  EXPECT_EQ(stream.TimeoutMs(), 90000u);
  EXPECT_EQ(stream.WaitForData(0), EStreamResult::Timeout);
  EXPECT_EQ(stream.WaitForData(20), EStreamResult::Timeout);

  const Bytes frame = {0x00, 0x05, 0x0F, 0x00, 0x01};
  ASSERT_EQ(stream.Write(frame.data(), frame.size()), EStreamResult::Ok);
  uint8_t got[16];
  ASSERT_EQ(::read(pair.fds[1], got, sizeof got), 5);
  EXPECT_EQ(Bytes(got, got + 5), frame);

  ASSERT_EQ(::write(pair.fds[1], "abc", 3), 3);
  EXPECT_EQ(stream.WaitForData(1000), EStreamResult::Ok);
  size_t n = 0;
  ASSERT_EQ(stream.Read(got, 2, n), EStreamResult::Ok);
  EXPECT_EQ(n, 2u);
  ASSERT_EQ(stream.Read(got, sizeof got, n), EStreamResult::Ok);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(got[0], 'c');
}

TEST(SocketStream, PeerCloseIsClosedNotError) {
  SocketPair pair;
  CSocketStream stream(pair.fds[0]);
  pair.ClosePeer();
  EXPECT_EQ(stream.WaitForData(1000), EStreamResult::Ok);
  uint8_t buffer[8];
  size_t n = 99;
  EXPECT_EQ(stream.Read(buffer, sizeof buffer, n), EStreamResult::Closed);
  EXPECT_EQ(n, 0u);
  EXPECT_FALSE(stream.IsConnected());
  EXPECT_EQ(stream.WaitForData(1000), EStreamResult::Closed);
}

TEST(SocketStream, WriteToClosedPeerFailsWithoutSignal) {
  SocketPair pair;
  CSocketStream stream(pair.fds[0]);
  pair.ClosePeer();
  const uint8_t byte = 0;
  // Without MSG_NOSIGNAL this would end the test program with SIGPIPE.
  EXPECT_EQ(stream.Write(&byte, 1), EStreamResult::Error);
  EXPECT_EQ(stream.ErrorText(), SystemErrorText(EPIPE));
  EXPECT_FALSE(stream.IsConnected());
  EXPECT_EQ(stream.WaitForData(1000), EStreamResult::Error);
}

TEST(SocketStream, ReadTimesOutWithTheStreamTimeOut) {
  SocketPair pair;
  CSocketStream stream(pair.fds[0], 20);
  uint8_t buffer[8];
  size_t n = 0;
  EXPECT_EQ(stream.Read(buffer, sizeof buffer, n), EStreamResult::Error);
  EXPECT_EQ(stream.ErrorText(), SystemErrorText(ETIMEDOUT));
}

TEST(SocketStream, ShutdownWakesAWaitingReader) {
  SocketPair pair;
  CSocketStream stream(pair.fds[0]);
  EStreamResult result = EStreamResult::Timeout;
  std::thread reader([&] { result = stream.WaitForData(60000); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stream.Shutdown();
  reader.join();  // would take a minute without the wake-up
  EXPECT_NE(result, EStreamResult::Timeout);
  EXPECT_FALSE(stream.IsConnected());
}

TEST(SocketStream, ConcurrentWritesNeverInterleave) {
  SocketPair pair;
  // A small send buffer forces partial writes.
  const int small = 4096;
  ::setsockopt(pair.fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  CSocketStream stream(pair.fds[0]);
  constexpr int kFrames = 200;
  constexpr size_t kFrameSize = kLinkBufferSize;
  auto writer = [&](uint8_t fill) {
    Bytes frame(kFrameSize, fill);
    SetFrameLength(frame.data(), static_cast<uint16_t>(kFrameSize));
    for (int i = 0; i < kFrames; ++i) ASSERT_EQ(stream.Write(frame.data(), frame.size()), EStreamResult::Ok);
  };
  Bytes received;
  std::thread drain([&] {
    uint8_t buffer[8192];
    while (received.size() < 2 * kFrames * kFrameSize) {
      const ssize_t n = ::read(pair.fds[1], buffer, sizeof buffer);
      if (n <= 0) break;
      received.insert(received.end(), buffer, buffer + n);
    }
  });
  std::thread a(writer, 0xAA), b(writer, 0xBB);
  a.join();
  b.join();
  drain.join();
  ASSERT_EQ(received.size(), 2 * kFrames * kFrameSize);
  for (size_t offset = 0; offset < received.size(); offset += kFrameSize) {
    ASSERT_EQ(FrameLength(&received[offset]), kFrameSize);
    const uint8_t fill = received[offset + 2];
    for (size_t i = 2; i < kFrameSize; ++i) ASSERT_EQ(received[offset + i], fill) << "frame at " << offset;
  }
}

TEST(TcpConnector, ConnectsToLoopback) {
  Listener listener;
  CTcpConnector connector;
  int fd = -1;
  std::string error;
  ASSERT_TRUE(connector.Connect("127.0.0.1", listener.port, fd, error, 5000)) << error;
  const int peer = ::accept(listener.fd, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  CSocketStream stream(fd);
  ASSERT_EQ(stream.Write(reinterpret_cast<const uint8_t *>("x"), 1), EStreamResult::Ok);
  char c = 0;
  EXPECT_EQ(::read(peer, &c, 1), 1);
  EXPECT_EQ(c, 'x');
  ::close(peer);

  // A host name goes through the resolver.
  int fd2 = -1;
  ASSERT_TRUE(connector.Connect("localhost", listener.port, fd2, error, 5000)) << error;
  ::close(fd2);
}

TEST(TcpConnector, ErrorsCarryTheSystemText) {
  uint16_t port = 0;
  {
    Listener closed;  // a port that nobody listens on once this closes
    port = closed.port;
  }
  CTcpConnector connector;
  int fd = -1;
  std::string error;
  EXPECT_FALSE(connector.Connect("127.0.0.1", port, fd, error, 5000));
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(error, SystemErrorText(ECONNREFUSED));

  EXPECT_FALSE(connector.Connect("no-such-host.invalid", 2060, fd, error, 5000));
  EXPECT_FALSE(error.empty());

  connector.Cancel();
  EXPECT_FALSE(connector.Connect("127.0.0.1", port, fd, error, 5000));
  EXPECT_EQ(error, SystemErrorText(ECANCELED));
  connector.Reset();
  EXPECT_FALSE(connector.Connect("127.0.0.1", port, fd, error, 5000));
  EXPECT_EQ(error, SystemErrorText(ECONNREFUSED));
}

}  // namespace
