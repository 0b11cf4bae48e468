// The guard against a second instance of a program: an exclusive flock on a
// lock file in the program's folder, taken without waiting and held for the
// life of the object. The lock disappears with the process, so a crashed
// instance never blocks the next start.
#pragma once

#include <string>

namespace qel {

class CSingleInstance {
 public:
  enum class EResult {
    kAcquired,      // this process is the only instance
    kAlreadyRunning,  // another process holds the lock
    kFailed,        // the lock file cannot be opened (ErrorText tells why)
  };

  CSingleInstance() = default;
  ~CSingleInstance();  // releases the lock (the lock file stays)
  CSingleInstance(const CSingleInstance &) = delete;
  CSingleInstance &operator=(const CSingleInstance &) = delete;

  // Tries to take the lock on sLockFilePath, creating the file (0644 less the
  // umask) when it does not exist. A lock held before by this object is
  // released first.
  EResult Acquire(const std::string &sLockFilePath);
  void Release() noexcept;
  bool IsHeld() const noexcept { return m_iHandle >= 0; }
  const std::string &ErrorText() const noexcept { return m_sError; }

 private:
  int m_iHandle = -1;
  std::string m_sError;
};

// The lock file of a program in its folder: sFolder joined with sName and ".lock".
std::string SingleInstanceLockPath(const std::string &sFolder, const std::string &sName);

// The local socket of the request between two instances of a program: sFolder
// joined with sName and ".sock", so that only who may create files in the
// program's folder (its owner) can create it. Empty when the path is too long
// for a local socket address.
std::string InstanceSocketPath(const std::string &sFolder, const std::string &sName);

// Whether the process at the other end of the connected local socket iSocket
// runs as the same user as this one (SO_PEERCRED). False when that cannot be told.
bool IsPeerSameUser(int iSocket) noexcept;

}  // namespace qel
