#include "report/ReportCommand.h"

#include <sys/stat.h>

#include <algorithm>
#include <iostream>
#include <sstream>

#include "extract/ExportMask.h"
#include "report/Report.h"

namespace qel {

namespace {

const char kReportHelp[] =
    "Usage: Extract --report [--from DATE] [--to DATE] [--unit NAME]... [-mMASK]\n"
    "                        [--html FILE] [--json FILE] (FILE... | --database TARGET)\n"
    "\n"
    "The traffic report of the data files FILE... (or of the table \"calls\" of the database\n"
    "TARGET, sqlite:PATH or a PostgreSQL URI): calls, good and failed calls, ASR, minutes and\n"
    "ACD in total and per unit, the busy hour and the peak of simultaneous calls per unit, calls\n"
    "per day, per hour of the day and per direction, the 20 calling and called numbers with\n"
    "the most calls, the causes of failed calls and the durations of good calls.\n"
    "\n"
    "  --from DATE, --to DATE  The period, both days included (YYYY-MM-DD, local time of\n"
    "                          the records).\n"
    "  --unit NAME             Only this unit (any letter case); may be repeated.\n"
    "  -mMASK                  Only the calls that pass the direction, call result and\n"
    "                          connection type switches of the mask file MASK.\n"
    "  --json FILE             Write the report as JSON to FILE (\"-\": standard output).\n"
    "  --html FILE             Write the report as one self-contained web page to FILE.\n"
    "Without --json and --html the totals and the table of units are printed as text.\n"
    "Exit status 0; 1 for a usage error; 2 when a source cannot be read or a file written.\n";

struct SReportArguments {
  std::vector<std::string> files;
  std::string asDatabase;
  bool bDatabase = false;
  std::string asJson;
  std::string asHtml;
  std::string asMask;
  bool bMask = false;
  bool bHelp = false;
  ReportFilter filter;
};

// The value of an option given as "--name VALUE" or "--name=VALUE".
bool TakeValue(const std::vector<std::string> &arguments, std::size_t &i, const std::string &asName,
               std::string &asValue, bool &bMatched, std::string &asError) {
  const std::string &asArgument = arguments[i];
  bMatched = false;
  if (asArgument == asName) {
    bMatched = true;
    if (i + 1 >= arguments.size()) {
      asError = asName + ": the value is missing";
      return false;
    }
    asValue = arguments[++i];
    return true;
  }
  if (asArgument.compare(0, asName.size() + 1, asName + "=") == 0) {
    bMatched = true;
    asValue = asArgument.substr(asName.size() + 1);
    return true;
  }
  return true;
}

bool ParseArguments(const std::vector<std::string> &arguments, SReportArguments &parsed, std::string &asError) {
  bool bOnlyFiles = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string &asArgument = arguments[i];
    if (bOnlyFiles || asArgument.empty() || asArgument[0] != '-' || asArgument == "-") {
      parsed.files.push_back(asArgument);
      continue;
    }
    if (asArgument == "--") {
      bOnlyFiles = true;
      continue;
    }
    if (asArgument == kReportOption) continue;
    if (asArgument == "--help") {
      parsed.bHelp = true;
      continue;
    }
    if (asArgument.size() >= 2 && (asArgument[1] == 'm' || asArgument[1] == 'M')) {
      parsed.bMask = true;
      parsed.asMask = asArgument.substr(2);
      if (parsed.asMask.empty()) {
        asError = "-m: the mask file is missing (-mFileWithMask)";
        return false;
      }
      continue;
    }
    std::string asValue;
    bool bMatched = false;
    for (const char *pDate : {"--from", "--to"}) {
      if (!TakeValue(arguments, i, pDate, asValue, bMatched, asError)) return false;
      if (!bMatched) continue;
      ReportDay day = 0;
      if (!ParseReportDate(asValue, day)) {
        asError = std::string(pDate) + ": not a date of the form YYYY-MM-DD: \"" + asValue + "\"";
        return false;
      }
      (std::string(pDate) == "--from" ? parsed.filter.fromDay : parsed.filter.toDay) = day;
      break;
    }
    if (bMatched) continue;
    if (!TakeValue(arguments, i, "--unit", asValue, bMatched, asError)) return false;
    if (bMatched) {
      if (asValue.empty()) {
        asError = "--unit: the unit name is missing";
        return false;
      }
      parsed.filter.units.push_back(asValue);
      continue;
    }
    if (!TakeValue(arguments, i, "--database", asValue, bMatched, asError)) return false;
    if (bMatched) {
      parsed.bDatabase = true;
      parsed.asDatabase = asValue;
      if (asValue.empty()) {
        asError = "--database: the target is missing";
        return false;
      }
      continue;
    }
    if (!TakeValue(arguments, i, "--json", asValue, bMatched, asError)) return false;
    if (bMatched) {
      parsed.asJson = asValue;
      if (asValue.empty()) {
        asError = "--json: the file name is missing";
        return false;
      }
      continue;
    }
    if (!TakeValue(arguments, i, "--html", asValue, bMatched, asError)) return false;
    if (bMatched) {
      parsed.asHtml = asValue;
      if (asValue.empty()) {
        asError = "--html: the file name is missing";
        return false;
      }
      continue;
    }
    asError = "unknown option \"" + asArgument + "\"";
    return false;
  }
  if (parsed.bHelp) return true;
  if (parsed.filter.fromDay && parsed.filter.toDay && *parsed.filter.fromDay > *parsed.filter.toDay) {
    asError = "--from: the period begins after its end (--to)";
    return false;
  }
  if (parsed.bDatabase && !parsed.files.empty()) {
    asError = "give data files or --database, not both";
    return false;
  }
  if (!parsed.bDatabase && parsed.files.empty()) {
    asError = "no data file and no --database";
    return false;
  }
  if (!parsed.asJson.empty() && parsed.asJson == parsed.asHtml) {
    asError = "--json and --html name the same file";
    return false;
  }
  return true;
}

// True when both paths name one existing file.
bool SameFile(const std::string &a, const std::string &b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool WriteOutput(const std::string &asPath, const std::string &asText, std::ostream &out, std::ostream &err) {
  if (asPath == "-") {
    out << asText;
    out.flush();
    return static_cast<bool>(out);
  }
  std::string asError;
  if (SaveReportFile(asPath, asText, asError)) return true;
  err << "Extract: " << asPath << ": " << asError << "\n";
  return false;
}

}  // namespace

bool IsReportCommand(const std::vector<std::string> &arguments) {
  return std::find(arguments.begin(), arguments.end(), std::string(kReportOption)) != arguments.end();
}

int RunReportCommand(const std::vector<std::string> &arguments, std::ostream &out, std::ostream &err) {
  try {
    SReportArguments parsed;
    std::string asError;
    if (!ParseArguments(arguments, parsed, asError)) {
      err << "Extract: " << asError << "\n" << "Usage: Extract " << kReportUsage << "\n";
      return 1;
    }
    if (parsed.bHelp) {
      out << kReportHelp;
      return 0;
    }
    if (parsed.bMask) {
      CExportMask mask;
      if (!mask.LoadMask(parsed.asMask, true)) {
        err << "Extract: -m" << parsed.asMask << ": the mask file cannot be read\n";
        return 1;
      }
      parsed.filter.mask = mask.Filter();
      parsed.filter.asMaskName = parsed.asMask;
    }
    for (const std::string *pOutput : {&parsed.asJson, &parsed.asHtml}) {
      for (const std::string &asFile : parsed.files) {
        if (!pOutput->empty() && *pOutput != "-" && SameFile(*pOutput, asFile)) {
          err << "Extract: " << *pOutput << ": is a data file of the report; it is not replaced\n";
          return 1;
        }
      }
    }
    const ReportOutcome outcome = parsed.bDatabase ? ComputeReportFromDatabase(parsed.asDatabase, parsed.filter)
                                                   : ComputeReport(parsed.files, parsed.filter);
    if (outcome.eResult != EReportResult::kDone) {
      err << "Extract: " << (outcome.asMessage.empty() ? std::string("the report was not computed") : outcome.asMessage)
          << "\n";
      return 2;
    }
    const Report &report = outcome.report;
    for (const std::string &asUnit : parsed.filter.units) {
      const bool bFound = std::any_of(report.units.begin(), report.units.end(), [&](const ReportUnit &unit) {
        if (unit.name.size() != asUnit.size()) return false;
        for (std::size_t i = 0; i < asUnit.size(); ++i) {
          const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
          if (fold(unit.name[i]) != fold(asUnit[i])) return false;
        }
        return true;
      });
      if (!bFound) err << "Extract: --unit " << asUnit << ": no call of this unit in the period\n";
    }
    bool bWritten = true;
    if (!parsed.asJson.empty()) {
      std::ostringstream text;
      WriteReportJson(report, text);
      bWritten = WriteOutput(parsed.asJson, text.str(), out, err) && bWritten;
    }
    if (!parsed.asHtml.empty()) {
      std::ostringstream text;
      WriteReportHtml(report, text);
      bWritten = WriteOutput(parsed.asHtml, text.str(), out, err) && bWritten;
    }
    if (parsed.asJson.empty() && parsed.asHtml.empty()) {
      WriteReportText(report, out);
      out.flush();
      if (!out) return 2;
    }
    return bWritten ? 0 : 2;
  } catch (...) {
    err << "Extract: out of memory\n";
    return 2;
  }
}

}  // namespace qel
