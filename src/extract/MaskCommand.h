// Masks without the export dialog: "Extract --make-mask FILE --fields ..."
// writes a mask file that the dialog loads unchanged, "Extract --show-mask
// FILE" says what a mask file holds. Names are those the export dialog shows
// (fields without their width), compared without regard to case.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "extract/ExportMask.h"

namespace qel {

inline constexpr const char *kMakeMaskOption = "--make-mask";
inline constexpr const char *kShowMaskOption = "--show-mask";
inline constexpr const char *kMakeMaskUsage =
    "--make-mask FILE --fields NAME,NAME,... [--direction NAME,...] [--result NAME,...] "
    "[--types all|NAME,...] [--format fixed|tab] [--titles|--no-titles]";
inline constexpr const char *kShowMaskUsage = "--show-mask FILE";

// Whether the arguments ask for one of the two mask commands (the first
// argument, or any argument, is --make-mask or --show-mask).
bool IsMakeMaskCommand(const std::vector<std::string> &arguments);
bool IsShowMaskCommand(const std::vector<std::string> &arguments);

// The names of the export dialog, index by index: a field's name is its
// display name without the width ("Duration" for "Duration (11)"); a
// connection type's, direction's and call result's name is its check box's
// caption, in the order the dialog shows them.
std::vector<std::string> FieldNames();
struct SNamedCode {
  std::string asName;
  int iCode;
};
std::vector<SNamedCode> ConnectionTypeNames();   // "Transp.", "VtoC", ..., without "CtoVtoC"
std::vector<SNamedCode> DirectionNames();        // "Input", "Output", "Local", "Transit", "Unknown"
std::vector<SNamedCode> CallResultNames();       // "Good", "Failed", "Unknown"

// The mask of the arguments of --make-mask. Starts from the export dialog's
// default mask (every switch on, titles on, fixed length). False with the
// reason in asError for an unknown option or name (the reason lists the
// valid names), a missing value, a name given twice, no --make-mask FILE or
// no --fields.
bool ParseMakeMask(const std::vector<std::string> &arguments, std::string &asFile, CExportMask &mask,
                   std::string &asError);

// Writes the mask file at asPath as the export dialog's "Save mask" does (an
// existing mask file gets its sections written anew). Refuses a symbolic
// link, a directory, a device or a FIFO, and a file with other names. False
// with the reason in asError.
bool WriteMaskFile(const std::string &asPath, const CExportMask &mask, std::string &asError);

// The mask in words, one line per part ("Fields: ...", "Connection types:
// ...", "Directions: ...", "Call results: ...", "Format: ...", "Field titles:
// ...").
std::string MaskInWords(const CExportMask &mask);

// The two commands. Errors go to err, one line each (with the journal's
// priority prefix under systemd). Exit status 0 on success; 1 for a usage
// error, a refused name or file, or a mask that would export nothing (which
// --make-mask does not write and --show-mask shows with its problems).
int MakeMaskCommand(const std::vector<std::string> &arguments, std::ostream &out, std::ostream &err);
int ShowMaskCommand(const std::vector<std::string> &arguments, std::ostream &out, std::ostream &err);

}  // namespace qel
