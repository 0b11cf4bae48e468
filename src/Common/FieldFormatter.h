// The field formatter: renders one field of a call record (an entry of the
// export field table, see ExportFields.h) as text appended to a line buffer.
//
// A line buffer is a byte array of a given capacity and a position (bytes used).
// Every rendering checks first that its text fits and appends nothing when it
// does not; nothing is ever written at or beyond the capacity. After a
// successful append the byte at the new position is set to zero whenever it
// lies inside the buffer, so a buffer that starts zeroed stays a C string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Common/ExportFields.h"
#include "Common/SimpleRecord.h"

namespace qel {

// How an appended field text is completed (the per-deliverable rule).
enum class FieldFinish : uint8_t {
  kAsIs,        // Collector, tab-separated plug-in: the text as it is
  kPadToWidth,  // fixed-length plug-in: padded with blanks or cut to exactly the width
};

// The date and time separators of local date/time texts ("." and ":" typically).
struct DateTimeSeparators {
  char cDate = '.';
  char cTime = ':';
};

// The separators of the process locale (LC_TIME of the environment), read once.
DateTimeSeparators DefaultDateTimeSeparators() noexcept;

// Appends one separator character; false when it does not fit.
using SeparatorOperation = bool (*)(char *pBuffer, std::size_t uiCapacity, std::size_t &uiPosition);
bool AppendBlankSeparator(char *pBuffer, std::size_t uiCapacity, std::size_t &uiPosition);
bool AppendTabSeparator(char *pBuffer, std::size_t uiCapacity, std::size_t &uiPosition);

// The settings of one deliverable's formatting.
struct FieldFormat {
  FieldFinish finish = FieldFinish::kAsIs;
  bool bWithZones = false;                  // plug-ins: local date/times get GMT and DST columns
  SeparatorOperation pSeparator = nullptr;  // used only between the zone columns
  DateTimeSeparators separators = DefaultDateTimeSeparators();
  // Each control byte (0x00-0x1F, 0x7F) of a text taken from the record (names,
  // users, identifiers, party numbers) is written as one blank, so that a line
  // keeps its width and its columns whatever a unit sent. Off only where the
  // exact bytes are wanted (the database).
  bool bBlankControlBytes = true;
};

// Appends pText (uiLength bytes) completed by the finishing rule for width
// iWidth: as is, or padded/cut to exactly iWidth characters. Needs
// uiPosition + (appended length) < uiCapacity; otherwise appends nothing.
bool FinishField(FieldFinish finish, char *pBuffer, std::size_t uiCapacity, std::size_t &uiPosition,
                 const char *pText, std::size_t uiLength, int iWidth) noexcept;

// Renders the field at iFieldPosition (0-110) of record with width iWidth
// (normally FieldWidth of the field's display name) and appends it. With the
// fixed-length finish every field takes exactly its width, a date/time part
// included (one whose stored values need more digits is cut). On failure
// (it does not fit, a party number without header octet, octets or a party
// number longer than the width, a position outside the table, a negative width,
// a zone separator that fails) nothing is appended and uiPosition is unchanged.
bool FormatField(char *pBuffer, std::size_t uiCapacity, std::size_t &uiPosition, const FieldFormat &format,
                 int iFieldPosition, const SimpleRecord &record, int iWidth) noexcept;

// The name of a value of a value-named kind (direction, call result, disconnect
// direction, last state, connection type, port type, port class); null when the
// value has no name (it is then printed as a number).
const char *FieldValueName(FieldKind kind, unsigned uiValue) noexcept;

// Convenience for displays (the Collector's call events window): the field's
// text as is, without zones, at the table width; empty when it cannot be rendered.
std::string FieldText(const SimpleRecord &record, int iFieldPosition,
                      const DateTimeSeparators &separators = DefaultDateTimeSeparators());

}  // namespace qel
