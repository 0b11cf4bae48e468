// The narrow interface through which the Collector's engine reaches its front end:
// the windows of the windowed program, or the printer of `Collect --headless`.
// Every call arrives on the main thread.
#pragma once

#include <string>

#include "platform/JournalPriority.h"

struct SimpleRecord;

namespace qel {

class TClientConnection;

enum class EMessageKind {
  Information,  // a message box with OK
  Error,        // an error box with OK
  Question,     // Yes / No
};

class CCollectorFrontEnd {
 public:
  virtual ~CCollectorFrontEnd() = default;
  // Shows a message. For a question the result is whether Yes was chosen; otherwise it
  // is true. A numbered message has been announced by Beep already.
  virtual bool ShowMessage(EMessageKind kind, const std::string &sText) = 0;
  // The same with the priority the journal gives the message (error, warning,
  // information); a front end with windows shows it as above.
  virtual bool ShowMessageOfPriority(EMessageKind kind, const std::string &sText, EPriority) {
    return ShowMessage(kind, sText);
  }
  // Whether ShowMessage writes its text to standard error (a front end without windows).
  virtual bool ShowsOnStandardError() const { return false; }
  // A line for standard error ("Collect: " and the text; under the journal with its
  // priority): one that went to Collect.log and not to standard error with ShowMessage, or
  // a failure of a session that its trace tells only as a disconnect reason.
  virtual void LoggedLine(EPriority ePriority, const std::string &sText);
  // The beep that goes with every numbered message (also one that is only logged) and
  // with the saving of changed entries at the end of the program.
  virtual void Beep() {}
  // One line of a connection's session trace, formed as the trace window holds it:
  // the local date and time, a blank, the event text. Dummy messages are already
  // left out when Show Dummy is off.
  virtual void SessionTraceLine(const TClientConnection &connection, const std::string &sLine) = 0;
  // The same with the priority of the event (a failed connection or store is an error).
  virtual void SessionTraceOfPriority(const TClientConnection &connection, const std::string &sLine, EPriority) {
    SessionTraceLine(connection, sLine);
  }
  // A call record received by a connection, before it is stored; only when ShowsRecords.
  virtual void ReceivedRecord(const TClientConnection &connection, const SimpleRecord &record) = 0;
  // Whether the front end shows received records at all (fixed for its life).
  virtual bool ShowsRecords() const { return true; }
  // How late (ms) a session trace line may reach the front end; 0: at once.
  virtual int TraceDelayMs() const { return 0; }
  // The text of one cell of a connection's row, named by its column caption.
  virtual void CellText(const TClientConnection &connection, const std::string &sColumnCaption,
                        const std::string &sText) = 0;
  // A second instance asked this one to restore itself.
  virtual void RestoreRequested() {}
  // The connection is about to be destroyed (Remove, loading saved entries, the end of the
  // program); its windows go with it.
  virtual void ConnectionRemoved(const TClientConnection &) {}
  // The end of the program, after the entries were saved: a front end with windows writes
  // its layouts ("Toolbars", "Call events setting", the list's columns, the window) and
  // answers true; otherwise the engine writes back the layout sections it read at start.
  virtual bool SaveLayout() { return false; }
};

}  // namespace qel
