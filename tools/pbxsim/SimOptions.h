// Options of the PBX unit simulator and the faults it can inject.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qel::pbxsim {

// A fault that the simulated unit injects into every session it serves.
enum class Fault {
  RefuseAuth,       // answers the Collector's authentication with "Collector authentication failure"
  BadAuth,          // "Agent authentication" whose digest does not match its random bytes
  WrongCipher,      // "Agent authentication" with a cipher indicator other than the session's
  ModeUnavailable,  // answers "Mode setting" with "Mode not available"
  WrongMode,        // "Mode accepted" naming another mode than the one requested
  Length3,          // in run mode, a frame whose length field says 3
  Oversized,        // in run mode, a frame of 3000 bytes, longer than any receive buffer
  UndefinedType,    // in run mode, a message of type 20, which the protocol does not define
  BadEvent,         // in run mode, a call event without its disconnection time
  EventCipher,      // in run mode, a call event with a wrong cipher indicator
  DropMidFrame,     // in run mode, half a call event and then the connection closes
  Dribble,          // every frame goes out one byte at a time
  Silence,          // the unit reads and never answers
  ControlBytes,     // every call event carries CR, LF, tabs, NULs and other control bytes in its numbers and names
};

struct FaultInfo {
  Fault eFault;
  const char *pName;
  const char *pDescription;
};

// Every fault with its option name and a line of help, in a fixed order.
const std::vector<FaultInfo> &AllFaults();
bool ParseFaultName(std::string_view name, Fault &eFault);
const char *FaultName(Fault eFault);

struct SimOptions {
  std::string listenHost = "127.0.0.1";
  uint16_t uiListenPort = 2060;
  uint32_t uiEvents = 10;          // call events per session
  uint32_t uiRate = 1;             // call events per second, 0 = as fast as possible
  std::vector<uint8_t> modes{1, 3};  // mode codes offered in "Indicate available modes"
  std::vector<uint8_t> key;        // RC6 key (16, 24 or 32 bytes); empty = no RC6 sessions
  bool bDefaultKey = false;        // RC6 with the built-in default key
  std::vector<Fault> faults;
  uint32_t uiFaultAfter = 0;       // call events sent before a run-mode fault strikes
  uint32_t uiSessions = 0;         // sessions to serve before ending, 0 = no end
  uint64_t uiSeed = 1;             // seed of the call event generator
  uint32_t uiDummyIntervalMs = 30000;  // a dummy message goes out after this much silence
  uint32_t uiDribbleDelayMs = 2;   // pause between the bytes of a dribbled frame
  std::string recordsFile;         // where to write the records the Collector should store
  std::string portFile;            // where to write the port actually listened on
  bool bQuiet = false;             // no per-message lines, only the start line and the summary
  bool bKeepSent = false;          // in-process use: keep every record sent (CPbxSimulator::SentRecords)

  bool HasFault(Fault eFault) const;
  bool CanCipher() const { return bDefaultKey || !key.empty(); }
};

enum class ParseOutcome { Run, Help, Version, Error };

// Parses the command-line arguments (without the program name). On Error the
// text says what is wrong; it never contains a key.
ParseOutcome ParseOptions(const std::vector<std::string> &args, SimOptions &options, std::string &error);

// The text of --help.
std::string UsageText();

// Helpers, exposed for tests.
bool ParseHostPort(std::string_view text, std::string &host, uint16_t &uiPort);
bool ParseHexKey(std::string_view text, std::vector<uint8_t> &key);
bool ParseModeList(std::string_view text, std::vector<uint8_t> &modes);

}  // namespace qel::pbxsim
