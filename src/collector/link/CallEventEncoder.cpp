#include "collector/link/CallEventEncoder.h"

#include <cstring>
#include <type_traits>

#include "collector/link/CallEventDecoder.h"
#include "collector/link/Frames.h"

namespace qel {

namespace {

#define QEL_FIELD(field) &(field), sizeof(field)

class CBodyBuilder {
 public:
  CBodyBuilder(uint8_t *pOut, size_t uiCapacity) {
    if (pOut == nullptr || uiCapacity < 1) return;
    const size_t uiIes = uiCapacity - 1 > 0xFFFFFFFFu ? 0xFFFFFFFFu : uiCapacity - 1;
    m_parser.Init(pOut + 1, 0, static_cast<uint32_t>(uiIes));
    m_bOk = true;
  }

  bool Ok() const { return m_bOk; }
  uint32_t IeLength() const { return m_parser.GetActBufferLength(); }

  void Raw(uint8_t uiType, const void *pPayload, size_t uiLength) {
    if (m_bOk && !InsertQelIe(m_parser, uiType, pPayload, uiLength)) m_bOk = false;
  }

  // Numbers and structures: the field's address and size (QEL_FIELD), never a reference, since
  // the record's packed members are not aligned.
  void Number(uint8_t uiType, const void *pField, size_t uiSize) { Raw(uiType, pField, uiSize); }

  // A text up to its first zero byte; a byte string (party numbers, octets) up to its last
  // non-zero byte, as the decoder stores what it receives (a zero among the digits goes out
  // too); at most capacity - 1 bytes; left out when empty.
  template <typename Char, size_t N>
  void Bytes(uint8_t uiType, const Char (&field)[N]) {
    size_t uiLength = 0;
    if constexpr (std::is_same_v<Char, char>) {
      uiLength = strnlen(field, N - 1);
    } else {
      uiLength = N - 1;
      while (uiLength > 0 && field[uiLength - 1] == 0) --uiLength;
    }
    if (uiLength) Raw(uiType, field, uiLength);
  }

  // The short codec form of mode Simple: code byte, 16-bit bit rate, low 16 bits of the bandwidth.
  void ShortCodec(uint8_t uiType, uint8_t uiCode, const SCodecInfo &codec) {
    uint8_t aPayload[kVoiceAlgIeSize];
    aPayload[0] = uiCode;
    std::memcpy(aPayload + 1, &codec.bitRate, 2);
    const auto uiBandwidth = static_cast<uint16_t>(codec.bandwidth & 0xFFFF);
    std::memcpy(aPayload + 3, &uiBandwidth, 2);
    Raw(uiType, aPayload, sizeof aPayload);
  }

 private:
  CQelIeParser m_parser;
  bool m_bOk = false;
};

void EncodeCommon(CBodyBuilder &body, const SimpleRecord &record) {
  body.Number(ie::kLostEvents, QEL_FIELD(record.lostEvents));
  body.Number(ie::kInPort, QEL_FIELD(record.inPort));
  body.Bytes(ie::kInCalledNumber, record.inCalledNumber);
  body.Bytes(ie::kInCalledSubaddress, record.inCalledSubaddress);
  body.Bytes(ie::kInCallingNumber, record.inCallingNumber);
  body.Bytes(ie::kInCallingSubaddress, record.inCallingSubaddress);
  body.Bytes(ie::kSourceCluster, record.sourceCluster);
  body.Number(ie::kInPortType, QEL_FIELD(record.inPortType));
  body.Number(ie::kOutPort, QEL_FIELD(record.outPort));
  body.Bytes(ie::kOutCalledNumber, record.outCalledNumber);
  body.Bytes(ie::kOutCalledSubaddress, record.outCalledSubaddress);
  body.Bytes(ie::kOutCallingNumber, record.outCallingNumber);
  body.Bytes(ie::kOutCallingSubaddress, record.outCallingSubaddress);
  body.Bytes(ie::kDestinationCluster, record.destinationCluster);
  body.Number(ie::kOutPortType, QEL_FIELD(record.outPortType));
  body.Number(ie::kConnectionType, QEL_FIELD(record.connectionType));
  body.Bytes(ie::kDisconnectCause, record.disconnectCause);
  body.Bytes(ie::kBearerCapability, record.bearerCapability);
  body.Number(ie::kStartTime, QEL_FIELD(record.startTime));
  body.Number(ie::kEndTime, QEL_FIELD(record.endTime));
  body.Number(ie::kLastState, QEL_FIELD(record.lastState));
  body.Number(ie::kDuration, QEL_FIELD(record.duration));
  body.Number(ie::kDisconnectDirection, QEL_FIELD(record.disconnectDirection));
  body.Number(ie::kDisconnectTime, QEL_FIELD(record.disconnectTime));
  body.Number(ie::kCallResult, QEL_FIELD(record.callResult));
  body.Number(ie::kDirection, QEL_FIELD(record.direction));
  body.Number(ie::kConnectionId, QEL_FIELD(record.connectionId));
}

void EncodeSimple(CBodyBuilder &body, const SimpleRecord &record) {
  uint8_t uiVoice = 0;
  if (!VoiceAlgorithmFor(record.voiceCodec.codec, uiVoice)) VoiceAlgorithmFor(0, uiVoice);
  body.ShortCodec(ie::kVoiceAlg, uiVoice, record.voiceCodec);
  body.ShortCodec(ie::kFaxModemFax, record.faxCodec.codec, record.faxCodec);
  body.ShortCodec(ie::kDataModemFax, record.dataCodec.codec, record.dataCodec);
}

void EncodeSimple2k(CBodyBuilder &body, const SimpleRecord &record) {
  body.Number(ie::kInPortClass, QEL_FIELD(record.inPortClass));
  body.Number(ie::kInParentId, QEL_FIELD(record.inParentId));
  body.Bytes(ie::kInUser, record.inUser);
  body.Bytes(ie::kInRedirectingNumber, record.inRedirectingNumber);
  body.Number(ie::kOutPortClass, QEL_FIELD(record.outPortClass));
  body.Number(ie::kOutParentId, QEL_FIELD(record.outParentId));
  body.Bytes(ie::kOutUser, record.outUser);
  body.Bytes(ie::kOutRedirectingNumber, record.outRedirectingNumber);
  body.Number(ie::kVoiceCodec, QEL_FIELD(record.voiceCodec));
  body.Number(ie::kFaxCodec, QEL_FIELD(record.faxCodec));
  body.Number(ie::kDataCodec, QEL_FIELD(record.dataCodec));
  body.Number(ie::kReservedBandwidth, QEL_FIELD(record.reservedBandwidth));
  if (record.transcoded) {
    body.Number(ie::kTcVoiceCodec, QEL_FIELD(record.tcVoiceCodec));
    body.Number(ie::kTcFaxCodec, QEL_FIELD(record.tcFaxCodec));
    body.Number(ie::kTcDataCodec, QEL_FIELD(record.tcDataCodec));
    body.Number(ie::kTcReservedBandwidth, QEL_FIELD(record.tcReservedBandwidth));
  }
  if (record.localStats.present) body.Number(ie::kLocalStats, QEL_FIELD(record.localStats.stats));
  if (record.remoteStats.present) body.Number(ie::kRemoteStats, QEL_FIELD(record.remoteStats.stats));
  if (record.tcLocalStats.present) body.Number(ie::kTcLocalStats, QEL_FIELD(record.tcLocalStats.stats));
  if (record.tcRemoteStats.present) body.Number(ie::kTcRemoteStats, QEL_FIELD(record.tcRemoteStats.stats));
}

}  // namespace

bool VoiceAlgorithmFor(uint8_t uiVoiceCodec, uint8_t &uiCode) noexcept {
  for (unsigned uiCandidate = 0; uiCandidate < 8; ++uiCandidate) {
    if (MapVoiceAlgorithm(static_cast<uint8_t>(uiCandidate)) == uiVoiceCodec) {
      uiCode = static_cast<uint8_t>(uiCandidate);
      return true;
    }
  }
  return false;
}

bool InsertQelIe(CQelIeParser &parser, uint8_t uiType, const void *pPayload, size_t uiLength) noexcept {
  if (uiLength > CQelIeParser::kMaxPayload || (uiLength && pPayload == nullptr)) return false;
  uint8_t aIe[CQelIeParser::kHeaderSize + CQelIeParser::kMaxPayload];
  aIe[0] = uiType;
  aIe[1] = static_cast<uint8_t>(uiLength);
  if (uiLength) std::memcpy(aIe + CQelIeParser::kHeaderSize, pPayload, uiLength);
  return parser.InsertIe(uiType, aIe, static_cast<uint32_t>(CQelIeParser::kHeaderSize + uiLength));
}

bool EncodeCallEvent(const SimpleRecord &record, uint8_t uiMode, uint8_t *pOut, size_t uiCapacity,
                     size_t &uiLength) noexcept {
  if (uiMode != kModeSimple && uiMode != kModeSimple2k) return false;
  CBodyBuilder body(pOut, uiCapacity);
  if (!body.Ok()) return false;
  pOut[0] = record.eventKind;
  EncodeCommon(body, record);
  if (uiMode == kModeSimple) EncodeSimple(body, record);
  else EncodeSimple2k(body, record);
  if (!body.Ok()) return false;
  uiLength = 1 + body.IeLength();
  return true;
}

std::vector<uint8_t> EncodeCallEvent(const SimpleRecord &record, uint8_t uiMode) {
  std::vector<uint8_t> body(kMaxCallEventBody);
  size_t uiLength = 0;
  if (!EncodeCallEvent(record, uiMode, body.data(), body.size(), uiLength)) return {};
  body.resize(uiLength);
  return body;
}

bool ExpectedStoredRecord(const SimpleRecord &record, uint8_t uiMode, std::string_view sUnitName,
                          SimpleRecord &stored) noexcept {
  uint8_t aBody[kMaxCallEventBody];
  size_t uiLength = 0;
  if (!EncodeCallEvent(record, uiMode, aBody, sizeof aBody, uiLength)) return false;
  bool bStored = false;
  ProcessCallEvent(aBody, uiLength, uiMode, sUnitName, nullptr,
                   [&](const SimpleRecord &decoded, std::string &) {
                     stored = decoded;
                     bStored = true;
                     return true;
                   },
                   nullptr);
  return bStored;
}

#undef QEL_FIELD

}  // namespace qel
