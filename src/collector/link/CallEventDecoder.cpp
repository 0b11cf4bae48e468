#include "collector/link/CallEventDecoder.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <bit>
#include <cstring>
#include <exception>
#include <limits>
#include <string>

#include "collector/link/Frames.h"
#include "collector/link/IeParser.h"

namespace qel {

// Payload numbers are little-endian and the record's stored form is little-endian; both are
// copied byte for byte, which is only right on a little-endian host.
static_assert(std::endian::native == std::endian::little);

namespace {

#define QEL_FIELD(field) &(field), sizeof(field)

// A read-only view of the IE sequence of a call event body (everything after the event kind
// byte). The sequence is walked once, on Attach, keeping the first occurrence of each type;
// the walk ends at the first IE whose header does not fit, so that the IEs behind a
// malformed one are never found. Lookups take the first occurrence of a type.
class CBodyIes {
 public:
  // False if the body has no event kind byte or is too long to be one call event.
  bool Attach(const uint8_t *pBody, size_t uiLength) {
    m_present.reset();
    if (pBody == nullptr || uiLength < 1 || uiLength - 1 > std::numeric_limits<uint32_t>::max()) return false;
    const auto uiIes = static_cast<uint32_t>(uiLength - 1);
    // The parser only writes on insertion, which this view never does.
    CQelIeParser parser;
    parser.Init(const_cast<uint8_t *>(pBody + 1), uiIes, uiIes);
    parser.ResetPosition();
    uint8_t *pIe = nullptr;
    uint32_t uiSize = 0;
    while (parser.GetNextIe(&pIe, &uiSize)) {
      const uint8_t uiType = pIe[0];
      if (m_present.test(uiType)) continue;
      m_present.set(uiType);
      m_apData[uiType] = pIe + CQelIeParser::kHeaderSize;
      m_auiLength[uiType] = uiSize - CQelIeParser::kHeaderSize;
    }
    return true;
  }

  // Payload of the first IE of this type, if present.
  bool Find(uint8_t uiType, const uint8_t *&pData, uint32_t &uiLength) const {
    if (!m_present.test(uiType)) return false;
    pData = m_apData[uiType];
    uiLength = m_auiLength[uiType];
    return true;
  }

  // Copies the payload into a field when it has exactly the field's size.
  bool Exact(uint8_t uiType, void *pField, size_t uiSize) {
    const uint8_t *pData = nullptr;
    uint32_t uiLength = 0;
    if (!Find(uiType, pData, uiLength) || uiLength != uiSize) return false;
    std::memcpy(pField, pData, uiSize);
    return true;
  }

  // Numbers and structures: the field's address and size (QEL_FIELD), never a reference, since
  // the record's packed members are not aligned.
  bool Number(uint8_t uiType, void *pField, size_t uiSize) { return Exact(uiType, pField, uiSize); }

  // Byte strings (party numbers, cause and bearer octets): the payload as received, at most
  // capacity - 1 bytes, then a zero byte.
  template <size_t N>
  void Bytes(uint8_t uiType, uint8_t (&field)[N]) {
    const uint8_t *pData = nullptr;
    uint32_t uiLength = 0;
    if (!Find(uiType, pData, uiLength)) return;
    StoreBytes(field, N, pData, uiLength);
  }

  // Texts: as byte strings, but a text ends at a zero byte inside the payload, so that the
  // bytes behind its terminator stay zero.
  template <size_t N>
  void Text(uint8_t uiType, char (&field)[N]) {
    const uint8_t *pData = nullptr;
    uint32_t uiLength = 0;
    if (!Find(uiType, pData, uiLength)) return;
    if (const void *pZero = std::memchr(pData, 0, uiLength))
      uiLength = static_cast<uint32_t>(static_cast<const uint8_t *>(pZero) - pData);
    StoreBytes(reinterpret_cast<uint8_t *>(field), N, pData, uiLength);
  }

  // SVoiceAlg / SModemFax (code, 16-bit, 16-bit) widened to an SCodecInfo.
  bool ShortCodec(uint8_t uiType, SCodecInfo &codec, bool bVoice) {
    uint8_t aPayload[kVoiceAlgIeSize];
    if (!Exact(uiType, aPayload, sizeof aPayload)) return false;
    codec.codec = bVoice ? MapVoiceAlgorithm(aPayload[0]) : aPayload[0];
    std::memcpy(&codec.bitRate, aPayload + 1, 2);
    uint16_t uiBandwidth = 0;
    std::memcpy(&uiBandwidth, aPayload + 3, 2);
    codec.bandwidth = uiBandwidth;
    return true;
  }

  void Stats(uint8_t uiType, CallStatsBlock &block) {
    if (Number(uiType, QEL_FIELD(block.stats))) block.present = 1;
  }

 private:
  std::bitset<256> m_present;  // the types present; only their entries below are set
  std::array<const uint8_t *, 256> m_apData;
  std::array<uint32_t, 256> m_auiLength;
};

void Trace(const TraceSink &fnTrace, const char *pLine) {
  if (fnTrace) fnTrace(pLine);
}

}  // namespace

uint8_t MapVoiceAlgorithm(uint8_t uiCode) noexcept {
  static constexpr uint8_t kMap[] = {2, 7, 0, 3, 4, 8, 1, 6};
  return uiCode < sizeof kMap ? kMap[uiCode] : 0;
}

namespace {

bool ApplyCommonIes(CBodyIes &ies, SimpleRecord &record) {
  ies.Number(ie::kLostEvents, QEL_FIELD(record.lostEvents));
  ies.Number(ie::kInPort, QEL_FIELD(record.inPort));
  ies.Bytes(ie::kInCalledNumber, record.inCalledNumber);
  ies.Bytes(ie::kInCalledSubaddress, record.inCalledSubaddress);
  ies.Bytes(ie::kInCallingNumber, record.inCallingNumber);
  ies.Bytes(ie::kInCallingSubaddress, record.inCallingSubaddress);
  ies.Text(ie::kSourceCluster, record.sourceCluster);
  ies.Number(ie::kInPortType, QEL_FIELD(record.inPortType));
  ies.Number(ie::kOutPort, QEL_FIELD(record.outPort));
  ies.Bytes(ie::kOutCalledNumber, record.outCalledNumber);
  ies.Bytes(ie::kOutCalledSubaddress, record.outCalledSubaddress);
  ies.Bytes(ie::kOutCallingNumber, record.outCallingNumber);
  ies.Bytes(ie::kOutCallingSubaddress, record.outCallingSubaddress);
  ies.Text(ie::kDestinationCluster, record.destinationCluster);
  ies.Number(ie::kOutPortType, QEL_FIELD(record.outPortType));
  ies.Number(ie::kConnectionType, QEL_FIELD(record.connectionType));
  ies.Bytes(ie::kDisconnectCause, record.disconnectCause);
  ies.Bytes(ie::kBearerCapability, record.bearerCapability);
  if (!ies.Number(ie::kStartTime, QEL_FIELD(record.startTime))) return false;
  if (!ies.Number(ie::kEndTime, QEL_FIELD(record.endTime))) return false;
  ies.Number(ie::kLastState, QEL_FIELD(record.lastState));
  ies.Number(ie::kDuration, QEL_FIELD(record.duration));
  ies.Number(ie::kDisconnectDirection, QEL_FIELD(record.disconnectDirection));
  if (!ies.Number(ie::kDisconnectTime, QEL_FIELD(record.disconnectTime))) return false;
  ies.Number(ie::kCallResult, QEL_FIELD(record.callResult));
  ies.Number(ie::kDirection, QEL_FIELD(record.direction));
  ies.Number(ie::kConnectionId, QEL_FIELD(record.connectionId));
  return true;
}

}  // namespace

bool DecodeCommonIes(const uint8_t *pBody, size_t uiLength, SimpleRecord &record) noexcept {
  CBodyIes ies;
  return ies.Attach(pBody, uiLength) && ApplyCommonIes(ies, record);
}

bool DecodeSimpleIes(const uint8_t *pBody, size_t uiLength, SimpleRecord &record) noexcept {
  CBodyIes ies;
  if (!ies.Attach(pBody, uiLength) || !ApplyCommonIes(ies, record)) return false;
  ies.ShortCodec(ie::kVoiceAlg, record.voiceCodec, true);
  ies.ShortCodec(ie::kFaxModemFax, record.faxCodec, false);
  ies.ShortCodec(ie::kDataModemFax, record.dataCodec, false);
  return true;
}

bool DecodeSimple2kIes(const uint8_t *pBody, size_t uiLength, SimpleRecord &record) noexcept {
  CBodyIes ies;
  if (!ies.Attach(pBody, uiLength) || !ApplyCommonIes(ies, record)) return false;
  record.inPortClass = 0;
  record.outPortClass = 0;
  ies.Number(ie::kInPortClass, QEL_FIELD(record.inPortClass));
  ies.Number(ie::kInParentId, QEL_FIELD(record.inParentId));
  ies.Text(ie::kInUser, record.inUser);
  ies.Bytes(ie::kInRedirectingNumber, record.inRedirectingNumber);
  ies.Number(ie::kOutPortClass, QEL_FIELD(record.outPortClass));
  ies.Number(ie::kOutParentId, QEL_FIELD(record.outParentId));
  ies.Text(ie::kOutUser, record.outUser);
  ies.Bytes(ie::kOutRedirectingNumber, record.outRedirectingNumber);
  ies.Number(ie::kVoiceCodec, QEL_FIELD(record.voiceCodec));
  ies.Number(ie::kFaxCodec, QEL_FIELD(record.faxCodec));
  ies.Number(ie::kDataCodec, QEL_FIELD(record.dataCodec));
  ies.Number(ie::kReservedBandwidth, QEL_FIELD(record.reservedBandwidth));
  if (ies.Number(ie::kTcVoiceCodec, QEL_FIELD(record.tcVoiceCodec))) record.transcoded = 1;
  if (ies.Number(ie::kTcFaxCodec, QEL_FIELD(record.tcFaxCodec))) record.transcoded = 1;
  if (ies.Number(ie::kTcDataCodec, QEL_FIELD(record.tcDataCodec))) record.transcoded = 1;
  if (ies.Number(ie::kTcReservedBandwidth, QEL_FIELD(record.tcReservedBandwidth))) record.transcoded = 1;
  ies.Stats(ie::kLocalStats, record.localStats);
  ies.Stats(ie::kRemoteStats, record.remoteStats);
  ies.Stats(ie::kTcLocalStats, record.tcLocalStats);
  ies.Stats(ie::kTcRemoteStats, record.tcRemoteStats);
  if (record.connectionType == 7) {  // "CtoVtoC" is stored as "CtoC", transcoded
    record.connectionType = 3;
    record.transcoded = 1;
  }
  return true;
}

bool DecodeCallEvent(const uint8_t *pBody, size_t uiLength, uint8_t uiMode, std::string_view sUnitName,
                     SimpleRecord &record) noexcept {
  if (pBody == nullptr || uiLength < 2) return false;
  MakeBlankRecord(record);
  // The name ends at its first zero byte; StoreBytes cuts it to 25 characters.
  const size_t uiName = std::min(sUnitName.find('\0'), sUnitName.size());
  StoreBytes(reinterpret_cast<uint8_t *>(record.unitName), kUnitNameSize,
             reinterpret_cast<const uint8_t *>(sUnitName.data()), uiName);
  record.eventKind = pBody[0];
  if (uiMode == kModeSimple) return DecodeSimpleIes(pBody, uiLength, record);
  if (uiMode == kModeSimple2k) return DecodeSimple2kIes(pBody, uiLength, record);
  return false;
}

bool ProcessCallEvent(const uint8_t *pBody, size_t uiLength, uint8_t uiMode, std::string_view sUnitName,
                      const RecordSink &fnDisplay, const AppendSink &fnAppend, const TraceSink &fnTrace) noexcept {
  try {
    SimpleRecord record;
    if (!DecodeCallEvent(pBody, uiLength, uiMode, sUnitName, record)) {
      Trace(fnTrace, "ERRO Record not saved");
      return false;
    }

    if (fnDisplay) fnDisplay(record);

    std::string sError;
    bool bSaved = false;
    try {
      bSaved = fnAppend && fnAppend(record, sError);
      if (!fnAppend) sError = "no data file";
    } catch (const std::exception &e) {
      sError = e.what();
    } catch (...) {
      sError = "unknown error";
    }
    if (!bSaved) {
      Trace(fnTrace, ("ERRO Not saved - " + sError).c_str());
      return false;
    }
    return true;
  } catch (...) {
    // A display or trace sink that throws: the event counts as not stored.
    try {
      Trace(fnTrace, "ERRO Record not saved");
    } catch (...) {
    }
    return false;
  }
}

#undef QEL_FIELD

}  // namespace qel
