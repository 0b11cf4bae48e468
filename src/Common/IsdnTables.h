// Readable texts for the ISDN octets kept in call records: the bearer capability
// (ITU-T Q.931) and the cause (ITU-T Q.850). The input starts at octet 3 of the
// information element and ends at its first zero byte (or after uiLength bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qel {

// Transfer capability, circuit-mode rate and layer-1 protocol, joined by " - ";
// "reserved" when nothing is known. The mu-law text uses the single byte 0xB5.
std::string DecodeBearerCapability(const uint8_t *pOctets, std::size_t uiLength);

// Location prefix and cause text ("LN - Normal call clearing"); "Unknown" for an
// unlisted cause value; the empty text for fewer than two octets.
std::string DecodeCause(const uint8_t *pOctets, std::size_t uiLength);

// The same texts written into pText (at most uiTextSize - 1 bytes, then a zero
// byte; longer texts are cut); return the text length. No allocation. The
// longest texts are 69 (bearer) and 93 (cause) bytes.
std::size_t DecodeBearerCapability(const uint8_t *pOctets, std::size_t uiLength, char *pText,
                                   std::size_t uiTextSize) noexcept;
std::size_t DecodeCause(const uint8_t *pOctets, std::size_t uiLength, char *pText, std::size_t uiTextSize) noexcept;

// Individual table look-ups; null when the code has no text.
const char *BearerCapabilityText(unsigned uiCapability) noexcept;  // octet 3 & 0x1F
const char *TransferRateText(unsigned uiRate) noexcept;            // octet 4 & 0x1F
const char *Layer1ProtocolText(unsigned uiProtocol) noexcept;      // octet 5 & 0x1F
const char *CauseLocationPrefix(unsigned uiLocation) noexcept;     // octet 3 & 0x0F, never null
const char *CauseText(unsigned uiCause) noexcept;                  // octet 4 & 0x7F

}  // namespace qel
