// The file layer: one RAII class for an open file and a few free functions
// for names in a folder (move, replace, delete, exists).
//
// Sharing between openers is expressed with advisory locks (flock on the open
// file description), chosen when the file is opened:
//
//   FileLock::kNone        take no lock; never refused by anybody's lock.
//                          This is "shared for reading and writing": a reader
//                          that wants to read a file a writer keeps open
//                          (the Extractor on "Simple.dat") uses it.
//   FileLock::kWriter      "I write, others may only read": an exclusive lock.
//                          Refused while another opener holds kWriter or
//                          kDenyWriters; readers with kNone ignore it.
//                          The Collector holds "Simple.dat" this way; it is
//                          also the lock for a file that must not be shared
//                          at all between cooperating openers ("Error.log").
//   FileLock::kDenyWriters "I read and nobody may write meanwhile": a shared
//                          lock. Any number of kDenyWriters openers coexist;
//                          refused while a kWriter opener exists, and a later
//                          kWriter open is refused while it is held.
//
// The locks are advisory: they bind every opener in this system, not
// programs that ignore them. A refused lock fails the open with EBUSY.
// Two CFile objects in the same process are separate openers.
//
// A file created here gets at most 0640 (owner read and write, group read)
// unless the caller asks for another mode: data files, exports and logs hold
// calling numbers and are never readable by others, whatever the umask.
//
// Error reporting: every operation returns a success value (false, or -1 for
// counts). On failure errno holds the reason and the object also remembers it
// in LastError(); turn it into text with qel::SystemErrorText. Nothing here
// throws or ends the program on a failure of the file system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <sys/types.h>

namespace qel {

enum class FileLock {
  kNone,
  kWriter,
  kDenyWriters,
};

class CFile {
 public:
  CFile() noexcept = default;
  ~CFile();  // closes the file, which releases its lock
  CFile(CFile &&other) noexcept;
  CFile &operator=(CFile &&other) noexcept;
  CFile(const CFile &) = delete;
  CFile &operator=(const CFile &) = delete;

  // Opening. Each closes whatever this object held before. A failed open
  // leaves the object closed. File descriptors are close-on-exec.

  // Opens an existing file for reading only.
  bool OpenForReading(const std::string &sPath, FileLock eLock = FileLock::kNone);
  // Opens an existing file for reading and writing; its content is kept.
  bool OpenForReadWrite(const std::string &sPath, FileLock eLock = FileLock::kNone);
  // Opens a file for reading and writing, creating it empty if it is missing;
  // an existing file keeps its content.
  bool OpenOrCreate(const std::string &sPath, FileLock eLock = FileLock::kNone, mode_t uiMode = 0640);
  // Creates the file anew for reading and writing: a missing file is created,
  // an existing one is emptied. The lock is taken before the file is emptied,
  // so a locked file is refused with its content intact.
  bool Create(const std::string &sPath, FileLock eLock = FileLock::kNone, mode_t uiMode = 0640);
  // Creates a new file for reading and writing; fails with EEXIST if any
  // entry of that name exists (a symbolic link included).
  bool CreateNew(const std::string &sPath, FileLock eLock = FileLock::kNone, mode_t uiMode = 0640);

  // Opens an existing regular file for reading without following a symbolic
  // link at sPath and without waiting on it (a FIFO, a device): anything but a
  // regular file is refused with EINVAL, a link with ELOOP.
  bool OpenRegularForReading(const std::string &sPath);
  // Opens sPath for writing as an empty regular file that nothing else reaches
  // through it: a missing file is created; an existing one is emptied only when
  // it is a regular file with this one name. Never follows a symbolic link at
  // sPath and never waits (a FIFO). Refusals, with nothing written: ELOOP a
  // symbolic link, EISDIR a directory, EINVAL anything else that is not a
  // regular file (FIFO, device, socket), EMLINK a file with other names (hard
  // links). Other failures carry the system's errno.
  bool CreateOwnOutput(const std::string &sPath, mode_t uiMode = 0640);
  // Opens a new, empty regular file for writing at sDraft, the hidden name
  // beside an output (OutputDraftName) under which the output is written
  // until it is complete and published with ReplaceFile. A file or symbolic
  // link left at sDraft by an interrupted run is removed first; anything else
  // there is refused as CreateOwnOutput refuses it (EISDIR, EINVAL).
  bool CreateOutputDraft(const std::string &sDraft, mode_t uiMode = 0640);
  // Opens sPath as a regular file that nothing else reaches through it,
  // keeping its content: never through a symbolic link at sPath, never waiting
  // (a FIFO, a device). Refused as CreateOwnOutput refuses (ELOOP, EISDIR,
  // EINVAL, EMLINK) before anything is locked or written. eHow kCreate: for
  // reading and writing, a missing file created with uiMode (less the umask);
  // kExisting: for reading and writing, a missing file fails with ENOENT;
  // kReadOnly: an existing file for reading only. The lock is taken after the
  // checks (EBUSY when somebody else holds it).
  enum class EOwnOpen { kReadOnly, kExisting, kCreate };
  bool OpenOwnFile(const std::string &sPath, EOwnOpen eHow, FileLock eLock = FileLock::kNone,
                   mode_t uiMode = 0640);

  // Closes the file (nothing happens if it is not open). Returns false if the
  // operating system reports an error on close.
  bool Close() noexcept;

  bool IsOpen() const noexcept { return m_iHandle >= 0; }
  // The operating system's file descriptor (-1 when closed), for code that
  // must hand the file to a library, such as an output plug-in.
  int Handle() const noexcept { return m_iHandle; }
  // Hands the descriptor to the caller, who closes it; the object is closed.
  int Release() noexcept {
    const int iHandle = m_iHandle;
    m_iHandle = -1;
    return iHandle;
  }
  // The path given to the open call that succeeded last.
  const std::string &Path() const noexcept { return m_sPath; }
  // errno of the last failed operation on this object (0 if none failed).
  int LastError() const noexcept { return m_iLastError; }

  // Reading. Both read until uiCount bytes have arrived or the end of the
  // file is reached, so a result below uiCount means "end of file" (a short
  // read), never "try again". They return the number of bytes read, or -1 on
  // an error.
  // Read advances the current position; ReadAt leaves it alone (pread).
  ssize_t Read(void *pBuffer, std::size_t uiCount) noexcept;
  ssize_t ReadAt(void *pBuffer, std::size_t uiCount, uint64_t uiOffset) noexcept;

  // Writing. Both write all uiCount bytes and return true, or return false.
  // After a failure some of the bytes may have reached the file; pWritten,
  // if given, receives how many did (so that a caller can cut them off).
  // Write advances the current position; WriteAt leaves it alone (pwrite).
  bool Write(const void *pBuffer, std::size_t uiCount, std::size_t *pWritten = nullptr) noexcept;
  bool WriteAt(const void *pBuffer, std::size_t uiCount, uint64_t uiOffset,
               std::size_t *pWritten = nullptr) noexcept;

  // Positioning of Read and Write.
  bool Seek(uint64_t uiOffset) noexcept;
  bool SeekToEnd() noexcept;
  // The current position, or -1 on an error.
  int64_t Position() noexcept;

  // The file's length in bytes, or -1 on an error.
  int64_t Size() noexcept;
  // Sets the length (cuts off or extends with zeros); the position is kept.
  bool Truncate(uint64_t uiLength) noexcept;
  // Makes the written data durable (fdatasync).
  bool Flush() noexcept;

 private:
  bool OpenWith(const std::string &sPath, int iFlags, FileLock eLock, mode_t uiMode, bool bTruncate);
  bool Fail() noexcept;  // records errno, returns false
  bool Adopt(int iHandle, const std::string &sPath);  // holds a handle just opened, returns true

  int m_iHandle = -1;
  int m_iLastError = 0;
  std::string m_sPath;
};

// Names in a folder. Each returns true on success; on failure it returns false
// with errno set (qel::SystemErrorText(errno) gives the text).

// Renames sFrom to sTo, refusing with EEXIST if sTo exists; never replaces.
// Uses renameat2(RENAME_NOREPLACE); where the file system does not support
// it, a hard link to the new name followed by removing the old one.
bool MoveFileNoReplace(const std::string &sFrom, const std::string &sTo);

// Renames sFrom to sTo, replacing sTo atomically if it exists: at every
// moment either the old or the new file is found under sTo. The folder of sTo
// is flushed afterwards so that the rename survives a crash. Both names must
// be in the same file system (in practice: the same folder).
bool ReplaceFile(const std::string &sFrom, const std::string &sTo);

// Whether an output may be written to sPath and published there: 0 when the
// name is free or a regular file with this one name; otherwise the refusal
// of CreateOwnOutput (ELOOP, EISDIR, EINVAL, EMLINK) or the system's errno.
// Nothing is opened, so nothing waits.
int OutputNameRefusal(const std::string &sPath);

// The reason why a file of this system's own was refused, for a log line or a
// message: "<path> is a symbolic link", "... is a folder", "... is not a
// regular file", "... has other names (hard links)" for the refusals of
// OpenOwnFile and CreateOwnOutput, otherwise "<path>: <system's text>".
std::string OwnFileRefusalText(const std::string &sPath, int iError);

// The hidden name beside an output under which it is written until complete:
// "folder/name.txt" -> "folder/.name.txt.part".
std::string OutputDraftName(const std::string &sPath);

// Removes the name of a file (not of a folder).
bool DeleteFile(const std::string &sPath);

// True if any entry (file, folder, link, dangling link too) has this name.
bool FileExists(const std::string &sPath);
// True if the name is a regular file (a symbolic link is not followed).
bool IsRegularFile(const std::string &sPath);

// Makes the entries of a folder (creations, renames, removals) durable.
bool FlushFolder(const std::string &sFolder);

// The folder part of a path: "a/b/c.dat" -> "a", "c.dat" -> ".", "/c" -> "/".
std::string FolderOfPath(const std::string &sPath);

// Reads a whole file into sContent. False if it cannot be opened or read.
bool ReadWholeFile(const std::string &sPath, std::string &sContent);

// Reads a whole regular file of at most uiLimit bytes into sContent, without
// waiting on what is not a regular file. A symbolic link to one is followed
// unless eLinks is kRefuse (then the read fails with ELOOP).
// False with errno set: EINVAL not a regular file (FIFO, device, directory),
// EFBIG longer than uiLimit, otherwise the system's errno.
enum class FileLinks { kFollow, kRefuse };
bool ReadRegularFile(const std::string &sPath, std::size_t uiLimit, std::string &sContent,
                     FileLinks eLinks = FileLinks::kFollow);

// Writes all of sContent to the open file iHandle, again after an interruption
// and after a short write. False with errno set when a write fails (EIO for
// one that wrote nothing).
bool WriteWhole(int iHandle, const std::string &sContent) noexcept;

// Replaces (or creates) the file with exactly sContent so that a crash leaves
// either the old or the new content, never a mixture: the content is written
// to a fresh temporary file in the same folder, flushed, and renamed over the
// file. A new file gets uiMode; an existing one keeps its permission bits.
// On failure the old file is untouched and the temporary file removed.
bool WriteFileAtomically(const std::string &sPath, const std::string &sContent, mode_t uiMode = 0644);

}  // namespace qel
