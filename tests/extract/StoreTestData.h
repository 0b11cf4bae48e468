// Helpers of the call store tests: a varied set of records (ordinary, blank
// and odd values of every rendering), the mask that exports all 111 fields
// through the Csv plug-in, and the field-by-field comparison of stored rows
// with the lines of that export.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Common/ExportFields.h"
#include "Common/FieldFormatter.h"
#include "TestData.h"
#include "extract/ExportMask.h"
#include "store/CallColumns.h"

namespace qel::test {

// Every field, tab-separated, no title line, every switch on (CtoVtoC too).
inline std::string AllFieldsCsvMask() {
  std::vector<int> fields;
  for (int i = 0; i < kExportFieldCount; ++i) fields.push_back(i);
  return MaskText(fields, kFormatTabs, false, true);
}

inline void SetNumber(uint8_t *pField, std::size_t uiSize, const char *pDigits, uint8_t uiHeader = 0xA1) {
  std::string bytes(1, static_cast<char>(uiHeader));
  bytes += pDigits;
  StoreBytes(pField, uiSize, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

// Records whose every field renders; each differs from the others.
inline std::vector<SimpleRecord> VariedRecords() {
  std::vector<SimpleRecord> records;

  SimpleRecord full = Call("Office", 75);
  full.eventKind = 3;
  full.connectionId = 4711;
  full.inPort = 12;
  full.outPort = 7;
  SetNumber(full.inCalledNumber, sizeof full.inCalledNumber, "200");
  SetNumber(full.inCalledSubaddress, sizeof full.inCalledSubaddress, "1");
  SetNumber(full.inCallingSubaddress, sizeof full.inCallingSubaddress, "2");
  SetNumber(full.outCalledNumber, sizeof full.outCalledNumber, "00441234567890123456", 0x81);
  SetNumber(full.outCalledSubaddress, sizeof full.outCalledSubaddress, "3");
  SetNumber(full.outCallingNumber, sizeof full.outCallingNumber, "5551212");
  SetNumber(full.outCallingSubaddress, sizeof full.outCallingSubaddress, "4");
  {
    // Type-of-number and presentation octets before the digits.
    const uint8_t redirecting[] = {0x21, 0x83, '6', '6', '6'};
    StoreBytes(full.inRedirectingNumber, sizeof full.inRedirectingNumber, redirecting, sizeof redirecting);
  }
  SetNumber(full.outRedirectingNumber, sizeof full.outRedirectingNumber, "777");
  StoreText(full.sourceCluster, sizeof full.sourceCluster, "SRC1");
  StoreText(full.destinationCluster, sizeof full.destinationCluster, "DST22");
  full.inPortType = 3;
  full.outPortType = 4;
  full.inPortClass = 6;
  full.outPortClass = 14;
  full.inParentId = 12345;
  full.outParentId = 0;
  const uint8_t bearer[] = {0x80, 0x90, 0xA3};
  StoreBytes(full.bearerCapability, sizeof full.bearerCapability, bearer, sizeof bearer);
  const uint8_t cause[] = {0x80, 0x90};
  StoreBytes(full.disconnectCause, sizeof full.disconnectCause, cause, sizeof cause);
  full.startTime.gmtHours = 1;
  full.endTime.gmtHours = 1;
  full.disconnectTime = full.endTime;
  full.disconnectTime.dstHours = 1;
  full.disconnectDirection = 2;
  full.lastState = 5;
  full.voiceCodec = {0xC8, 8000, 16000};   // G.729A with silence suppression
  full.faxCodec = {0x85, 14400, 20000};    // T.38 UDP relay
  full.dataCodec = {0x88, 14400, 28800};   // V.32 relay
  full.reservedBandwidth = 64000;
  full.lostEvents = 2;
  full.transcoded = 1;
  full.tcVoiceCodec = {0x82, 64000, 80000};  // G.711 u-law
  full.tcFaxCodec = {0x48, 8000, 9000};      // bypass
  full.tcDataCodec = {0x8C, 300, 400};       // modem code without a name
  full.tcReservedBandwidth = 80000;
  full.localStats.present = 1;
  full.localStats.stats = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
  full.remoteStats.present = 1;
  full.remoteStats.stats = {0xFFFFFFFFu, 0, 0, 0, 65535, 0, 0, 0, 0, 0, 0, 0, 1};
  full.tcLocalStats.present = 0;
  full.tcRemoteStats.present = 1;
  StoreText(full.inUser, sizeof full.inUser, "alice");
  StoreText(full.outUser, sizeof full.outUser, "bob with a long name of 32 char");
  records.push_back(full);

  // The blank record: empty texts and numbers, zero dates, no statistics.
  records.push_back(BlankRecord());

  // Odd values: numbers that print negative or cut, unnamed codes, a date
  // that is no calendar day, a 29 February, offsets behind GMT, Latin-1.
  SimpleRecord odd = Call("Z\xFCrich \xB5", 0xFFFFFFFFu, 10, 2, 4);
  odd.connectionId = 123456;
  odd.inPort = 65535;
  odd.lostEvents = 65535;
  odd.reservedBandwidth = 0x80000000u;
  odd.inPortType = 200;
  odd.outPortClass = 99;
  odd.lastState = 42;
  odd.disconnectDirection = 9;
  odd.inParentId = 0xFFFFFFFFu;
  odd.outParentId = 77;
  odd.startTime = Time(2004, 2, 29, 23, 59, 59);
  odd.startTime.gmtSign = 0xFF;
  odd.startTime.gmtHours = 5;
  odd.startTime.gmtMinutes = 30;
  odd.startTime.dstHours = 1;
  odd.endTime = Time(2004, 13, 1, 0, 0, 0);
  odd.disconnectTime = Time(2004, 3, 1, 24, 0, 0);
  odd.voiceCodec = {0x3F, 1, 2};   // unknown voice codec
  odd.faxCodec = {0x9F, 0, 0};     // reserved fax relay code
  const uint8_t oddCause[] = {0x8A, 0xFF};
  StoreBytes(odd.disconnectCause, sizeof odd.disconnectCause, oddCause, sizeof oddCause);
  const uint8_t oddBearer[] = {0x88, 0x90};
  StoreBytes(odd.bearerCapability, sizeof odd.bearerCapability, oddBearer, sizeof oddBearer);
  records.push_back(odd);

  // A five-digit year and the first moment of year 1 moved to GMT.
  SimpleRecord years = Call("Branch", 1, 53, 0, 3);
  years.startTime = Time(10000, 1, 1, 0, 0, 0);
  years.endTime = Time(1, 1, 1, 0, 0, 0);
  years.endTime.gmtHours = 2;
  years.connectionId = 5;
  records.push_back(years);
  return records;
}

// The README's example queries, and the calls they are tried on.
inline constexpr const char *kQueryPerDaySqlite =
    "SELECT qel_name, substr(start_date_time, 1, 10) AS day, count(*) AS calls,\n"
    "       round(sum(duration) / 60.0, 1) AS minutes\n"
    "FROM calls GROUP BY qel_name, day ORDER BY day, qel_name;";
inline constexpr const char *kQueryPerDayPostgres =
    "SELECT qel_name, start_date_time::date AS day, count(*) AS calls,\n"
    "       round(sum(duration) / 60.0, 1) AS minutes\n"
    "FROM calls GROUP BY qel_name, day ORDER BY day, qel_name;";
inline constexpr const char *kQueryLongest =
    "SELECT qel_name, start_date_time, cgi, cdo, duration\n"
    "FROM calls\n"
    "WHERE start_date_time >= '2006-01-01' AND start_date_time < '2006-02-01'\n"
    "ORDER BY duration DESC LIMIT 10;";
inline constexpr const char *kQueryFailedByCause =
    "SELECT disc_cause_decoded, count(*) AS calls\n"
    "FROM calls WHERE result = 'Failed'\n"
    "GROUP BY disc_cause_decoded ORDER BY calls DESC;";

inline std::vector<SimpleRecord> QueryRecords() {
  const auto call = [](const char *pUnit, STimeStruct start, uint32_t uiDuration, int iResult) {
    SimpleRecord r = Call(pUnit, uiDuration, 3, iResult);
    r.startTime = start;
    r.endTime = start;
    r.endTime.minute = static_cast<uint8_t>(start.minute + 10);
    const uint8_t busy[] = {0x80, 0x91};
    if (iResult == 0) StoreBytes(r.disconnectCause, sizeof r.disconnectCause, busy, sizeof busy);
    return r;
  };
  return {call("Office", Time(2006, 1, 1, 12, 0, 0), 60, 1), call("Office", Time(2006, 1, 1, 13, 0, 0), 120, 1),
          call("Branch", Time(2006, 1, 2, 9, 0, 0), 30, 0), call("Branch", Time(2006, 2, 3, 9, 0, 0), 500, 1)};
}

inline std::vector<std::vector<std::string>> ExpectedPerDay() {
  return {{"Office", "2006-01-01", "2", "3.0"}, {"Branch", "2006-01-02", "1", "0.5"},
          {"Branch", "2006-02-03", "1", "8.3"}};
}
inline std::vector<std::vector<std::string>> ExpectedLongest() {
  return {{"Office", "2006-01-01 13:00:00", "555", "", "120"},
          {"Office", "2006-01-01 12:00:00", "555", "", "60"},
          {"Branch", "2006-01-02 09:00:00", "555", "", "30"}};
}
inline std::vector<std::vector<std::string>> ExpectedFailedByCause() { return {{"U - User busy", "1"}}; }

inline std::vector<std::string> SplitTabs(const std::string &asLine) {
  std::vector<std::string> cells;
  std::size_t uiStart = 0;
  while (true) {
    const std::size_t uiTab = asLine.find('\t', uiStart);
    cells.push_back(asLine.substr(uiStart, uiTab == std::string::npos ? std::string::npos : uiTab - uiStart));
    if (uiTab == std::string::npos) break;
    uiStart = uiTab + 1;
  }
  return cells;
}

inline std::vector<std::string> CsvLines(const std::string &asText) {
  std::vector<std::string> lines;
  std::size_t uiStart = 0;
  while (uiStart < asText.size()) {
    const std::size_t uiEnd = asText.find("\r\n", uiStart);
    if (uiEnd == std::string::npos) break;
    lines.push_back(asText.substr(uiStart, uiEnd - uiStart));
    uiStart = uiEnd + 2;
  }
  return lines;
}

inline std::string Utf8ToLatin1(const std::string &asText) {
  std::string asOut;
  for (std::size_t i = 0; i < asText.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(asText[i]);
    if (c < 0x80) {
      asOut += static_cast<char>(c);
    } else if (i + 1 < asText.size()) {
      asOut += static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(asText[++i]) & 0x3F));
    }
  }
  return asOut;
}

// "yyyy-mm-dd hh:mm:ss" (also with a "T") in the rendering of the text
// export: "dd.mm.yyyy hh:mm:ss" with the process's separators.
inline std::string ExportDateTime(const std::string &asStored) {
  const DateTimeSeparators separators = DefaultDateTimeSeparators();
  if (asStored.size() < 19) return "?" + asStored;
  return asStored.substr(8, 2) + separators.cDate + asStored.substr(5, 2) + separators.cDate + asStored.substr(0, 4) +
         " " + asStored.substr(11, 2) + separators.cTime + asStored.substr(14, 2) + separators.cTime +
         asStored.substr(17, 2);
}

inline std::string TwoDigits(long iValue) { return (iValue < 10 ? "0" : "") + std::to_string(iValue); }

inline bool IsTrue(const std::string &asValue) { return asValue == "1" || asValue == "t" || asValue == "true"; }

// One stored row (the texts of the columns of CallColumns(), "NULL" for a
// null) against one line of the Csv export of all fields: each column must
// give the cell the text export wrote. Numbers are stored whole and unsigned,
// the text shows them as signed 32-bit numbers cut to the column width.
inline void ExpectRowMatchesLine(const std::vector<std::string> &row, const std::string &asLine) {
  const std::vector<std::string> cells = SplitTabs(asLine);
  const std::vector<SCallColumn> &columns = CallColumns();
  ASSERT_EQ(row.size(), columns.size());
  std::size_t uiCell = 0;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const SCallColumn &column = columns[i];
    if (column.iField < 0) continue;
    const std::string &asValue = row[i];
    SCOPED_TRACE("column " + column.asName + " = " + asValue);
    ASSERT_LT(uiCell, cells.size());
    const std::string &asCell = cells[uiCell++];
    const ExportField &field = kExportFields[column.iField];
    const int iWidth = FieldWidthAt(column.iField);
    if (column.eSource == EColumnSource::kGmtOffset) {
      const long iMinutes = std::stol(asValue);
      const long iAbs = iMinutes < 0 ? -iMinutes : iMinutes;
      const std::string asDigits = TwoDigits(iAbs / 60) + TwoDigits(iAbs % 60);
      if (iMinutes == 0) {
        EXPECT_TRUE(asCell == "+0000" || asCell == "-0000") << asCell;
      } else {
        EXPECT_EQ(asCell, (iMinutes < 0 ? "-" : "+") + asDigits);
      }
      continue;
    }
    if (column.eSource == EColumnSource::kDstOffset) {
      const long iMinutes = std::stol(asValue);
      EXPECT_EQ(asCell, TwoDigits(iMinutes / 60) + TwoDigits(iMinutes % 60) + " ");
      continue;
    }
    switch (column.eType) {
      case EColumnType::kInteger:
      case EColumnType::kBigInteger:
        if (asValue == "NULL") {
          EXPECT_EQ(asCell, "N/A");
        } else {
          const long long iStored = std::stoll(asValue);
          EXPECT_GE(iStored, 0);
          EXPECT_TRUE(field.kind != FieldKind::kNumberOrNA || iStored != 0);
          const std::string asText = std::to_string(static_cast<int32_t>(static_cast<uint32_t>(iStored)));
          EXPECT_EQ(asCell, asText.substr(0, static_cast<std::size_t>(iWidth)));
        }
        break;
      case EColumnType::kBoolean:
        EXPECT_EQ(asCell, IsTrue(asValue) ? "YES" : "NO");
        break;
      case EColumnType::kTimestamp:
        if (asValue == "NULL") {
          // Only what is no calendar moment of the years 1 to 9999 is null.
          int iDay = 0, iMonth = 0, iYear = 0, iHour = 0;
          const bool bParsed = asCell.size() == 19 && std::sscanf(asCell.c_str(), "%2d%*c%2d%*c%4d %2d", &iDay, &iMonth,
                                                                  &iYear, &iHour) == 4;
          EXPECT_FALSE(bParsed && iYear >= 1 && iMonth >= 1 && iMonth <= 12 && iDay >= 1 && iDay <= 28 && iHour < 24)
              << asCell;
        } else {
          EXPECT_EQ(asCell, ExportDateTime(asValue));
        }
        break;
      case EColumnType::kText:
        if (field.kind == FieldKind::kExtendedId) {
          if (asValue == "NULL") {
            EXPECT_EQ(asCell, "N/A");
          } else {
            EXPECT_EQ(asCell, asValue + std::string(static_cast<std::size_t>(iWidth) - asValue.size(), ' '));
          }
        } else {
          EXPECT_EQ(asCell, Utf8ToLatin1(asValue));
        }
        break;
      case EColumnType::kBytes:
        ADD_FAILURE() << "a field of bytes";
        break;
    }
  }
  EXPECT_EQ(uiCell, cells.size());
}

// The stored rows (ordered by record position) against the lines of the Csv
// export of the same data file asDataFile: row i holds the record at
// positions[i], a key of uiKeyLength characters and the cells of line i.
inline void ExpectRowsMatchLines(const std::vector<std::vector<std::string>> &rows,
                                 const std::vector<std::string> &lines, const std::string &asDataFile,
                                 const std::vector<std::string> &positions, std::size_t uiKeyLength) {
  ASSERT_EQ(rows.size(), lines.size());
  ASSERT_EQ(rows.size(), positions.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    EXPECT_EQ(rows[i][1], asDataFile);
    EXPECT_EQ(rows[i][2], positions[i]);
    EXPECT_EQ(rows[i][0].size(), uiKeyLength);
    ExpectRowMatchesLine(rows[i], lines[i]);
  }
}

}  // namespace qel::test
