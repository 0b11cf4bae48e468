#include "platform/ProgramFolder.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace qel {

namespace {

std::mutex g_folderMutex;
std::string g_sOverrideFolder;

std::string ParentFolder(const std::string &sPath) {
  const std::string::size_type uiSlash = sPath.find_last_of('/');
  if (uiSlash == std::string::npos) return std::string();
  if (uiSlash == 0) return "/";
  return sPath.substr(0, uiSlash);
}

}  // namespace

std::string ProgramPath() {
  // realpath resolves every symbolic link on the way, /proc/self/exe included.
  std::unique_ptr<char, decltype(&std::free)> pResolved(realpath("/proc/self/exe", nullptr), &std::free);
  if (!pResolved) return std::string();
  return std::string(pResolved.get());
}

std::string ProgramFolder() {
  {
    std::lock_guard<std::mutex> lock(g_folderMutex);
    if (!g_sOverrideFolder.empty()) return g_sOverrideFolder;
  }
  return ParentFolder(ProgramPath());
}

void OverrideProgramFolder(const std::string &sFolder) {
  std::string sValue = sFolder;
  while (sValue.size() > 1 && sValue.back() == '/') sValue.pop_back();
  std::lock_guard<std::mutex> lock(g_folderMutex);
  g_sOverrideFolder = sValue;
}

std::string JoinPath(const std::string &sFolder, const std::string &sName) {
  if (sFolder.empty()) return sName;
  if (sFolder.back() == '/') return sFolder + sName;
  return sFolder + "/" + sName;
}

std::string ProgramFile(const std::string &sName) { return JoinPath(ProgramFolder(), sName); }

}  // namespace qel
