// Collect: the Collector. Without arguments it runs the windowed program (TMainForm on a
// QApplication); `Collect --headless` runs the same engine on a QCoreApplication, and the
// configuration commands edit the connection entries of Collect.ini.
#include <QCoreApplication>

#include <malloc.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "collector/Autosave.h"
#include "collector/AutosaveRules.h"
#include "collector/CollectorEngine.h"
#include "collector/CollectorStatus.h"
#include "collector/CollectorStartup.h"
#include "collector/ConnectionEntries.h"
#include "collector/GeneralSettings.h"
#include "collector/HeadlessFrontEnd.h"
#include "collector/LiveStore.h"
#include "collector/RestoreChannel.h"
#include "collector/SignalNotifier.h"
#include "collector/link/Cipher.h"
#include "collector/link/KeyProvider.h"
#include "collector/ui/WindowedCollector.h"
#include "platform/DataFolder.h"
#include "platform/IniFile.h"
#include "platform/JournalPriority.h"
#include "platform/LocalTime.h"
#include "platform/ProgramFolder.h"
#include "platform/SingleInstance.h"

#ifndef QEL_VERSION
#define QEL_VERSION "0"
#endif

namespace {

using namespace qel;

constexpr char kTitle[] = "QEL accounting collector";

const char kUsage[] =
    "Usage: Collect [--folder DIR]\n"
    "       Collect [--folder DIR] --headless [--yes] [--reconnect-delay=MS] [--reply-timeout=MS] [--gather=MS]\n"
    "                                         [--alarm-minute=MS]\n"
    "       Collect [--folder DIR] --list\n"
    "       Collect [--folder DIR] --status [--json]\n"
    "       Collect [--folder DIR] --autosave off | daily HH:MM | weekly DAY[,DAY...] HH:MM |\n"
    "                                         monthly DAY|first|last HH:MM\n"
    "       Collect [--folder DIR] --silent-alarm MINUTES|off\n"
    "       Collect [--folder DIR] --add NAME HOST PORT [--autostart] [--rc6 [--default-key]]\n"
    "       Collect [--folder DIR] --remove NAME\n"
    "       Collect [--folder DIR] --database TARGET|off\n"
    "       Collect [--folder DIR] --tariffs FILE|off\n"
    "       Collect [--folder DIR] --directory FILE|off\n"
    "       Collect --help | --version\n"
    "\n"
    "The Collector keeps Collect.ini, Collect.log, the data file \"Simple.dat\", the rotated data\n"
    "files, its instance lock Collect.lock and socket Collect.sock in the folder of this program,\n"
    "or in DIR with --folder. Only one Collector runs per folder.\n"
    "\n"
    "  (no arguments)     Run the windowed Collector: the connection list, the session traces and\n"
    "                     call events of every unit, the settings. It needs a display; without one\n"
    "                     it says so and exits with status 1. SIGTERM or SIGINT end it as \"Exit\"\n"
    "                     does (exit status 0). A second start brings the running one to the front.\n"
    "  --folder DIR       Keep every file the Collector writes in DIR instead of the program's\n"
    "                     folder (also --folder=DIR, anywhere on the line). DIR must exist and be\n"
    "                     writable; otherwise the program exits with status 1.\n"
    "  --headless         Run the Collector without windows: open (or convert) \"Simple.dat\", read\n"
    "                     Collect.ini, dial every entry with autostart, store the call events.\n"
    "                     Every session trace line goes to standard output as \"NAME: LINE\";\n"
    "                     messages go to standard error (and, where the Collector logs them, to\n"
    "                     Collect.log). SIGTERM or SIGINT end the program in order: changed entries\n"
    "                     are saved, every session is terminated, \"Simple.dat\" is closed; the exit\n"
    "                     status is 0. SIGHUP loads the saved entries again (connected entries stay).\n"
    "                     Exit status: 0 when everything succeeded; 1 when the start-up failed\n"
    "                     (a usage or configuration error); 2 when the run did its work but\n"
    "                     data was kept back or lost on the way: a call event that could not be\n"
    "                     stored, a rotation that was refused or failed, entries that could not\n"
    "                     be saved. A unit that cannot be reached is an error in the journal but\n"
    "                     does not change the status: the Collector dials it again.\n"
    "                     Under systemd (JOURNAL_STREAM set) every line starts with its syslog\n"
    "                     priority: <3> errors (a failed connection, a refused or failed\n"
    "                     rotation, a failed store, a refused file), <4> warnings, <6>\n"
    "                     information, so that journalctl -p err shows exactly the failures.\n"
    "                     Every line written to Collect.log also goes to standard error.\n"
    "  --yes              With --headless: answer Yes to the question whether an older\n"
    "                     \"Simple.dat\" is to be converted (without it the program ends).\n"
    "  --reconnect-delay=MS  With --headless: the pause before an autostart entry dials again\n"
    "                     (default 6000 ms; meant for tests).\n"
    "  --reply-timeout=MS  With --headless: how long a unit has to answer each request of\n"
    "                     the link (default 10000 ms; meant for tests). The end of the program\n"
    "                     waits at most twice this time for the units to acknowledge \"Terminate\n"
    "                     mode\" and \"Terminate session\" (all units at once), then closes the\n"
    "                     connections that are still open.\n"
    "  --gather=MS        With --headless: how long the call events of a unit that sends a\n"
    "                     steady trickle gather before they are read and stored together\n"
    "                     (0 to 1000, default 10 ms; 0: never). All such units read on the same\n"
    "                     ticks. Longer: fewer wakes and flushes per event, but each event waits\n"
    "                     that much longer in the connection before it is stored.\n"
    "  --alarm-minute=MS  With --headless: the length of a minute of --silent-alarm (default\n"
    "                     60000 ms; meant for tests).\n"
    "  --list             Print the connection entries, one per line, tab-separated, then the\n"
    "                     line \"Autosave<TAB>\" with the schedule in the words of --autosave,\n"
    "                     while autosave is on \"Next autosave<TAB>\" with its next moment, and\n"
    "                     \"Silent alarm<TAB>\" with the minutes of --silent-alarm or \"off\".\n"
    "  --status [--json]  Ask the Collector running in the folder (through Collect.sock, only\n"
    "                     one of the same user) how it goes: a title line, then one line per\n"
    "                     unit, tab-separated: name, state (\"(silent)\" after a silent alarm),\n"
    "                     autostart, connected since, last call event, call events stored\n"
    "                     today (local times, \"-\" for none), then \"Database<TAB>\" with none,\n"
    "                     up to date, or the records waiting. --json prints one JSON object\n"
    "                     instead. Exit status 0 when every autostart unit is connected and\n"
    "                     the database (if any) is up to date, 1 otherwise and when no\n"
    "                     Collector runs there (a check for a monitoring system).\n"
    "  --autosave off | daily HH:MM | weekly DAY[,DAY...] HH:MM | monthly DAY|first|last HH:MM\n"
    "                     Set the autosave schedule, as the settings dialog does and with its\n"
    "                     checks: at HH:MM (one or two digits of hours, two of minutes, the\n"
    "                     locale's time separator) every day; on the days of the week given by\n"
    "                     English name (Monday or Mon, any case) or number (1 Sunday ... 7\n"
    "                     Saturday); on day 1 to 31 of the month (a day the month lacks is its\n"
    "                     last day), its first or its last day. \"off\" switches autosave off and\n"
    "                     keeps the rest. A changed schedule gets its next moment from now.\n"
    "  --silent-alarm MINUTES|off\n"
    "                     Warn (in Collect.log, and on standard error: a warning in the\n"
    "                     journal) when a connected unit has sent no call event for MINUTES\n"
    "                     (1 to 10080), once until it sends one again; off (the default) never.\n"
    "  --add NAME HOST PORT\n"
    "                     Add an entry: NAME (1..25 characters, unique regardless of case), HOST\n"
    "                     (host name or IP address), PORT (1..65535); HOST and PORT together must\n"
    "                     be new. --autostart dials it at start-up. --rc6 enciphers the link with\n"
    "                     RC6: with --default-key using the default key, otherwise with a user key\n"
    "                     of 8 to 32 characters (codes 33 to 126) read from standard input (one\n"
    "                     line; never give it on the command line). A key shorter than 16, 24 or 32\n"
    "                     characters is padded to that length with the Collector's key pad.\n"
    "  --remove NAME      Remove the entry of that name (regardless of case).\n"
    "  --database TARGET  Store every call into the database TARGET as soon as it is in\n"
    "                     \"Simple.dat\": sqlite:PATH or a postgresql:// URI without a password\n"
    "                     (the targets of Extract --database). Sets the key Database of section\n"
    "                     Setting in Collect.ini, read by the windowed and the headless Collector\n"
    "                     at their next start; --database off clears it. A refused target\n"
    "                     exits with status 1 and changes nothing.\n"
    "  --tariffs FILE     Rate the calls the database gets (the good outgoing calls) with the\n"
    "                     tariff file FILE and store their costs in the table call_costs, in the\n"
    "                     same transaction as the calls. Sets the key Tariffs of section Setting\n"
    "                     (the absolute path); --tariffs off clears it. A file that cannot be read\n"
    "                     or has an error (\"line N: ...\") exits with status 1 and changes nothing;\n"
    "                     one that is refused at the next start is said (an error) and the calls\n"
    "                     are stored without costs.\n"
    "  --directory FILE   The directory of extensions that names the person and department of\n"
    "                     each rated call (key Directory of section Setting); --directory off\n"
    "                     clears it. Checked as --tariffs is.\n"
    "\n"
    "--add and --remove change only NumberOfConnections and the connection sections of\n"
    "Collect.ini, --autosave and --silent-alarm only their keys of section \"Setting\"; they\n"
    "refuse while a Collector runs in the folder and exit with status 1 on any error.\n"
    "  --help             Print this help and exit with status 0.\n"
    "  --version          Print the version and exit with status 0.\n";

void PrintError(const std::string &sText) {
  std::fputs(PriorityLines(EPriority::kError, "Collect: " + TerminalText(sText)).c_str(), stderr);
  std::fflush(stderr);
}

// The formats of the process locale, as the running Collector reads and writes its times.
const CLocaleFormats &LocaleFormats() {
  static const bool bSet = [] {
    std::setlocale(LC_ALL, "");
    std::setlocale(LC_NUMERIC, "C");
    return true;
  }();
  (void)bSet;
  return ProcessLocaleFormats();
}

// The instance guard of the folder; false (with a message) when a Collector runs there.
// The ini file gives a value back without the blanks and tabs around it.
std::string WithoutOuterBlanks(const std::string &sText) {
  const std::size_t uiFirst = sText.find_first_not_of(" \t");
  if (uiFirst == std::string::npos) return {};
  return sText.substr(uiFirst, sText.find_last_not_of(" \t") - uiFirst + 1);
}

bool HasControlCharacter(const std::string &sText) {
  for (unsigned char c : sText) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

bool AcquireForConfiguration(CSingleInstance &guard, const std::string &sFolder,
                             const char *pWhat = "its connection entries") {
  const auto eResult = guard.Acquire(SingleInstanceLockPath(sFolder, "Collect"));
  if (eResult == CSingleInstance::EResult::kAlreadyRunning) {
    PrintError("a Collector is running in " + sFolder + "; stop it before changing " + pWhat + ".");
    return false;
  }
  if (eResult == CSingleInstance::EResult::kFailed) {
    PrintError("cannot take the instance lock in " + sFolder + ": " + guard.ErrorText());
    return false;
  }
  return true;
}

void ApplyKeys(const CIniFile &ini) {
  const SKeySettings keys = LoadKeySettings(ini);
  CKeyProvider::ApplySettings(keys.defaultKeyHex, keys.internalKeyHex);
}

// A decimal number without sign or blanks (at most 9 digits).
std::optional<int> ParseDecimal(const std::string &sText) {
  if (sText.empty() || sText.size() > 9) return std::nullopt;
  int iValue = 0;
  for (char c : sText) {
    if (c < '0' || c > '9') return std::nullopt;
    iValue = iValue * 10 + (c - '0');
  }
  return iValue;
}

// The schedule in the words of --autosave, and its next moment as the settings dialog
// previews it.
void PrintSchedule(const CIniFile &ini) {
  const CLocaleFormats &formats = LocaleFormats();
  const SAutosaveSchedule schedule = ReadAutosaveSchedule(ini, formats);
  std::printf("Autosave\t%s\n", ScheduleText(schedule, formats.cTimeSeparator).c_str());
  const std::string sNext =
      PreviewNextAutosave(InputOfSchedule(schedule, formats.cTimeSeparator), NowLocal(), formats);
  if (!sNext.empty()) std::printf("Next autosave\t%s\n", sNext.c_str());
}

void PrintSilentAlarm(const CIniFile &ini) {
  const int iMinutes = ReadSilentAlarm(ini);
  if (iMinutes == 0) {
    std::printf("Silent alarm\toff\n");
  } else {
    std::printf("Silent alarm\t%d %s\n", iMinutes, iMinutes == 1 ? "minute" : "minutes");
  }
}

int RunList(const std::string &sFolder) {
  CIniFile ini(JoinPath(sFolder, "Collect.ini"), CIniFile::EAccess::kOwnerOnly);
  ApplyKeys(ini);
  TInternalCipher cipher;
  const auto entries = ReadConnectionEntries(ini, cipher);
  std::printf("N\tName\tHost\tPort\tAutostart\tCipher\tKey\tEntry\n");
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto &values = entries[i].values;
    const char *pKey = "-";
    if (values.cipher == 1) pKey = values.defaultKey ? "default" : (values.key.empty() ? "missing" : "user");
    std::printf("%zu\t%s\t%s\t%d\t%s\t%s\t%s\t%s\n", i, values.name.c_str(), values.address.c_str(), values.port,
                values.autostart ? "yes" : "no", CipherText(values.cipher), pKey,
                entries[i].valid ? "valid" : "invalid");
  }
  PrintSchedule(ini);
  PrintSilentAlarm(ini);
  return 0;
}

int RunStatus(int argc, char **argv, const std::string &sFolder, const std::vector<std::string> &args) {
  bool bJson = false;
  for (const auto &sArg : args) {
    if (sArg != "--json") {
      PrintError("unknown option " + sArg + " for --status (see Collect --help).");
      return 1;
    }
    bJson = true;
  }
  QCoreApplication app(argc, argv);
  std::string sAnswer;
  switch (CRestoreChannel::RequestStatus(sFolder, sAnswer)) {
    case CRestoreChannel::EStatusOutcome::kAnswered:
      break;
    case CRestoreChannel::EStatusOutcome::kNotRunning:
      PrintError("no Collector is running in " + sFolder + ".");
      return 1;
    case CRestoreChannel::EStatusOutcome::kOtherUser:
      PrintError("the Collector in " + sFolder + " runs as another user; it was not asked.");
      return 1;
    case CRestoreChannel::EStatusOutcome::kNoAnswer:
      PrintError("the Collector in " + sFolder + " did not answer.");
      return 1;
  }
  const std::optional<SCollectorStatus> status = StatusFromJson(sAnswer);
  if (!status) {
    PrintError("the Collector in " + sFolder + " gave no status (it is starting or ending).");
    return 1;
  }
  if (bJson) {
    std::printf("%s\n", StatusToJson(*status).c_str());
  } else {
    std::fputs(StatusText(*status).c_str(), stdout);
  }
  return StatusHealthy(*status) ? 0 : 1;
}

int RunSilentAlarm(const std::string &sFolder, const std::vector<std::string> &args) {
  std::optional<int> minutes;
  if (args.size() == 1) minutes = EqualNoCase(args[0], "off") ? std::optional<int>(0) : ParseDecimal(args[0]);
  if (!minutes || *minutes > kMaxSilentAlarm) {
    PrintError("--silent-alarm needs the minutes a connected unit may send no call event, from 1 to " +
               std::to_string(kMaxSilentAlarm) + ", or off (see Collect --help).");
    return 1;
  }
  CSingleInstance guard;
  if (!AcquireForConfiguration(guard, sFolder, "its silent alarm")) return 1;
  CIniFile ini(JoinPath(sFolder, "Collect.ini"), CIniFile::EAccess::kOwnerOnly);
  if (!WriteSilentAlarm(ini, *minutes)) {
    PrintError("cannot write " + ini.Path() + ": " + ini.LastErrorText());
    return 1;
  }
  PrintSilentAlarm(ini);
  return 0;
}

int RunAutosave(const std::string &sFolder, const std::vector<std::string> &args) {
  const CLocaleFormats &formats = LocaleFormats();
  CSingleInstance guard;
  if (!AcquireForConfiguration(guard, sFolder, "its autosave schedule")) return 1;
  CIniFile ini(JoinPath(sFolder, "Collect.ini"), CIniFile::EAccess::kOwnerOnly);
  const SAutosaveSchedule former = ReadAutosaveSchedule(ini, formats);
  const SAutosaveCommand command = ParseAutosaveCommand(args, former, formats.cTimeSeparator);
  if (!command.bOk) {
    PrintError(command.sError);
    return 1;
  }
  if (!command.sInformation.empty()) std::printf("%s\n", TerminalText(command.sInformation).c_str());
  bool bStored = WriteAutosaveSchedule(ini, command.schedule, formats);
  // As after the settings dialog: a changed schedule gets its next moment from now; an
  // unchanged one keeps the stored moment, so that an autosave missed meanwhile still
  // happens at the next start.
  if (bStored && ScheduleChanged(former, command.schedule)) {
    bStored = WriteNextAutosave(ini, NextAutosaveMoment(command.schedule, NowLocal()));
  }
  if (!bStored) {
    PrintError("cannot write " + ini.Path() + ": " + ini.LastErrorText());
    return 1;
  }
  PrintSchedule(ini);
  return 0;
}

// Reads one line of standard input without echo when it is a terminal.
bool ReadKeyLine(std::string &sKey) {
  const bool bTerminal = ::isatty(STDIN_FILENO) != 0;
  termios saved{};
  if (bTerminal) {
    std::fputs("Key: ", stderr);
    std::fflush(stderr);
    if (::tcgetattr(STDIN_FILENO, &saved) == 0) {
      termios quiet = saved;
      quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
      ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
  }
  const bool bRead = static_cast<bool>(std::getline(std::cin, sKey));
  if (bTerminal) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    std::fputs("\n", stderr);
  }
  if (!sKey.empty() && sKey.back() == '\r') sKey.pop_back();
  return bRead || !sKey.empty();
}

int RunAdd(const std::string &sFolder, const std::vector<std::string> &args) {
  std::vector<std::string> positional;
  bool bAutostart = false;
  bool bRc6 = false;
  bool bDefaultKey = false;
  for (const auto &sArg : args) {
    if (sArg == "--autostart") {
      bAutostart = true;
    } else if (sArg == "--rc6") {
      bRc6 = true;
    } else if (sArg == "--default-key") {
      bDefaultKey = true;
    } else if (sArg.rfind("--", 0) == 0) {
      PrintError("unknown option " + sArg + " for --add (see Collect --help).");
      return 1;
    } else {
      positional.push_back(sArg);
    }
  }
  if (positional.size() != 3) {
    PrintError("--add needs NAME HOST PORT (see Collect --help).");
    return 1;
  }
  if (bDefaultKey && !bRc6) {
    PrintError("--default-key needs --rc6.");
    return 1;
  }
  CSingleInstance guard;
  if (!AcquireForConfiguration(guard, sFolder)) return 1;

  STypedKey typed;
  typed.enabled = bRc6 && !bDefaultKey;
  typed.touched = typed.enabled;
  if (typed.enabled && !ReadKeyLine(typed.text)) {
    PrintError("no user key on standard input.");
    return 1;
  }

  CIniFile ini(JoinPath(sFolder, "Collect.ini"), CIniFile::EAccess::kOwnerOnly);
  ApplyKeys(ini);
  TInternalCipher cipher;
  const auto entries = ReadConnectionEntries(ini, cipher);
  std::vector<SEntryIdentity> others;
  for (const auto &entry : entries) others.push_back({entry.values.name, entry.values.address, entry.values.port});

  // Checked and stored as the entry will be read back from the file.
  const std::string sName = WithoutOuterBlanks(positional[0]);
  const std::string sHost = WithoutOuterBlanks(positional[1]);
  const std::string &sPort = positional[2];
  if (HasControlCharacter(sName) || HasControlCharacter(sHost)) {
    PrintError("NAME and HOST must not contain control characters.");
    CKeyProvider::Wipe(typed.text.data(), typed.text.size());
    return 1;
  }
  auto failure = CheckConnectionEntry(sName, sHost, sPort, typed, others);
  // A user key is always typed here: an empty one would leave the link without a key.
  if (!failure && typed.enabled && typed.text.empty()) failure = SEntryCheckFailure{msg::kMinimumKeyLength};
  if (failure) {
    std::string sMessage;
    if (failure->messageNumber == msg::kNameLength) {
      sMessage = FormatCollectorMessage(msg::kNameLength, {static_cast<int>(kMaxConnectionNameLength)});
    } else if (failure->messageNumber == msg::kDuplicateConnection) {
      sMessage = FormatCollectorMessage(msg::kDuplicateConnection, {sHost, ParsePortText(sPort).value_or(0)});
    } else {
      sMessage = FormatCollectorMessage(failure->messageNumber);
    }
    PrintError(sMessage);
    CKeyProvider::Wipe(typed.text.data(), typed.text.size());
    return 1;
  }
  if (typed.text.size() > 32) {
    PrintError("a user key has at most 32 characters.");
    CKeyProvider::Wipe(typed.text.data(), typed.text.size());
    return 1;
  }

  SConnectionValues values;
  values.name = sName;
  values.address = sHost;
  values.port = *ParsePortText(sPort);
  values.autostart = bAutostart;
  values.mode = 1;
  values.cipher = bRc6 ? 1 : 0;
  values.defaultKey = !typed.enabled;
  if (typed.enabled) values.key = PadTypedKey(typed.text);
  CKeyProvider::Wipe(typed.text.data(), typed.text.size());
  const bool bStored = AppendConnectionEntry(ini, values, cipher);
  CKeyProvider::Wipe(values.key.data(), values.key.size());
  if (!bStored) {
    PrintError("cannot write " + ini.Path() + ": " + ini.LastErrorText());
    return 1;
  }
  std::printf("Added %s (%s:%d).\n", sName.c_str(), sHost.c_str(), values.port);
  return 0;
}

int RunRemove(const std::string &sFolder, const std::vector<std::string> &args) {
  if (args.size() != 1) {
    PrintError("--remove needs NAME (see Collect --help).");
    return 1;
  }
  CSingleInstance guard;
  if (!AcquireForConfiguration(guard, sFolder)) return 1;
  CIniFile ini(JoinPath(sFolder, "Collect.ini"), CIniFile::EAccess::kOwnerOnly);
  const int iCount = ReadNumberOfConnections(ini);
  int iFound = -1;
  for (int i = 0; i < iCount && iFound < 0; ++i) {
    if (EqualNoCase(ini.ReadString(ConnectionSectionName(i), "Name", ""), args[0])) iFound = i;
  }
  if (iFound < 0) {
    PrintError("there is no connection entry named \"" + args[0] + "\".");
    return 1;
  }
  if (!RemoveConnectionEntry(ini, iFound)) {
    PrintError("cannot write " + ini.Path() + ": " + ini.LastErrorText());
    return 1;
  }
  std::printf("Removed %s.\n", args[0].c_str());
  return 0;
}

// The malloc arenas the threads share.
constexpr int kMallocArenas = 4;

int RunDatabase(const std::string &sFolder, const std::vector<std::string> &args) {
  if (args.size() != 1) {
    PrintError("--database needs TARGET or off (see Collect --help).");
    return 1;
  }
  CIniFile ini(JoinPath(sFolder, "Collect.ini"), CIniFile::EAccess::kOwnerOnly);
  std::string sError;
  if (!WriteDatabaseTarget(ini, args[0], sError)) {
    PrintError(sError);
    return 1;
  }
  const bool bOff = args[0].empty() || args[0] == "off";
  std::printf("Database: %s (from the next start of the Collector).\n", bOff ? "off" : args[0].c_str());
  return 0;
}

int RunCostFile(const std::string &sFolder, const std::string &sOption, const char *pKey,
                const std::vector<std::string> &args) {
  if (args.size() != 1) {
    PrintError(sOption + " needs FILE or off (see Collect --help).");
    return 1;
  }
  CIniFile ini(JoinPath(sFolder, "Collect.ini"), CIniFile::EAccess::kOwnerOnly);
  std::string sError;
  if (!WriteCostFileSetting(ini, pKey, args[0], sError)) {
    PrintError(sOption + ": " + sError);
    return 1;
  }
  const std::string sValue = ini.ReadString(kSettingSection, pKey, "");
  std::printf("%s: %s (from the next start of the Collector).\n", pKey, sValue.empty() ? "off" : sValue.c_str());
  return 0;
}

int RunHeadless(int argc, char **argv, const std::vector<std::string> &args) {
  bool bYes = false;
  SEngineOptions options;
  for (const auto &sArg : args) {
    if (sArg == "--yes") {
      bYes = true;
    } else if (sArg.rfind("--reconnect-delay=", 0) == 0) {
      const auto value = ParsePortText(sArg.substr(18));
      if (!value) {
        PrintError("--reconnect-delay needs a number of milliseconds from 1 to 65535.");
        return 1;
      }
      options.timings.reconnectDelayMs = *value;
    } else if (sArg.rfind("--alarm-minute=", 0) == 0) {
      const auto value = ParsePortText(sArg.substr(15));
      if (!value) {
        PrintError("--alarm-minute needs a number of milliseconds from 1 to 65535.");
        return 1;
      }
      options.alarmMinuteMs = *value;
    } else if (sArg.rfind("--gather=", 0) == 0) {
      const std::string sValue = sArg.substr(9);
      const bool bDigits = !sValue.empty() && sValue.size() <= 4 &&
                           std::all_of(sValue.begin(), sValue.end(), [](char c) { return c >= '0' && c <= '9'; });
      if (!bDigits || std::stoi(sValue) > 1000) {
        PrintError("--gather needs a number of milliseconds from 0 to 1000.");
        return 1;
      }
      options.timings.gatherMs = static_cast<std::uint32_t>(std::stoi(sValue));
    } else if (sArg.rfind("--reply-timeout=", 0) == 0) {
      const auto value = ParsePortText(sArg.substr(16));
      if (!value) {
        PrintError("--reply-timeout needs a number of milliseconds from 1 to 65535.");
        return 1;
      }
      options.timings.replyTimeoutMs = static_cast<std::uint32_t>(*value);
    } else {
      PrintError("unknown option " + sArg + " for --headless (see Collect --help).");
      return 1;
    }
  }
  // Qt's own warnings are lines of standard error like the others, with their priority.
  qInstallMessageHandler([](QtMsgType eType, const QMessageLogContext &, const QString &sMessage) {
    const EPriority ePriority = eType == QtDebugMsg || eType == QtInfoMsg ? EPriority::kInfo
                                : eType == QtWarningMsg                   ? EPriority::kWarning
                                                                          : EPriority::kError;
    std::fputs(PriorityLines(ePriority, "Collect: " + sMessage.toStdString()).c_str(), stderr);
    std::fflush(stderr);
    if (eType == QtFatalMsg) std::abort();
  });
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QString::fromLatin1(kTitle));
  CHeadlessFrontEnd frontEnd(bYes);
  CSignalNotifier signalNotifier;
  if (!signalNotifier.Install()) {
    PrintError("cannot install the signal handlers.");
    return 1;
  }
  // SIGTERM or SIGINT during the start-up (which may rotate a big "Simple.dat" and lets
  // events run meanwhile) is kept and ends the program as soon as the start-up is done;
  // it must not be read and dropped before the event loop runs.
  bool bTerminate = false;
  bool bRunning = false;
  QObject::connect(&signalNotifier, &CSignalNotifier::terminateRequested, &app, [&](int) {
    bTerminate = true;
    if (bRunning) app.quit();
  });
  CCollectorStartup startup(frontEnd, options);
  std::string sError;
  switch (startup.Start(sError)) {
    case CCollectorStartup::EOutcome::kSecondInstance:
      PrintError("a Collector is already running in " + startup.Folder() + "; " + sError);
      return 0;
    case CCollectorStartup::EOutcome::kFailed:
      PrintError(sError);
      return 1;
    case CCollectorStartup::EOutcome::kRunning:
      break;
  }
  CCollectorEngine &engine = startup.Engine();
  QObject::connect(&signalNotifier, &CSignalNotifier::reloadRequested, &engine,
                   [&engine] { engine.LoadSavedEntries(false); });
  bRunning = true;
  if (!bTerminate) app.exec();
  startup.Shutdown();
  // The work ran; 2 tells that data was kept back or lost on the way.
  return engine.RunFailed() ? 2 : 0;
}

}  // namespace

int main(int argc, char **argv) {
  // One malloc arena per thread would give each connection thread its own heap: with
  // many units most of the memory would sit in arenas of a few records each.
  ::mallopt(M_ARENA_MAX, kMallocArenas);
  if (const SFolderOption folder = TakeFolderOption(argc, argv); !folder.bOk) {
    PrintError(folder.sError);
    return 1;
  }
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return RunWindowedCollector(argc, argv, SEngineOptions{});
  const std::string sCommand = args[0];
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (sCommand == "--help" || sCommand == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (sCommand == "--version") {
    std::printf("Collect (%s) %s\n", kTitle, QEL_VERSION);
    return 0;
  }
  if (sCommand == "--headless") return RunHeadless(argc, argv, rest);
  const std::string sFolder = DataFolder();
  if (sFolder.empty()) {
    PrintError("cannot tell the folder of this program.");
    return 1;
  }
  if (sCommand == "--list") {
    if (!rest.empty()) {
      PrintError("--list takes no arguments.");
      return 1;
    }
    return RunList(sFolder);
  }
  if (sCommand == "--status") return RunStatus(argc, argv, sFolder, rest);
  if (sCommand == "--autosave") return RunAutosave(sFolder, rest);
  if (sCommand == "--silent-alarm") return RunSilentAlarm(sFolder, rest);
  if (sCommand == "--add") return RunAdd(sFolder, rest);
  if (sCommand == "--remove") return RunRemove(sFolder, rest);
  if (sCommand == "--database") return RunDatabase(sFolder, rest);
  if (sCommand == "--tariffs") return RunCostFile(sFolder, sCommand, kTariffsKey, rest);
  if (sCommand == "--directory") return RunCostFile(sFolder, sCommand, kDirectoryKey, rest);
  PrintError("unknown command " + sCommand + " (see Collect --help).");
  return 1;
}
