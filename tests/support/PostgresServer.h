// A private PostgreSQL server for tests and benchmarks, from Debian's
// package (/usr/lib/postgresql/<version>/bin): a cluster made by initdb in a
// folder of the caller's, listening only on a Unix socket in that folder.
// When the caller is root the server runs as "nobody" (PostgreSQL refuses to
// run as root); the folder is then handed to that user.
#pragma once

#include <grp.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qel::test {

class CPostgresServer {
 public:
  // The folder of the newest installed server's binaries; empty when none.
  static std::string BinFolder() {
    std::string asBest;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator("/usr/lib/postgresql", error)) {
      const std::filesystem::path bin = entry.path() / "bin";
      if (::access((bin / "initdb").c_str(), X_OK) == 0 && ::access((bin / "pg_ctl").c_str(), X_OK) == 0 &&
          (asBest.empty() || bin.string() > asBest)) {
        asBest = bin.string();
      }
    }
    return asBest;
  }
  static bool Available() { return !BinFolder().empty() && (::geteuid() != 0 || ::getpwnam("nobody") != nullptr); }

  // The cluster lives in folder/data, the socket in folder.
  explicit CPostgresServer(std::filesystem::path folder) : m_Folder(std::move(folder)), m_asBin(BinFolder()) {}
  ~CPostgresServer() { Stop(); }
  CPostgresServer(const CPostgresServer &) = delete;
  CPostgresServer &operator=(const CPostgresServer &) = delete;

  // A cluster whose user "qel" logs in with this password (SCRAM) instead of
  // being trusted; set before the first Start.
  void RequirePassword(std::string asPassword) { m_asPassword = std::move(asPassword); }

  // Makes the cluster when it is missing, then starts the server and waits
  // until it accepts connections. asSettings (lines of postgresql.conf) and
  // bFsync apply to this start: they are written into the cluster's
  // "qel_settings.conf", which its postgresql.conf includes last.
  bool Start(bool bFsync = true, const std::string &asSettings = {}) {
    std::error_code error;
    std::filesystem::create_directories(m_Folder, error);
    if (::geteuid() == 0) {
      const passwd *pUser = ::getpwnam("nobody");
      if (pUser == nullptr) return false;
      m_uiUid = pUser->pw_uid;
      m_uiGid = pUser->pw_gid;
      // The way down to the folder must be open to the server's user.
      for (std::filesystem::path p = m_Folder.parent_path(); p != p.root_path() && !p.empty(); p = p.parent_path()) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0 && (st.st_mode & S_IXOTH) == 0) ::chmod(p.c_str(), st.st_mode | S_IXOTH);
      }
      if (::chown(m_Folder.c_str(), m_uiUid, m_uiGid) != 0) return false;
    }
    const std::string asData = (m_Folder / "data").string();
    if (!std::filesystem::exists(m_Folder / "data" / "PG_VERSION")) {
      std::vector<std::string> initdb = {m_asBin + "/initdb", "-D", asData, "-U", "qel", "-E", "UTF8", "--locale=C", "-N"};
      if (m_asPassword.empty()) {
        initdb.push_back("--auth=trust");
      } else {
        const std::string asPasswordFile = (m_Folder / "password.txt").string();
        std::ofstream(asPasswordFile) << m_asPassword << "\n";
        if (::geteuid() == 0 && ::chown(asPasswordFile.c_str(), m_uiUid, m_uiGid) != 0) return false;
        initdb.insert(initdb.end(), {"--auth=scram-sha-256", "--pwfile=" + asPasswordFile});
      }
      const int iInit = Run(initdb);
      std::filesystem::remove(m_Folder / "password.txt", error);
      if (iInit != 0) return false;
      std::ofstream conf(m_Folder / "data" / "postgresql.conf", std::ios::app);
      conf << "\nlisten_addresses = ''\nunix_socket_directories = '" << m_Folder.string() << "'\n"
           << "include_if_exists = 'qel_settings.conf'\n";
    }
    {
      const std::filesystem::path settings = m_Folder / "data" / "qel_settings.conf";
      std::ofstream(settings) << (bFsync ? "" : "fsync = off\nsynchronous_commit = off\n") << asSettings << "\n";
      if (::geteuid() == 0 && ::chown(settings.c_str(), m_uiUid, m_uiGid) != 0) return false;
    }
    m_bRunning = Run({m_asBin + "/pg_ctl", "-D", asData, "-l", (m_Folder / "server.log").string(), "-w", "-t", "60",
                      "start"}) == 0;
    return m_bRunning;
  }

  // Stops the server: "immediate" drops every connection at once, as a
  // crash or a power cut would.
  bool Stop(bool bImmediate = false) {
    if (!m_bRunning) return true;
    m_bRunning = Run({m_asBin + "/pg_ctl", "-D", (m_Folder / "data").string(), "-m",
                      bImmediate ? "immediate" : "fast", "-w", "stop"}) != 0;
    return !m_bRunning;
  }

  // A connection URI to the database on the socket, without a password.
  std::string Uri(const std::string &asDatabase = "postgres") const {
    std::string asHost;
    for (char c : m_Folder.string()) asHost += c == '/' ? std::string("%2F") : std::string(1, c);
    return "postgresql://qel@" + asHost + "/" + asDatabase;
  }

  // Runs the statements; true when they succeeded.
  bool Sql(const std::string &asSql) const {
    PGconn *pConn = Connect();
    bool bOk = PQstatus(pConn) == CONNECTION_OK;
    if (bOk) {
      PGresult *pResult = PQexec(pConn, asSql.c_str());
      bOk = PQresultStatus(pResult) == PGRES_COMMAND_OK || PQresultStatus(pResult) == PGRES_TUPLES_OK;
      PQclear(pResult);
    }
    PQfinish(pConn);
    return bOk;
  }

  // The rows of a query, each as its column texts ("NULL" for a null).
  std::vector<std::vector<std::string>> Query(const std::string &asSql) const {
    std::vector<std::vector<std::string>> rows;
    PGconn *pConn = Connect();
    if (PQstatus(pConn) == CONNECTION_OK) {
      PGresult *pResult = PQexec(pConn, asSql.c_str());
      if (PQresultStatus(pResult) == PGRES_TUPLES_OK) {
        for (int r = 0; r < PQntuples(pResult); ++r) {
          std::vector<std::string> row;
          for (int c = 0; c < PQnfields(pResult); ++c) {
            row.push_back(PQgetisnull(pResult, r, c) ? std::string("NULL") : std::string(PQgetvalue(pResult, r, c)));
          }
          rows.push_back(std::move(row));
        }
      }
      PQclear(pResult);
    }
    PQfinish(pConn);
    return rows;
  }

  const std::filesystem::path &Folder() const noexcept { return m_Folder; }

 private:
  PGconn *Connect() const {
    const char *const apKeywords[] = {"dbname", "password", nullptr};
    const std::string asUri = Uri();
    const char *const apValues[] = {asUri.c_str(), m_asPassword.empty() ? nullptr : m_asPassword.c_str(), nullptr};
    PGconn *pConn = PQconnectdbParams(apKeywords, apValues, 1);
    // The server's notices of a test's own statements ("... does not exist,
    // skipping") would only crowd the test's output.
    if (pConn != nullptr) PQsetNoticeReceiver(pConn, [](void *, const PGresult *) {}, nullptr);
    return pConn;
  }

  // Runs a server program as the server's user; its output goes to
  // folder/commands.log. Returns the exit status.
  int Run(const std::vector<std::string> &arguments) const {
    const std::string asLog = (m_Folder / "commands.log").string();
    const std::string asFolder = m_Folder.string();
    // Everything the child needs is made before the fork: a child of a
    // threaded process may only make system calls.
    std::vector<char *> argv;
    for (const std::string &asArgument : arguments) argv.push_back(const_cast<char *>(asArgument.c_str()));
    argv.push_back(nullptr);
    const pid_t iChild = ::fork();
    if (iChild < 0) return -1;
    if (iChild == 0) {
      const int iOut = ::open(asLog.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (iOut >= 0) {
        ::dup2(iOut, 1);
        ::dup2(iOut, 2);
      }
      const int iNull = ::open("/dev/null", O_RDONLY);
      if (iNull >= 0) ::dup2(iNull, 0);
      // Nothing else of the caller's goes to the server, which outlives this
      // call: a lock file held by a benchmark's caller stays its own.
      ::closefrom(3);
      if (::geteuid() == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(m_uiGid) != 0 || ::setuid(m_uiUid) != 0) ::_exit(126);
      }
      if (::chdir(asFolder.c_str()) != 0) ::_exit(126);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    int iStatus = 0;
    if (::waitpid(iChild, &iStatus, 0) != iChild) return -1;
    return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
  }

  std::filesystem::path m_Folder;
  std::string m_asBin;
  uid_t m_uiUid = 0;
  gid_t m_uiGid = 0;
  bool m_bRunning = false;
  std::string m_asPassword;
};

}  // namespace qel::test
