#include "Common/ExportFields.h"

#include <bit>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "Common/SimpleRecord.h"

namespace qel {

// offsetof/sizeof of a (possibly nested) member of SimpleRecord.
#define QEL_OFFSET(member) static_cast<uint16_t>(offsetof(SimpleRecord, member))
#define QEL_SIZE(member) static_cast<uint8_t>(sizeof(static_cast<SimpleRecord *>(nullptr)->member))

#define QEL_FIELD(name, desc, kind, member) \
  { name, desc, FieldKind::kind, QEL_OFFSET(member), QEL_SIZE(member), 0, 0 }
#define QEL_BIT(name, desc, member, mask) \
  { name, desc, FieldKind::kYesNo, QEL_OFFSET(member), QEL_SIZE(member), 0, mask }
#define QEL_STAT(name, desc, block, counter)                                                     \
  {                                                                                              \
    name, desc, FieldKind::kStatistic, QEL_OFFSET(block.stats.counter), QEL_SIZE(block.stats.counter), \
        QEL_OFFSET(block.present), 0                                                             \
  }
#define QEL_EXTID(name, desc, id, time) \
  { name, desc, FieldKind::kExtendedId, QEL_OFFSET(id), QEL_SIZE(id), QEL_OFFSET(time), 0 }

constexpr ExportField kExportFields[kExportFieldCount] = {
  QEL_FIELD("Qel-name  (25)", "Qel name assigned in collector, or IP address", kText, unitName),  // 0
  QEL_FIELD("Result  (7)", "Call result, Good or Failed", kCallResult, callResult),  // 1
  QEL_FIELD("Disc-date/time  (20)", "Disconnect date/time", kLocalDateTime, disconnectTime),  // 2
  QEL_FIELD("Duration (11)", "Call duration in second", kNumber, duration),  // 3
  QEL_FIELD("CGI  (21)", "Incoming calling number", kPartyNumber, inCallingNumber),  // 4
  QEL_FIELD("CDO  (21)", "Outgoing called number", kPartyNumber, outCalledNumber),  // 5
  QEL_FIELD("Direction  (10)", "Call direction", kDirection, direction),  // 6
  QEL_FIELD("Type  (12)", "Connection type", kConnectionType, connectionType),  // 7
  QEL_FIELD("POI  (6)", "Input port", kNumber, inPort),  // 8
  QEL_FIELD("SR  (9)", "Source cluster identifier", kText, sourceCluster),  // 9
  QEL_FIELD("POO  (6)", "Output port", kNumber, outPort),  // 10
  QEL_FIELD("DS  (9)", "Destination cluster identifier", kText, destinationCluster),  // 11
  QEL_FIELD("Disc-date/time-GMT  (20)", "Disconnect date/time GMT", kGmtDateTime, disconnectTime),  // 12
  QEL_FIELD("Start-date/time  (20)", "Start date/time", kLocalDateTime, startTime),  // 13
  QEL_FIELD("End-date/time  (20)", "End date/time", kLocalDateTime, endTime),  // 14
  QEL_FIELD("Start-date/time-GMT  (20)", "Start date/time GMT", kGmtDateTime, startTime),  // 15
  QEL_FIELD("End-date/time-GMT  (20)", "End date/time GMT", kGmtDateTime, endTime),  // 16
  QEL_FIELD("CDI  (21)", "Incoming called number", kPartyNumber, inCalledNumber),  // 17
  QEL_FIELD("SGI  (21)", "Incoming calling subaddress", kPartyNumber, inCallingSubaddress),  // 18
  QEL_FIELD("SDI  (21)", "Incoming called subaddress", kPartyNumber, inCalledSubaddress),  // 19
  QEL_FIELD("CGO  (21)", "Outgoing calling number", kPartyNumber, outCallingNumber),  // 20
  QEL_FIELD("SGO  (21)", "Outgoing calling subaddress", kPartyNumber, outCallingSubaddress),  // 21
  QEL_FIELD("SDO  (21)", "Outgoing called subaddress", kPartyNumber, outCalledSubaddress),  // 22
  QEL_FIELD("RGI  (21)", "Incoming redirecting number", kPartyNumber, inRedirectingNumber),  // 23
  QEL_FIELD("RGO  (21)", "Outgoing redirecting number", kPartyNumber, outRedirectingNumber),  // 24
  QEL_FIELD("Bearer  (12)", "Bearer capability", kHexOctets, bearerCapability),  // 25
  QEL_FIELD("Bearer-decoded  (25)", "Bearer capability decoded with ITU Q.931 descriptions", kDecodedBearer, bearerCapability),  // 26
  QEL_FIELD("Disc-cause  (12)", "Disconnect cause", kHexOctets, disconnectCause),  // 27
  QEL_FIELD("Disc-cause-decoded  (87)", "Disconnect cause decoded with ITU Q.850 descriptions", kDecodedCause, disconnectCause),  // 28
  QEL_FIELD("Disc-direction  (15)", "Disconnect direction", kDisconnectDirection, disconnectDirection),  // 29
  QEL_FIELD("Last-state  (14)", "Last attained state", kLastState, lastState),  // 30
  QEL_FIELD("Lost  (6)", "Number of lost events", kNumber, lostEvents),  // 31
  QEL_FIELD("In-port-type  (16)", "Input port type", kPortType, inPortType),  // 32
  QEL_FIELD("Out-port-type  (16)", "Output port type", kPortType, outPortType),  // 33
  QEL_FIELD("In-port-class (16)", "Input port class", kPortClass, inPortClass),  // 34
  QEL_FIELD("Out-port-class (16)", "Output port class", kPortClass, outPortClass),  // 35
  QEL_FIELD("Voice-codec (25)", "Voice codec, bitrate and bandwidth", kVoiceCodec, voiceCodec),  // 36
  QEL_FIELD("Fax-mode (9)", "Fax mode during the call", kMode, faxCodec),  // 37
  QEL_FIELD("Fax-codec (25)", "Fax codec, bitrate and bandwidth", kFaxCodec, faxCodec),  // 38
  QEL_FIELD("Data-mode (10)", "Data mode during the call", kMode, dataCodec),  // 39
  QEL_FIELD("Data-codec (25)", "Data codec, bitrate and bandwidth", kDataCodec, dataCodec),  // 40
  QEL_FIELD("BW (9)", "Reserved bandwidth for voice, fax and data", kNumber, reservedBandwidth),  // 41
  QEL_BIT("SC (4)", "Support of silence supression", voiceCodec.codec, 0x40),  // 42
  QEL_FIELD("In user (32)", "User name on calling side", kText, inUser),  // 43
  QEL_FIELD("Out user (32)", "User name on called side", kText, outUser),  // 44
  QEL_FIELD("In-parent-ID (13)", "Incoming parent call identifier", kNumberOrNA, inParentId),  // 45
  QEL_EXTID("In-Ext-parent ID (20)", "Incoming extended parent call identifier", inParentId, startTime),  // 46
  QEL_FIELD("Out-parent-ID (14)", "Outgoing parent call identifier", kNumberOrNA, outParentId),  // 47
  QEL_EXTID("Out-Ext-parent-ID (20)", "Outgoing extended parent call identifier", outParentId, startTime),  // 48
  QEL_FIELD("Conn-ID (8)", "Connection identifier", kNumber, connectionId),  // 49
  QEL_EXTID("Ext-conn-ID (20)", "Extended connection identifier", connectionId, endTime),  // 50
  QEL_BIT("TC (4)", "Transcoded connection", transcoded, 0xFF),  // 51
  QEL_FIELD("Voice-codec-TC (25)", "Transcoded voice codec", kVoiceCodec, tcVoiceCodec),  // 52
  QEL_FIELD("Fax-mode-TC (12)", "Transcoded fax mode", kMode, tcFaxCodec),  // 53
  QEL_FIELD("Fax-codec-TC (25)", "Transcoded fax codec", kFaxCodec, tcFaxCodec),  // 54
  QEL_FIELD("Data-mode-TC (13)", "Transcoded data mode", kMode, tcDataCodec),  // 55
  QEL_FIELD("Data-codec-TC (25)", "Transcoded data codec", kDataCodec, tcDataCodec),  // 56
  QEL_FIELD("BW-TC (9)", "Transcoded reserved bandwidth", kNumber, tcReservedBandwidth),  // 57
  QEL_BIT("SC-TC (6)", "Transcoded silence suppression", tcVoiceCodec.codec, 0x40),  // 58
  QEL_STAT("V-Und-loc (11)", "Voice underruns, local", localStats, voiceUnderruns),  // 59
  QEL_STAT("V-Ovr-loc (11)", "Voice overruns, local", localStats, voiceOverruns),  // 60
  QEL_STAT("FD-Und-loc (11)", "Fax/Data underruns, local", localStats, faxDataUnderruns),  // 61
  QEL_STAT("FD-Ovr-loc (11)", "Fax/Data overruns, local", localStats, faxDataOverruns),  // 62
  QEL_STAT("V-DJ-loc (9)", "Voice default jitter, local", localStats, voiceDefaultJitter),  // 63
  QEL_STAT("V-MJ-loc (9)", "Voice maximal jitter, local", localStats, voiceMaximalJitter),  // 64
  QEL_STAT("V-TopJ-loc (11)", "Voice top jitter, local", localStats, voiceTopJitter),  // 65
  QEL_STAT("V-AvgJ-loc (11)", "Voice average jitter, local", localStats, voiceAverageJitter),  // 66
  QEL_STAT("FD-DJ-loc (10)", "Fax/Data default jitter, local", localStats, faxDataDefaultJitter),  // 67
  QEL_STAT("FD-MJ-loc (10)", "Fax/Data maximal jitter, local", localStats, faxDataMaximalJitter),  // 68
  QEL_STAT("FD-TopJ-loc (12)", "Fax/Data top jitter, local", localStats, faxDataTopJitter),  // 69
  QEL_STAT("FD-AvgJ-loc (12)", "Fax/Data average jitter, local", localStats, faxDataAverageJitter),  // 70
  QEL_STAT("FaxPg-loc (10)", "Fax transferred pages, local", localStats, faxTransferredPages),  // 71
  QEL_STAT("V-Und-rem (11)", "Voice underruns, remote", remoteStats, voiceUnderruns),  // 72
  QEL_STAT("V-Ovr-rem (11)", "Voice overruns, remote", remoteStats, voiceOverruns),  // 73
  QEL_STAT("FD-Und-rem (11)", "Fax/Data underruns, remote", remoteStats, faxDataUnderruns),  // 74
  QEL_STAT("FD-Ovr-rem (11)", "Fax/Data overruns, remote", remoteStats, faxDataOverruns),  // 75
  QEL_STAT("V-DJ-rem (9)", "Voice default jitter, remote", remoteStats, voiceDefaultJitter),  // 76
  QEL_STAT("V-MJ-rem (9)", "Voice maximal jitter, remote", remoteStats, voiceMaximalJitter),  // 77
  QEL_STAT("V-TopJ-rem (11)", "Voice top jitter, remote", remoteStats, voiceTopJitter),  // 78
  QEL_STAT("V-AvgJ-rem (11)", "Voice average jitter, remote", remoteStats, voiceAverageJitter),  // 79
  QEL_STAT("FD-DJ-rem (10)", "Fax/Data default jitter, remote", remoteStats, faxDataDefaultJitter),  // 80
  QEL_STAT("FD-MJ-rem (10)", "Fax/Data maximal jitter, remote", remoteStats, faxDataMaximalJitter),  // 81
  QEL_STAT("FD-TopJ-rem (12)", "Fax/Data top jitter, remote", remoteStats, faxDataTopJitter),  // 82
  QEL_STAT("FD-AvgJ-rem (12)", "Fax/Data average jitter, remote", remoteStats, faxDataAverageJitter),  // 83
  QEL_STAT("FaxPg-rem (10)", "Fax transferred pages, remote", remoteStats, faxTransferredPages),  // 84
  QEL_STAT("V-Und-loc-TC (13)", "Transcoded voice underruns, local", tcLocalStats, voiceUnderruns),  // 85
  QEL_STAT("V-Ovr-loc-TC (13)", "Transcoded voice overruns, local", tcLocalStats, voiceOverruns),  // 86
  QEL_STAT("FD-Und-loc-TC (14)", "Transcoded Fax/Data underruns, local", tcLocalStats, faxDataUnderruns),  // 87
  QEL_STAT("FD-Ovr-loc-TC (14)", "Transcoded Fax/Data overruns, local", tcLocalStats, faxDataOverruns),  // 88
  QEL_STAT("V-DJ-loc-TC (9)", "Transcoded voice default jitter, local", tcLocalStats, voiceDefaultJitter),  // 89
  QEL_STAT("V-MJ-loc-TC (9)", "Transcoded voice maximal jitter, local", tcLocalStats, voiceMaximalJitter),  // 90
  QEL_STAT("V-TopJ-loc-TC (14)", "Transcoded voice top jitter, local", tcLocalStats, voiceTopJitter),  // 91
  QEL_STAT("V-AvgJ-loc-TC (14)", "Transcoded voice average jitter, local", tcLocalStats, voiceAverageJitter),  // 92
  QEL_STAT("FD-DJ-loc-TC (13)", "Transcoded Fax/Data default jitter, local", tcLocalStats, faxDataDefaultJitter),  // 93
  QEL_STAT("FD-MJ-loc-TC (13)", "Transcoded Fax/Data maximal jitter, local", tcLocalStats, faxDataMaximalJitter),  // 94
  QEL_STAT("FD-TopJ-loc-TC (15)", "Transcoded Fax/Data top jitter, local", tcLocalStats, faxDataTopJitter),  // 95
  QEL_STAT("FD-AvgJ-loc-TC (15)", "Transcoded Fax/Data average jitter, local", tcLocalStats, faxDataAverageJitter),  // 96
  QEL_STAT("FaxPg-loc-TC (13)", "Transcoded Fax transferred pages, local", tcLocalStats, faxTransferredPages),  // 97
  QEL_STAT("V-Und-rem-TC (13)", "Transcoded voice underruns, remote", tcRemoteStats, voiceUnderruns),  // 98
  QEL_STAT("V-Ovr-rem-TC (13)", "Transcoded voice overruns, remote", tcRemoteStats, voiceOverruns),  // 99
  QEL_STAT("FD-Und-rem-TC (14)", "Transcoded Fax/Data underruns, remote", tcRemoteStats, faxDataUnderruns),  // 100
  QEL_STAT("FD-Ovr-rem-TC (14)", "Transcoded Fax/Data overruns, remote", tcRemoteStats, faxDataOverruns),  // 101
  QEL_STAT("V-DJ-rem-TC (9)", "Transcoded Voice default jitter, remote", tcRemoteStats, voiceDefaultJitter),  // 102
  QEL_STAT("V-MJ-rem-TC (9)", "Transcoded Voice maximal jitter, remote", tcRemoteStats, voiceMaximalJitter),  // 103
  QEL_STAT("V-TopJ-rem-TC (14)", "Transcoded Voice top jitter, remote", tcRemoteStats, voiceTopJitter),  // 104
  QEL_STAT("V-AvgJ-rem-TC (14)", "Transcoded Voice average jitter, remote", tcRemoteStats, voiceAverageJitter),  // 105
  QEL_STAT("FD-DJ-rem-TC (13)", "Transcoded Fax/Data default jitter, remote", tcRemoteStats, faxDataDefaultJitter),  // 106
  QEL_STAT("FD-MJ-rem-TC (13)", "Transcoded Fax/Data maximal jitter, remote", tcRemoteStats, faxDataMaximalJitter),  // 107
  QEL_STAT("FD-TopJ-rem-TC (15)", "Transcoded Fax/Data top jitter, remote", tcRemoteStats, faxDataTopJitter),  // 108
  QEL_STAT("FD-AvgJ-rem-TC (15)", "Transcoded Fax/Data average jitter, remote", tcRemoteStats, faxDataAverageJitter),  // 109
  QEL_STAT("FaxPg-rem-TC (13)", "Transcoded Fax transferred pages, remote", tcRemoteStats, faxTransferredPages),  // 110
};

#undef QEL_FIELD
#undef QEL_BIT
#undef QEL_STAT
#undef QEL_EXTID
#undef QEL_OFFSET
#undef QEL_SIZE

namespace {

// The number in the parentheses minus 1 (see FieldWidth).
constexpr int WidthOfName(std::string_view displayName) noexcept {
  std::size_t uiOpen = displayName.find('(');
  if (uiOpen == std::string_view::npos) return 0;
  long lNumber = 0;
  for (std::size_t i = uiOpen + 1; i < displayName.size(); ++i) {
    char c = displayName[i];
    if (c < '0' || c > '9') break;
    lNumber = lNumber * 10 + (c - '0');
    if (lNumber > kMaxFieldWidth + 1) lNumber = kMaxFieldWidth + 1;
  }
  return lNumber == 0 ? 0 : static_cast<int>(lNumber - 1);
}

// Display name look-up: an open-addressing hash table over the 111 names,
// built at compile time. A name is keyed by its length and its first and its
// last eight bytes; the key picks the slot to start from (the multiplier of
// the hash is chosen at compile time so that the names rarely, if ever, share
// a slot), and a name is found only when it equals a table name byte for
// byte: its length and the four words that cover a name of up to 32 bytes.
constexpr int kSlotBits = 10;
constexpr std::size_t kNameSlots = std::size_t{1} << kSlotBits;  // well above 111
constexpr std::size_t kMaxNameLength = 32;

// Eight bytes from pBytes as a little-endian number; uiCount < 8 bytes are
// padded with zeros.
constexpr uint64_t LoadWord(const char *pBytes, std::size_t uiCount) noexcept {
  if (!std::is_constant_evaluated() && uiCount == 8 && std::endian::native == std::endian::little) {
    uint64_t uiWord;
    std::memcpy(&uiWord, pBytes, 8);
    return uiWord;
  }
  uint64_t uiWord = 0;
  for (std::size_t i = 0; i < uiCount; ++i) uiWord |= uint64_t{static_cast<uint8_t>(pBytes[i])} << (8 * i);
  return uiWord;
}

// Words at offsets 0, 8, length - 16 and length - 8 (clamped to the name):
// together they hold every byte of a name of up to 32 bytes.
struct SNameKey {
  uint64_t aWords[4];
};

constexpr SNameKey KeyOf(const char *pName, std::size_t uiLength) noexcept {
  if (uiLength < 8) {
    const uint64_t uiWord = LoadWord(pName, uiLength);
    return SNameKey{{uiWord, uiWord, uiWord, uiWord}};
  }
  const uint64_t uiFirst = LoadWord(pName, 8);
  const uint64_t uiLast = LoadWord(pName + uiLength - 8, 8);
  if (uiLength < 16) return SNameKey{{uiFirst, uiFirst, uiLast, uiLast}};
  return SNameKey{{uiFirst, LoadWord(pName + 8, 8), LoadWord(pName + uiLength - 16, 8), uiLast}};
}

constexpr std::size_t SlotOf(const SNameKey &key, std::size_t uiLength, uint64_t uiMultiplier) noexcept {
  const uint64_t uiHash = (key.aWords[0] ^ (key.aWords[3] * 0xC2B2AE3D27D4EB4Full) ^ uiLength) * uiMultiplier;
  return static_cast<std::size_t>(uiHash >> (64 - kSlotBits));
}

struct SNameTable {
  uint64_t uiMultiplier;
  int8_t aSlots[kNameSlots];            // field position, -1 for an empty slot
  SNameKey aKeys[kExportFieldCount];    // key of each display name
  uint8_t aLengths[kExportFieldCount];  // length of each display name
  int aWidths[kExportFieldCount];       // FieldWidth of each display name
};

// Slots passed over by the look-ups of all names when the table uses uiMultiplier.
constexpr int CountProbes(const SNameTable &table, uint64_t uiMultiplier) {
  uint64_t aUsed[kNameSlots / 64] = {};
  int iProbes = 0;
  for (int i = 0; i < kExportFieldCount; ++i) {
    std::size_t uiSlot = SlotOf(table.aKeys[i], table.aLengths[i], uiMultiplier);
    while (aUsed[uiSlot / 64] & (uint64_t{1} << (uiSlot % 64))) {
      uiSlot = (uiSlot + 1) & (kNameSlots - 1);
      ++iProbes;
    }
    aUsed[uiSlot / 64] |= uint64_t{1} << (uiSlot % 64);
  }
  return iProbes;
}

constexpr SNameTable BuildNameTable() {
  SNameTable table{};
  for (int i = 0; i < kExportFieldCount; ++i) {
    const std::string_view name = kExportFields[i].pDisplayName;
    table.aKeys[i] = KeyOf(name.data(), name.size());
    table.aLengths[i] = static_cast<uint8_t>(name.size());
    table.aWidths[i] = WidthOfName(name);
  }
  // The multiplier with the fewest shared slots among a series of odd numbers.
  uint64_t uiCandidate = 0x9E3779B97F4A7C15ull;
  table.uiMultiplier = uiCandidate;
  int iBest = CountProbes(table, uiCandidate);
  for (int i = 0; i < 100 && iBest > 0; ++i) {
    uiCandidate = uiCandidate * 6364136223846793005ull + 1442695040888963407ull;
    const int iProbes = CountProbes(table, uiCandidate | 1);
    if (iProbes < iBest) {
      iBest = iProbes;
      table.uiMultiplier = uiCandidate | 1;
    }
  }
  for (std::size_t i = 0; i < kNameSlots; ++i) table.aSlots[i] = -1;
  for (int i = 0; i < kExportFieldCount; ++i) {
    std::size_t uiSlot = SlotOf(table.aKeys[i], table.aLengths[i], table.uiMultiplier);
    while (table.aSlots[uiSlot] >= 0) uiSlot = (uiSlot + 1) & (kNameSlots - 1);
    table.aSlots[uiSlot] = static_cast<int8_t>(i);
  }
  return table;
}

constexpr SNameTable kNameTable = BuildNameTable();

// Every name fits the words of its key (and the byte of its length).
constexpr bool NamesFitTheKeys() {
  for (const ExportField &field : kExportFields) {
    if (std::string_view(field.pDisplayName).size() > kMaxNameLength) return false;
  }
  return true;
}
static_assert(NamesFitTheKeys());

// The entry whose name is the uiLength bytes at pName, or -1.
int FindName(const char *pName, std::size_t uiLength) noexcept {
  if (uiLength > kMaxNameLength) return -1;
  const SNameKey key = KeyOf(pName, uiLength);
  for (std::size_t uiSlot = SlotOf(key, uiLength, kNameTable.uiMultiplier);; uiSlot = (uiSlot + 1) & (kNameSlots - 1)) {
    const int iPosition = kNameTable.aSlots[uiSlot];
    if (iPosition < 0) return -1;
    const SNameKey &entry = kNameTable.aKeys[iPosition];
    if (kNameTable.aLengths[iPosition] == uiLength && entry.aWords[0] == key.aWords[0] &&
        entry.aWords[1] == key.aWords[1] && entry.aWords[2] == key.aWords[2] && entry.aWords[3] == key.aWords[3]) {
      return iPosition;
    }
  }
}

}  // namespace

int FieldPosition(std::string_view displayName) noexcept {
  return FindName(displayName.data(), displayName.size());
}

int FieldPosition(const char *pDisplayName) noexcept {
  return pDisplayName ? FindName(pDisplayName, std::strlen(pDisplayName)) : -1;
}

int FieldWidth(std::string_view displayName) noexcept { return WidthOfName(displayName); }

int FieldWidth(const char *pDisplayName) noexcept {
  return pDisplayName ? FieldWidth(std::string_view(pDisplayName)) : 0;
}

int FieldWidthAt(int iFieldPosition) noexcept {
  return iFieldPosition >= 0 && iFieldPosition < kExportFieldCount ? kNameTable.aWidths[iFieldPosition] : 0;
}

std::string_view ColumnTitle(std::string_view displayName) noexcept {
  std::string_view title = displayName.substr(0, displayName.find('('));
  while (!title.empty() && title.front() == ' ') title.remove_prefix(1);
  while (!title.empty() && title.back() == ' ') title.remove_suffix(1);
  return title;
}

}  // namespace qel
