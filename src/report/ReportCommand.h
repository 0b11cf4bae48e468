// "Extract --report": the traffic report of data files or of the database on
// the command line, as text on standard output or as JSON and web-page files.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace qel {

inline constexpr const char *kReportOption = "--report";
inline constexpr const char *kReportUsage =
    "--report [--from DATE] [--to DATE] [--unit NAME]... [-mMASK] [--html FILE] [--json FILE] "
    "(FILE... | --database TARGET)";

// True when the arguments ask for the report (one of them is "--report").
bool IsReportCommand(const std::vector<std::string> &arguments);

// Runs the report: the arguments are those after the program's name. The
// exit status: 0 done; 1 a usage error (an unknown option, a missing value,
// a date that is not YYYY-MM-DD, --from after --to, no source or both kinds,
// a mask file that cannot be read, an output that would replace a data file
// read); 2 a data file or the database could not be read, or an output file
// could not be written. Messages go to err, the text report to out.
int RunReportCommand(const std::vector<std::string> &arguments, std::ostream &out, std::ostream &err);

}  // namespace qel
