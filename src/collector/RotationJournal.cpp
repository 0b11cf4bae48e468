#include "collector/RotationJournal.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <sstream>
#include <vector>

#include "Common/DataFileHeader.h"
#include "Common/SimpleRecord.h"
#include "collector/Messages.h"
#include "collector/SimpleDataFile.h"
#include "platform/File.h"
#include "platform/ProgramFolder.h"

namespace qel {

namespace {

constexpr char kFirstLine[] = "QEL rotation of Simple.dat";
constexpr char kRecopyFirstLine[] = "QEL recopy of Simple.dat";
constexpr char kLastLine[] = "end";
// Added after the last line once the copy is complete and on the disk.
constexpr char kCopiedLine[] = "copied";
// Room for two full paths and the numbers.
constexpr std::size_t kMarkerLimit = 16384;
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

// Writes the marker: the first line, the fields, the last line; flushed with its folder.
bool WriteMarker(const std::string &sFolder, const char *pFirstLine, const std::string &sFields) {
  const std::string sText = std::string(pFirstLine) + "\n" + sFields + kLastLine + "\n";
  const std::string sPath = JoinPath(sFolder, kRotationMarkerName);
  // The marker is written in place (a rename would leave temporary files of its own
  // behind a crash); a torn one is recognised by its missing last line. Only a file of
  // its own is written: a symbolic link, a second name of another file or a FIFO planted
  // at its name is refused (errno ELOOP, EMLINK, EINVAL) and nothing is cut or written.
  CFile file;
  if (!file.CreateOwnOutput(sPath, 0600)) {
    errno = file.LastError();
    return false;
  }
  bool bOk = WriteWhole(file.Handle(), sText) && file.Flush();
  bOk = file.Close() && bOk;
  bOk = bOk && FlushFolder(sFolder);
  if (!bOk) {
    const int iError = errno;
    RemoveRotationMarker(sFolder);
    errno = iError;
  }
  return bOk;
}

enum class EMarker { kNone, kOther, kComplete };

// The marker's content, when it is the Collector's own: a small regular file of this
// user's with one name, not reached through a link, read without waiting on it. A file
// planted at its name by somebody else is never taken for a marker.
bool ReadOwnMarker(const std::string &sPath, std::string &sContent) {
  CFile file;
  if (!file.OpenRegularForReading(sPath)) return false;
  struct stat status {};
  if (::fstat(file.Handle(), &status) != 0 || status.st_nlink != 1 || status.st_uid != ::geteuid() ||
      status.st_size < 0 || static_cast<uint64_t>(status.st_size) > kMarkerLimit) {
    return false;
  }
  std::string sRead(kMarkerLimit + 1, '\0');
  const ssize_t iRead = file.Read(sRead.data(), sRead.size());
  if (iRead < 0 || static_cast<std::size_t>(iRead) > kMarkerLimit) return false;
  sRead.resize(static_cast<std::size_t>(iRead));
  sContent.swap(sRead);
  return true;
}

// Reads the fields of a marker that starts with pFirstLine. kOther: there is a marker,
// but of another kind, torn, unreadable or not the Collector's own. pAfter receives the
// lines after the last line (a phase reached since the marker was written).
EMarker ReadMarker(const std::string &sFolder, const char *pFirstLine, std::map<std::string, std::string> &fields,
                   std::vector<std::string> *pAfter = nullptr) {
  const std::string sPath = JoinPath(sFolder, kRotationMarkerName);
  std::string sContent;
  if (!ReadOwnMarker(sPath, sContent)) return FileExists(sPath) ? EMarker::kOther : EMarker::kNone;
  std::istringstream lines(sContent);
  std::string sLine;
  if (!std::getline(lines, sLine) || sLine != pFirstLine) return EMarker::kOther;
  while (std::getline(lines, sLine)) {
    if (sLine == kLastLine) {
      // Only whole lines count: one torn by a crash is as if it had not been written.
      while (pAfter != nullptr && std::getline(lines, sLine) && !lines.eof()) pAfter->push_back(sLine);
      return EMarker::kComplete;
    }
    const std::size_t uiEquals = sLine.find('=');
    if (uiEquals == std::string::npos) return EMarker::kOther;
    if (!fields.emplace(sLine.substr(0, uiEquals), sLine.substr(uiEquals + 1)).second) return EMarker::kOther;
  }
  return EMarker::kOther;
}

bool Text(const std::map<std::string, std::string> &fields, const char *pKey, std::string &sValue) {
  const auto it = fields.find(pKey);
  if (it == fields.end()) return false;
  sValue = it->second;
  return true;
}

bool Number(const std::map<std::string, std::string> &fields, const char *pKey, uint64_t &uiValue) {
  const auto it = fields.find(pKey);
  return it != fields.end() && ParseNumber(it->second, uiValue);
}

// Whether a's bytes from uiFromA and b's from uiFromB agree over uiLength bytes (both
// files that long).
bool SameBytes(CFile &a, uint64_t uiFromA, CFile &b, uint64_t uiFromB, uint64_t uiLength) {
  constexpr std::size_t kBlock = 1 << 16;
  std::vector<unsigned char> bufferA(kBlock), bufferB(kBlock);
  for (uint64_t uiDone = 0; uiDone < uiLength;) {
    const std::size_t uiWanted = static_cast<std::size_t>(uiLength - uiDone < kBlock ? uiLength - uiDone : kBlock);
    const ssize_t iReadA = a.ReadAt(bufferA.data(), uiWanted, uiFromA + uiDone);
    const ssize_t iReadB = b.ReadAt(bufferB.data(), uiWanted, uiFromB + uiDone);
    if (iReadA != static_cast<ssize_t>(uiWanted) || iReadB != static_cast<ssize_t>(uiWanted) ||
        std::memcmp(bufferA.data(), bufferB.data(), uiWanted) != 0) {
      return false;
    }
    uiDone += uiWanted;
  }
  return true;
}

bool HasIdentity(CFile &file, uint64_t uiDevice, uint64_t uiInode) {
  struct stat status {};
  return ::fstat(file.Handle(), &status) == 0 && S_ISREG(status.st_mode) &&
         static_cast<uint64_t>(status.st_dev) == uiDevice && static_cast<uint64_t>(status.st_ino) == uiInode;
}

enum class ERecovery { kDone, kUndone, kLeft };

// A recopy that the marker describes, with the Simple.dat lock held: done (the records
// are in the target, "Simple.dat" is emptied), undone (they are in "Simple.dat", the
// target is as it was) or left as it is (the files are not what the marker says).
ERecovery RecoverRecopyLocked(CSimpleDataFile &data, const SRecopyMarker &marker, bool &bOk) {
  bOk = true;
  CFile &file = data.FileLocked();
  const int64_t iLength = file.IsOpen() ? file.Size() : -1;
  if (iLength < 0) {
    bOk = false;
    return ERecovery::kLeft;
  }
  const uint64_t uiLength = static_cast<uint64_t>(iLength);
  // "Simple.dat" is emptied only once the copy is complete and on the disk.
  const bool bEmptied = uiLength <= kDataFileHeaderSize && marker.uiLength > kDataFileHeaderSize;
  if (!bEmptied && uiLength != marker.uiLength) {
    bOk = false;
    return ERecovery::kLeft;
  }
  const uint64_t uiCopied = marker.uiLength - marker.uiFrom;
  CFile target;
  bool bTargetOurs = false;
  if (marker.bAppend) {
    // The file the copy went to (found through a link as then); nothing else is opened,
    // so that nothing planted at its name (a FIFO, a device) can hold up the start.
    struct stat status {};
    bTargetOurs = ::stat(marker.sTarget.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
                  static_cast<uint64_t>(status.st_dev) == marker.uiDevice &&
                  static_cast<uint64_t>(status.st_ino) == marker.uiInode &&
                  target.OpenForReadWrite(marker.sTarget) && HasIdentity(target, marker.uiDevice, marker.uiInode);
  } else {
    // The copy was renamed to the target: a regular file of that name.
    bTargetOurs =
        target.OpenRegularForReading(marker.sTarget) && target.Size() == static_cast<int64_t>(marker.uiLength);
  }
  bool bInTarget = bEmptied;
  if (!bInTarget && bTargetOurs) {
    const int64_t iTargetLength = target.Size();
    const uint64_t uiAt = marker.bAppend ? marker.uiTargetLength : 0;
    bInTarget = iTargetLength >= 0 && static_cast<uint64_t>(iTargetLength) >= uiAt + uiCopied &&
                SameBytes(target, uiAt, file, marker.uiFrom, uiCopied);
  }
  // A replacing copy's temporary file goes in either case: when the target has the
  // copy it is a second name of it (a rename done as link and unlink), otherwise an
  // unfinished copy.
  if (!marker.bAppend && IsRegularFile(marker.sTemporary)) {
    bOk = DeleteFile(marker.sTemporary);
    FlushFolder(FolderOfPath(marker.sTemporary));
  }
  if (bInTarget) {
    int iError = 0;
    if (!bEmptied) bOk = data.RestartLocked(iError) && bOk;
    return ERecovery::kDone;
  }
  if (marker.bAppend && bTargetOurs) {
    // The appended part (or what of it reached the file) is cut off again.
    const int64_t iTargetLength = target.Size();
    if (iTargetLength < 0) {
      bOk = false;
    } else if (static_cast<uint64_t>(iTargetLength) > marker.uiTargetLength) {
      bOk = target.Truncate(marker.uiTargetLength) && target.Flush() && bOk;
    }
  }
  return ERecovery::kUndone;
}

}  // namespace

bool WriteRotationMarker(const std::string &sFolder, const SRotationMarker &marker) {
  std::ostringstream text;
  text << "Temporary=" << marker.sTempName << "\n"
       << "Final=" << marker.sFinalName << "\n"
       << "Length=" << marker.uiLength << "\n"
       << "Device=" << marker.uiDevice << "\n"
       << "Inode=" << marker.uiInode << "\n";
  return WriteMarker(sFolder, kFirstLine, text.str());
}

bool MarkRotationCopied(const std::string &sFolder) {
  const std::string sPath = JoinPath(sFolder, kRotationMarkerName);
  CFile file;
  if (!file.OpenOwnFile(sPath, CFile::EOwnOpen::kExisting, FileLock::kNone)) {
    errno = file.LastError();
    return false;
  }
  const std::string sLine = std::string(kCopiedLine) + "\n";
  bool bOk = file.SeekToEnd() && file.Write(sLine.data(), sLine.size()) && file.Flush();
  const int iError = file.LastError();
  bOk = file.Close() && bOk;
  if (!bOk && iError != 0) errno = iError;
  return bOk;
}

bool ReadRotationMarker(const std::string &sFolder, SRotationMarker &marker) {
  std::map<std::string, std::string> fields;
  std::vector<std::string> after;
  if (ReadMarker(sFolder, kFirstLine, fields, &after) != EMarker::kComplete) return false;
  SRotationMarker read;
  bool bOk = fields.size() == 5 && Text(fields, "Temporary", read.sTempName) &&
             Text(fields, "Final", read.sFinalName) &&
             Number(fields, "Length", read.uiLength) && Number(fields, "Device", read.uiDevice) &&
             Number(fields, "Inode", read.uiInode);
  if (!bOk || !IsRotationName(read.sTempName, ".tmp") || !IsRotationName(read.sFinalName, ".dat")) return false;
  read.bCopied = after.size() == 1 && after[0] == kCopiedLine;
  marker = std::move(read);
  return true;
}

bool WriteRecopyMarker(const std::string &sFolder, const SRecopyMarker &marker) {
  // The marker is read line by line: a name with a line break cannot be written into it.
  if (marker.sTarget.find('\n') != std::string::npos || marker.sTemporary.find('\n') != std::string::npos) {
    errno = EINVAL;
    return false;
  }
  std::ostringstream text;
  text << "Target=" << marker.sTarget << "\n"
       << "Mode=" << (marker.bAppend ? "append" : "replace") << "\n"
       << "Temporary=" << marker.sTemporary << "\n"
       << "TargetLength=" << marker.uiTargetLength << "\n"
       << "Device=" << marker.uiDevice << "\n"
       << "Inode=" << marker.uiInode << "\n"
       << "From=" << marker.uiFrom << "\n"
       << "Length=" << marker.uiLength << "\n";
  return WriteMarker(sFolder, kRecopyFirstLine, text.str());
}

bool ReadRecopyMarker(const std::string &sFolder, SRecopyMarker &marker) {
  std::map<std::string, std::string> fields;
  if (ReadMarker(sFolder, kRecopyFirstLine, fields) != EMarker::kComplete) return false;
  SRecopyMarker read;
  std::string sMode;
  bool bOk = fields.size() == 8 && Text(fields, "Target", read.sTarget) && Text(fields, "Mode", sMode) &&
             Text(fields, "Temporary", read.sTemporary) && Number(fields, "TargetLength", read.uiTargetLength) &&
             Number(fields, "Device", read.uiDevice) && Number(fields, "Inode", read.uiInode) &&
             Number(fields, "From", read.uiFrom) && Number(fields, "Length", read.uiLength);
  if (!bOk || (sMode != "append" && sMode != "replace")) return false;
  read.bAppend = sMode == "append";
  // Full paths only; a replacing copy names its temporary file, beside the target.
  if (read.sTarget.empty() || read.sTarget[0] != '/' || read.uiFrom > read.uiLength) return false;
  if (!read.bAppend && (read.sTemporary.empty() || FolderOfPath(read.sTemporary) != FolderOfPath(read.sTarget) ||
                        read.sTemporary == read.sTarget)) {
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
  bool bEmptiedAway = false;  // finished here although the rotated file is gone
  SRotationMarker marker;
  {
    CSimpleDataFile::CHold hold(data);
    if (!hold.Held()) return false;
    const std::string sMarkerPath = JoinPath(sFolder, kRotationMarkerName);
    SRecopyMarker recopy;
    if (!FileExists(sMarkerPath)) {
      // Nothing was under way.
    } else if (ReadRecopyMarker(sFolder, recopy)) {
      RecoverRecopyLocked(data, recopy, bOk);
      if (bOk) bOk = RemoveRotationMarker(sFolder);
    } else {
      if (ReadRotationMarker(sFolder, marker)) {
        const std::string sTempPath = JoinPath(sFolder, marker.sTempName);
        const std::string sFinalPath = JoinPath(sFolder, marker.sFinalName);
        const bool bTempOurs = IsRotationFile(sTempPath, marker.uiDevice, marker.uiInode);
        const bool bFinalOurs = IsRotationFile(sFinalPath, marker.uiDevice, marker.uiInode);
        // Renamed when the final name is the copy, or when the copy is gone from its
        // temporary name and lies in the folder under yet another one (exported and
        // backed up before this start), or when it is gone from there after the marker
        // said it was complete: only the rename takes it away then (exported, backed
        // up and moved out of the folder since).
        const bool bElsewhere = !bFinalOurs && !bTempOurs && RotationFileRenamed(sFolder, marker);
        const bool bRenamedAway = !bFinalOurs && !bTempOurs && !bElsewhere && marker.bCopied;
        if (bFinalOurs || bElsewhere || bRenamedAway) {
          // Renamed: the records are in the final file. A second name of it (a rename
          // done as link and unlink) goes; "Simple.dat" is emptied unless that was done.
          if (bTempOurs) DeleteFile(sTempPath);
          CFile &file = data.FileLocked();
          const int64_t iLength = file.IsOpen() ? file.Size() : -1;
          int iError = 0;
          if (iLength >= 0 && static_cast<uint64_t>(iLength) == marker.uiLength &&
              marker.uiLength > kDataFileHeaderSize) {
            bOk = data.RestartLocked(iError);
            bEmptiedAway = bOk && bRenamedAway;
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
      // A torn marker: the copy had not begun.
      if (bOk) bOk = RemoveRotationMarker(sFolder);
    }
    RemoveEmptyTemporaryFiles(sFolder);
  }
  if (bEmptiedAway) {
    ReportCollectorText(pReporter, 0,
                        "An interrupted autosave is finished: " + marker.sTempName + " had been renamed to " +
                            marker.sFinalName + ", which is no longer in the folder (exported or moved away); its " +
                            std::to_string((marker.uiLength - kDataFileHeaderSize) / sizeof(SimpleRecord)) +
                            " records are removed from \"Simple.dat\".",
                        true, false, true);
  } else if (bFinished) {
    ReportCollectorMessage(pReporter, msg::kRenamed, {marker.sTempName, marker.sFinalName}, true, false);
  }
  return bOk;
}

}  // namespace qel
