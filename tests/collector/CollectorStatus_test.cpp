// The state `Collect --status` shows: when a monitoring check passes, its text, and the
// JSON line between the running Collector and the asking program.
#include "collector/CollectorStatus.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace qel {
namespace {

SUnitStatus Unit(const std::string &sName, const std::string &sState, bool bAutostart) {
  SUnitStatus unit;
  unit.name = sName;
  unit.state = sState;
  unit.autostart = bAutostart;
  return unit;
}

TEST(CollectorStatus, HealthyOnlyWithEveryAutostartUnitConnectedAndTheDatabaseUpToDate) {
  struct {
    const char *pCase;
    std::vector<SUnitStatus> units;
    std::optional<SDatabaseStatus> database;
    bool bHealthy;
  } cases[] = {
      {"no units, no database", {}, std::nullopt, true},
      {"all connected", {Unit("A", "Connected", true), Unit("B", "Connected", true)}, std::nullopt, true},
      {"an autostart unit calling", {Unit("A", "Connected", true), Unit("B", "Calling", true)}, std::nullopt, false},
      {"an autostart unit disconnected", {Unit("A", "Disconnected", true)}, std::nullopt, false},
      {"a unit without autostart may be down", {Unit("A", "Connected", true), Unit("B", "Disconnected", false)},
       std::nullopt, true},
      {"database up to date", {Unit("A", "Connected", true)}, SDatabaseStatus{0, true, true}, true},
      {"database behind", {Unit("A", "Connected", true)}, SDatabaseStatus{12, true, false}, false},
      {"database unreachable", {Unit("A", "Connected", true)}, SDatabaseStatus{3, false, false}, false},
  };
  for (const auto &c : cases) {
    SCollectorStatus status;
    status.units = c.units;
    status.database = c.database;
    EXPECT_EQ(StatusHealthy(status), c.bHealthy) << c.pCase;
  }
}

TEST(CollectorStatus, TextHasOneLinePerUnitAndTheDatabaseLine) {
  SCollectorStatus status;
  status.folder = "/var/lib/qel-accounting";
  SUnitStatus a = Unit("PBX-1", "Connected", true);
  a.connectedSince = "2027-01-02 08:00:00";
  a.lastCallEvent = "2027-01-02 14:31:07";
  a.eventsToday = 1234;
  a.silent = true;
  SUnitStatus b = Unit("PBX\t2", "Disconnected", false);  // a control byte stays inside its cell
  b.valid = false;
  status.units = {a, b};
  EXPECT_EQ(StatusText(status),
            "Name\tState\tAutostart\tConnected since\tLast call event\tEvents today\n"
            "PBX-1\tConnected (silent)\tyes\t2027-01-02 08:00:00\t2027-01-02 14:31:07\t1234\n"
            "PBX 2\tDisconnected (invalid entry)\tno\t-\t-\t0\n"
            "Database\tnone\n");
  const std::pair<SDatabaseStatus, const char *> databases[] = {
      {{0, true, true}, "Database\tup to date\n"},
      {{1, true, false}, "Database\t1 record waiting\n"},
      {{250, false, false}, "Database\tunreachable, 250 records waiting\n"},
  };
  status.units.clear();
  for (const auto &[database, pLine] : databases) {
    status.database = database;
    const std::string sText = StatusText(status);
    EXPECT_EQ(sText.substr(sText.find("Database")), pLine);
  }
}

TEST(CollectorStatus, JsonCarriesEverythingAndRefusesWhatIsNoStatus) {
  SCollectorStatus status;
  status.folder = "/srv/qel";
  SUnitStatus a = Unit("Z\xB5rich", "Connected", true);  // a Latin-1 name
  a.connectedSince = "2027-01-02 08:00:00";
  a.lastCallEvent = "2027-01-02 14:31:07";
  a.eventsToday = 9007199254740992ull;
  status.units = {a, Unit("B", "Calling", true)};
  status.database = SDatabaseStatus{7, false, false};
  const std::string sJson = StatusToJson(status);
  EXPECT_EQ(sJson.find('\n'), std::string::npos);
  EXPECT_NE(sJson.find("\"name\":\"Z\xC2\xB5rich\""), std::string::npos) << sJson;
  EXPECT_NE(sJson.find("\"connected_since\":null"), std::string::npos) << sJson;
  EXPECT_NE(sJson.find("\"healthy\":false"), std::string::npos) << sJson;
  const auto back = StatusFromJson(sJson);
  ASSERT_TRUE(back);
  EXPECT_EQ(StatusText(*back), StatusText(status));
  EXPECT_EQ(StatusToJson(*back), sJson);

  for (const char *pText : {"", "ok", "[]", "{}", "{\"folder\":\"x\"}", "{\"folder\":\"x\",\"units\":[1]}",
                            "{\"folder\":\"x\",\"units\":[{\"name\":\"A\",\"state\":\"Connected\"}]}",
                            "{\"folder\":\"x\",\"units\":[{\"name\":\"A\",\"state\":\"C\",\"events_today\":-1}]}",
                            "{\"folder\":\"x\",\"units\":[],\"database\":{\"backlog\":\"many\"}}",
                            "{\"folder\":\"x\",\"units\":[]"}) {
    EXPECT_FALSE(StatusFromJson(pText)) << pText;
  }
}

TEST(CollectorStatus, TodayEndsAtTheNextLocalMidnightAlsoOnADaylightSavingChange) {
  const char *pFormerZone = std::getenv("TZ");
  const std::string sFormerZone = pFormerZone ? pFormerZone : "";
  struct {
    const char *pZone;
    std::time_t moment;
    const char *pMoment;
    const char *pMidnight;
  } cases[] = {
      {"UTC", 1136073599, "2005-12-31 23:59:59", "2006-01-01 00:00:00"},
      {"UTC", 1136073600, "2006-01-01 00:00:00", "2006-01-02 00:00:00"},
      // The day the clocks go forward has 23 hours, the one they go back 25.
      {"Europe/Berlin", 1143334800, "2006-03-26 03:00:00", "2006-03-27 00:00:00"},
      {"Europe/Berlin", 1162083600, "2006-10-29 02:00:00", "2006-10-30 00:00:00"},
      {"Asia/Kolkata", 1136053800, "2006-01-01 00:00:00", "2006-01-02 00:00:00"},
  };
  for (const auto &c : cases) {
    ::setenv("TZ", c.pZone, 1);
    ::tzset();
    EXPECT_EQ(LocalMomentText(c.moment), c.pMoment) << c.pZone;
    const std::time_t midnight = NextLocalMidnight(c.moment);
    EXPECT_EQ(LocalMomentText(midnight), c.pMidnight) << c.pZone << " " << c.pMoment;
    EXPECT_GT(midnight, c.moment);
  }
  EXPECT_EQ(LocalMomentText(0), "");
  if (pFormerZone) {
    ::setenv("TZ", sFormerZone.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

}  // namespace
}  // namespace qel
