#include "extract/Summary.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <sstream>

#include "TestData.h"

namespace qel {
namespace {

using test::Time;

SimpleRecord Record(const char *unit, STimeStruct start, STimeStruct end, int result = 1, int direction = 1,
                    int type = 3) {
  SimpleRecord r = BlankRecord();
  StoreText(r.unitName, sizeof r.unitName, unit);
  r.startTime = start;
  r.endTime = end;
  r.callResult = static_cast<uint8_t>(result);
  r.direction = static_cast<uint8_t>(direction);
  r.connectionType = static_cast<uint8_t>(type);
  return r;
}

SimpleRecord Valid(const char *unit = "Office") { return Record(unit, Time(2006, 1, 1), Time(2006, 1, 1, 13)); }

struct DateCase {
  const char *name;
  STimeStruct start;
  STimeStruct end;
  bool accepted;
};

TEST(Summary, DateRules) {
  const DateCase cases[] = {
      {"last accepted end", Time(2050, 12, 30), Time(2050, 12, 31, 0, 0, 0), true},
      {"one second after the last end", Time(2050, 12, 30), Time(2050, 12, 31, 0, 0, 1), false},
      {"end before start", Time(2006, 1, 1, 12, 0, 1), Time(2006, 1, 1, 12, 0, 0), false},
      {"equal start and end", Time(2006, 1, 1), Time(2006, 1, 1), true},
      {"first accepted start", Time(1995, 1, 1, 0, 0, 0), Time(1995, 1, 1, 0, 0, 0), true},
      {"year 1994", Time(1994, 12, 31), Time(1995, 1, 2), false},
      {"year 2051 end", Time(2050, 1, 1), Time(2051, 1, 1), false},
      {"31 April", Time(2006, 4, 31), Time(2006, 5, 1), false},
      {"29 February of a leap year", Time(2004, 2, 29), Time(2004, 2, 29), true},
      {"29 February of another year", Time(2005, 2, 29), Time(2005, 3, 1), false},
      {"month 13", Time(2006, 13, 1), Time(2006, 12, 1), false},
      {"day 0", Time(2006, 1, 0), Time(2006, 1, 1), false},
      {"hour 24", Time(2006, 1, 1, 24), Time(2006, 1, 2), false},
      {"minute 60 of the end", Time(2006, 1, 1), Time(2006, 1, 1, 12, 60), false},
      {"second 60", Time(2006, 1, 1, 12, 0, 60), Time(2006, 1, 2), false},
  };
  for (const DateCase &c : cases) {
    TSummary summary;
    EXPECT_EQ(summary.AddRecord("a.dat", Record("Office", c.start, c.end)), c.accepted) << c.name;
    EXPECT_EQ(summary.SkippedCount(), c.accepted ? 0u : 1u) << c.name;
    EXPECT_EQ(summary.Items().size(), c.accepted ? 1u : 0u) << c.name;   // a refused new item is removed
  }
}

TEST(Summary, UnitNamesWithoutRegardToCaseShareOneItemPerFile) {
  TSummary summary;
  EXPECT_TRUE(summary.AddRecord("a.dat", Valid("Office")));
  EXPECT_TRUE(summary.AddRecord("A.DAT", Valid("OFFICE")));
  EXPECT_TRUE(summary.AddRecord("a.dat", Valid("Branch")));
  EXPECT_TRUE(summary.AddRecord("b.dat", Valid("office")));
  ASSERT_EQ(summary.Items().size(), 3u);
  EXPECT_EQ(summary.Items()[0].UnitName(), "Office");   // the first record's spelling
  EXPECT_EQ(summary.Items()[0].Good().Total(), 2u);
  EXPECT_EQ(summary.UnitNames(), (std::vector<std::string>{"Office", "Branch", "office"}));
  EXPECT_NE(summary.FindItem("B.dat", "OFFICE"), nullptr);
  summary.ClearSummary();
  EXPECT_TRUE(summary.Items().empty());
  EXPECT_EQ(summary.HeaderLine(), "");
}

TEST(Summary, CountersByResultDirectionAndType) {
  TSummary summary;
  auto add = [&](int result, int direction, int type) {
    EXPECT_TRUE(summary.AddRecord("f", Record("U", Time(2006, 1, 1), Time(2006, 1, 2), result, direction, type)));
  };
  add(1, 0, 0);     // Good, Output, Transparent
  add(2, 1, 7);     // result 2 is Failed; CtoVtoC counts as unknown type
  add(0, 9, 10);    // Failed; direction 9 is Unknown; type 10 unknown
  add(0, 3, 200);   // type above 53 unknown
  add(1, 4, 53);
  const TSummaryItem &item = summary.Items().at(0);
  EXPECT_EQ(item.Good().Total(), 2u);
  EXPECT_EQ(item.Failed().Total(), 3u);
  EXPECT_EQ(item.Good().directions[0], 1u);
  EXPECT_EQ(item.Good().directions[4], 1u);
  EXPECT_EQ(item.Failed().directions[1], 1u);
  EXPECT_EQ(item.Failed().directions[4], 1u);
  EXPECT_EQ(item.Failed().directions[3], 1u);
  EXPECT_EQ(item.Good().TypeCount(0), 1u);
  EXPECT_EQ(item.Good().TypeCount(53), 1u);
  EXPECT_EQ(item.Failed().unknownType, 3u);
  EXPECT_EQ(item.Failed().TypeCount(7), 3u);
  EXPECT_EQ(item.Failed().types[7], 0u);
  EXPECT_EQ(summary.LoadedCount(), 5u);
}

TEST(Summary, TimeSpanAndHeaderLine) {
  TSummary summary;
  EXPECT_TRUE(summary.AddRecord("f", Record("U", Time(2006, 3, 1), Time(2006, 3, 2))));
  EXPECT_TRUE(summary.AddRecord("f", Record("U", Time(2006, 1, 1), Time(2006, 1, 2))));
  EXPECT_TRUE(summary.AddRecord("f", Record("U", Time(2006, 2, 1), Time(2006, 5, 2, 23, 59, 58))));
  EXPECT_FALSE(summary.AddRecord("f", Record("U", Time(1994, 1, 1), Time(2006, 1, 2))));
  EXPECT_FALSE(summary.AddRecord("f", Record("V", Time(2006, 1, 2), Time(2006, 1, 1))));
  const TSummaryItem &item = summary.Items().at(0);
  const CivilDateTime start = CivilOf(item.EarliestStart());
  const CivilDateTime end = CivilOf(item.LatestEnd());
  EXPECT_EQ(start.month, 1);
  EXPECT_EQ(start.day, 1);
  EXPECT_EQ(end.month, 5);
  EXPECT_EQ(end.second, 58);
  EXPECT_EQ(summary.Items().size(), 1u);
  EXPECT_EQ(summary.HeaderLine(), "Loaded records: 3    Skipped records: 2");
  TSummary clean;
  clean.AddRecord("f", Valid());
  EXPECT_EQ(clean.HeaderLine(), "Loaded records: 1");
  TSummary onlySkipped;
  onlySkipped.AddRecord("f", Record("U", Time(1994, 1, 1), Time(1994, 1, 1)));
  EXPECT_EQ(onlySkipped.HeaderLine(), "");   // no item: no header line
  EXPECT_EQ(onlySkipped.SkippedCount(), 1u);
}

TEST(Summary, UnterminatedUnitNameIsBounded) {
  SimpleRecord r = Valid();
  std::memset(r.unitName, 'X', sizeof r.unitName);
  TSummary summary;
  EXPECT_TRUE(summary.AddRecord("f", r));
  EXPECT_EQ(summary.Items().at(0).UnitName(), std::string(26, 'X'));
}

// The walk of the items as the summary is defined: the first item whose
// names match without regard to case, else a new one.
struct SReferenceSummary {
  std::vector<TSummaryItem> items;
  uint64_t uiSkipped = 0;
  void Add(std::string_view file, const SimpleRecord &record) {
    for (TSummaryItem &item : items) {
      if (item.Matches(file, RecordUnitName(record))) {
        if (!item.AcceptRecord(file, record)) ++uiSkipped;
        return;
      }
    }
    items.emplace_back();
    if (!items.back().AcceptRecord(file, record)) {
      items.pop_back();
      ++uiSkipped;
    }
  }
};

TEST(Summary, IndexedLookupFindsTheSameItemsAsTheWalk) {
  std::mt19937 random(99);
  const char *const kUnits[] = {"Office", "OFFICE", "office", "Branch", "bRANCH", "Depot", "", "Zeta-9", "zeta-9"};
  const char *const kFiles[] = {"/data/a.dat", "/DATA/A.DAT", "/data/b.dat"};
  TSummary summary;
  SReferenceSummary reference;
  for (int i = 0; i < 5000; ++i) {
    // Runs of one unit and frequent changes; some records with refused dates.
    SimpleRecord record = i % 7 == 0 ? Record(kUnits[random() % 9], Time(2006, 2, 30), Time(2006, 3, 1))
                                     : Record(kUnits[random() % 9], Time(2006, 1, 1 + i % 28), Time(2006, 2, 1),
                                              static_cast<int>(random() % 3), static_cast<int>(random() % 6),
                                              static_cast<int>(random() % 60));
    const char *pFile = kFiles[(i / 500) % 3 == 2 ? random() % 3 : 0];
    summary.AddRecord(pFile, record);
    reference.Add(pFile, record);
  }
  ASSERT_EQ(summary.Items().size(), reference.items.size());
  EXPECT_EQ(summary.SkippedCount(), reference.uiSkipped);
  for (std::size_t i = 0; i < reference.items.size(); ++i) {
    const TSummaryItem &a = summary.Items()[i];
    const TSummaryItem &b = reference.items[i];
    EXPECT_EQ(a.UnitName(), b.UnitName());
    EXPECT_EQ(a.FileName(), b.FileName());
    EXPECT_EQ(a.Good().types, b.Good().types);
    EXPECT_EQ(a.Failed().directions, b.Failed().directions);
    EXPECT_EQ(a.Failed().unknownType, b.Failed().unknownType);
    EXPECT_EQ(a.EarliestStart(), b.EarliestStart());
  }
  // After a clear, nothing of the old index is left.
  summary.ClearSummary();
  EXPECT_TRUE(summary.AddRecord("/data/a.dat", Valid("office")));
  EXPECT_EQ(summary.Items().size(), 1u);
}

// A unit name that holds control bytes stays one line of the summary text.
TEST(SummaryText, ControlBytesOfANameAreBlanks) {
  TSummary summary;
  summary.AddRecord("f\t.dat", Record("PBX\r\nGood\t9", Time(2006, 1, 1), Time(2006, 1, 3)));
  const std::string text = SummaryText(summary, CLocaleFormats::Fixed("%d.%m.%Y", "%H:%M:%S"));
  EXPECT_NE(text.find("\nf .dat\nPBX  Good 9\nFrom: "), std::string::npos) << text;
  EXPECT_EQ(text.find_first_of("\r\t"), std::string::npos) << text;
}

TEST(SummaryText, HeaderItemsAndTheTableInThePanelsColumnOrder) {
  const auto &columns = SummaryColumns();
  ASSERT_EQ(columns.size(), 1u + 5u + 52u + 1u);
  EXPECT_STREQ(columns[0].pHeading, "Total");
  EXPECT_STREQ(columns[1].pHeading, "Input");
  EXPECT_STREQ(columns[5].pHeading, "Unknown");
  EXPECT_STREQ(columns[6].pHeading, "Transparent");
  EXPECT_STREQ(columns[8].pHeading, "VtoH");
  EXPECT_STREQ(columns[columns.size() - 2].pHeading, "No-Routing");
  EXPECT_EQ(columns.back().eKind, SummaryColumn::EKind::kUnknownType);
  std::set<int> types;
  for (const SummaryColumn &column : columns) {
    if (column.eKind == SummaryColumn::EKind::kType) types.insert(column.iCode);
  }
  EXPECT_EQ(types.size(), 52u);
  EXPECT_EQ(types.count(7) + types.count(10), 0u);

  TSummary summary;
  summary.AddRecord("f.dat", Record("Office", Time(2006, 1, 2, 3, 4, 5), Time(2006, 1, 2, 4, 0, 0), 1, 0, 0));
  summary.AddRecord("f.dat", Record("office", Time(2006, 1, 1), Time(2006, 1, 3), 2, 1, 7));
  summary.AddRecord("f.dat", Record("Branch", Time(2006, 1, 1), Time(2006, 1, 3), 1, 3, 6));
  summary.AddRecord("f.dat", Record("Branch", Time(1990, 1, 1), Time(2006, 1, 3)));
  const std::string text = SummaryText(summary, CLocaleFormats::Fixed("%d.%m.%Y", "%H:%M:%S"));
  std::istringstream in(text);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 1u + 2u * 7u);
  EXPECT_EQ(lines[0], "Loaded records: 3    Skipped records: 1");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "f.dat");
  EXPECT_EQ(lines[3], "Office");
  EXPECT_EQ(lines[4], "From: 01.01.2006 12:00:00 to 03.01.2006 12:00:00");
  EXPECT_EQ(lines[5].substr(0, 35), "       | Total  | Input  Output Loc");
  EXPECT_EQ(lines[6].substr(0, 46), "Good   |      1 |      0      1      0       0");
  EXPECT_EQ(lines[7].substr(0, 46), "Failed |      1 |      1      0      0       0");
  EXPECT_EQ(lines[10], "Branch");
  // One cell per column in every row, and the numbers end where the
  // heading's column ends.
  auto words = [&](std::size_t uiRow) {
    std::istringstream cells(lines[uiRow]);
    std::vector<std::string> list;
    for (std::string word; cells >> word;) {
      if (word != "|") list.push_back(word);
    }
    return list;
  };
  for (std::size_t uiRow : {5u, 12u}) EXPECT_EQ(words(uiRow).size(), columns.size());
  for (std::size_t uiRow : {6u, 7u, 13u, 14u}) EXPECT_EQ(words(uiRow).size(), columns.size() + 1);
  EXPECT_EQ(lines[5].size(), lines[6].size());
  // The "Unknown" type counter holds the code-7 call; "No-Routing" the code-6 one.
  EXPECT_EQ(words(7).back(), "1");
  EXPECT_EQ(words(13)[words(13).size() - 2], "1");
  EXPECT_EQ(words(13).back(), "0");

  TSummary onlySkipped;
  onlySkipped.AddRecord("f", Record("U", Time(1994, 1, 1), Time(1994, 1, 1)));
  EXPECT_EQ(SummaryText(onlySkipped, CLocaleFormats()), "Loaded records: 0    Skipped records: 1\n");
}

}  // namespace
}  // namespace qel
