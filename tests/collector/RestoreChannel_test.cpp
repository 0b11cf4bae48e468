// The restore channel between two Collectors of one folder, and why another local user
// can neither take it over nor use it.
#include "collector/RestoreChannel.h"

#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <functional>
#include <thread>

#include "support/TempFolder.h"

namespace qel {
namespace {

QCoreApplication &App() {
  static int argc = 1;
  static char name[] = "RestoreChannel_test";
  static char *argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

// Runs pWork on a thread while the main thread serves the channel's events.
bool WhileServing(const std::function<bool()> &work) {
  std::atomic<bool> bDone{false};
  bool bResult = false;
  std::thread worker([&] {
    bResult = work();
    bDone = true;
  });
  while (!bDone) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  worker.join();
  QCoreApplication::processEvents();
  return bResult;
}

TEST(RestoreChannel, LivesInTheProgramFolderAndCarriesTheRequest) {
  App();
  test::CTempFolder folder("restore");
  const std::string sFolder = folder.Path().string();
  EXPECT_EQ(CRestoreChannel::ServerName(sFolder).toStdString(), sFolder + "/Collect.sock");
  // A folder too long for a socket address falls back to a name of the socket folder.
  EXPECT_EQ(CRestoreChannel::ServerName("/" + std::string(120, 'x')).indexOf('/'), -1);

  CRestoreChannel channel;
  int iRequests = 0;
  QObject::connect(&channel, &CRestoreChannel::restoreRequested, [&] { ++iRequests; });
  ASSERT_TRUE(channel.Listen(sFolder));
  EXPECT_TRUE(WhileServing([&] { return CRestoreChannel::SendRestoreRequest(sFolder); }));
  EXPECT_EQ(iRequests, 1);
}

TEST(RestoreChannel, AnswersAStatusRequestWithTheLineOfItsSource) {
  App();
  test::CTempFolder folder("restore_status");
  const std::string sFolder = folder.Path().string();
  std::string sAnswer;
  EXPECT_EQ(CRestoreChannel::RequestStatus(sFolder, sAnswer, 1000), CRestoreChannel::EStatusOutcome::kNotRunning);

  CRestoreChannel channel;
  int iRequests = 0;
  QObject::connect(&channel, &CRestoreChannel::restoreRequested, [&] { ++iRequests; });
  // An answer larger than a socket's buffer arrives whole.
  const std::string sLine = "{\"folder\":\"" + std::string(1 << 20, 'x') + "\"}";
  channel.SetStatusSource([&] { return sLine; });
  ASSERT_TRUE(channel.Listen(sFolder));
  CRestoreChannel::EStatusOutcome eOutcome{};
  EXPECT_FALSE(WhileServing([&] {
    eOutcome = CRestoreChannel::RequestStatus(sFolder, sAnswer);
    return false;
  }));
  EXPECT_EQ(eOutcome, CRestoreChannel::EStatusOutcome::kAnswered);
  EXPECT_EQ(sAnswer, sLine);
  EXPECT_EQ(iRequests, 0);  // a status request restores nothing
  // The restore request is answered as before.
  EXPECT_TRUE(WhileServing([&] { return CRestoreChannel::SendRestoreRequest(sFolder); }));
  EXPECT_EQ(iRequests, 1);
}

// A child process that runs as another user and does one thing with the channel's socket;
// its exit code tells what happened.
class COtherUser {
 public:
  COtherUser() {
    const passwd *pNobody = ::getpwnam("nobody");
    if (pNobody != nullptr) {
      m_uid = pNobody->pw_uid;
      m_gid = pNobody->pw_gid;
    }
  }
  // Whether this test can run something as another user.
  bool Possible() const { return ::geteuid() == 0 && m_uid != 0 && m_uid != static_cast<uid_t>(-1); }

  // Forks; the child becomes the other user, writes one byte to the ready pipe when
  // bReady says so, and ends with the code of child().
  bool Start(const std::function<int(int iReady)> &child) {
    if (::pipe(m_aiReady) != 0) return false;
    m_pid = ::fork();
    if (m_pid < 0) return false;
    if (m_pid == 0) {
      ::close(m_aiReady[0]);
      // A peer that hangs up must not end the child with SIGPIPE.
      ::signal(SIGPIPE, SIG_IGN);
      if (::setgid(m_gid) != 0 || ::setuid(m_uid) != 0) ::_exit(90);
      ::_exit(child(m_aiReady[1]));
    }
    ::close(m_aiReady[1]);
    return true;
  }
  // Waits (up to 10 s) for the child's ready byte.
  bool WaitReady() {
    pollfd entry{m_aiReady[0], POLLIN, 0};
    char c = 0;
    return ::poll(&entry, 1, 10000) == 1 && ::read(m_aiReady[0], &c, 1) == 1;
  }
  int Wait() {
    int iStatus = 0;
    ::waitpid(m_pid, &iStatus, 0);
    ::close(m_aiReady[0]);
    return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
  }

 private:
  uid_t m_uid = static_cast<uid_t>(-1);
  gid_t m_gid = static_cast<gid_t>(-1);
  pid_t m_pid = -1;
  int m_aiReady[2] = {-1, -1};
};

sockaddr_un Address(const std::string &sPath) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, sPath.c_str(), sizeof address.sun_path - 1);
  return address;
}

TEST(RestoreChannel, AnotherUserCanNeitherTakeItOverNorUseIt) {
  App();
  COtherUser other;
  if (!other.Possible()) {
    GTEST_SKIP() << "needs root to run a part of the test as the user nobody";
  }
  // In /tmp, which every user can reach (TMPDIR may be private to this user).
  test::CTempFolder folder("restore_users", "/tmp");
  const std::string sFolder = folder.Path().string();
  const std::string sSocket = sFolder + "/Collect.sock";
  ASSERT_EQ(::chmod(sFolder.c_str(), 0755), 0);
  // The other user must be able to reach the folder at all (a private TMPDIR is not).
  ASSERT_TRUE(other.Start([&](int) { return ::access(sFolder.c_str(), X_OK) == 0 ? 0 : 1; }));
  if (other.Wait() != 0) GTEST_SKIP() << "the user nobody cannot reach " << sFolder;

  // 1. In the owner's folder the other user cannot create the socket first.
  ASSERT_TRUE(other.Start([&](int) {
    const int iSocket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un address = Address(sSocket);
    return ::bind(iSocket, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0 ? 1 : 0;
  }));
  EXPECT_EQ(other.Wait(), 0) << "another user could create the channel's socket";

  // 2. Where the folder lets everybody create files, a stranger's socket is never taken
  //    for the Collector: the second start does not believe its answer.
  ASSERT_EQ(::chmod(sFolder.c_str(), 0777), 0);
  ASSERT_TRUE(other.Start([&](int iReady) {
    const int iSocket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un address = Address(sSocket);
    if (::bind(iSocket, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) return 2;
    ::chmod(sSocket.c_str(), 0777);
    if (::listen(iSocket, 4) != 0) return 3;
    [[maybe_unused]] ssize_t iReady1 = ::write(iReady, "r", 1);
    pollfd entry{iSocket, POLLIN, 0};
    if (::poll(&entry, 1, 5000) != 1) return 0;  // nobody came at all: fine as well
    const int iPeer = ::accept(iSocket, nullptr, nullptr);
    char buffer[16];
    pollfd peer{iPeer, POLLIN, 0};
    if (::poll(&peer, 1, 1000) == 1 && ::read(iPeer, buffer, sizeof buffer) > 0) {
      [[maybe_unused]] ssize_t iWritten = ::write(iPeer, "ok\n", 3);
      return 4;  // it was asked
    }
    [[maybe_unused]] ssize_t iWritten = ::write(iPeer, "ok\n", 3);
    ::sleep(1);
    return 0;
  }));
  ASSERT_TRUE(other.WaitReady());
  EXPECT_FALSE(CRestoreChannel::SendRestoreRequest(sFolder, 2000));
  EXPECT_EQ(other.Wait(), 0) << "the second start sent its request to another user's socket";
  ::unlink(sSocket.c_str());

  // 3. A request from another user reaches the running Collector's socket but is ignored.
  CRestoreChannel channel;
  int iRequests = 0;
  QObject::connect(&channel, &CRestoreChannel::restoreRequested, [&] { ++iRequests; });
  ASSERT_TRUE(channel.Listen(sFolder));
  ASSERT_EQ(::chmod(sSocket.c_str(), 0777), 0);  // as if it were open to everybody
  ASSERT_TRUE(other.Start([&](int) {
    const int iSocket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un address = Address(sSocket);
    if (::connect(iSocket, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) return 5;
    if (::write(iSocket, "restore\n", 8) != 8) return 0;  // refused at once
    char buffer[16];
    pollfd entry{iSocket, POLLIN, 0};
    if (::poll(&entry, 1, 2000) == 1 && ::read(iSocket, buffer, sizeof buffer) >= 3 &&
        std::memcmp(buffer, "ok\n", 3) == 0) {
      return 6;  // answered as if it were the owner
    }
    return 0;
  }));
  int iCode = -1;
  EXPECT_FALSE(WhileServing([&] {
    iCode = other.Wait();
    return false;
  }));
  EXPECT_EQ(iCode, 0) << "the running Collector answered another user";
  EXPECT_EQ(iRequests, 0);
  // The owner's own request still comes through.
  EXPECT_TRUE(WhileServing([&] { return CRestoreChannel::SendRestoreRequest(sFolder); }));
  EXPECT_EQ(iRequests, 1);
}

TEST(RestoreChannel, AStatusGoesNeitherToNorFromAnotherUser) {
  App();
  COtherUser other;
  if (!other.Possible()) {
    GTEST_SKIP() << "needs root to run a part of the test as the user nobody";
  }
  test::CTempFolder folder("status_users", "/tmp");
  const std::string sFolder = folder.Path().string();
  const std::string sSocket = sFolder + "/Collect.sock";
  ASSERT_EQ(::chmod(sFolder.c_str(), 0777), 0);
  ASSERT_TRUE(other.Start([&](int) { return ::access(sFolder.c_str(), X_OK) == 0 ? 0 : 1; }));
  if (other.Wait() != 0) GTEST_SKIP() << "the user nobody cannot reach " << sFolder;

  // A stranger's socket at the Collector's name is not asked and its answer not believed.
  ASSERT_TRUE(other.Start([&](int iReady) {
    const int iSocket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un address = Address(sSocket);
    if (::bind(iSocket, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) return 2;
    ::chmod(sSocket.c_str(), 0777);
    if (::listen(iSocket, 4) != 0) return 3;
    [[maybe_unused]] ssize_t iReady1 = ::write(iReady, "r", 1);
    pollfd entry{iSocket, POLLIN, 0};
    if (::poll(&entry, 1, 5000) != 1) return 0;
    const int iPeer = ::accept(iSocket, nullptr, nullptr);
    const char acAnswer[] = "{\"folder\":\"x\",\"units\":[]}\n";
    [[maybe_unused]] ssize_t iWritten = ::write(iPeer, acAnswer, sizeof acAnswer - 1);
    char buffer[16];
    pollfd peer{iPeer, POLLIN, 0};
    if (::poll(&peer, 1, 1000) == 1 && ::read(iPeer, buffer, sizeof buffer) > 0) return 4;  // it was asked
    return 0;
  }));
  ASSERT_TRUE(other.WaitReady());
  std::string sAnswer;
  EXPECT_EQ(CRestoreChannel::RequestStatus(sFolder, sAnswer, 2000), CRestoreChannel::EStatusOutcome::kOtherUser);
  EXPECT_TRUE(sAnswer.empty());
  EXPECT_EQ(other.Wait(), 0) << "the status request went to another user's socket";
  ::unlink(sSocket.c_str());

  // The running Collector tells a stranger nothing.
  CRestoreChannel channel;
  channel.SetStatusSource([] { return std::string("{\"folder\":\"secret\",\"units\":[]}"); });
  ASSERT_TRUE(channel.Listen(sFolder));
  ASSERT_EQ(::chmod(sSocket.c_str(), 0777), 0);
  ASSERT_TRUE(other.Start([&](int) {
    const int iSocket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un address = Address(sSocket);
    if (::connect(iSocket, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) return 5;
    if (::write(iSocket, "status\n", 7) != 7) return 0;
    char buffer[64];
    pollfd entry{iSocket, POLLIN, 0};
    if (::poll(&entry, 1, 2000) == 1 && ::read(iSocket, buffer, sizeof buffer) > 0) return 6;  // it was answered
    return 0;
  }));
  int iCode = -1;
  EXPECT_FALSE(WhileServing([&] {
    iCode = other.Wait();
    return false;
  }));
  EXPECT_EQ(iCode, 0) << "the running Collector told another user its status";
}

}  // namespace
}  // namespace qel
