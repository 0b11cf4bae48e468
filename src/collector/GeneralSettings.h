// The general settings of the Collector (section "Setting" of Collect.ini).
#pragma once

#include <string>

namespace qel {

class CIniFile;

inline constexpr char kSettingSection[] = "Setting";
inline constexpr char kHeaderSection[] = "Header setting";
inline constexpr char kToolbarsSection[] = "Toolbars";
inline constexpr char kCallEventsSection[] = "Call events setting";

struct SGeneralSettings {
  int port = 2060;              // kept and written back; no other effect
  int maximalEvents = 500;      // lines kept per session trace
  int maximalCallEvents = 100;  // rows kept per call events window, 10..32767
  bool showDummy = true;        // dummy messages enter the session traces
};

// Reads `Port`, `Maximal Events`, `Maximal Call Events` (clamped to 10..32767) and `Show Dummy`.
SGeneralSettings LoadGeneralSettings(const CIniFile &ini);
// Writes the same four keys; false when the file could not be written.
bool SaveGeneralSettings(CIniFile &ini, const SGeneralSettings &settings);

// `Silent Alarm` of "Setting": the minutes a connected unit may go without a call event
// before the Collector warns (0: off, the default; at most kMaxSilentAlarm).
inline constexpr char kSilentAlarmKey[] = "Silent Alarm";
inline constexpr int kMaxSilentAlarm = 10080;  // a week
int ReadSilentAlarm(const CIniFile &ini);
bool WriteSilentAlarm(CIniFile &ini, int iMinutes);

// The main window's keys of "Setting" (the windowed front end applies them).
struct SWindowSettings {
  int windowState = 0;  // 0 normal, 2 maximised (a minimised window is stored as 0)
  bool isTray = false;  // tray-at-exit
  int top = 0;
  int left = 0;
  int height = 340;
  int width = 626;
};
// iDefaultTop / iDefaultLeft: the default window position of the desktop.
SWindowSettings LoadWindowSettings(const CIniFile &ini, int iDefaultTop, int iDefaultLeft);
bool SaveWindowSettings(CIniFile &ini, const SWindowSettings &settings);

// One toolbar of section "Toolbars": the keys prefix + " Left", " Top", " Width",
// " Height", " Float", " Visible" for the prefixes "Menu", "Standard" and "Tools".
struct SToolbarSettings {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  bool floating = false;
  bool visible = true;
};
enum class EToolbar { kMenu, kStandard, kTools };
const char *ToolbarPrefix(EToolbar eToolbar);
// With the defaults of each toolbar; the menu toolbar is at least 220 wide, the tools
// toolbar at least 177.
SToolbarSettings LoadToolbarSettings(const CIniFile &ini, EToolbar eToolbar);
bool SaveToolbarSettings(CIniFile &ini, EToolbar eToolbar, const SToolbarSettings &settings);

// The key texts of the link (`Default Key`, `Internal Key`), 64 hexadecimal digits each.
struct SKeySettings {
  std::string defaultKeyHex;
  std::string internalKeyHex;
};
SKeySettings LoadKeySettings(const CIniFile &ini);

}  // namespace qel
