#include "SimOptions.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "collector/link/KeyProvider.h"

namespace qel::pbxsim {

const std::vector<FaultInfo> &AllFaults() {
  static const std::vector<FaultInfo> kFaults = {
      {Fault::RefuseAuth, "refuse-auth", "answer the authentication with \"Collector authentication failure\""},
      {Fault::BadAuth, "bad-auth", "send an \"Agent authentication\" whose digest does not match"},
      {Fault::WrongCipher, "wrong-cipher", "send the \"Agent authentication\" with a wrong cipher indicator"},
      {Fault::ModeUnavailable, "mode-unavailable", "answer \"Mode setting\" with \"Mode not available\""},
      {Fault::WrongMode, "wrong-mode", "answer \"Mode setting\" with \"Mode accepted\" for another mode"},
      {Fault::Length3, "length-3", "send a frame whose length field says 3"},
      {Fault::Oversized, "oversized", "send a frame of 3000 bytes"},
      {Fault::UndefinedType, "undefined-type", "send a message of type 20"},
      {Fault::BadEvent, "bad-event", "send a call event without its disconnection time"},
      {Fault::EventCipher, "event-cipher", "send a call event with a wrong cipher indicator"},
      {Fault::DropMidFrame, "drop-mid-frame", "send half a call event, then close the connection"},
      {Fault::Dribble, "dribble", "send every frame one byte at a time"},
      {Fault::Silence, "silence", "read everything, answer nothing"},
      {Fault::ControlBytes, "control-bytes", "put CR, LF, tabs and NULs into every call event's numbers and names"},
  };
  return kFaults;
}

bool ParseFaultName(std::string_view name, Fault &eFault) {
  for (const FaultInfo &info : AllFaults()) {
    if (name == info.pName) {
      eFault = info.eFault;
      return true;
    }
  }
  return false;
}

const char *FaultName(Fault eFault) {
  for (const FaultInfo &info : AllFaults())
    if (info.eFault == eFault) return info.pName;
  return "?";
}

bool SimOptions::HasFault(Fault eFault) const {
  return std::find(faults.begin(), faults.end(), eFault) != faults.end();
}

namespace {

template <typename T>
bool ParseUnsigned(std::string_view text, T &value, uint64_t uiMax = std::numeric_limits<T>::max()) {
  if (text.empty() || text.size() > 20) return false;
  uint64_t uiValue = 0;
  auto [pEnd, ec] = std::from_chars(text.data(), text.data() + text.size(), uiValue, 10);
  if (ec != std::errc() || pEnd != text.data() + text.size() || uiValue > uiMax) return false;
  value = static_cast<T>(uiValue);
  return true;
}

}  // namespace

bool ParseHostPort(std::string_view text, std::string &host, uint16_t &uiPort) {
  std::size_t uiColon = text.rfind(':');
  if (uiColon == std::string_view::npos || uiColon == 0) return false;
  std::string_view hostPart = text.substr(0, uiColon);
  if (hostPart.size() >= 2 && hostPart.front() == '[' && hostPart.back() == ']')
    hostPart = hostPart.substr(1, hostPart.size() - 2);
  if (hostPart.empty()) return false;
  uint16_t uiValue = 0;
  if (!ParseUnsigned(text.substr(uiColon + 1), uiValue)) return false;
  host.assign(hostPart);
  uiPort = uiValue;
  return true;
}

bool ParseHexKey(std::string_view text, std::vector<uint8_t> &key) {
  if (text.size() != 32 && text.size() != 48 && text.size() != 64) return false;
  std::vector<uint8_t> bytes(text.size() / 2);
  if (!CKeyProvider::ParseHexBytes(text, bytes.data(), bytes.size())) return false;
  key = std::move(bytes);
  return true;
}

bool ParseModeList(std::string_view text, std::vector<uint8_t> &modes) {
  std::vector<uint8_t> result;
  if (text.empty()) {  // an empty list is a legal offer: no mode at all
    modes.clear();
    return true;
  }
  std::size_t uiStart = 0;
  while (true) {
    std::size_t uiComma = text.find(',', uiStart);
    std::string_view item = text.substr(uiStart, uiComma == std::string_view::npos ? std::string_view::npos
                                                                                      : uiComma - uiStart);
    uint8_t uiMode = 0;
    if (!ParseUnsigned(item, uiMode, 255)) return false;
    result.push_back(uiMode);
    if (uiComma == std::string_view::npos) break;
    uiStart = uiComma + 1;
  }
  if (result.size() > 64) return false;
  modes = std::move(result);
  return true;
}

ParseOutcome ParseOptions(const std::vector<std::string> &args, SimOptions &options, std::string &error) {
  SimOptions parsed;
  bool bKeySeen = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::string value;
    bool bInlineValue = false;
    if (name.rfind("--", 0) == 0) {
      std::size_t uiEqual = name.find('=');
      if (uiEqual != std::string::npos) {
        value = name.substr(uiEqual + 1);
        name.resize(uiEqual);
        bInlineValue = true;
      }
    }
    auto flag = [&]() {
      if (bInlineValue) {
        error = "option " + name + " takes no value";
        return false;
      }
      return true;
    };
    auto needValue = [&]() {
      if (bInlineValue) return true;
      if (i + 1 >= args.size()) {
        error = "option " + name + " needs a value";
        return false;
      }
      value = args[++i];
      return true;
    };
    auto bad = [&](const char *pWhat) {
      // The value of --key is never repeated back.
      error = "invalid value for " + name + (name == "--key" ? std::string() : " '" + value + "'") + ": " + pWhat;
      return ParseOutcome::Error;
    };

    if (name == "--help" || name == "-h") {
      if (!flag()) return ParseOutcome::Error;
      return ParseOutcome::Help;
    } else if (name == "--version") {
      if (!flag()) return ParseOutcome::Error;
      return ParseOutcome::Version;
    } else if (name == "--listen") {
      if (!needValue()) return ParseOutcome::Error;
      if (!ParseHostPort(value, parsed.listenHost, parsed.uiListenPort)) return bad("expected HOST:PORT");
    } else if (name == "--events") {
      if (!needValue()) return ParseOutcome::Error;
      if (!ParseUnsigned(value, parsed.uiEvents)) return bad("expected a count");
    } else if (name == "--rate") {
      if (!needValue()) return ParseOutcome::Error;
      if (!ParseUnsigned(value, parsed.uiRate, 100000)) return bad("expected events per second (0 to 100000)");
    } else if (name == "--modes") {
      if (!needValue()) return ParseOutcome::Error;
      if (!ParseModeList(value, parsed.modes)) return bad("expected mode codes separated by commas");
    } else if (name == "--key") {
      if (!needValue()) return ParseOutcome::Error;
      if (!ParseHexKey(value, parsed.key)) return bad("expected 32, 48 or 64 hexadecimal digits");
      bKeySeen = true;
    } else if (name == "--default-key") {
      if (!flag()) return ParseOutcome::Error;
      parsed.bDefaultKey = true;
    } else if (name == "--fault") {
      if (!needValue()) return ParseOutcome::Error;
      std::string_view list = value;
      while (true) {
        std::size_t uiComma = list.find(',');
        std::string_view item = list.substr(0, uiComma);
        Fault eFault;
        if (!ParseFaultName(item, eFault)) return bad("unknown fault (see --help)");
        if (!parsed.HasFault(eFault)) parsed.faults.push_back(eFault);
        if (uiComma == std::string_view::npos) break;
        list.remove_prefix(uiComma + 1);
      }
    } else if (name == "--fault-after") {
      if (!needValue()) return ParseOutcome::Error;
      if (!ParseUnsigned(value, parsed.uiFaultAfter)) return bad("expected a count");
    } else if (name == "--sessions") {
      if (!needValue()) return ParseOutcome::Error;
      if (!ParseUnsigned(value, parsed.uiSessions)) return bad("expected a count");
    } else if (name == "--seed") {
      if (!needValue()) return ParseOutcome::Error;
      if (!ParseUnsigned(value, parsed.uiSeed)) return bad("expected a number");
    } else if (name == "--dummy-interval") {
      if (!needValue()) return ParseOutcome::Error;
      if (!ParseUnsigned(value, parsed.uiDummyIntervalMs, 86400000) || parsed.uiDummyIntervalMs == 0)
        return bad("expected milliseconds (1 to 86400000)");
    } else if (name == "--dribble-delay") {
      if (!needValue()) return ParseOutcome::Error;
      if (!ParseUnsigned(value, parsed.uiDribbleDelayMs, 10000)) return bad("expected milliseconds (0 to 10000)");
    } else if (name == "--records") {
      if (!needValue()) return ParseOutcome::Error;
      if (value.empty()) return bad("expected a file name");
      parsed.recordsFile = value;
    } else if (name == "--port-file") {
      if (!needValue()) return ParseOutcome::Error;
      if (value.empty()) return bad("expected a file name");
      parsed.portFile = value;
    } else if (name == "--quiet" || name == "-q") {
      if (!flag()) return ParseOutcome::Error;
      parsed.bQuiet = true;
    } else {
      error = "unknown option '" + args[i] + "' (see --help)";
      return ParseOutcome::Error;
    }
  }
  if (bKeySeen && parsed.bDefaultKey) {
    error = "--key and --default-key exclude each other";
    return ParseOutcome::Error;
  }
  options = std::move(parsed);
  return ParseOutcome::Run;
}

std::string UsageText() {
  std::string text =
      "Usage: pbxsim [OPTION]...\n"
      "Plays the PBX unit's side of the call-accounting link: listens for Collectors,\n"
      "authenticates each one, offers its modes and sends call events.\n"
      "\n"
      "  --listen HOST:PORT    address to listen on (default 127.0.0.1:2060); port 0\n"
      "                        picks a free port, printed on the first line\n"
      "  --port-file FILE      write the port listened on into FILE\n"
      "  --events N            call events per session (default 10)\n"
      "  --rate N              call events per second, 0 = as fast as possible (default 1)\n"
      "  --modes LIST          mode codes offered, separated by commas (default 1,3);\n"
      "                        1 Simple and 3 Simple2k carry call events\n"
      "  --key HEX             RC6 key of 32, 48 or 64 hexadecimal digits (16, 24 or 32\n"
      "                        bytes) for Collectors that dial with RC6\n"
      "  --default-key         RC6 with the built-in default key, the key a Collector uses\n"
      "                        when its \"Default Key\" setting is absent\n"
      "                        (without --key or --default-key only clear sessions are served;\n"
      "                        each session answers in the cipher of the dialling Collector)\n"
      "  --seed N              seed of the call events; equal seeds give equal events (default 1)\n"
      "  --records FILE        write every call event sent (emptied at start), as the\n"
      "                        621-byte record that the Collector should store, in the\n"
      "                        order sent; the unit name is left empty (the Collector\n"
      "                        fills in its own)\n"
      "  --sessions N          end after serving N sessions, 0 = never (default 0)\n"
      "  --dummy-interval MS   send a dummy message after MS milliseconds without sending\n"
      "                        (default 30000)\n"
      "  --fault NAME[,NAME]   inject faults into every session (repeatable):\n";
  for (const FaultInfo &info : AllFaults()) {
    std::string line = std::string("                          ") + info.pName;
    line.resize(std::max<std::size_t>(line.size() + 1, 44), ' ');
    text += line + info.pDescription + "\n";
  }
  text +=
      "  --fault-after N       call events sent before a run-mode fault strikes (length-3,\n"
      "                        oversized, undefined-type, bad-event, event-cipher,\n"
      "                        drop-mid-frame; default 0)\n"
      "  --dribble-delay MS    pause between the bytes of a dribbled frame (default 2)\n"
      "  --quiet, -q           print no line per message, only the start and the summary\n"
      "  --version             print the version and end\n"
      "  --help, -h            print this help and end\n"
      "\n"
      "Each session's seed is the seed plus the session's number less one, so that\n"
      "session 1 sends the events of --seed.\n"
      "SIGINT and SIGTERM end the simulator after printing the summary.\n"
      "Exit status: 0 on success, 1 if it could not listen or write a file, 2 on bad options.\n";
  return text;
}

}  // namespace qel::pbxsim
