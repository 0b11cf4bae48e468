// Makes a folder refuse new entries for the life of the object: the immutable
// attribute where the file system and the rights allow it (it holds for root
// too), otherwise the write permission is taken away (which root ignores).
// Effective() tells whether this process can no longer create files in it.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/TempFolder.h"

namespace qel::test {

class CReadOnlyFolder {
 public:
  explicit CReadOnlyFolder(std::string sPath) : m_sPath(std::move(sPath)) {
    m_bImmutable = SetImmutable(m_sPath, true);
    if (!m_bImmutable) {
      struct stat status {};
      if (::stat(m_sPath.c_str(), &status) == 0) m_uiMode = status.st_mode & 07777;
      ::chmod(m_sPath.c_str(), 0555);
    }
  }
  ~CReadOnlyFolder() {
    if (m_bImmutable) {
      SetImmutable(m_sPath, false);
    } else {
      ::chmod(m_sPath.c_str(), m_uiMode);
    }
  }
  CReadOnlyFolder(const CReadOnlyFolder &) = delete;
  CReadOnlyFolder &operator=(const CReadOnlyFolder &) = delete;

  bool Effective() const { return m_bImmutable || ::geteuid() != 0; }

 private:
  std::string m_sPath;
  bool m_bImmutable = false;
  mode_t m_uiMode = 0755;
};

}  // namespace qel::test
