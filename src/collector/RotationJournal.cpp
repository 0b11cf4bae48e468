#include "collector/RotationJournal.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <sstream>
#include <vector>

#include "Common/DataFileHeader.h"
#include "collector/Messages.h"
#include "collector/SimpleDataFile.h"
#include "platform/File.h"
#include "platform/ProgramFolder.h"

namespace qel {

namespace {

constexpr char kFirstLine[] = "QEL rotation of Simple.dat";
constexpr char kLastLine[] = "end";
constexpr std::size_t kMarkerLimit = 4096;
constexpr char kTempPattern[] = "\?\?\?\?-\?\?-\?\?---\?\?-\?\?.tmp";

bool ParseNumber(const std::string &sText, uint64_t &uiValue) {
  const char *pEnd = sText.data() + sText.size();
  const auto result = std::from_chars(sText.data(), pEnd, uiValue);
  return !sText.empty() && result.ec == std::errc() && result.ptr == pEnd;
}

// A bare name of the rotation: the pattern of the rotated files, nothing that leaves the folder.
bool IsRotationName(const std::string &sName, const char *pExtension) {
  const std::string sPattern = std::string("\?\?\?\?-\?\?-\?\?---\?\?-\?\?") + pExtension;
  return sName.find('/') == std::string::npos && ::fnmatch(sPattern.c_str(), sName.c_str(), 0) == 0;
}

// Reads a small regular file without following a link and without waiting on it.
bool ReadSmallFile(const std::string &sPath, std::string &sContent) {
  int iHandle;
  do {
    iHandle = ::open(sPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  } while (iHandle < 0 && errno == EINTR);
  if (iHandle < 0) return false;
  struct stat status {};
  bool bOk = ::fstat(iHandle, &status) == 0 && S_ISREG(status.st_mode) &&
             static_cast<uint64_t>(status.st_size) <= kMarkerLimit;
  std::string sRead;
  char buffer[kMarkerLimit + 1];
  while (bOk) {
    const ssize_t iRead = ::read(iHandle, buffer, sizeof buffer);
    if (iRead < 0 && errno == EINTR) continue;
    if (iRead < 0) bOk = false;
    if (iRead <= 0) break;
    sRead.append(buffer, static_cast<std::size_t>(iRead));
    if (sRead.size() > kMarkerLimit) bOk = false;
  }
  ::close(iHandle);
  if (bOk) sContent.swap(sRead);
  return bOk;
}

// Empty temporary files of the rotated names: a rotation killed after it created its
// temporary file and before it wrote its marker. They hold nothing.
void RemoveEmptyTemporaryFiles(const std::string &sFolder) {
  std::vector<std::string> names;
  if (DIR *pDir = ::opendir(sFolder.c_str())) {
    while (const dirent *pEntry = ::readdir(pDir)) {
      if (::fnmatch(kTempPattern, pEntry->d_name, 0) == 0) names.emplace_back(pEntry->d_name);
    }
    ::closedir(pDir);
  }
  bool bRemoved = false;
  for (const std::string &sName : names) {
    const std::string sPath = JoinPath(sFolder, sName);
    struct stat status {};
    if (::lstat(sPath.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size == 0) {
      bRemoved = DeleteFile(sPath) || bRemoved;
    }
  }
  if (bRemoved) FlushFolder(sFolder);
}

// Whether some entry of the folder is the rotation's file under another name, with
// the length it was given: the final file renamed since (by the Extractor's backup).
bool RotationFileRenamed(const std::string &sFolder, const SRotationMarker &marker) {
  bool bFound = false;
  if (DIR *pDir = ::opendir(sFolder.c_str())) {
    // Every entry is looked at with lstat: the inode numbers of a directory listing
    // are not those of the files on every file system (overlays).
    while (const dirent *pEntry = ::readdir(pDir)) {
      struct stat status {};
      const std::string sPath = JoinPath(sFolder, pEntry->d_name);
      if (::lstat(sPath.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
          static_cast<uint64_t>(status.st_dev) == marker.uiDevice &&
          static_cast<uint64_t>(status.st_ino) == marker.uiInode &&
          static_cast<uint64_t>(status.st_size) == marker.uiLength) {
        bFound = true;
        break;
      }
    }
    ::closedir(pDir);
  }
  return bFound;
}

}  // namespace

bool WriteRotationMarker(const std::string &sFolder, const SRotationMarker &marker) {
  std::ostringstream text;
  text << kFirstLine << "\n"
       << "Temporary=" << marker.sTempName << "\n"
       << "Final=" << marker.sFinalName << "\n"
       << "Length=" << marker.uiLength << "\n"
       << "Device=" << marker.uiDevice << "\n"
       << "Inode=" << marker.uiInode << "\n"
       << kLastLine << "\n";
  const std::string sText = text.str();
  const std::string sPath = JoinPath(sFolder, kRotationMarkerName);
  // The marker is written in place (a rename would leave temporary files of its own
  // behind a crash); a torn one is recognised by its missing last line.
  int iHandle;
  do {
    iHandle = ::open(sPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (iHandle < 0 && errno == EINTR);
  if (iHandle < 0) return false;
  std::size_t uiDone = 0;
  bool bOk = true;
  while (bOk && uiDone < sText.size()) {
    const ssize_t iWritten = ::write(iHandle, sText.data() + uiDone, sText.size() - uiDone);
    if (iWritten < 0 && errno == EINTR) continue;
    if (iWritten <= 0) {
      bOk = false;
    } else {
      uiDone += static_cast<std::size_t>(iWritten);
    }
  }
  bOk = bOk && ::fdatasync(iHandle) == 0;
  bOk = ::close(iHandle) == 0 && bOk;
  bOk = bOk && FlushFolder(sFolder);
  if (!bOk) RemoveRotationMarker(sFolder);
  return bOk;
}

bool ReadRotationMarker(const std::string &sFolder, SRotationMarker &marker) {
  std::string sContent;
  if (!ReadSmallFile(JoinPath(sFolder, kRotationMarkerName), sContent)) return false;
  std::istringstream lines(sContent);
  std::string sLine;
  if (!std::getline(lines, sLine) || sLine != kFirstLine) return false;
  SRotationMarker read;
  int iFound = 0;
  bool bEnd = false;
  while (std::getline(lines, sLine)) {
    if (sLine == kLastLine) {
      bEnd = true;
      break;
    }
    const std::size_t uiEquals = sLine.find('=');
    if (uiEquals == std::string::npos) return false;
    const std::string sKey = sLine.substr(0, uiEquals);
    const std::string sValue = sLine.substr(uiEquals + 1);
    if (sKey == "Temporary") {
      read.sTempName = sValue;
    } else if (sKey == "Final") {
      read.sFinalName = sValue;
    } else if (sKey == "Length") {
      if (!ParseNumber(sValue, read.uiLength)) return false;
    } else if (sKey == "Device") {
      if (!ParseNumber(sValue, read.uiDevice)) return false;
    } else if (sKey == "Inode") {
      if (!ParseNumber(sValue, read.uiInode)) return false;
    } else {
      return false;
    }
    ++iFound;
  }
  if (!bEnd || iFound != 5 || !IsRotationName(read.sTempName, ".tmp") || !IsRotationName(read.sFinalName, ".dat")) {
    return false;
  }
  marker = std::move(read);
  return true;
}

bool RemoveRotationMarker(const std::string &sFolder) {
  const std::string sPath = JoinPath(sFolder, kRotationMarkerName);
  if (!DeleteFile(sPath) && errno != ENOENT) return false;
  FlushFolder(sFolder);
  return true;
}

bool IsRotationFile(const std::string &sPath, uint64_t uiDevice, uint64_t uiInode) {
  struct stat status {};
  return ::lstat(sPath.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         static_cast<uint64_t>(status.st_dev) == uiDevice && static_cast<uint64_t>(status.st_ino) == uiInode;
}

bool RecoverInterruptedRotation(CSimpleDataFile &data, CMessageReporter *pReporter) {
  const std::string sFolder = data.Folder();
  bool bOk = true;
  bool bFinished = false;
  SRotationMarker marker;
  {
    CSimpleDataFile::CHold hold(data);
    if (!hold.Held()) return false;
    const std::string sMarkerPath = JoinPath(sFolder, kRotationMarkerName);
    if (FileExists(sMarkerPath)) {
      if (ReadRotationMarker(sFolder, marker)) {
        const std::string sTempPath = JoinPath(sFolder, marker.sTempName);
        const std::string sFinalPath = JoinPath(sFolder, marker.sFinalName);
        const bool bTempOurs = IsRotationFile(sTempPath, marker.uiDevice, marker.uiInode);
        const bool bFinalOurs = IsRotationFile(sFinalPath, marker.uiDevice, marker.uiInode);
        // Renamed when the final name is the copy, or when the copy is gone from its
        // temporary name and lies in the folder under yet another one (exported and
        // backed up before this start).
        if (bFinalOurs || (!bTempOurs && RotationFileRenamed(sFolder, marker))) {
          // Renamed: the records are in the final file. A second name of it (a rename
          // done as link and unlink) goes; "Simple.dat" is emptied unless that was done.
          if (bTempOurs) DeleteFile(sTempPath);
          CFile &file = data.FileLocked();
          const int64_t iLength = file.IsOpen() ? file.Size() : -1;
          int iError = 0;
          if (iLength >= 0 && static_cast<uint64_t>(iLength) == marker.uiLength &&
              marker.uiLength > kDataFileHeaderSize) {
            bOk = data.RestartLocked(iError);
          } else if (iLength < 0 || static_cast<uint64_t>(iLength) > kDataFileHeaderSize) {
            // "Simple.dat" is neither the copied file nor an emptied one: it is left as it
            // is rather than risk losing records.
            bOk = false;
          }
          bFinished = bOk;
        } else if (bTempOurs) {
          // Not renamed: every record is still in "Simple.dat"; the copy goes.
          bOk = DeleteFile(sTempPath);
        }
      }
      if (bOk) bOk = RemoveRotationMarker(sFolder);
    }
    RemoveEmptyTemporaryFiles(sFolder);
  }
  if (bFinished) {
    ReportCollectorMessage(pReporter, msg::kRenamed, {marker.sTempName, marker.sFinalName}, true, false);
  }
  return bOk;
}

}  // namespace qel
