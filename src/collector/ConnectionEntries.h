// The connection sections of Collect.ini: "Connection 0", "Connection 1", ... with the
// keys Name, IPAddress, Port, AutoStart, Mode, Cipher, Key, DefaultKey. `Key` holds the
// user key enciphered with the internal cipher, as upper-case hexadecimal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "collector/ConnectionRules.h"

namespace qel {

class CIniFile;
class TCipher;

// One entry as stored.
struct SStoredEntry {
  SConnectionValues values;
  bool valid = true;
};

std::string ConnectionSectionName(int iIndex);
// True for a section name "Connection " followed by decimal digits (any letter case).
bool IsConnectionSectionName(const std::string &sSection);

// Bounds on the rows that `NumberOfConnections` can make: up to the first, every
// index gets a row (a missing section gives an invalid one); above it, the rows
// end behind the last stored connection section; never more than the second.
inline constexpr int kMaxRowsWithoutSections = 1024;
inline constexpr int kMaxConnectionRows = 4096;

// `NumberOfConnections` (negative values read as 0), within those bounds.
int ReadNumberOfConnections(const CIniFile &ini);

// Reads the section of entry iIndex and applies the checks of a single entry: key decoding
// and deciphering, empty name, empty address, port 0. The uniqueness checks against the
// rows already in the list are the caller's (MarkDuplicate).
SStoredEntry ReadConnectionSection(const CIniFile &ini, int iIndex, const TCipher &internalCipher);
// Invalidates the entry when a row already listed has the same address text and port or,
// failing that, the same name. Returns whether it was invalidated.
bool MarkDuplicate(SStoredEntry &entry, const std::vector<SEntryIdentity> &listed);

// Reads all entries as a start-up load sees them (invalid ones included).
std::vector<SStoredEntry> ReadConnectionEntries(const CIniFile &ini, const TCipher &internalCipher);

enum class ESaveScope {
  kEntriesAndSettings,  // erases every section but "Setting" and "Header setting" first
  kEntriesOnly,         // replaces only the connection sections; every other section stays
};
// Writes `NumberOfConnections` and one section per entry, as one atomic change of the file.
bool WriteConnectionEntries(CIniFile &ini, const std::vector<SConnectionValues> &entries,
                            const TCipher &internalCipher, ESaveScope eScope);

// Writes the section of entry iIndex (erasing what it held before).
bool WriteConnectionSection(CIniFile &ini, int iIndex, const SConnectionValues &values,
                            const TCipher &internalCipher);
// The changes of the command line, which touch only `NumberOfConnections` and the
// connection sections: a new last entry, and the removal of entry iIndex (the sections
// after it move down by one, their lines copied as they are).
bool AppendConnectionEntry(CIniFile &ini, const SConnectionValues &values, const TCipher &internalCipher);
bool RemoveConnectionEntry(CIniFile &ini, int iIndex);

}  // namespace qel
