#include "Common/IsdnTables.h"

#include <cstring>

namespace qel {

namespace {

struct CodeText {
  unsigned uiCode;
  const char *pText;
};

template <std::size_t N>
const char *Lookup(const CodeText (&table)[N], unsigned uiCode) noexcept {
  for (const CodeText &entry : table) {
    if (entry.uiCode == uiCode) return entry.pText;
  }
  return nullptr;
}

// Q.931 octet 3: information transfer capability.
const CodeText kCapabilities[] = {
    {0, "Speech"},         {8, "Unres. digital"},     {9, "Res. Digital"},
    {16, "3.1 kHz audio"}, {17, "Unres. Digital/TA"}, {24, "Video"},
};

// Q.931 octet 4: information transfer rate (circuit mode).
const CodeText kRates[] = {
    {16, "64 kbit/s"},   {17, "2x64 kbit/s"}, {19, "384 kbit/s"},
    {21, "1536 kbit/s"}, {23, "1920 kbit/s"}, {24, "Multirate (64 kbit/s base rate)"},
};

// Q.931 octet 5: user information layer 1 protocol. 0xB5 is the mu sign.
const CodeText kLayer1Protocols[] = {
    {2, "\xB5-law"},
    {3, "A-law"},
    {4, "32 kbit/s ADPCM"},
};

// Q.850 octet 3: location.
const CodeText kLocations[] = {
    {0, "U - "},   {1, "LPN - "}, {2, "LN - "},   {3, "TN - "},
    {4, "RLN - "}, {5, "RPN - "}, {7, "INTL - "}, {10, "BI - "},
};

// Q.850 octet 4: cause value.
const CodeText kCauses[] = {
    {1, "Unsigned (unallocated) number"},
    {2, "No route to specified transit network"},
    {3, "No route to destination"},
    {6, "Channel unacceptable"},
    {7, "Call awarded and being delivered in an established channel"},
    {16, "Normal call clearing"},
    {17, "User busy"},
    {18, "No user responsing"},
    {19, "User alerting, no answer"},
    {21, "Call rejected"},
    {22, "Call changed"},
    {26, "Non-selected user clearing"},
    {27, "Destination out of order"},
    {28, "Invalid number format"},
    {29, "Facility rejected"},
    {30, "Response to STATUS ENQUIRE"},
    {31, "Normal, unspecified"},
    {34, "No circuit/channel available"},
    {38, "Network out of order"},
    {41, "Temporary failure"},
    {42, "Switching equipment congestion"},
    {43, "Access information discarded"},
    {44, "Requested circuit/channel not available"},
    {47, "Resource unavailable, unspecified"},
    {57, "Bearer capability not authorized"},
    {58, "Bearer capability not presently available"},
    {63, "Service or option no available, unspecified"},
    {65, "Bearer capbility not implemented"},
    {66, "Channel type not implemented"},
    {69, "Request facility not implemented"},
    {70, "Only restricted digital information bearer capbility is available"},
    {79, "Service or option not implemented, unspecified"},
    {81, "Invalid call reference value"},
    {82, "Identified channel does not exist"},
    {83, "A suspended call exists, but this call identity does not"},
    {84, "Call identity in use"},
    {85, "No call suspended"},
    {86, "Call having the requested call identity has been cleared"},
    {88, "Incompatible destination"},
    {91, "Invalid transit network selection"},
    {95, "Invalid message, unspecified"},
    {96, "Mandatory information element is mising"},
    {97, "Message type non-existent or not implemeted"},
    {98, "Message not compatible with call state or message type non-existent or not implemented"},
    {99, "Information element non-existent or not implemented"},
    {100, "Invalid information element contens"},
    {101, "Message not compatible with call state"},
    {102, "Recovery on time expiry"},
    {111, "Protocol error, unspecified"},
    {127, "Interworking, unspecified"},
};

std::size_t OctetCount(const uint8_t *pOctets, std::size_t uiLength) noexcept {
  if (pOctets == nullptr) return 0;
  const void *pZero = std::memchr(pOctets, 0, uiLength);
  return pZero ? static_cast<std::size_t>(static_cast<const uint8_t *>(pZero) - pOctets) : uiLength;
}

}  // namespace

const char *BearerCapabilityText(unsigned uiCapability) noexcept { return Lookup(kCapabilities, uiCapability); }
const char *TransferRateText(unsigned uiRate) noexcept { return Lookup(kRates, uiRate); }
const char *Layer1ProtocolText(unsigned uiProtocol) noexcept { return Lookup(kLayer1Protocols, uiProtocol); }

const char *CauseLocationPrefix(unsigned uiLocation) noexcept {
  const char *pPrefix = Lookup(kLocations, uiLocation);
  return pPrefix ? pPrefix : "res - ";
}

const char *CauseText(unsigned uiCause) noexcept { return Lookup(kCauses, uiCause); }

namespace {

// Appends to a zero-terminated text of a fixed size, cutting what does not fit.
class CTextBuilder {
 public:
  CTextBuilder(char *pText, std::size_t uiSize) noexcept : m_pText(pText), m_uiSize(uiSize) {
    if (m_uiSize) m_pText[0] = '\0';
  }
  void Append(const char *pPart) noexcept {
    if (m_uiSize == 0) return;
    std::size_t uiPart = std::strlen(pPart);
    std::size_t uiRoom = m_uiSize - 1 - m_uiLength;
    if (uiPart > uiRoom) uiPart = uiRoom;
    std::memcpy(m_pText + m_uiLength, pPart, uiPart);
    m_uiLength += uiPart;
    m_pText[m_uiLength] = '\0';
  }
  std::size_t Length() const noexcept { return m_uiLength; }

 private:
  char *m_pText;
  std::size_t m_uiSize;
  std::size_t m_uiLength = 0;
};

}  // namespace

std::size_t DecodeBearerCapability(const uint8_t *pOctets, std::size_t uiLength, char *pText,
                                   std::size_t uiTextSize) noexcept {
  std::size_t uiCount = OctetCount(pOctets, uiLength);
  CTextBuilder text(pText, uiTextSize);
  bool bAny = false;
  if (uiCount >= 1) {
    if (const char *pCapability = BearerCapabilityText(pOctets[0] & 0x1F)) {
      text.Append(pCapability);
      bAny = true;
    }
    // Rate and layer-1 protocol are read in circuit mode only (octet 4 bits 6-7 clear).
    if (uiCount >= 2 && (pOctets[1] & 0x60) == 0) {
      if (const char *pRate = TransferRateText(pOctets[1] & 0x1F)) {
        text.Append(" - ");
        text.Append(pRate);
        bAny = true;
      }
      if (uiCount >= 3) {
        if (const char *pProtocol = Layer1ProtocolText(pOctets[2] & 0x1F)) {
          text.Append(" - ");
          text.Append(pProtocol);
          bAny = true;
        }
      }
    }
  }
  if (!bAny) text.Append("reserved");
  return text.Length();
}

std::size_t DecodeCause(const uint8_t *pOctets, std::size_t uiLength, char *pText, std::size_t uiTextSize) noexcept {
  std::size_t uiCount = OctetCount(pOctets, uiLength);
  CTextBuilder text(pText, uiTextSize);
  if (uiCount < 2) return 0;
  text.Append(CauseLocationPrefix(pOctets[0] & 0x0F));
  const char *pCause = CauseText(pOctets[1] & 0x7F);
  text.Append(pCause ? pCause : "Unknown");
  return text.Length();
}

std::string DecodeBearerCapability(const uint8_t *pOctets, std::size_t uiLength) {
  char text[128];
  std::size_t uiText = DecodeBearerCapability(pOctets, uiLength, text, sizeof text);
  return std::string(text, uiText);
}

std::string DecodeCause(const uint8_t *pOctets, std::size_t uiLength) {
  char text[128];
  std::size_t uiText = DecodeCause(pOctets, uiLength, text, sizeof text);
  return std::string(text, uiText);
}

}  // namespace qel
