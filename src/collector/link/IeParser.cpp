#include "collector/link/IeParser.h"

#include <cstddef>
#include <cstring>

#include "Common/Assert.h"

namespace qel {

namespace {
// Names the impossible branch in the assertion text.
constexpr bool FALSE = false;
}  // namespace

CIeParser::~CIeParser() = default;

uint32_t CIeParser::GetActBufferLength() const { return m_uiActBufferLength; }

uint8_t *CIeParser::GetBuffer() const { return m_pBuffer; }

void CIeParser::Init(uint8_t *pBuffer, uint32_t uiActBufferLength, uint32_t uiBufferLength) {
  QEL_ASSERT(pBuffer != NULL);
  QEL_ASSERT(uiActBufferLength <= uiBufferLength);
  m_pBuffer = pBuffer;
  m_uiActBufferLength = uiActBufferLength;
  m_uiBufferLength = uiBufferLength;
}

bool CIeParser::ReadIeHeader(uint32_t uiOffset, uint32_t *pLength, uint32_t *pLengthSize) {
  // 64-bit sums: an offset near the top of the 32-bit range must not wrap around.
  const uint64_t uiUsed = m_uiActBufferLength;
  if (uiOffset >= uiUsed) return false;
  uint32_t uiLengthSize = 0;
  if (!GetLengthSize(m_pBuffer[uiOffset], &uiLengthSize)) return false;
  uint32_t uiLength = 0;
  switch (uiLengthSize) {
    case 0:
      break;
    case 1:
      if (uint64_t{uiOffset} + 1 >= uiUsed) return false;
      uiLength = m_pBuffer[uiOffset + 1];
      if (uint64_t{uiOffset} + 1 + uiLength >= uiUsed) return false;
      break;
    case 2:
      if (uint64_t{uiOffset} + 2 >= uiUsed) return false;
      uiLength = m_pBuffer[uiOffset + 1] * 256u + m_pBuffer[uiOffset + 2];
      if (uint64_t{uiOffset} + 2 + uiLength >= uiUsed) return false;
      break;
    default:
      QEL_ASSERT(FALSE);
      return false;
  }
  *pLength = uiLength;
  *pLengthSize = uiLengthSize;
  return true;
}

bool CIeParser::GetNextIe(uint8_t **ppBuffer, uint32_t *pBufferLength) {
  uint32_t uiLength = 0;
  uint32_t uiLengthSize = 0;
  if (!ReadIeHeader(m_uiPosition, &uiLength, &uiLengthSize)) return false;
  const uint32_t uiSize = 1 + uiLengthSize + uiLength;
  *ppBuffer = m_pBuffer + m_uiPosition;
  *pBufferLength = uiSize;
  m_uiPosition += uiSize;
  return true;
}

bool CIeParser::FindIe(uint32_t uiIeType, uint32_t uiIndex, uint8_t **ppBuffer, uint32_t *pBufferLength) {
  QEL_ASSERT(m_pBuffer != NULL);
  QEL_ASSERT(ppBuffer != NULL);
  QEL_ASSERT(pBufferLength != NULL);
  QEL_ASSERT(uiIeType < 0x100);
  ResetPosition();
  uint32_t uiCount = 0;
  uint8_t *pIe = nullptr;
  uint32_t uiSize = 0;
  while (GetNextIe(&pIe, &uiSize)) {
    if (pIe[0] != uiIeType) continue;
    if (uiCount == uiIndex) {
      *ppBuffer = pIe;
      *pBufferLength = uiSize;
      return true;
    }
    ++uiCount;
  }
  return false;
}

bool CIeParser::InsertIe(uint32_t uiIeType, const uint8_t *pBuffer, uint32_t uiBufferLength) {
  QEL_ASSERT(m_pBuffer != NULL);
  QEL_ASSERT(uiIeType < 0x100);
  // An insertion that does not fit is refused (buffer unchanged) rather than ending the process.
  if (uiBufferLength > m_uiBufferLength - m_uiActBufferLength) return false;

  uint32_t uiOffset = 0;
  while (uiOffset < m_uiActBufferLength) {
    if (m_pBuffer[uiOffset] > uiIeType) break;
    uint32_t uiLength = 0;
    uint32_t uiLengthSize = 0;
    if (!ReadIeHeader(uiOffset, &uiLength, &uiLengthSize)) return false;
    uiOffset += 1 + uiLengthSize + uiLength;
  }
  if (uiBufferLength == 0) return true;
  std::memmove(m_pBuffer + uiOffset + uiBufferLength, m_pBuffer + uiOffset, m_uiActBufferLength - uiOffset);
  std::memcpy(m_pBuffer + uiOffset, pBuffer, uiBufferLength);
  m_uiActBufferLength += uiBufferLength;
  return true;
}

bool CQelIeParser::GetLengthSize(uint32_t uiIeType, uint32_t *pLengthSize) {
  QEL_ASSERT(pLengthSize != NULL);
  QEL_ASSERT(uiIeType < 0x100);
  *pLengthSize = 1;
  return true;
}

CQelIeParser::~CQelIeParser() = default;

bool CQelIeParser::GetIeData(uint32_t uiIeType, uint32_t uiIndex, uint8_t **ppData, uint32_t *pLength) {
  uint8_t *pIe = nullptr;
  uint32_t uiSize = 0;
  if (!FindIe(uiIeType, uiIndex, &pIe, &uiSize)) return false;
  *ppData = pIe + kHeaderSize;
  *pLength = uiSize - kHeaderSize;
  return true;
}

}  // namespace qel
