// The journal of a copy out of "Simple.dat": a small marker file beside it that exists
// while a rotation or a recopy is under way, so that a Collector killed in the middle of
// one (or a machine that lost its power) finds out at the next start what the copy did
// and finishes or undoes it. Every record then lies in exactly one data file. One copy
// runs at a time (each holds the Simple.dat lock), so there is one marker.
//
// A rotation goes:
//   1. create the temporary file "<moment>.tmp" (new, empty);
//   2. write the marker (temporary and final name, the length of "Simple.dat" to be
//      copied, the identity of the temporary file), flushed with its folder entry;
//   3. copy "Simple.dat" into the temporary file and flush it;
//   3a. add "copied" to the marker, flushed;
//   4. rename it to "<moment>.dat" (never replacing a file);
//   5. empty "Simple.dat" and give it a fresh header;
//   6. remove the marker.
// At the start (RecoverInterruptedRotation) the marker tells the phase the rotation was
// in: before the rename the records are still all in "Simple.dat" and the temporary file
// is removed (undone); after it they are in the final file and "Simple.dat" is emptied
// (finished). The rename happened when the final name is the copy, or when the marker
// says "copied" and the temporary name is no longer the copy: the final file may have
// been exported, renamed to ".bck" and moved away since, and its records still leave
// "Simple.dat" (the log says so). A rotation that takes a complete copy back (its final
// name is taken) therefore empties the copy and removes the marker before the
// temporary file. A temporary file without a marker that holds nothing (killed between
// steps 1 and 2, or while a copy was taken back) is removed as well.
//
// A recopy (the operator's "Save simple data file as...") into a new file or over an
// existing one goes:
//   1. write the marker (the target, a free temporary name beside it, the length of
//      "Simple.dat"), flushed;
//   2. create the temporary file (new) and copy "Simple.dat" into it, flushed;
//   3. rename it to the target (over the old file when overwriting, never replacing a
//      file otherwise), flushed with the target's folder: until then the old file is
//      untouched;
//   4. empty "Simple.dat"; 5. remove the marker.
// A recopy appended to an existing file goes:
//   1. open the target and take its length and identity;
//   2. write the marker (the target, its identity and length before, the part of
//      "Simple.dat" copied), flushed;
//   3. append that part to the target, flushed; 4. empty "Simple.dat"; 5. remove the marker.
// At the start the copy counts as done when "Simple.dat" was emptied already, or when the
// target holds exactly the copied bytes in their place (compared byte for byte): then
// "Simple.dat" is emptied. Otherwise it is undone: the temporary file goes, an appended
// target is cut back to its length before, and the records stay in "Simple.dat".
#pragma once

#include <cstdint>
#include <string>

namespace qel {

class CMessageReporter;
class CSimpleDataFile;

// The marker's name, beside "Simple.dat".
inline constexpr char kRotationMarkerName[] = "Simple.rotation";

struct SRotationMarker {
  std::string sTempName;   // bare names in the folder of "Simple.dat"
  std::string sFinalName;
  uint64_t uiLength = 0;   // bytes of "Simple.dat" copied into the temporary file
  uint64_t uiDevice = 0;   // identity of the temporary file (it keeps it through the rename)
  uint64_t uiInode = 0;
  bool bCopied = false;    // the copy was complete and on the disk (MarkRotationCopied)
};

// Writes the marker into sFolder and makes it durable (file and folder entry).
bool WriteRotationMarker(const std::string &sFolder, const SRotationMarker &marker);
// Adds to the marker that the copy is complete and on the disk (step 3a below), flushed.
bool MarkRotationCopied(const std::string &sFolder);
// Reads the marker; false when there is none, it is not complete or not the
// Collector's own (a file of another user, with other names, or a link).
bool ReadRotationMarker(const std::string &sFolder, SRotationMarker &marker);
// A recopy of "Simple.dat" into a file the operator chose.
struct SRecopyMarker {
  std::string sTarget;           // full path of the chosen file
  bool bAppend = false;          // appended to it, else replacing it (or creating it)
  std::string sTemporary;        // replacing: full path of the copy until it is renamed
  uint64_t uiTargetLength = 0;   // appending: the target's length before the copy
  uint64_t uiDevice = 0;         // appending: identity of the target
  uint64_t uiInode = 0;
  uint64_t uiFrom = 0;           // the bytes uiFrom .. uiLength - 1 of "Simple.dat" are copied
  uint64_t uiLength = 0;         // the length of "Simple.dat" when the copy started
};

bool WriteRecopyMarker(const std::string &sFolder, const SRecopyMarker &marker);
// Reads the marker of a recopy; false when there is none, it is of a rotation or not complete.
bool ReadRecopyMarker(const std::string &sFolder, SRecopyMarker &marker);

// Removes the marker (durably); true when it is gone.
bool RemoveRotationMarker(const std::string &sFolder);

// Whether the name in the folder is the file of that identity (not following links).
bool IsRotationFile(const std::string &sPath, uint64_t uiDevice, uint64_t uiInode);

// At the start, once "Simple.dat" is open and before anything is appended or rotated:
// finishes or undoes a rotation or a recopy that was interrupted, as the marker says, and
// removes empty temporary files left by a rotation. A finished rotation logs message 41
// ("File %s was renamed to %s"); one whose rotated file is no longer in the folder logs
// a text of its own that says its records left "Simple.dat". Returns true when nothing was left to do or the copy was
// finished or undone; false when the files are not in a state that the marker explains
// (then nothing is changed and the marker stays).
bool RecoverInterruptedRotation(CSimpleDataFile &data, CMessageReporter *pReporter);

}  // namespace qel
