#include "extract/CommandLine.h"

namespace qel {

CommandLineOptions ParseCommandLine(const std::vector<std::string> &arguments) {
  CommandLineOptions options;
  const std::string asDatabaseEquals = std::string(kDatabaseOption) + "=";
  const std::string asSummaryWithValue = std::string(kSummaryOption) + "=";
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string &asArgument = arguments[i];
    if (asArgument == kDatabaseOption) {
      if (i + 1 < arguments.size()) {
        options.asDatabase = arguments[++i];
        options.bDatabaseMissing = options.asDatabase.empty();
      } else {
        options.asDatabase.clear();
        options.bDatabaseMissing = true;
      }
      continue;
    }
    if (asArgument.compare(0, asDatabaseEquals.size(), asDatabaseEquals) == 0) {
      options.asDatabase = asArgument.substr(asDatabaseEquals.size());
      options.bDatabaseMissing = options.asDatabase.empty();
      continue;
    }
    if (asArgument == kSummaryOption) {
      options.bSummary = true;
      options.asSummaryFile = i + 1 < arguments.size() ? arguments[++i] : std::string();
      continue;
    }
    if (asArgument.compare(0, asSummaryWithValue.size(), asSummaryWithValue) == 0) {
      options.bSummary = true;
      options.asSummaryFile = asArgument.substr(asSummaryWithValue.size());
      continue;
    }
    if (asArgument.empty()) continue;
    if (asArgument.size() < 2 || (asArgument[0] != '-' && asArgument[0] != '/')) {
      options.unknown.push_back(asArgument);
      continue;
    }
    switch (asArgument[1]) {
      case 'p':
      case 'P':
        options.asPath = asArgument.substr(2);
        break;
      case 'm':
      case 'M':
        options.asMask = asArgument.substr(2);
        break;
      case 'b':
      case 'B':
        options.bBackup = true;
        break;
      default:
        options.unknown.push_back(asArgument);
        break;
    }
  }
  return options;
}

const char kExtractHelpText[] =
    "Usage: Extract [--folder DIR] [-pPath] -mFileWithMask [-b] [--database TARGET]\n"
    "       Extract [--folder DIR] --summary FILE\n"
    "       Extract --make-mask FILE --fields NAME,NAME,... [--direction NAME,...]\n"
    "               [--result NAME,...] [--types all|NAME,...] [--format fixed|tab]\n"
    "               [--titles|--no-titles]\n"
    "       Extract --show-mask FILE\n"
    "       Extract --report [--from DATE] [--to DATE] [--unit NAME]... [-mMASK]\n"
    "                        [--html FILE] [--json FILE] (FILE... | --database TARGET)\n"
    "       Extract [--folder DIR] [--open FILE]\n"
    "       Extract --help | --version\n"
    "\n"
    "The Extractor reads the data files written by the Collector and exports chosen fields of\n"
    "their records to text files through the plug-ins Fixed.so and Csv.so, which it loads from\n"
    "its own folder only. It keeps its ini file Extract.ini and its log \"Error.log\" in the folder\n"
    "of this program, or in DIR with --folder.\n"
    "\n"
    "  -pPath             The folder watched: every data file in it named\n"
    "                     \"YYYY-MM-DD---hh-mm.dat\" (as the Collector rotates them) is exported\n"
    "                     to \"YYYY-MM-DD---hh-mm.txt\" beside it with the mask. A data file with\n"
    "                     failed records is renamed to \".err\".\n"
    "  -mFileWithMask     The export mask (a \".msk\" file saved by the export dialog or\n"
    "                     written by --make-mask). A mask that would export nothing (no\n"
    "                     field, or every direction, call result or connection type off)\n"
    "                     is refused: nothing is exported or renamed.\n"
    "  -b                 Rename every data file exported whole to \".bck\", so that the next\n"
    "                     run skips it; without -b it keeps its name and is exported again.\n"
    "                     An option is \"-\" or \"/\" and its letter (any case), its value follows\n"
    "                     without a blank; any other argument is refused. Every message of this\n"
    "                     mode goes to \"Error.log\" and to standard error (under systemd with\n"
    "                     its priority: <3> error, <4> warning, <6> information). Exit status\n"
    "                     0 all done; 1 a usage or configuration error (nothing was done);\n"
    "                     2 a data file was kept or failed.\n"
    "  --database TARGET  Store every record that passes the mask's filters in a database as\n"
    "                     well: sqlite:PATH (a file, created when missing) or a PostgreSQL\n"
    "                     URI (postgresql://...; the password through PGPASSWORD, ~/.pgpass\n"
    "                     or PGPASSFILE, never in the URI). A data file is renamed to \".bck\"\n"
    "                     only when its records are stored too (also --database=TARGET).\n"
    "  --summary FILE     Print the summary of the data file FILE on standard output: the\n"
    "                     loaded and skipped records, then per unit its time span and its\n"
    "                     counts. Exit status 0; 1 with the message on standard error when\n"
    "                     the file cannot be read or is refused; 2 when records were skipped.\n"
    "  --make-mask FILE   Write the mask FILE as the export dialog saves it. --fields names\n"
    "                     the columns by the dialog's field names without their width\n"
    "                     (Qel-name,Result,Duration,...); --direction (Input, Output, Local,\n"
    "                     Transit, Unknown), --result (Good, Failed, Unknown) and --types\n"
    "                     (all, or the dialog's captions: Transp., VtoC, ...) choose the\n"
    "                     records, default all; --format fixed|tab (default fixed);\n"
    "                     --titles|--no-titles (default --titles). Names in any case. An\n"
    "                     unknown name is an error listing the valid ones (exit status 1).\n"
    "  --show-mask FILE   Print the mask FILE in words (exit status 1 when it would export\n"
    "                     nothing or cannot be read).\n"
    "  --report           Print the traffic report of the data files FILE... (or of the table\n"
    "                     \"calls\" of the database TARGET) instead of any extraction: the totals\n"
    "                     and per unit calls, ASR, minutes, ACD, busy hour and peak. --from and\n"
    "                     --to limit the period (YYYY-MM-DD, both days included), --unit the\n"
    "                     units (repeatable), -mMASK the calls to those the mask's switches pass;\n"
    "                     --json FILE and --html FILE write it as JSON and as a web page (\"-\":\n"
    "                     standard output). Exit status 0; 1 for a usage error; 2 when a source\n"
    "                     cannot be read or a file written (Extract --report --help).\n"
    "  --folder DIR       Keep the ini file and \"Error.log\" in DIR instead of the program's\n"
    "                     folder (also --folder=DIR). DIR must exist and be writable; otherwise\n"
    "                     the program exits with status 1.\n"
    "  --open FILE        Start the windowed Extractor with the data file FILE open (the\n"
    "                     desktop entry passes the file it is asked to open this way).\n"
    "  --help             Print this help and exit with status 0.\n"
    "  --version          Print the version and exit with status 0.\n"
    "\n"
    "Without arguments Extract starts the windowed Extractor; where it is not part of the build,\n"
    "it prints the usage and exits with status 2.\n";

}  // namespace qel
