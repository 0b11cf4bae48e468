// Helpers shared by the tests (and the benchmarks that start the programs): a
// fresh temporary folder that is removed with everything in it, reading and
// writing whole files, and the immutable attribute for failures of the disk.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace qel::test {

// The whole content of a file; empty when it cannot be read.
inline std::string ReadFile(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Replaces the content of a file, creating it where it is missing.
inline void WriteFile(const std::filesystem::path &path, const std::string &sContent) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << sContent;
}

// True when something stands at the path (stat succeeds).
inline bool Exists(const std::string &sPath) {
  struct stat status {};
  return ::stat(sPath.c_str(), &status) == 0;
}

// Sets or clears the immutable attribute of a file or folder: an immutable
// folder refuses new entries and renames even for root. False where the file
// system or the rights do not allow it.
inline bool SetImmutable(const std::string &sPath, bool bOn) {
  const int iHandle = ::open(sPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (iHandle < 0) return false;
  int iFlags = 0;
  bool bOk = ::ioctl(iHandle, FS_IOC_GETFLAGS, &iFlags) == 0;
  if (bOk) {
    iFlags = bOn ? (iFlags | FS_IMMUTABLE_FL) : (iFlags & ~FS_IMMUTABLE_FL);
    bOk = ::ioctl(iHandle, FS_IOC_SETFLAGS, &iFlags) == 0;
  }
  ::close(iHandle);
  return bOk;
}

// A fresh folder "qel_<tag>_XXXXXX" under base (the temporary directory by
// default), removed with everything in it by the destructor or Remove(). The
// constructor throws where the folder cannot be made, which fails the test.
class CTempFolder {
 public:
  explicit CTempFolder(const std::string &sTag,
                       const std::filesystem::path &base = std::filesystem::temp_directory_path()) {
    std::string sPattern = (base / ("qel_" + sTag + "_XXXXXX")).string();
    if (::mkdtemp(sPattern.data()) == nullptr) {
      throw std::filesystem::filesystem_error("cannot make a temporary folder", sPattern,
                                              std::error_code(errno, std::generic_category()));
    }
    m_path = sPattern;
  }
  ~CTempFolder() { Remove(); }
  CTempFolder(const CTempFolder &) = delete;
  CTempFolder &operator=(const CTempFolder &) = delete;

  const std::filesystem::path &Path() const { return m_path; }
  // The path of an entry of the folder.
  std::string File(const std::string &sName) const { return (m_path / sName).string(); }
  std::filesystem::path operator/(const std::string &sName) const { return m_path / sName; }
  // The names of the folder's entries, sorted.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(m_path, error)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Removes the folder and all it holds; true when it is gone.
  bool Remove() {
    std::error_code error;
    std::filesystem::remove_all(m_path, error);
    return !error && !std::filesystem::exists(m_path, error);
  }

 private:
  std::filesystem::path m_path;
};

}  // namespace qel::test
