// Deterministic source of realistic call records for the simulated unit.
#pragma once

#include <cstdint>
#include <random>

#include "Common/SimpleRecord.h"
#include "collector/link/Frames.h"

namespace qel::pbxsim {

// Produces, from a seed, the records of one session's calls. Each record holds
// exactly what the Collector's decoder stores for the call event that carries
// it in the given mode: only fields that the mode transmits are set, values
// are representable on the wire (a Simple voice codec comes from the
// algorithm table, 16-bit bandwidths), a Simple2k "CtoVtoC" call is stored as
// "CtoC" with the transcoded flag, and the unit name stays empty for the
// Collector to fill. Equal seeds give equal sequences on every platform.
class CEventGenerator {
 public:
  explicit CEventGenerator(uint64_t uiSeed);

  // The next call, for mode 1 (Simple) or 3 (Simple2k); any other mode gives a
  // record with only the fields that both modes carry.
  SimpleRecord Next(uint8_t uiMode);

  uint32_t Generated() const { return m_uiCount; }
  // Whether the last Simple2k call was a "CtoVtoC" one: stored as "CtoC" with
  // the transcoded flag, it goes on the wire as connection type 7.
  bool LastWasCtoVtoC() const { return m_bLastCtoVtoC; }

 private:
  uint32_t Uniform(uint32_t uiLow, uint32_t uiHigh);  // inclusive
  bool Chance(uint32_t uiPercent);
  void FillNumber(uint8_t *pField, bool bCalling);
  void FillCommon(SimpleRecord &record, uint8_t uiMode);
  void FillSimple(SimpleRecord &record);
  void FillSimple2k(SimpleRecord &record);
  SCodecInfo VoiceCodec2k();
  SCodecInfo FaxCodec2k();
  SCodecInfo DataCodec2k();
  SAcSessionInfo Stats(bool bFax);

  std::mt19937_64 m_rng;
  uint32_t m_uiCount = 0;
  bool m_bLastCtoVtoC = false;
  uint32_t m_uiNextConnectionId;
  int64_t m_iClockSeconds;  // seconds since 1970 of the next call's start, local time
};

// Puts control bytes into the numbers and names of the uiIndex-th call event of a
// session (0, 1, ...), as a hostile unit would: a calling number that holds a
// whole forged line ("2\r\nEVIL\t4242\t0999"), tabs, NUL bytes among the digits,
// ESC and DEL. Each number keeps its header octet, so the Collector stores and
// renders it; the users and the redirecting number only in mode 3 (Simple2k), which
// carries them. The pattern alternates between two variants.
void AddControlBytes(SimpleRecord &record, uint8_t uiMode, uint32_t uiIndex);

}  // namespace qel::pbxsim
