// Conversion of records of the older layouts (versions 2 to 5) to the current
// layout (version 6.0).
//
// Every older layout is an exact prefix of SimpleRecord, so a conversion
// starts from the blank record, copies the old bytes to the same offsets and
// leaves the fields the old layout lacks blank. Version 2 in addition rewrites
// a connection type of 7 to 3 with `transcoded` set to 1.
//
// Two users:
//  - the Collector converts a whole older "Simple.dat" at start-up
//    (ConvertDataFile): the converted copy is written to a temporary file
//    "Simple_%d.tmp" beside it, which then replaces the data file;
//  - the Extractor converts record by record while reading (ConvertRecord, or
//    RecordFromV3/V4/V5), leaving the file unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Common/SimpleRecord.h"
#include "platform/File.h"

namespace qel {

// Result codes of ConvertDataFile.
enum ConvertResult : int {
  kConvertDone = 0,            // converted; the data file has been replaced
  kConvertNoDataFile = 1,      // the data file does not exist
  kConvertNoTempFile = 2,      // the temporary file cannot be created (or no free name)
  kConvertCannotOpen = 3,      // the data file cannot be opened for reading
  kConvertFailed = 4,          // the conversion itself failed (header, version, read/write)
  kConvertCannotReplace = 5,   // the converted file could not take the data file's place
};

// Converts the data file at sDataPath to the current layout; returns a
// ConvertResult code. The data file is never lost: until the converted file
// has been completely written and flushed, the data file is only read, and
// the converted file then replaces it in one atomic rename. With any code
// other than 0 the data file is unchanged, and a failure after the temporary
// file was created (codes 3 to 5) removes it again. The data file is opened
// only as a regular file of its own (never through a symbolic link, never a
// FIFO, a device or a file with other names): anything else gives code 3.
int ConvertDataFile(const std::string &sDataPath);

// The whole-file pass: writes the current header at the start of tempFile
// (open for writing), reads the header of oldFile (open for reading, at most
// 44 bytes; a shorter file is completed from the current header), checks it
// (IsValidHeader, header kind 1 or 2, version 2..5) and converts every whole
// record; a partial last record is dropped. False on an unusable header or
// version, or on a failed write.
bool ConvertRecords(CFile &tempFile, CFile &oldFile);

// The version-2 pass of ConvertRecords: reads 347-byte records of oldFile
// from uiFirstRecord on and appends each, converted, to tempFile (positioned
// after its header). False on a failed write or read error.
bool ConvertFileFromV2(CFile &tempFile, CFile &oldFile, uint64_t uiFirstRecord);

// Record conversions. pOldRecord points at one record of exactly the old
// layout's size (RecordSizeForVersion: 347, 373, 513, 579). The target is
// made blank first, then the old fields are copied. Always succeed.
bool RecordFromV2(const uint8_t *pOldRecord, SimpleRecord &record) noexcept;
bool RecordFromV3(const uint8_t *pOldRecord, SimpleRecord &record) noexcept;
bool RecordFromV4(const uint8_t *pOldRecord, SimpleRecord &record) noexcept;
bool RecordFromV5(const uint8_t *pOldRecord, SimpleRecord &record) noexcept;

// One record of layout iVersion (2..6), uiLength bytes, to a current record;
// version 6 is a copy. False (record left blank) for another version or when
// uiLength is not that version's record size. For streaming readers.
bool ConvertRecord(int iVersion, const uint8_t *pOldRecord, std::size_t uiLength,
                   SimpleRecord &record) noexcept;

// "Simple_%d.tmp" in the folder of sDataPath with %d the smallest number 0..99
// for which no entry of that name exists; empty when all hundred are taken.
std::string MakeTempFileName(const std::string &sDataPath);

// Puts the temporary file in the data file's place: renamed over it in one
// atomic step (the folder is flushed afterwards), so that at every moment
// either the old or the converted data file is found under sDataPath.
// False (errno set) if the rename fails; then both files are as before.
bool ReplaceDataFile(const std::string &sTempPath, const std::string &sDataPath);

}  // namespace qel
