// Where a program keeps what it writes: its ini file, its logs, its data files,
// its single-instance lock and restore channel. By default that is the program's
// own folder; `--folder DIR` on the command line moves all of it to DIR, while
// the plug-ins and the help are still taken from the program's folder.
#pragma once

#include <string>
#include <vector>

namespace qel {

// The outcome of TakeFolderOption.
struct SFolderOption {
  bool bOk = true;       // false: the option is malformed or DIR is not usable
  bool bGiven = false;   // the option was on the command line
  std::string sFolder;   // the absolute, resolved folder when given and usable
  std::string sError;    // why it is refused, a whole sentence without the program name
};

// Takes "--folder DIR" or "--folder=DIR" out of args, wherever it stands, and
// checks DIR: it must exist, be a folder (a symbolic link to one is resolved)
// and let this process create files in it. The option may be given once. When
// given and usable, DataFolder answers the resolved folder from now on.
SFolderOption TakeFolderOption(std::vector<std::string> &args);

// The same for main's argument vector: the option is removed from argv and argc
// is lowered, so that the rest of main (and QApplication) never sees it.
SFolderOption TakeFolderOption(int &argc, char **argv);

// Checks a folder as TakeFolderOption does; empty when it is usable, otherwise
// the reason. sResolved receives the absolute path with links resolved.
std::string CheckDataFolder(const std::string &sFolder, std::string &sResolved);

// The folder for everything the program writes: the folder of --folder, or the
// program's folder (ProgramFolder) when the option was not given.
std::string DataFolder();

// A file in the data folder: JoinPath(DataFolder(), sName).
std::string DataFile(const std::string &sName);

// Makes DataFolder answer sFolder (empty: back to the program's folder). For
// tests and for TakeFolderOption.
void SetDataFolder(const std::string &sFolder);

}  // namespace qel
