// Information element (IE) parser: walks a sequence of IEs (type byte, length field,
// payload) in a caller's buffer, finds an IE by type and occurrence, and inserts a coded IE
// in type order. Payloads are never interpreted, copied or allocated: lookups hand out
// pointers into the caller's buffer.
//
// Coding of one IE: 1 type byte (0..255); a length field whose width GetLengthSize gives for
// the type (0 = none and an empty payload, 1 = one byte, 2 = two bytes big-endian); the
// payload. IEs follow each other without padding; the bytes in use end the sequence.
#pragma once

#include <cstdint>

namespace qel {

class CIeParser {
 public:
  CIeParser() = default;
  CIeParser(const CIeParser &) = delete;
  CIeParser &operator=(const CIeParser &) = delete;

  // Width (0, 1 or 2) of the length field for a type; false if this parser has none for it.
  virtual bool GetLengthSize(uint32_t uiIeType, uint32_t *pLengthSize) = 0;
  virtual ~CIeParser();
  virtual uint32_t GetActBufferLength() const;
  virtual uint8_t *GetBuffer() const;
  // The uiIndex-th IE (from 0) of type uiIeType, scanning from the start of the buffer: a
  // pointer to its type byte and the size of the whole IE. The scan ends at the first IE whose
  // header does not fit. Outputs are written only on success.
  virtual bool FindIe(uint32_t uiIeType, uint32_t uiIndex, uint8_t **ppBuffer, uint32_t *pBufferLength);
  // Inserts a complete coded IE (type byte, length field, payload; uiBufferLength bytes) in
  // front of the first IE whose type is greater than uiIeType. Refused, with the buffer
  // unchanged, if it does not fit the capacity or an IE in front of the place is malformed.
  virtual bool InsertIe(uint32_t uiIeType, const uint8_t *pBuffer, uint32_t uiBufferLength);

  // Attaches a buffer of capacity uiBufferLength whose first uiActBufferLength bytes hold IEs.
  // The buffer stays the caller's. The iteration position is not changed.
  void Init(uint8_t *pBuffer, uint32_t uiActBufferLength, uint32_t uiBufferLength);

  // Header of the IE at uiOffset: its payload length and the width of its length field. False
  // unless the whole IE lies inside the bytes in use.
  bool ReadIeHeader(uint32_t uiOffset, uint32_t *pLength, uint32_t *pLengthSize);

  void ResetPosition() { m_uiPosition = 0; }
  // The IE at the iteration position (pointer to its type byte, size of the whole IE); the
  // position moves past it. On failure the position stays.
  bool GetNextIe(uint8_t **ppBuffer, uint32_t *pBufferLength);

 protected:
  uint8_t *m_pBuffer = nullptr;
  uint32_t m_uiActBufferLength = 0;  // bytes in use
  uint32_t m_uiBufferLength = 0;     // capacity
  uint32_t m_uiPosition = 0;         // offset of the next IE for iteration
};

// The coding of the unit's call events: a one-byte length field for every type, so that an
// IE is type byte, length byte and at most 255 payload bytes.
class CQelIeParser : public CIeParser {
 public:
  static constexpr uint32_t kHeaderSize = 2;
  static constexpr uint32_t kMaxPayload = 255;

  bool GetLengthSize(uint32_t uiIeType, uint32_t *pLengthSize) override;
  ~CQelIeParser() override;

  // As FindIe, but gives the payload (two bytes after the IE's start) and its length.
  // Outputs are written only on success.
  bool GetIeData(uint32_t uiIeType, uint32_t uiIndex, uint8_t **ppData, uint32_t *pLength);
};

}  // namespace qel
