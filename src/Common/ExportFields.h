// The export field table: the 111 fields a record can be exported or shown as.
// An entry's index (0-110) is its field position; masks store positions, the
// plug-ins receive display names. A display name ends in the column width in
// parentheses, e.g. "Duration (11)"; it is compared exactly (case and blanks).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qel {

constexpr int kExportFieldCount = 111;

// How an entry renders its record field(s).
enum class FieldKind : uint8_t {
  kText,                 // zero-terminated text
  kNumber,               // signed 32-bit decimal, at most width characters
  kNumberOrNA,           // as kNumber, "N/A" for 0
  kStatistic,            // as kNumber, "N/A" while the statistics block is absent
  kPartyNumber,          // digits behind the header octets
  kHexOctets,            // "%02X" octets separated by blanks
  kDecodedBearer,        // DecodeBearerCapability
  kDecodedCause,         // DecodeCause
  kDirection,            // value names of the record's value sets ...
  kCallResult,
  kDisconnectDirection,
  kLastState,
  kConnectionType,
  kPortType,             // ... unnamed port types print as a signed byte
  kPortClass,
  kMode,                 // "Bypass", "Relay", "NONE"
  kYesNo,                // "YES"/"NO" of a bit (uiMask) of a byte
  kVoiceCodec,           // codec name, bit rate " - " bandwidth
  kFaxCodec,
  kDataCodec,
  kLocalDateTime,        // local date/time, with zones optionally
  kGmtDateTime,          // date/time converted to GMT
  kExtendedId,           // date/time joined with a 32-bit identifier
};

// One entry of the table. uiOffset/uiSize locate the record field (for integers
// uiSize is 1, 2 or 4). uiAuxOffset is the offset of the statistics block's
// presence flag (kStatistic) or of the STimeStruct (kExtendedId).
struct ExportField {
  const char *pDisplayName;
  const char *pDescription;
  FieldKind kind;
  uint16_t uiOffset;
  uint8_t uiSize;
  uint16_t uiAuxOffset;
  uint8_t uiMask;
};

// The table in its fixed order.
extern const ExportField kExportFields[kExportFieldCount];

// Index 0-110 of the entry whose display name is exactly pDisplayName; -1 if none
// (also for a null pointer).
int FieldPosition(std::string_view displayName) noexcept;
int FieldPosition(const char *pDisplayName) noexcept;

// The number in the display name's parentheses minus 1: the digits right behind
// the first "(" up to the first non-digit. 0 when there is no "(" or the number
// is 0 (or there are no digits). Very long numbers saturate at kMaxFieldWidth.
constexpr int kMaxFieldWidth = 1000000;
int FieldWidth(std::string_view displayName) noexcept;
int FieldWidth(const char *pDisplayName) noexcept;

// FieldWidth of the display name of the entry at iFieldPosition (0-110),
// from a table computed at compile time; 0 for a position outside the table.
// For any name, FieldWidth(name) == FieldWidthAt(FieldPosition(name)) whenever
// FieldPosition(name) >= 0.
int FieldWidthAt(int iFieldPosition) noexcept;

// The column title: the display name before "(" with leading and trailing blanks
// removed (the whole name, trimmed, when it has no "("). Points into the name.
std::string_view ColumnTitle(std::string_view displayName) noexcept;

}  // namespace qel
