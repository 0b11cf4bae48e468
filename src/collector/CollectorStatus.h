// The state of a running Collector as `Collect --status` shows it: one line per unit
// (its state, since when it is connected, its last call event, the call events stored
// today) and the database the calls go to as they end. The running Collector fills it
// on its main thread and sends it through its restore channel as one line of JSON; the
// asking program reads it back and prints it as text or as that JSON.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace qel {

struct SUnitStatus {
  std::string name;
  std::string state;  // the "State" cell: Disconnected, Calling, Connected, Disconnecting
  bool autostart = false;
  bool valid = true;   // the entry passed the checks of loading
  bool silent = false;  // connected, but silent longer than the silent alarm allows
  std::string connectedSince;  // local "YYYY-MM-DD HH:MM:SS"; empty while not connected
  std::string lastCallEvent;   // local "YYYY-MM-DD HH:MM:SS"; empty when none since the start
  std::uint64_t eventsToday = 0;  // call events stored since local midnight
};

// The live store into the database, as far as the Collector knows it.
struct SDatabaseStatus {
  std::uint64_t backlog = 0;  // records of the data file not yet known to be stored
  bool reachable = true;      // the last attempt reached the database
  bool upToDate = true;       // reachable and nothing waits that should have been stored
};

struct SCollectorStatus {
  std::string folder;
  std::vector<SUnitStatus> units;
  std::optional<SDatabaseStatus> database;  // empty: no database configured
};

// One line of JSON, without the line feed.
std::string StatusToJson(const SCollectorStatus &status);
// Empty when the text is no status of this form.
std::optional<SCollectorStatus> StatusFromJson(const std::string &sJson);
// The text of `Collect --status`: a title line, one tab-separated line per unit, then the
// line "Database<TAB>..." ; every line ends with a line feed.
std::string StatusText(const SCollectorStatus &status);
// Whether a monitoring check passes: every autostart unit is connected and the database
// (if any) is up to date.
bool StatusHealthy(const SCollectorStatus &status);

// A moment as the status shows it: local "YYYY-MM-DD HH:MM:SS"; empty for 0.
std::string LocalMomentText(std::time_t moment);
// The first moment of the local day after the one of the moment (the end of "today").
std::time_t NextLocalMidnight(std::time_t moment);

}  // namespace qel
