// Text logs of the programs ("Collect.log", "Error.log"): one line per message,
//   <local short date> <local long time> - <text> CR LF
// appended at the end of the file, which is created when it does not exist.
// Each line reaches the file in one write and is flushed to the disk.
//
// A log is only ever a regular file of its own, created 0640 (less the
// umask): a symbolic link, a file with other names (hard links), a FIFO or a
// device at its name is refused without waiting on it, and nothing is written.
// The open then fails with errno ELOOP, EMLINK, EINVAL or EISDIR
// (OwnFileRefusalText in File.h says it in words).
//
// Within a process all log writes are serialised by one lock. Between
// openers (threads or processes) a log opened exclusively is held with an
// flock; another exclusive opener waits for it (up to a limit) instead of
// losing its lines.
#pragma once

#include <chrono>
#include <string>

#include "platform/LocalTime.h"

namespace qel {

// "<date> <time> - <text>\r\n" with the date and time of `now` in the given formats.
std::string FormatLogLine(CDateTime now, const CLocaleFormats &formats, const std::string &sText);

enum class ELogSharing {
  kShared,     // other openers may write at the same time (each line is one append)
  kExclusive,  // nobody else opens the log exclusively while this opener holds it
};

// How long an exclusive open waits for another holder of the log.
constexpr std::chrono::milliseconds kDefaultLogWait{10000};

// A log held open across several lines (the Extractor keeps "Error.log" open
// for the length of one operation). Closed by the destructor.
class CTextLog {
 public:
  CTextLog() = default;
  ~CTextLog();
  CTextLog(const CTextLog &) = delete;
  CTextLog &operator=(const CTextLog &) = delete;

  // Opens sPath for appending, creating it empty (0640 less the umask) when it
  // does not exist; a name that is not a log of its own is refused (above). Exclusive: waits up to waitLimit while another opener
  // holds it, then fails. A failed open leaves the log closed; its lines are
  // then dropped by WriteLine.
  bool Open(const std::string &sPath, ELogSharing eSharing,
            std::chrono::milliseconds waitLimit = kDefaultLogWait);
  bool IsOpen() const noexcept { return m_iHandle >= 0; }
  void Close() noexcept;

  // Appends one line stamped with the current local time in the process
  // locale's formats. False (nothing written) when the log is not open or the
  // write fails.
  bool WriteLine(const std::string &sText);
  // The same with a given stamp and formats.
  bool WriteLine(CDateTime now, const CLocaleFormats &formats, const std::string &sText);

 private:
  int m_iHandle = -1;
};

// One line in one go: open (creating the file), append, flush, close, under
// the process-wide log lock. When the file cannot be opened (or is refused)
// nothing is written and the result is false, with errno telling why. This is WriteCollectLog for "Collect.log"
// (kShared) and one WriteErrorLog of an operation that writes a single line
// to "Error.log" (kExclusive).
bool AppendLogLine(const std::string &sPath, const std::string &sText,
                   ELogSharing eSharing = ELogSharing::kShared,
                   std::chrono::milliseconds waitLimit = kDefaultLogWait);
bool AppendLogLine(const std::string &sPath, CDateTime now, const CLocaleFormats &formats,
                   const std::string &sText, ELogSharing eSharing = ELogSharing::kShared,
                   std::chrono::milliseconds waitLimit = kDefaultLogWait);

}  // namespace qel
