// The journal of a rotation of "Simple.dat": a small marker file beside it that exists
// while a rotation is under way, so that a Collector killed in the middle of one (or a
// machine that lost its power) finds out at the next start what the rotation did and
// finishes or undoes it. Every record then lies in exactly one data file.
//
// A rotation goes:
//   1. create the temporary file "<moment>.tmp" (new, empty);
//   2. write the marker (temporary and final name, the length of "Simple.dat" to be
//      copied, the identity of the temporary file), flushed with its folder entry;
//   3. copy "Simple.dat" into the temporary file and flush it;
//   4. rename it to "<moment>.dat" (never replacing a file);
//   5. empty "Simple.dat" and give it a fresh header;
//   6. remove the marker.
// At the start (RecoverInterruptedRotation) the marker tells the phase the rotation was
// in: before the rename the records are still all in "Simple.dat" and the temporary file
// is removed (undone); after it they are in the final file and "Simple.dat" is emptied
// (finished). A temporary file without a marker that holds nothing (killed between
// steps 1 and 2) is removed as well.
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
};

// Writes the marker into sFolder and makes it durable (file and folder entry).
bool WriteRotationMarker(const std::string &sFolder, const SRotationMarker &marker);
// Reads the marker; false when there is none or it is not complete.
bool ReadRotationMarker(const std::string &sFolder, SRotationMarker &marker);
// Removes the marker (durably); true when it is gone.
bool RemoveRotationMarker(const std::string &sFolder);

// Whether the name in the folder is the file of that identity (not following links).
bool IsRotationFile(const std::string &sPath, uint64_t uiDevice, uint64_t uiInode);

// At the start, once "Simple.dat" is open and before anything is appended or rotated:
// finishes or undoes a rotation that was interrupted, as the marker says, and removes
// empty temporary files left by one. A finished rotation logs message 41 ("File %s was
// renamed to %s"). Returns true when nothing was left to do or the rotation was
// finished or undone.
bool RecoverInterruptedRotation(CSimpleDataFile &data, CMessageReporter *pReporter);

}  // namespace qel
