#include "platform/DataFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/ProgramFolder.h"
#include "platform/SystemError.h"

namespace qel {

namespace {

constexpr char kOption[] = "--folder";

std::mutex g_dataFolderMutex;
std::string g_sDataFolder;

// True when this process can create an entry in the folder. access() alone
// answers yes for root and knows nothing of read-only mounts, so an unnamed
// temporary file is made and dropped at once; where the file system has no
// O_TMPFILE, access() decides.
bool CanCreateIn(const std::string &sFolder, int &iError) {
  const int iHandle = ::open(sFolder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (iHandle >= 0) {
    ::close(iHandle);
    return true;
  }
  iError = errno;
  if (iError != EOPNOTSUPP && iError != EISDIR && iError != EINVAL) return false;
  if (::access(sFolder.c_str(), W_OK | X_OK) == 0) return true;
  iError = errno;
  return false;
}

}  // namespace

std::string CheckDataFolder(const std::string &sFolder, std::string &sResolved) {
  sResolved.clear();
  if (sFolder.empty()) return "--folder needs a folder.";
  const std::string sQuoted = "\"" + sFolder + "\"";
  struct stat status {};
  if (::stat(sFolder.c_str(), &status) != 0) {
    const int iError = errno;
    if (iError == ENOENT || iError == ENOTDIR) return "the folder " + sQuoted + " does not exist.";
    return "the folder " + sQuoted + " cannot be used: " + SystemErrorText(iError) + ".";
  }
  if (!S_ISDIR(status.st_mode)) return sQuoted + " is not a folder.";
  std::unique_ptr<char, decltype(&std::free)> pResolved(::realpath(sFolder.c_str(), nullptr), &std::free);
  if (!pResolved) return "the folder " + sQuoted + " cannot be used: " + SystemErrorText(errno) + ".";
  const std::string sPath(pResolved.get());
  int iError = 0;
  if (!CanCreateIn(sPath, iError)) {
    return "the folder " + sQuoted + " is not writable: " + SystemErrorText(iError) + ".";
  }
  sResolved = sPath;
  return {};
}

SFolderOption TakeFolderOption(std::vector<std::string> &args) {
  SFolderOption result;
  std::vector<std::string> rest;
  std::string sGiven;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string &sArg = args[i];
    std::string sValue;
    if (sArg == kOption) {
      if (i + 1 >= args.size()) {
        result.bOk = false;
        result.sError = "--folder needs a folder.";
        return result;
      }
      sValue = args[++i];
    } else if (sArg.rfind(std::string(kOption) + "=", 0) == 0) {
      sValue = sArg.substr(sizeof kOption);
    } else {
      rest.push_back(sArg);
      continue;
    }
    if (result.bGiven) {
      result.bOk = false;
      result.sError = "--folder may be given only once.";
      return result;
    }
    result.bGiven = true;
    sGiven = sValue;
  }
  if (!result.bGiven) return result;
  result.sError = CheckDataFolder(sGiven, result.sFolder);
  if (!result.sError.empty()) {
    result.bOk = false;
    return result;
  }
  args = std::move(rest);
  SetDataFolder(result.sFolder);
  return result;
}

SFolderOption TakeFolderOption(int &argc, char **argv) {
  if (argc < 1) return {};
  std::vector<std::string> args(argv + 1, argv + argc);
  SFolderOption result = TakeFolderOption(args);
  if (!result.bOk || !result.bGiven) return result;
  // Keep the original pointers of the remaining arguments, in order.
  int iOut = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string sArg = argv[i];
    if (sArg == kOption) {
      ++i;
      continue;
    }
    if (sArg.rfind(std::string(kOption) + "=", 0) == 0) continue;
    argv[iOut++] = argv[i];
  }
  for (int i = iOut; i < argc; ++i) argv[i] = nullptr;
  argc = iOut;
  return result;
}

std::string DataFolder() {
  {
    std::lock_guard<std::mutex> lock(g_dataFolderMutex);
    if (!g_sDataFolder.empty()) return g_sDataFolder;
  }
  return ProgramFolder();
}

std::string DataFile(const std::string &sName) { return JoinPath(DataFolder(), sName); }

void SetDataFolder(const std::string &sFolder) {
  std::string sValue = sFolder;
  while (sValue.size() > 1 && sValue.back() == '/') sValue.pop_back();
  std::lock_guard<std::mutex> lock(g_dataFolderMutex);
  g_sDataFolder = sValue;
}

}  // namespace qel
