// The data file format: a short text header that states the record layout
// version, followed by records of that version back to back (no gaps, no
// count, no checksum). Record n starts at header length + n * record size.
//
// Header, by byte offset:
//   0  2   headerKind    "01" (43-byte header) or "02" (44-byte header)
//   2  1   " "
//   3  5   versionMajor  record layout version 2..6, zero-padded ("00006")
//   8  1   "."
//   9  3   versionMinor  sub-version, 0 for the current layout ("000")
//   12 1   " "
//   13 30  fileTitle     "QEL Accounting file" padded with blanks
//   43 1   0x1A          end-of-text mark, only with header kind 2
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/File.h"

namespace qel {

#pragma pack(push, 1)
struct DataFileHeader {
  char headerKind[2];
  char blank1;
  char versionMajor[5];
  char dot;
  char versionMinor[3];
  char blank2;
  char fileTitle[30];
  char endOfText;  // present in the file only with header kind 2
};
#pragma pack(pop)
static_assert(sizeof(DataFileHeader) == 44);

constexpr std::size_t kDataFileHeaderSize = 44;       // header kind 2 (current)
constexpr std::size_t kDataFileHeaderSizeKind1 = 43;  // header kind 1 (older)
constexpr uint32_t kCurrentHeaderKind = 2;
constexpr char kDataFileTitle[] = "QEL Accounting file";
constexpr char kEndOfTextMark = 0x1A;

enum class HeaderField {
  kHeaderKind,
  kVersionMajor,
  kVersionMinor,
};

// Fills the header with the current one: "02 00006.000 QEL Accounting file"
// followed by 11 blanks and 0x1A, 44 bytes.
void MakeDefaultHeader(DataFileHeader &header) noexcept;
DataFileHeader DefaultHeader() noexcept;

// The value of a number field: the digits combined left to right as
// value * 10 + (byte - '0') in unsigned 32-bit arithmetic that wraps around.
// The bytes are not checked to be digits: a blank gives a huge value, a letter
// a value above 9 in its place ("0A" reads as 17).
uint32_t ReadHeaderNumber(const DataFileHeader &header, HeaderField eField) noexcept;

// True if the header is well formed: kind < 99, major < 999, minor < 999 (as
// read by ReadHeaderNumber); blanks at 2 and 12 and "." at 8; the title (30
// bytes at 13, cut at the first zero byte) only of characters 32..126.
// The end-of-text byte is not examined, so a 43-byte kind-1 header can be
// checked in a DataFileHeader whose last byte is anything.
bool IsValidHeader(const DataFileHeader &header) noexcept;
// The same on raw bytes; uiLength must be at least 43 (asserted).
bool IsValidHeader(const void *pHeader, std::size_t uiLength) noexcept;

// Where the first record starts for a header kind: 43 for kind 1, 44 for
// kind 2, 0 for any other kind (the file cannot be read).
std::size_t FirstRecordOffset(uint32_t uiHeaderKind) noexcept;

// Creates the file (replacing any file of that name) with the current 44-byte
// header and nothing else, flushed to disk. True only if all 44 bytes were
// written. errno holds the reason of a failure.
bool CreateDataFile(const std::string &sPath);

// The result of the Collector's check of its open data file.
struct DataFileHeaderCheck {
  bool bCurrent = false;       // header kind 2, version 6.000: records can be appended
  uint32_t uiVersionMajor = 0; // as read; 0.0 when fewer than 44 bytes could be read
  uint32_t uiVersionMinor = 0;
  int iError = 0;              // errno when the file could not be read, given
                               // its header or cut; then bCurrent is false and
                               // the version is what was read (0.0 if nothing)
};

// The Collector's check of its data file, open for reading and writing:
//  - an empty file gets the current header and is current;
//  - fewer than 44 bytes: not current, version 0.0;
//  - header kind 2, version 6.000: current; a partial record at the end (a
//    write cut short by a crash) is cut off, so the next record is appended
//    at a record boundary;
//  - anything else: not current, with the version read (the header is not
//    checked with IsValidHeader here; conversion does that).
// A failure to write the header or to cut the file makes the result not
// current with iError set: appending to such a file would misplace records.
DataFileHeaderCheck ReadDataFileHeader(CFile &file);

}  // namespace qel
