// The rating rules over small tariff and directory files whose costs are
// computed by hand in the comments.
#include <gtest/gtest.h>

#include <memory>

#include "rating/Rating.h"

namespace qel {
namespace {

constexpr int kMon = 0, kWed = 2, kFri = 4, kSat = 5;

const char kTariffs[] =
    "# a tariff file as a user writes one\n"
    "currency EUR 2\n"
    "strip 0\n"
    "49     Germany     0.10  0.60  60 60\n"
    "4930   Berlin-day  0     0.12  30 6   Mon-Fri 08:00-18:00\n"
    "4930   Berlin-wkd  0     0.03  30 6   Sat,Sun *\n"
    "1\tLocal call\t0\t0.30\t1\t1\r\n"
    "9      Setup-only  0.25  0     60 60   # a flat fee\n"
    "*      World       0.05  1.00  60 60\n";

std::shared_ptr<const CTariffs> ParsedTariffs(const char *pText) {
  auto pTariffs = std::make_shared<CTariffs>();
  std::string asError;
  EXPECT_TRUE(pTariffs->Parse(pText, asError)) << asError;
  return pTariffs;
}

SCallFacts Call(const char *pCalled, int iWeekday, int iHour, int iMinute, uint64_t uiSeconds) {
  SCallFacts facts;
  facts.called = pCalled;
  facts.calling = "100";
  facts.bStart = true;
  facts.iWeekday = iWeekday;
  facts.iMinuteOfDay = iHour * 60 + iMinute;
  facts.uiDuration = uiSeconds;
  facts.uiDirection = 0;   // Output
  facts.uiResult = 1;
  return facts;
}

struct SCase {
  const char *pWhat;
  SCallFacts facts;
  const char *pTariff;   // null: unrated
  uint64_t uiBilled;
  const char *pCost;
};

TEST(Rating, RulesComputedByHand) {
  const CRating rating(ParsedTariffs(kTariffs), nullptr);
  const SCase cases[] = {
      // 60/60: 61 s bill 120 s; 0.10 + 0.60 * 2 = 1.30.
      {"60/60 past first", Call("49891", kWed, 10, 0, 61), "Germany", 120, "1.30"},
      {"exactly first", Call("49891", kWed, 10, 0, 60), "Germany", 60, "0.70"},
      {"one second", Call("49891", kWed, 10, 0, 1), "Germany", 60, "0.70"},
      {"0 seconds cost nothing", Call("49891", kWed, 10, 0, 0), "Germany", 0, "0.00"},
      {"strip removes the access code", Call("049891", kWed, 10, 0, 61), "Germany", 120, "1.30"},
      // 30/6: 45 s bill 30 + 3 * 6 = 48 s; 0.12 * 48 / 60 = 0.096 -> 0.10.
      {"30/6, longest prefix, 08:00 in the band", Call("4930123", kMon, 8, 0, 45), "Berlin-day", 48, "0.10"},
      {"30/6, a call of first seconds", Call("4930123", kMon, 17, 59, 30), "Berlin-day", 30, "0.06"},
      // 18:00 is outside the day band, no other line of 4930 holds Monday:
      // the shorter prefix 49 rates it.
      {"18:00 excluded: shorter prefix", Call("4930123", kMon, 18, 0, 45), "Germany", 60, "0.70"},
      {"Friday 23:59 is no weekend", Call("4930123", kFri, 23, 59, 45), "Germany", 60, "0.70"},
      // Saturday 00:00: 0.03 * 30 / 60 = 0.015 -> 0.02 (half up).
      {"Saturday 00:00 weekend band, half up", Call("4930123", kSat, 0, 0, 30), "Berlin-wkd", 30, "0.02"},
      // 1/1: 7 s, 0.30 * 7 / 60 = 0.035 -> 0.04.
      {"1/1 increments, tab columns", Call("1234", kWed, 12, 0, 7), "Local call", 7, "0.04"},
      {"setup only", Call("9555", kWed, 12, 0, 1000), "Setup-only", 1020, "0.25"},
      // The default: 0.05 + 1.00 = 1.05.
      {"* default", Call("331234", kWed, 12, 0, 5), "World", 60, "1.05"},
      {"empty number: default", Call("", kWed, 12, 0, 5), "World", 60, "1.05"},
  };
  for (const SCase &c : cases) {
    SCOPED_TRACE(c.pWhat);
    const SRatedCall rated = rating.Rate(c.facts);
    ASSERT_EQ(rated.eRated, ERated::kRated);
    EXPECT_EQ(rated.pLine->asName, c.pTariff);
    EXPECT_EQ(rated.uiBilled, c.uiBilled);
    EXPECT_EQ(MoneyText(rated.iCost, 2), c.pCost);
    EXPECT_EQ(rated.asDepartment, kNoDepartment);
  }
}

TEST(Rating, NoDecimalsHalfUpUnratedAndWhichCallsAreRated) {
  const CRating rating(ParsedTariffs("currency JPY 0\n"
                                     "81 Tokyo 0 21 30 30\n"
                                     "82 Seoul 0.4999 0 1 1\n"
                                     "83 Busan 0.5 0 1 1\n"
                                     "84 Band 0 1 60 60 Mon-Fri 08:00-18:00\n"),
                       nullptr, kOutputOnly | (1u << 2));   // and Transit
  const auto cost = [&](SCallFacts facts) {
    const SRatedCall rated = rating.Rate(facts);
    return rated.eRated == ERated::kRated ? MoneyText(rated.iCost, 0) : std::string("unrated");
  };
  EXPECT_EQ(cost(Call("8112", kWed, 9, 0, 29)), "11");   // 21 * 30 / 60 = 10.5 -> 11
  EXPECT_EQ(cost(Call("8112", kWed, 9, 0, 31)), "21");
  EXPECT_EQ(cost(Call("8212", kWed, 9, 0, 1)), "0");     // 0.4999 -> 0
  EXPECT_EQ(cost(Call("8312", kWed, 9, 0, 1)), "1");     // 0.5 -> 1
  EXPECT_EQ(cost(Call("4912", kWed, 9, 0, 60)), "unrated");
  SCallFacts undated = Call("8412", kWed, 9, 0, 60);
  undated.bStart = false;   // no band holds a call without a start moment
  EXPECT_EQ(cost(undated), "unrated");
  EXPECT_EQ(rating.Rate(undated).eRated, ERated::kUnrated);

  SCallFacts transit = Call("8112", kWed, 9, 0, 60);
  transit.uiDirection = 2;
  EXPECT_EQ(rating.Rate(transit).eRated, ERated::kRated);
  for (const auto &[uiDirection, uiResult] : {std::pair{1u, 1u}, std::pair{3u, 1u}, std::pair{7u, 1u},
                                              std::pair{0u, 0u}, std::pair{0u, 2u}}) {
    SCallFacts other = Call("8112", kWed, 9, 0, 60);
    other.uiDirection = uiDirection;
    other.uiResult = uiResult;
    EXPECT_EQ(rating.Rate(other).eRated, ERated::kNotRated) << uiDirection << "/" << uiResult;
  }
}

TEST(Rating, LargeAmountsStayExact) {
  // 999999.9999 a minute for a day: 1 439 999 999.856 -> 1439999999.86; for
  // the longest duration a record holds: 71 582 788 242 841.721175.
  const auto pTariffs = ParsedTariffs("currency EUR 2\n* Max 0 999999.9999 1 1\n");
  const CRating rating(pTariffs, nullptr);
  EXPECT_EQ(MoneyText(rating.Rate(Call("1", kWed, 9, 0, 86400)).iCost, 2), "1439999999.86");
  EXPECT_EQ(MoneyText(rating.Rate(Call("1", kWed, 9, 0, 0xFFFFFFFFu)).iCost, 2), "71582788242841.72");
}

TEST(Rating, DirectoryLongestMatch) {
  auto pDirectory = std::make_shared<CDirectory>();
  std::string asError;
  ASSERT_TRUE(pDirectory->Parse("100 Ann Sales\n"
                                "1*  Floor-1 Operations\n"
                                "12* Bob Finance\n"
                                "200\tCarl Smith\tR & D\n",
                                asError))
      << asError;
  const CRating rating(ParsedTariffs(kTariffs), pDirectory);
  const auto who = [&](const char *pCalling) {
    SCallFacts facts = Call("49", kWed, 9, 0, 10);
    facts.calling = pCalling;
    const SRatedCall rated = rating.Rate(facts);
    return rated.asPerson + "/" + rated.asDepartment;
  };
  EXPECT_EQ(who("100"), "Ann/Sales");
  EXPECT_EQ(who("1001"), "Floor-1/Operations");
  EXPECT_EQ(who("1234"), "Bob/Finance");
  EXPECT_EQ(who("12"), "Bob/Finance");
  EXPECT_EQ(who("200"), "Carl Smith/R & D");
  EXPECT_EQ(who("2001"), "(none)/(none)");
  EXPECT_EQ(who(""), "(none)/(none)");
}

TEST(Rating, RefusedTariffFiles) {
  const std::pair<const char *, const char *> cases[] = {
      {"", "the currency line (currency CODE DECIMALS) is missing"},
      {"currency EUR 2\n# nothing else\n", "the file holds no tariff"},
      {"strip 0\n49 A 0 1 60 60\n", "line 2: the currency line (currency CODE DECIMALS) must come before the tariffs"},
      {"currency EURO 2\n", "line 1: currency: a code of three capital letters"},
      {"currency EUR 5\n", "line 1: currency: a code of three capital letters"},
      {"currency EUR\n", "line 1: currency: a code of three capital letters"},
      {"currency EUR 2\n49 A 0 1 60 60\ncurrency USD 2\n", "line 3: a second currency line (the first is on line 1)"},
      {"currency EUR 2\nstrip 0\nstrip 00\n", "line 3: a second strip line (the first is on line 2)"},
      {"currency EUR 2\nstrip +\n", "line 2: strip: the digits of an access code expected"},
      {"currency EUR 2\n49 A 0 1 60\n", "line 2: 6 or 8 columns expected (prefix name setup per_minute first next "
                                        "[days hours]), 5 found"},
      {"currency EUR 2\n49 A 0 1 60 60 Mon-Fri\n", "line 2: 6 or 8 columns expected"},
      {"currency EUR 2\n\n# c\n4x9 A 0 1 60 60\n", "line 4: prefix: digits or * expected: \"4x9\""},
      {"currency EUR 2\n49 A 1.23456 1 60 60\n", "line 2: setup: an amount with at most 6 digits before and 4 after"},
      {"currency EUR 2\n49 A -1 1 60 60\n", "line 2: setup: an amount"},
      {"currency EUR 2\n49 A 0 1234567 60 60\n", "line 2: per_minute: an amount"},
      {"currency EUR 2\n49 A 0 1. 60 60\n", "line 2: per_minute: an amount"},
      {"currency EUR 2\n49 A 0 .5 60 60\n", "line 2: per_minute: an amount"},
      {"currency EUR 2\n49 A 0 1 sixty 60\n", "line 2: first: seconds from 0 to 86400 expected: \"sixty\""},
      {"currency EUR 2\n49 A 0 1 60 0\n", "line 2: next: seconds from 1 to 86400 expected: \"0\""},
      {"currency EUR 2\n49 A 0 1 60 86401\n", "line 2: next: seconds"},
      {"currency EUR 2\n49 A 0 1 60 60 Mon-Fry *\n", "line 2: days: *, or days Mon to Sun"},
      {"currency EUR 2\n49 A 0 1 60 60 Mon, *\n", "line 2: days:"},
      {"currency EUR 2\n49 A 0 1 60 60 Mon,Tue, *\n", "line 2: days:"},
      {"currency EUR 2\n49 A 0 1 60 60 * 08:00-08:00\n", "line 2: hours: *, or ranges HH:MM-HH:MM"},
      {"currency EUR 2\n49 A 0 1 60 60 * 8:00-18:00\n", "line 2: hours:"},
      {"currency EUR 2\n49 A 0 1 60 60 * 24:00-01:00\n", "line 2: hours:"},
      {"currency EUR 2\n49 A 0 1 60 60 * 08:00-24:01\n", "line 2: hours:"},
      {"currency EUR 2\n49 \xFF 0 1 60 60\n", "line 2: name: UTF-8 text"},
      {"currency EUR 2\n49 \xC3 0 1 60 60\n", "line 2: name: UTF-8 text"},
  };
  for (const auto &[pText, pError] : cases) {
    CTariffs tariffs;
    std::string asError;
    EXPECT_FALSE(tariffs.Parse(pText, asError)) << pText;
    EXPECT_EQ(asError.rfind(pError, 0), 0u) << pText << "\n -> " << asError;
  }
}

TEST(Rating, RefusedFileKeepsTheTariffsInForce) {
  CTariffs tariffs;
  std::string asError;
  ASSERT_TRUE(tariffs.Parse(kTariffs, asError)) << asError;
  EXPECT_FALSE(tariffs.Parse("currency USD 2\n1 A 0 1 60 60\n2 B 0 x 60 60\n", asError));
  EXPECT_EQ(asError, "line 3: per_minute: an amount with at most 6 digits before and 4 after the point expected: \"x\"");
  EXPECT_EQ(tariffs.Currency(), "EUR");
  EXPECT_EQ(tariffs.Lines().size(), 6u);
}

TEST(Rating, BandsAcrossMidnightAndDayRanges) {
  const auto pTariffs = ParsedTariffs("currency EUR 2\n"
                                      "1 Night 0 1 1 1 Fri-Mon 22:00-06:00\n"
                                      "1 Lunch 0 1 1 1 * 12:00-13:00,18:00-24:00\n");
  const auto name = [&](int iWeekday, int iHour, int iMinute) {
    const STariffLine *pLine = pTariffs->Find("1", true, iWeekday, iHour * 60 + iMinute);
    return pLine ? pLine->asName : std::string("-");
  };
  EXPECT_EQ(name(kSat, 3, 0), "Night");
  EXPECT_EQ(name(kMon, 5, 59), "Night");
  EXPECT_EQ(name(kMon, 6, 0), "-");
  EXPECT_EQ(name(kWed, 23, 0), "Lunch");
  EXPECT_EQ(name(kWed, 12, 30), "Lunch");
  EXPECT_EQ(name(kWed, 13, 0), "-");
}

TEST(Rating, RefusedDirectoryFiles) {
  const std::pair<const char *, const char *> cases[] = {
      {"100 Ann\n", "line 1: 3 columns expected (pattern name department), 2 found"},
      {"100 Ann Sales\n# c\n100 Bob Sales\n", "line 3: the pattern \"100\" is already on line 1"},
      {"1* Ann Sales\n1* Bob Sales\n", "line 2: the pattern \"1*\" is already on line 1"},
      {"12*3 Ann Sales\n", "line 1: pattern: a number, or digits ending in *, expected: \"12*3\""},
      {"abc Ann Sales\n", "line 1: pattern: a number"},
      {"** Ann Sales\n", "line 1: pattern: a number"},
      {"100 Ann Sa\x80les\n", "line 1: department: UTF-8 text"},
      {"100\tAnn\x01\tSales\n", "line 1: name: UTF-8 text"},
  };
  for (const auto &[pText, pError] : cases) {
    CDirectory directory;
    std::string asError;
    EXPECT_FALSE(directory.Parse(pText, asError)) << pText;
    EXPECT_EQ(asError.rfind(pError, 0), 0u) << pText << "\n -> " << asError;
  }
  // A prefix and the number itself are different patterns; "*" matches all.
  CDirectory directory;
  std::string asError;
  ASSERT_TRUE(directory.Parse("1 Ann Sales\n1* Bob Ops\n* Carl Misc\n", asError)) << asError;
  EXPECT_EQ(directory.Find("1")->asName, "Ann");
  EXPECT_EQ(directory.Find("11")->asName, "Bob");
  EXPECT_EQ(directory.Find("2")->asName, "Carl");
}

TEST(Rating, FilesThatCannotBeRead) {
  CTariffs tariffs;
  std::string asError;
  EXPECT_FALSE(tariffs.Load("/nonexistent/tariffs", asError));
  EXPECT_EQ(asError, "/nonexistent/tariffs: No such file or directory");
  EXPECT_FALSE(tariffs.Load("/", asError));
  EXPECT_EQ(asError, "/: not a regular file");
  CDirectory directory;
  EXPECT_FALSE(directory.Load("/dev/null/x", asError));
}

TEST(Rating, MoneyTextAndDirections) {
  EXPECT_EQ(MoneyText(1230, 2), "12.30");
  EXPECT_EQ(MoneyText(5, 2), "0.05");
  EXPECT_EQ(MoneyText(7, 0), "7");
  EXPECT_EQ(MoneyText(-5, 3), "-0.005");
  EXPECT_EQ(MinorToTenThousandths(1230, 2), 123000);
  unsigned uiBits = 0;
  std::string asError;
  ASSERT_TRUE(ParseRateDirections("Output,TRANSIT", uiBits, asError));
  EXPECT_EQ(uiBits, (1u << 0) | (1u << 2));   // the record's codes of Output and Transit
  EXPECT_FALSE(ParseRateDirections("output,", uiBits, asError));
  EXPECT_FALSE(ParseRateDirections("out", uiBits, asError));
  EXPECT_EQ(WeekdayOf(2024, 3, 1), kFri);
  EXPECT_EQ(WeekdayOf(1970, 1, 1), 3);
  EXPECT_EQ(WeekdayOf(2000, 2, 29), 1);
}

}  // namespace
}  // namespace qel
