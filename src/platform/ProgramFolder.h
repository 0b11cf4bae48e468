// Where the running program lives. Every program keeps its ini file, logs and
// data files in the folder of its executable.
#pragma once

#include <string>

namespace qel {

// The full path of the running executable (/proc/self/exe with symbolic links
// resolved), or empty when the system cannot tell.
std::string ProgramPath();

// The folder of the running executable, without a trailing "/" (except for
// the root "/"). Empty when the system cannot tell. Tests can replace it with
// OverrideProgramFolder.
std::string ProgramFolder();

// Makes ProgramFolder (and ProgramFile) answer sFolder from now on; an empty
// text restores the real folder. For tests and for tools that run a program's
// engine on another folder.
void OverrideProgramFolder(const std::string &sFolder);

// sFolder joined with sName: a "/" is put between them unless sFolder is
// empty or already ends with one.
std::string JoinPath(const std::string &sFolder, const std::string &sName);

// A file beside the program: JoinPath(ProgramFolder(), sName).
std::string ProgramFile(const std::string &sName);

}  // namespace qel
