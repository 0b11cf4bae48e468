#include "Common/IsdnTables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qel {
namespace {

struct Case {
  std::vector<uint8_t> octets;
  std::string text;
};

std::string Bearer(const std::vector<uint8_t> &octets) { return DecodeBearerCapability(octets.data(), octets.size()); }
std::string Cause(const std::vector<uint8_t> &octets) { return DecodeCause(octets.data(), octets.size()); }

TEST(DecodeBearerCapability, Table) {
  const Case cases[] = {
      {{}, "reserved"},
      {{0x80, 0x90, 0xA3}, "Speech - 64 kbit/s - A-law"},
      {{0x80, 0x90, 0xA2}, "Speech - 64 kbit/s - \xB5-law"},
      {{0x90, 0x90, 0xA4}, "3.1 kHz audio - 64 kbit/s - 32 kbit/s ADPCM"},
      {{0x88, 0x90}, "Unres. digital - 64 kbit/s"},
      {{0x89, 0x91}, "Res. Digital - 2x64 kbit/s"},
      {{0x91, 0x93}, "Unres. Digital/TA - 384 kbit/s"},
      {{0x98, 0x95}, "Video - 1536 kbit/s"},
      {{0x80, 0x97}, "Speech - 1920 kbit/s"},
      {{0x80, 0x98}, "Speech - Multirate (64 kbit/s base rate)"},
      {{0x81, 0x90}, " - 64 kbit/s"},
      {{0x81}, "reserved"},
      {{0x81, 0x9F, 0xA5}, "reserved"},
      {{0x81, 0x9F, 0xA3}, " - A-law"},       // unknown rate appends nothing, protocol still read
      {{0x80, 0xB0, 0xA3}, "Speech"},         // packet mode: nothing after the capability
      {{0x80, 0xD0, 0xA3}, "Speech"},
      {{0x80, 0x90, 0xE3}, "Speech - 64 kbit/s - A-law"},  // bits 6-7 of octet 5 not examined
      {{0x80, 0x90, 0x00, 0xA3}, "Speech - 64 kbit/s"},    // ends at the first zero byte
      {{0x00, 0x90}, "reserved"},
  };
  for (const Case &c : cases) EXPECT_EQ(Bearer(c.octets), c.text);
  EXPECT_EQ(DecodeBearerCapability(nullptr, 0), "reserved");
}

TEST(DecodeCause, Table) {
  const Case cases[] = {
      {{}, ""},
      {{0x82}, ""},
      {{0x82, 0x00}, ""},
      {{0x82, 0x90}, "LN - Normal call clearing"},
      {{0x8C, 0x90}, "res - Normal call clearing"},
      {{0x80, 0xFF}, "U - Interworking, unspecified"},
      {{0x81, 0x97}, "LPN - Unknown"},
      {{0x83, 0x81}, "TN - Unsigned (unallocated) number"},
      {{0x84, 0x91}, "RLN - User busy"},
      {{0x85, 0xA2}, "RPN - No circuit/channel available"},
      {{0x86, 0x90}, "res - Normal call clearing"},
      {{0x87, 0xE2}, "INTL - Message not compatible with call state or message type non-existent or not implemented"},
      {{0x8A, 0xEF}, "BI - Protocol error, unspecified"},
      {{0xF2, 0x90, 0x01, 0x02}, "LN - Normal call clearing"},  // bits 5-8 of octet 3 and diagnostics ignored
  };
  for (const Case &c : cases) EXPECT_EQ(Cause(c.octets), c.text);
}

TEST(DecodeCause, EveryListedValueHasItsText) {
  const std::pair<unsigned, const char *> texts[] = {
      {2, "No route to specified transit network"},
      {7, "Call awarded and being delivered in an established channel"},
      {18, "No user responsing"},
      {30, "Response to STATUS ENQUIRE"},
      {63, "Service or option no available, unspecified"},
      {65, "Bearer capbility not implemented"},
      {70, "Only restricted digital information bearer capbility is available"},
      {96, "Mandatory information element is mising"},
      {97, "Message type non-existent or not implemeted"},
      {100, "Invalid information element contens"},
      {127, "Interworking, unspecified"},
  };
  for (const auto &[uiValue, pText] : texts) EXPECT_STREQ(CauseText(uiValue), pText) << uiValue;
  int iKnown = 0;
  for (unsigned uiValue = 0; uiValue < 128; ++uiValue) iKnown += CauseText(uiValue) != nullptr;
  EXPECT_EQ(iKnown, 50);
}

TEST(DecodeCause, BufferVariantCutsAndTerminates) {
  const uint8_t octets[] = {0x82, 0x90};
  char text[8];
  EXPECT_EQ(DecodeCause(octets, sizeof octets, text, sizeof text), 7u);
  EXPECT_STREQ(text, "LN - No");
  char longText[128];
  EXPECT_EQ(DecodeCause(octets, sizeof octets, longText, sizeof longText), 25u);
  EXPECT_STREQ(longText, "LN - Normal call clearing");
}

}  // namespace
}  // namespace qel
