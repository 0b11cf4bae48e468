// Tariff files and directories of arbitrary contents: a file is accepted or
// refused with "line N: ..." (or a reason of the whole file); an accepted
// tariff rates calls to numbers taken from the input without a negative cost,
// with billed seconds that cover the call, and a cost text of exactly the
// currency's decimals.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "rating/Rating.h"

namespace {

void Check(bool bCondition) {
  if (!bCondition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, std::size_t uiSize) {
  const std::string_view input(reinterpret_cast<const char *>(pData), uiSize);
  const std::size_t uiSplit = input.find('\f');
  const std::string_view tariffText = input.substr(0, uiSplit);
  const std::string_view directoryText = uiSplit == std::string_view::npos ? std::string_view() : input.substr(uiSplit + 1);
  auto pTariffs = std::make_shared<qel::CTariffs>();
  auto pDirectory = std::make_shared<qel::CDirectory>();
  std::string asError;
  const bool bTariffs = pTariffs->Parse(tariffText, asError);
  Check(bTariffs ? asError.empty() : !asError.empty());
  asError.clear();
  if (!pDirectory->Parse(directoryText, asError)) {
    Check(asError.rfind("line ", 0) == 0);
    pDirectory.reset();
  }
  if (!bTariffs) return 0;
  const qel::CRating rating(pTariffs, pDirectory, 0xF);
  for (std::size_t i = 0; i + 4 <= uiSize && i < 64; i += 4) {
    qel::SCallFacts facts;
    facts.called = std::string(input.substr(i, 4 + pData[i] % 12));
    facts.calling = std::string(input.substr(i / 2, 3));
    facts.bStart = (pData[i + 1] & 1) != 0;
    facts.iWeekday = pData[i + 1] % 7;
    facts.iMinuteOfDay = (pData[i + 2] * 7 + pData[i + 3]) % 1440;
    facts.uiDuration = (uint64_t{pData[i + 2]} << (pData[i + 3] % 25)) & 0xFFFFFFFFu;
    facts.uiDirection = pData[i] % 4;
    facts.uiResult = 1;
    const qel::SRatedCall rated = rating.Rate(facts);
    if (rated.eRated != qel::ERated::kRated) continue;
    Check(rated.iCost >= 0);
    Check(rated.uiBilled >= facts.uiDuration);
    Check(facts.uiDuration > 0 || (rated.uiBilled == 0 && rated.iCost == 0));
    const std::string asCost = qel::MoneyText(rated.iCost, pTariffs->Decimals());
    const std::size_t uiPoint = asCost.find('.');
    Check(pTariffs->Decimals() == 0 ? uiPoint == std::string::npos
                                    : asCost.size() - uiPoint - 1 == static_cast<std::size_t>(pTariffs->Decimals()));
  }
  return 0;
}
