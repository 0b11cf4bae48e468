#include "store/CallSummaries.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "store/CallColumns.h"
#include "store/CallRow.h"

namespace qel {

namespace {

// Taken by every summary update until its transaction ends: two writers never
// update the summaries at once, so they never wait on each other's rows in
// opposite orders.
constexpr const char *kSummaryLock = "pg_advisory_xact_lock(7239021348)";

const std::string kDated = "COALESCE(start_date_time, disc_date_time)";
// Seconds from 0001-01-01 00:00 to 1970-01-01 00:00, a whole number of hours:
// moments offset by it are never negative, so / and % floor.
const std::string kFromYearOne = "62135596800";
const std::string kHoursFromYearOne = "17259888";

// The seconds of the good calls are kept in blocks of five minutes (at most
// 300 pairs, a row small enough to be rewritten often); the hours' rows say
// what their blocks say.
constexpr int64_t kBlockSeconds = 300;
const std::string kBlocksFromYearOne = "207118656";   // 62135596800 / 300

// Makes the rows of the clock hours asTouched (a query of unit and hour)
// anew from their blocks: the sum of their changes, the highest running sum
// (over the blocks holding changes, from 0 at the hour's start) and the
// call-seconds of the changes up to the hour's end.
std::string HoursFromBlocks(const std::string &asTouched) {
  return "INSERT INTO report_hours AS t (unit, hour, change, rise, traffic) SELECT unit, hour, sum(change), "
         "COALESCE(max(before + rise) FILTER (WHERE seconds IS NOT NULL), 0), sum(traffic + change * (3600 - " +
         std::to_string(kBlockSeconds) + " * (block - hour * 12 + 1))) FROM (SELECT b.unit, k.hour, b.block, b.change, "
         "b.rise, b.traffic, b.seconds, sum(b.change) OVER (PARTITION BY b.unit, k.hour ORDER BY b.block) - b.change AS "
         "before FROM (" + asTouched + ") AS k JOIN report_blocks AS b ON b.unit = k.unit AND b.block BETWEEN k.hour * "
         "12 AND k.hour * 12 + 11) AS blocks GROUP BY 1, 2 ORDER BY 1, 2 ON CONFLICT (unit, hour) DO UPDATE SET change = "
         "excluded.change, rise = excluded.rise, traffic = excluded.traffic";
}

// "report_summary_state, report_first, ...".
std::string TableList() {
  std::string asList;
  for (const std::string &asTable : CallSummaryTables()) asList += (asList.empty() ? "" : ", ") + asTable;
  return asList;
}

// The rows of one statement's new calls (src) added to the summaries.
std::vector<std::string> FillStatements(const std::string &asSource) {
  const std::string asFrom = " FROM " + asSource + " WHERE ";
  const std::string asGoodSeconds = "COALESCE(sum(CASE WHEN result = 'Good' THEN duration ELSE 0 END), 0)";
  // The numbers' counts over every unit (bUnits false) or per unit.
  const auto numbers = [&](const char *pTable, const char *pColumn, bool bUnits) {
    const std::string asKey = bUnits ? "qel_name, number" : "number";
    const std::string asGroup = bUnits ? "1, 2" : "1";
    return std::string("INSERT INTO ") + pTable + " AS t (" + asKey + ", calls, good_seconds) SELECT " +
           (bUnits ? "COALESCE(qel_name, ''), " : "") + pColumn + ", count(*), " + asGoodSeconds + asFrom + kDated +
           " IS NOT NULL AND " + pColumn + " IS NOT NULL AND " + pColumn + " <> '' GROUP BY " + asGroup +
           " ORDER BY " + asGroup + " ON CONFLICT (" + asKey + ") DO UPDATE SET calls = t.calls + excluded.calls, "
           "good_seconds = t.good_seconds + excluded.good_seconds";
  };
  // The good calls' starts (+1) and ends (-1) per unit and second, into the
  // pairs of their blocks, and the hours of those blocks made anew.
  const std::string asMoment = "CAST(date_part('epoch', start_date_time) AS BIGINT)";
  const std::string asEvents =
      "SELECT " + SqlFoldedUnit() + " AS unit, e.moment + " + kFromYearOne + " AS shifted, e.delta FROM " + asSource +
      ", LATERAL (VALUES (" + asMoment + ", 1), (" + asMoment + " + duration, -1)) AS e (moment, delta) WHERE result = "
      "'Good' AND duration > 0 AND start_date_time IS NOT NULL";
  const std::string asBlocks =
      "INSERT INTO report_blocks AS t (unit, block, seconds, deltas, change, rise, traffic) SELECT n.unit, n.block, m.* "
      "FROM (SELECT unit, shifted / " + std::to_string(kBlockSeconds) + " - " + kBlocksFromYearOne + " AS block, "
      "array_agg(CAST(shifted % " + std::to_string(kBlockSeconds) + " AS SMALLINT)) AS seconds, array_agg(delta) AS "
      "deltas FROM (" + asEvents + ") AS events GROUP BY 1, 2) AS n, LATERAL report_block_merge(NULL, NULL, "
      "n.seconds, n.deltas) AS m ORDER BY 1, 2 ON CONFLICT (unit, block) DO UPDATE SET (seconds, deltas, change, rise, "
      "traffic) = (SELECT * FROM report_block_merge(t.seconds, t.deltas, excluded.seconds, excluded.deltas))";
  const std::string asTouched = "SELECT DISTINCT unit, shifted / 3600 - " + kHoursFromYearOne + " AS hour FROM (" +
                                asEvents + ") AS events";
  return {
      "INSERT INTO report_first AS t (qel_name, data_file, first_position) SELECT COALESCE(qel_name, ''), data_file, "
      "min(record_position)" + asFrom + kDated + " IS NOT NULL GROUP BY 1, 2 ORDER BY 1, 2 ON CONFLICT (qel_name, "
      "data_file) DO UPDATE SET first_position = least(t.first_position, excluded.first_position)",
      "INSERT INTO report_undated AS t (qel_name, calls) SELECT COALESCE(qel_name, ''), count(*)" + asFrom + kDated +
          " IS NULL GROUP BY 1 ORDER BY 1 ON CONFLICT (qel_name) DO UPDATE SET calls = t.calls + excluded.calls",
      "INSERT INTO report_counts AS t (qel_name, hour, result_class, direction_class, bucket, calls, seconds, longest) "
      "SELECT COALESCE(qel_name, ''), date_trunc('hour', " + kDated + "), " + SqlResultClass() + ", " +
          SqlDirectionClass() + ", CASE WHEN result = 'Good' THEN " + SqlDurationBucket() + " ELSE -1 END, count(*), "
          "COALESCE(sum(duration), 0), max(duration)" + asFrom + kDated + " IS NOT NULL GROUP BY 1, 2, 3, 4, 5 ORDER "
          "BY 1, 2, 3, 4, 5 ON CONFLICT (qel_name, hour, result_class, direction_class, bucket) DO UPDATE SET calls = "
          "t.calls + excluded.calls, seconds = t.seconds + excluded.seconds, longest = greatest(t.longest, "
          "excluded.longest)",
      numbers("report_calling", "cgi", false),
      numbers("report_called", "cdo", false),
      numbers("report_unit_calling", "cgi", true),
      numbers("report_unit_called", "cdo", true),
      "INSERT INTO report_causes AS t (qel_name, cause, calls) SELECT COALESCE(qel_name, ''), "
      "COALESCE(disc_cause_decoded, ''), count(*)" + asFrom + kDated + " IS NOT NULL AND result = 'Failed' GROUP BY "
      "1, 2 ORDER BY 1, 2 ON CONFLICT (qel_name, cause) DO UPDATE SET calls = t.calls + excluded.calls",
      asBlocks,
      HoursFromBlocks(asTouched),
  };
}

}  // namespace

std::string SqlResultClass() { return "CASE result WHEN 'Good' THEN 1 WHEN 'Failed' THEN 0 ELSE 2 END"; }

std::string SqlDirectionClass() {
  return "CASE direction WHEN 'Input' THEN 0 WHEN 'Output' THEN 1 WHEN 'Local' THEN 2 WHEN 'Transit' THEN 3 ELSE 4 END";
}

std::string SqlDurationBucket() {
  std::string asSql = "CASE";
  for (std::size_t b = 1; b < kCallDurationBucketLower.size(); ++b) {
    asSql += " WHEN duration < " + std::to_string(kCallDurationBucketLower[b]) + " THEN " + std::to_string(b - 1);
  }
  return asSql + " ELSE " + std::to_string(kCallDurationBucketLower.size() - 1) + " END";
}

std::string SqlFoldedUnit() {
  return "translate(COALESCE(qel_name, ''), 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz')";
}

namespace {

// Every statement but the recording of the version.
std::vector<std::string> BuildStatements() {
  std::vector<std::string> statements = {
      // No call is stored while the summaries are rebuilt: writers that
      // have begun are waited for, later ones wait.
      "LOCK TABLE calls IN SHARE ROW EXCLUSIVE MODE",
      "DROP TRIGGER IF EXISTS report_summaries ON calls",
      "DROP TABLE IF EXISTS " + TableList(),
      "DROP TRIGGER IF EXISTS report_summaries_changed ON calls",
      "DROP FUNCTION IF EXISTS report_summaries_add()",
      "DROP FUNCTION IF EXISTS report_summaries_outdated()",
      "DROP FUNCTION IF EXISTS report_block_merge(SMALLINT[], INTEGER[], SMALLINT[], INTEGER[])",
      "CREATE TABLE report_first (qel_name TEXT NOT NULL, data_file TEXT NOT NULL, first_position BIGINT NOT NULL, "
      "PRIMARY KEY (qel_name, data_file))",
      "CREATE TABLE report_undated (qel_name TEXT PRIMARY KEY, calls BIGINT NOT NULL)",
      "CREATE TABLE report_counts (qel_name TEXT NOT NULL, hour TIMESTAMP NOT NULL, result_class SMALLINT NOT NULL, "
      "direction_class SMALLINT NOT NULL, bucket SMALLINT NOT NULL, calls BIGINT NOT NULL, seconds BIGINT NOT NULL, "
      "longest BIGINT, PRIMARY KEY (qel_name, hour, result_class, direction_class, bucket))",
      "CREATE TABLE report_calling (number TEXT COLLATE \"C\" PRIMARY KEY, calls BIGINT NOT NULL, good_seconds BIGINT "
      "NOT NULL)",
      "CREATE TABLE report_called (number TEXT COLLATE \"C\" PRIMARY KEY, calls BIGINT NOT NULL, good_seconds BIGINT "
      "NOT NULL)",
      "CREATE TABLE report_unit_calling (qel_name TEXT NOT NULL, number TEXT COLLATE \"C\" NOT NULL, calls BIGINT "
      "NOT NULL, good_seconds BIGINT NOT NULL, PRIMARY KEY (qel_name, number))",
      "CREATE TABLE report_unit_called (qel_name TEXT NOT NULL, number TEXT COLLATE \"C\" NOT NULL, calls BIGINT "
      "NOT NULL, good_seconds BIGINT NOT NULL, PRIMARY KEY (qel_name, number))",
      "CREATE TABLE report_causes (qel_name TEXT NOT NULL, cause TEXT NOT NULL, calls BIGINT NOT NULL, PRIMARY KEY "
      "(qel_name, cause))",
      "CREATE TABLE report_blocks (unit TEXT NOT NULL, block BIGINT NOT NULL, seconds SMALLINT[], deltas INTEGER[], "
      "change BIGINT NOT NULL, rise BIGINT NOT NULL, traffic BIGINT NOT NULL, PRIMARY KEY (unit, block))",
      "CREATE TABLE report_hours (unit TEXT NOT NULL, hour BIGINT NOT NULL, change BIGINT NOT NULL, rise BIGINT NOT "
      "NULL, traffic BIGINT NOT NULL, PRIMARY KEY (unit, hour))",
      // Two hours' pairs (second of the hour, change) taken together: summed
      // per second (changes of 0 dropped), with their sum, the highest
      // running sum and the call-seconds from each change to the hour's end.
      "CREATE FUNCTION report_block_merge(a_seconds SMALLINT[], a_deltas INTEGER[], b_seconds SMALLINT[], b_deltas "
      "INTEGER[], OUT seconds SMALLINT[], OUT deltas INTEGER[], OUT change BIGINT, OUT rise BIGINT, OUT traffic "
      "BIGINT) LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $merge$ "
      "WITH pairs AS (SELECT second, CAST(sum(delta) AS INTEGER) AS delta FROM (SELECT * FROM unnest(a_seconds, "
      "a_deltas) UNION ALL SELECT * FROM unnest(b_seconds, b_deltas)) AS u (second, delta) GROUP BY second HAVING "
      "sum(delta) <> 0), running AS (SELECT second, delta, sum(delta) OVER (ORDER BY second) AS level FROM pairs) "
      "SELECT array_agg(second ORDER BY second), array_agg(delta ORDER BY second), COALESCE(sum(delta), 0), "
      "COALESCE(max(level), 0), COALESCE(sum(delta * (" + std::to_string(kBlockSeconds) + " - second)), 0) FROM running $merge$",
  };
  // A session of the stores adds its rows itself (CSummaryTally).
  statements.push_back("CREATE FUNCTION report_summaries_outdated() RETURNS trigger LANGUAGE plpgsql AS $outdated$ "
                       "BEGIN DELETE FROM report_summary_state; RETURN NULL; END $outdated$");
  std::string asTrigger = "CREATE FUNCTION report_summaries_add() RETURNS trigger LANGUAGE plpgsql AS $add$ BEGIN "
                          "IF current_setting('qel.summaries', true) = 'tally' THEN RETURN NULL; END IF; "
                          "PERFORM " + std::string(kSummaryLock) + "; ";
  for (const std::string &asStatement : FillStatements("added")) asTrigger += asStatement + "; ";
  asTrigger += "RETURN NULL; END $add$";
  statements.push_back(asTrigger);
  for (const std::string &asStatement : FillStatements("calls")) statements.push_back(asStatement);
  statements.push_back("CREATE TRIGGER report_summaries AFTER INSERT ON calls REFERENCING NEW TABLE AS added FOR EACH "
                       "STATEMENT EXECUTE FUNCTION report_summaries_add()");
  statements.push_back("CREATE TRIGGER report_summaries_changed AFTER UPDATE OR DELETE OR TRUNCATE ON calls FOR EACH "
                       "STATEMENT EXECUTE FUNCTION report_summaries_outdated()");
  statements.push_back("CREATE TABLE report_summary_state (version TEXT NOT NULL)");
  return statements;
}

}  // namespace

const std::string &CallSummaryVersion() {
  static const std::string asVersion = [] {
    std::string asText;
    for (const std::string &asStatement : BuildStatements()) asText += asStatement + ";\n";
    unsigned char aDigest[EVP_MAX_MD_SIZE];
    unsigned int uiLength = 0;
    if (EVP_Digest(asText.data(), asText.size(), aDigest, &uiLength, EVP_sha256(), nullptr) != 1) return asText;
    static const char kHex[] = "0123456789abcdef";
    std::string asHex;
    for (unsigned int i = 0; i < 8 && i < uiLength; ++i) {
      asHex += kHex[aDigest[i] >> 4];
      asHex += kHex[aDigest[i] & 15];
    }
    return asHex;
  }();
  return asVersion;
}

const std::vector<std::string> &CallSummaryTables() {
  static const std::vector<std::string> tables = {
      "report_summary_state", "report_first", "report_undated", "report_counts", "report_calling", "report_called",
      "report_unit_calling", "report_unit_called", "report_causes", "report_blocks", "report_hours"};
  return tables;
}

std::string CallSummaryTableQuery() { return "SELECT to_regclass('report_summary_state') IS NOT NULL"; }

std::string CallSummaryStateQuery() {
  // Both triggers on "calls" and enabled: a "calls" made anew, or a trigger
  // dropped or disabled, leaves summaries that no longer follow it.
  return "SELECT COALESCE((SELECT max(version) FROM report_summary_state) = '" + CallSummaryVersion() +
         "', false) AND (SELECT count(*) FROM pg_trigger WHERE tgrelid = to_regclass('calls') AND tgname IN "
         "('report_summaries', 'report_summaries_changed') AND tgenabled <> 'D') = 2";
}

std::vector<std::string> CallSummaryRebuildStatements() {
  std::vector<std::string> statements = BuildStatements();
  statements.push_back("INSERT INTO report_summary_state (version) VALUES ('" + CallSummaryVersion() + "')");
  return statements;
}

namespace {

// The columns the tally reads, by their place in a row.
struct SSummaryColumns {
  std::size_t uiUnit, uiDataFile, uiPosition, uiStart, uiDisc, uiResult, uiDirection, uiDuration, uiCalling,
      uiCalled, uiCause;
};

const SSummaryColumns &SummaryColumns() {
  static const SSummaryColumns columns = [] {
    const std::vector<SCallColumn> &all = CallColumns();
    const auto at = [&](const char *pName) {
      for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i].asName == pName) return i;
      }
      std::abort();   // the table always has these columns
    };
    return SSummaryColumns{at("qel_name"), at("data_file"), at("record_position"), at("start_date_time"),
                           at("disc_date_time"), at("result"), at("direction"), at("duration"), at("cgi"), at("cdo"),
                           at("disc_cause_decoded")};
  }();
  return columns;
}

bool IsText(const SColumnValue &value) noexcept { return value.eKind == EValueKind::kText; }

std::string TextOf(const SColumnValue &value) {
  return IsText(value) ? std::string(value.pText, value.uiLength) : std::string();
}

bool TextIs(const SColumnValue &value, const char *pText) noexcept {
  return IsText(value) && value.uiLength == std::strlen(pText) && std::memcmp(value.pText, pText, value.uiLength) == 0;
}

int64_t Digits(const char *p, int iCount) noexcept {
  int64_t iValue = 0;
  for (int i = 0; i < iCount; ++i) iValue = iValue * 10 + (p[i] - '0');
  return iValue;
}

// Seconds since 1970-01-01 00:00 of "YYYY-MM-DD HH:MM:SS".
int64_t SecondsOf(const char *p) noexcept {
  int64_t iYear = Digits(p, 4);
  const int64_t iMonth = Digits(p + 5, 2), iDay = Digits(p + 8, 2);
  iYear -= iMonth <= 2;
  const int64_t iEra = (iYear >= 0 ? iYear : iYear - 399) / 400;
  const int64_t iYoe = iYear - iEra * 400;
  const int64_t iDoy = (153 * (iMonth + (iMonth > 2 ? -3 : 9)) + 2) / 5 + iDay - 1;
  const int64_t iDays = iEra * 146097 + iYoe * 365 + iYoe / 4 - iYoe / 100 + iDoy - 719468;
  return iDays * 86400 + Digits(p + 11, 2) * 3600 + Digits(p + 14, 2) * 60 + Digits(p + 17, 2);
}

constexpr int64_t kSecondsFromYearOne = 62135596800;

// The block (since 1970-01-01 00:00) and the second within it of a moment
// of the years 1 and later.
std::pair<int64_t, int> BlockAndSecond(int64_t iMoment) noexcept {
  const int64_t iShifted = iMoment + kSecondsFromYearOne;
  return {iShifted / kBlockSeconds - kSecondsFromYearOne / kBlockSeconds, static_cast<int>(iShifted % kBlockSeconds)};
}

std::string FoldAscii(std::string asText) {
  for (char &c : asText) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return asText;
}

// An array literal of PostgreSQL, element by element.
class CArray {
 public:
  void Text(const std::string &asText) {
    Next();
    m_asText += '"';
    for (const char c : asText) {
      if (c == '"' || c == '\\') m_asText += '\\';
      m_asText += c;
    }
    m_asText += '"';
  }
  void Number(int64_t iValue) {
    Next();
    m_asText += std::to_string(iValue);
  }
  void Null() {
    Next();
    m_asText += "NULL";
  }
  std::string Done() const { return m_asText + "}"; }

 private:
  void Next() { m_asText += m_asText.size() > 1 ? "," : ""; }
  std::string m_asText = "{";
};

bool Run(PGconn *pConn, const char *pSql, const std::vector<std::string> &params, std::string &asError,
         PGresult **ppRows = nullptr) {
  std::vector<const char *> values;
  for (const std::string &asParam : params) values.push_back(asParam.c_str());
  PGresult *pResult = PQexecParams(pConn, pSql, static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                                   nullptr, 0);
  const ExecStatusType eStatus = PQresultStatus(pResult);
  if (eStatus != PGRES_COMMAND_OK && eStatus != PGRES_TUPLES_OK) {
    const char *pText = pResult != nullptr ? PQresultErrorMessage(pResult) : nullptr;
    asError = pText != nullptr && *pText != '\0' ? pText : PQerrorMessage(pConn);
    PQclear(pResult);
    return false;
  }
  if (ppRows != nullptr) {
    *ppRows = pResult;
  } else {
    PQclear(pResult);
  }
  return true;
}

// The numbers of an array's text form "{1,-2,3}" ("" for NULL).
std::vector<int64_t> ArrayNumbers(const char *pText) {
  std::vector<int64_t> numbers;
  if (*pText != '{') return numbers;
  ++pText;
  while (*pText != '\0' && *pText != '}') {
    char *pEnd = nullptr;
    numbers.push_back(std::strtoll(pText, &pEnd, 10));
    pText = *pEnd == ',' ? pEnd + 1 : pEnd;
    if (pEnd == pText && *pText != '}') break;
  }
  return numbers;
}

}  // namespace

bool CallSummariesCurrent(PGconn *pConn, bool &bCurrent, std::string &asError) {
  bCurrent = false;
  for (const std::string &asQuery : {CallSummaryTableQuery(), CallSummaryStateQuery()}) {
    PGresult *pResult = nullptr;
    if (!Run(pConn, asQuery.c_str(), {}, asError, &pResult)) return false;
    bCurrent = PQntuples(pResult) == 1 && std::strcmp(PQgetvalue(pResult, 0, 0), "t") == 0;
    PQclear(pResult);
    if (!bCurrent) break;
  }
  return true;
}

void CSummaryTally::Clear() { *this = CSummaryTally(); }

uint32_t CSummaryTally::Intern(std::vector<std::string> &names, const char *pText, std::size_t uiLength) {
  // Rows mostly repeat the name of the row before them.
  for (std::size_t i = names.size(); i-- > 0;) {
    if (names[i].size() == uiLength && std::memcmp(names[i].data(), pText, uiLength) == 0) {
      return static_cast<uint32_t>(i);
    }
  }
  names.emplace_back(pText, uiLength);
  return static_cast<uint32_t>(names.size() - 1);
}

void CSummaryTally::AddPending(const CCallRow &row) {
  const SSummaryColumns &c = SummaryColumns();
  if (m_Pending.capacity() == 0) m_Pending.reserve(4096);
  SFact &fact = m_Pending.emplace_back();
  std::memcpy(fact.key.data(), row.Key(), kRecordKeySize);
  fact.iPosition = row.Value(c.uiPosition).iInteger;
  const SColumnValue &unit = row.Value(c.uiUnit);
  fact.uiUnit = IsText(unit) ? Intern(m_Units, unit.pText, unit.uiLength) : Intern(m_Units, "", 0);
  const SColumnValue &file = row.Value(c.uiDataFile);
  fact.uiDataFile = IsText(file) ? Intern(m_DataFiles, file.pText, file.uiLength) : Intern(m_DataFiles, "", 0);
  const SColumnValue &start = row.Value(c.uiStart);
  const SColumnValue &dated = IsText(start) ? start : row.Value(c.uiDisc);
  if (IsText(dated) && dated.uiLength == 19) fact.asHour.assign(dated.pText, 13);
  const SColumnValue &result = row.Value(c.uiResult);
  fact.iResult = TextIs(result, "Good") ? 1 : TextIs(result, "Failed") ? 0 : 2;
  const SColumnValue &direction = row.Value(c.uiDirection);
  fact.iDirection = TextIs(direction, "Input")     ? 0
                    : TextIs(direction, "Output")  ? 1
                    : TextIs(direction, "Local")   ? 2
                    : TextIs(direction, "Transit") ? 3
                                                   : 4;
  const SColumnValue &duration = row.Value(c.uiDuration);
  fact.bDuration = duration.eKind == EValueKind::kInteger;
  fact.iDuration = duration.iInteger;
  if (fact.iResult == 1) {
    // As the SQL bucket: a missing duration compares with nothing, so it
    // falls into the last bucket.
    fact.iBucket = static_cast<int8_t>(kCallDurationBucketLower.size() - 1);
    if (fact.bDuration) {
      for (std::size_t b = 1; b < kCallDurationBucketLower.size(); ++b) {
        if (fact.iDuration < static_cast<int64_t>(kCallDurationBucketLower[b])) {
          fact.iBucket = static_cast<int8_t>(b - 1);
          break;
        }
      }
    }
  }
  const SColumnValue &calling = row.Value(c.uiCalling);
  const SColumnValue &called = row.Value(c.uiCalled);
  fact.bCalling = IsText(calling) && calling.uiLength > 0;
  fact.bCalled = IsText(called) && called.uiLength > 0;
  if (fact.bCalling) fact.asCalling.assign(calling.pText, calling.uiLength);
  if (fact.bCalled) fact.asCalled.assign(called.pText, called.uiLength);
  if (fact.iResult == 0) fact.asCause = TextOf(row.Value(c.uiCause));
  fact.bInterval = fact.iResult == 1 && fact.bDuration && fact.iDuration > 0 && IsText(start) && start.uiLength == 19;
  if (fact.bInterval) fact.iStart = SecondsOf(start.pText);
}

void CSummaryTally::KeepPending() {
  for (const SFact &fact : m_Pending) Keep(fact);
  m_Pending.clear();
}

void CSummaryTally::KeepPending(const std::set<std::pair<std::string, int64_t>> &stored) {
  for (const SFact &fact : m_Pending) {
    const std::string asKey(reinterpret_cast<const char *>(fact.key.data()), fact.key.size());
    if (stored.count({asKey, fact.iPosition}) != 0) Keep(fact);
  }
  m_Pending.clear();
}

void CSummaryTally::Keep(const SFact &fact) {
  while (m_Tallies.size() <= fact.uiUnit) {
    m_Tallies.emplace_back();
    m_Tallies.back().asName = m_Units[m_Tallies.size() - 1];
  }
  SUnit &unit = m_Tallies[fact.uiUnit];
  if (fact.asHour.empty()) {
    ++unit.iUndated;
    return;
  }
  const auto first = unit.first.try_emplace(fact.uiDataFile, fact.iPosition).first;
  first->second = std::min(first->second, fact.iPosition);
  SCounts &counts = unit.counts[fact.asHour][static_cast<std::size_t>((fact.iResult * 5 + fact.iDirection) * 9 +
                                                                       fact.iBucket + 1)];
  ++counts.iCalls;
  if (fact.bDuration) {
    counts.iSeconds += fact.iDuration;
    counts.iLongest = counts.bLongest ? std::max(counts.iLongest, fact.iDuration) : fact.iDuration;
    counts.bLongest = true;
  }
  const int64_t iGood = fact.iResult == 1 && fact.bDuration ? fact.iDuration : 0;
  const auto count = [&](std::unordered_map<std::string, SNumber> &numbers, const std::string &asNumber) {
    const auto [it, bNew] = numbers.try_emplace(asNumber);
    m_uiNumbers += bNew ? 1 : 0;
    ++it->second.iCalls;
    it->second.iGoodSeconds += iGood;
  };
  if (fact.bCalling) {
    count(m_Calling, fact.asCalling);
    count(unit.calling, fact.asCalling);
  }
  if (fact.bCalled) {
    count(m_Called, fact.asCalled);
    count(unit.called, fact.asCalled);
  }
  if (fact.iResult == 0) ++unit.causes[fact.asCause];
  if (fact.bInterval) {
    for (const auto &[iMoment, iDelta] : {std::pair<int64_t, int32_t>{fact.iStart, 1},
                                          std::pair<int64_t, int32_t>{fact.iStart + fact.iDuration, -1}}) {
      const auto [iBlock, iSecond] = BlockAndSecond(iMoment);
      std::vector<int32_t> &seconds = unit.blocks[iBlock];
      if (seconds.empty()) {
        seconds.assign(kBlockSeconds, 0);
        ++m_uiBlocks;
      }
      seconds[static_cast<std::size_t>(iSecond)] += iDelta;
    }
  }
}

bool CSummaryTally::Write(PGconn *pConn, std::string &asError) {
  if (!Run(pConn, ("SELECT " + std::string(kSummaryLock)).c_str(), {}, asError)) return false;
  bool bCurrent = false;
  if (!CallSummariesCurrent(pConn, bCurrent, asError)) return false;
  if (!bCurrent) {
    // Made anew from "calls", this transaction's rows included.
    for (const std::string &asStatement : CallSummaryRebuildStatements()) {
      if (!Run(pConn, asStatement.c_str(), {}, asError)) return false;
    }
    Clear();
    return true;
  }
  CArray firstUnits, firstFiles, firstPositions, undatedUnits, undatedCalls;
  CArray countUnits, countHours, results, directions, buckets, countCalls, countSeconds, longest;
  CArray causeUnits, causes, causeCalls;
  bool bFirst = false, bUndated = false, bCounts = false, bCauses = false;
  for (const SUnit &unit : m_Tallies) {
    for (const auto &[uiFile, iPosition] : unit.first) {
      firstUnits.Text(unit.asName);
      firstFiles.Text(m_DataFiles[uiFile]);
      firstPositions.Number(iPosition);
      bFirst = true;
    }
    if (unit.iUndated > 0) {
      undatedUnits.Text(unit.asName);
      undatedCalls.Number(unit.iUndated);
      bUndated = true;
    }
    for (const auto &[asHour, slots] : unit.counts) {
      for (std::size_t i = 0; i < slots.size(); ++i) {
        const SCounts &counts = slots[i];
        if (counts.iCalls == 0) continue;
        countUnits.Text(unit.asName);
        countHours.Text(asHour + ":00:00");
        results.Number(static_cast<int64_t>(i / 45));
        directions.Number(static_cast<int64_t>(i / 9 % 5));
        buckets.Number(static_cast<int64_t>(i % 9) - 1);
        countCalls.Number(counts.iCalls);
        countSeconds.Number(counts.iSeconds);
        if (counts.bLongest) {
          longest.Number(counts.iLongest);
        } else {
          longest.Null();
        }
        bCounts = true;
      }
    }
    for (const auto &[asCause, iCalls] : unit.causes) {
      causeUnits.Text(unit.asName);
      causes.Text(asCause);
      causeCalls.Number(iCalls);
      bCauses = true;
    }
  }
  if (bFirst && !Run(pConn,
                     "INSERT INTO report_first AS t (qel_name, data_file, first_position) SELECT * FROM "
                     "unnest($1::TEXT[], $2::TEXT[], $3::BIGINT[]) ON CONFLICT (qel_name, data_file) DO UPDATE SET "
                     "first_position = least(t.first_position, excluded.first_position)",
                     {firstUnits.Done(), firstFiles.Done(), firstPositions.Done()}, asError)) {
    return false;
  }
  if (bUndated && !Run(pConn,
                       "INSERT INTO report_undated AS t (qel_name, calls) SELECT * FROM unnest($1::TEXT[], "
                       "$2::BIGINT[]) ON CONFLICT (qel_name) DO UPDATE SET calls = t.calls + excluded.calls",
                       {undatedUnits.Done(), undatedCalls.Done()}, asError)) {
    return false;
  }
  if (bCounts && !Run(pConn,
                      "INSERT INTO report_counts AS t (qel_name, hour, result_class, direction_class, bucket, calls, "
                      "seconds, longest) SELECT * FROM unnest($1::TEXT[], $2::TIMESTAMP[], $3::SMALLINT[], "
                      "$4::SMALLINT[], $5::SMALLINT[], $6::BIGINT[], $7::BIGINT[], $8::BIGINT[]) ON CONFLICT (qel_name, "
                      "hour, result_class, direction_class, bucket) DO UPDATE SET calls = t.calls + excluded.calls, "
                      "seconds = t.seconds + excluded.seconds, longest = greatest(t.longest, excluded.longest)",
                      {countUnits.Done(), countHours.Done(), results.Done(), directions.Done(), buckets.Done(),
                       countCalls.Done(), countSeconds.Done(), longest.Done()},
                      asError)) {
    return false;
  }
  if (!WriteNumbers(pConn, asError)) return false;
  if (bCauses && !Run(pConn,
                      "INSERT INTO report_causes AS t (qel_name, cause, calls) SELECT * FROM unnest($1::TEXT[], "
                      "$2::TEXT[], $3::BIGINT[]) ON CONFLICT (qel_name, cause) DO UPDATE SET calls = t.calls + "
                      "excluded.calls",
                      {causeUnits.Done(), causes.Done(), causeCalls.Done()}, asError)) {
    return false;
  }
  if (!WriteBlocks(pConn, asError)) return false;
  Clear();
  return true;
}

// The numbers' counts added to their tables, and forgotten here.
bool CSummaryTally::WriteNumbers(PGconn *pConn, std::string &asError) {
  // The rows of a table of numbers per unit.
  struct SUnitNumbers {
    CArray units, numbers, calls, seconds;
    bool bAny = false;
    void Add(const std::string &asUnit, const std::unordered_map<std::string, SNumber> &all) {
      for (const auto &[asNumber, number] : all) {
        units.Text(asUnit);
        numbers.Text(asNumber);
        calls.Number(number.iCalls);
        seconds.Number(number.iGoodSeconds);
        bAny = true;
      }
    }
  } unitCalling, unitCalled;
  for (const SUnit &unit : m_Tallies) {
    unitCalling.Add(unit.asName, unit.calling);
    unitCalled.Add(unit.asName, unit.called);
  }
  const auto numbers = [&](const char *pTable, const std::unordered_map<std::string, SNumber> &all) {
    if (all.empty()) return true;
    CArray texts, calls, seconds;
    for (const auto &[asNumber, number] : all) {
      texts.Text(asNumber);
      calls.Number(number.iCalls);
      seconds.Number(number.iGoodSeconds);
    }
    return Run(pConn,
               ("INSERT INTO " + std::string(pTable) + " AS t (number, calls, good_seconds) SELECT * FROM "
                "unnest($1::TEXT[], $2::BIGINT[], $3::BIGINT[]) ON CONFLICT (number) DO UPDATE SET calls = t.calls + "
                "excluded.calls, good_seconds = t.good_seconds + excluded.good_seconds").c_str(),
               {texts.Done(), calls.Done(), seconds.Done()}, asError);
  };
  const auto unitNumbers = [&](const char *pTable, const SUnitNumbers &rows) {
    if (!rows.bAny) return true;
    return Run(pConn,
               ("INSERT INTO " + std::string(pTable) + " AS t (qel_name, number, calls, good_seconds) SELECT * FROM "
                "unnest($1::TEXT[], $2::TEXT[], $3::BIGINT[], $4::BIGINT[]) ON CONFLICT (qel_name, number) DO UPDATE "
                "SET calls = t.calls + excluded.calls, good_seconds = t.good_seconds + excluded.good_seconds").c_str(),
               {rows.units.Done(), rows.numbers.Done(), rows.calls.Done(), rows.seconds.Done()}, asError);
  };
  if (!numbers("report_calling", m_Calling) || !numbers("report_called", m_Called) ||
      !unitNumbers("report_unit_calling", unitCalling) || !unitNumbers("report_unit_called", unitCalled)) {
    return false;
  }
  for (SUnit &unit : m_Tallies) {
    std::unordered_map<std::string, SNumber>().swap(unit.calling);
    std::unordered_map<std::string, SNumber>().swap(unit.called);
  }
  std::unordered_map<std::string, SNumber>().swap(m_Calling);
  std::unordered_map<std::string, SNumber>().swap(m_Called);
  m_uiNumbers = 0;
  return true;
}

bool CSummaryTally::WriteIfLarge(PGconn *pConn, std::string &asError) {
  if (m_uiNumbers < kManyNumbers && m_uiBlocks < kManyBlocks) return true;
  if (!Run(pConn, ("SELECT " + std::string(kSummaryLock)).c_str(), {}, asError)) return false;
  bool bCurrent = false;
  if (!CallSummariesCurrent(pConn, bCurrent, asError)) return false;
  // Summaries that the commit will rebuild keep the tally whole until then.
  if (!bCurrent) return true;
  if (m_uiNumbers >= kManyNumbers && !WriteNumbers(pConn, asError)) return false;
  if (m_uiBlocks >= kManyBlocks) {
    if (!WriteBlocks(pConn, asError)) return false;
    for (SUnit &unit : m_Tallies) std::unordered_map<int64_t, std::vector<int32_t>>().swap(unit.blocks);
    m_uiBlocks = 0;
  }
  return true;
}

// The blocks' changes merged with those stored (read under the summaries'
// lock, so no other writer changes them before this transaction ends), then
// their hours made anew; spellings of a unit that differ only in ASCII case
// are one unit here.
bool CSummaryTally::WriteBlocks(PGconn *pConn, std::string &asError) {
  std::map<std::pair<std::string, int64_t>, std::vector<int64_t>> folded;
  for (const SUnit &unit : m_Tallies) {
    const std::string asFolded = FoldAscii(unit.asName);
    for (const auto &[iBlock, seconds] : unit.blocks) {
      std::vector<int64_t> &into = folded[{asFolded, iBlock}];
      if (into.empty()) into.assign(kBlockSeconds, 0);
      for (std::size_t i = 0; i < seconds.size(); ++i) into[i] += seconds[i];
    }
  }
  if (folded.empty()) return true;
  CArray units, blocks;
  for (const auto &[key, seconds] : folded) {
    units.Text(key.first);
    blocks.Number(key.second);
  }
  const std::string asUnits = units.Done(), asBlocks = blocks.Done();
  PGresult *pStored = nullptr;
  if (!Run(pConn,
           "SELECT b.unit, b.block, b.seconds, b.deltas FROM report_blocks AS b JOIN unnest($1::TEXT[], $2::BIGINT[]) "
           "AS k (unit, block) USING (unit, block)",
           {asUnits, asBlocks}, asError, &pStored)) {
    return false;
  }
  for (int r = 0; r < PQntuples(pStored); ++r) {
    const auto it = folded.find({PQgetvalue(pStored, r, 0), std::strtoll(PQgetvalue(pStored, r, 1), nullptr, 10)});
    if (it == folded.end()) continue;
    const std::vector<int64_t> seconds = ArrayNumbers(PQgetvalue(pStored, r, 2));
    const std::vector<int64_t> deltas = ArrayNumbers(PQgetvalue(pStored, r, 3));
    for (std::size_t i = 0; i < seconds.size() && i < deltas.size(); ++i) {
      if (seconds[i] >= 0 && seconds[i] < kBlockSeconds) it->second[static_cast<std::size_t>(seconds[i])] += deltas[i];
    }
  }
  PQclear(pStored);
  CArray outSeconds, outDeltas, changes, rises, traffic;
  for (const auto &[key, pairs] : folded) {
    CArray seconds, deltas;
    int64_t iLevel = 0, iRise = 0, iTraffic = 0;
    bool bAny = false;
    for (int64_t iSecond = 0; iSecond < kBlockSeconds; ++iSecond) {
      const int64_t iDelta = pairs[static_cast<std::size_t>(iSecond)];
      if (iDelta == 0) continue;
      seconds.Number(iSecond);
      deltas.Number(iDelta);
      iLevel += iDelta;
      iRise = bAny ? std::max(iRise, iLevel) : iLevel;
      iTraffic += iDelta * (kBlockSeconds - iSecond);
      bAny = true;
    }
    if (bAny) {
      outSeconds.Text(seconds.Done());
      outDeltas.Text(deltas.Done());
    } else {
      outSeconds.Null();
      outDeltas.Null();
    }
    changes.Number(iLevel);
    rises.Number(iRise);
    traffic.Number(iTraffic);
  }
  return Run(pConn,
             "INSERT INTO report_blocks AS t (unit, block, seconds, deltas, change, rise, traffic) SELECT u, b, "
             "CAST(s AS SMALLINT[]), CAST(d AS INTEGER[]), c, r, x FROM unnest($1::TEXT[], $2::BIGINT[], $3::TEXT[], "
             "$4::TEXT[], $5::BIGINT[], $6::BIGINT[], $7::BIGINT[]) AS n (u, b, s, d, c, r, x) ON CONFLICT (unit, "
             "block) DO UPDATE SET seconds = excluded.seconds, deltas = excluded.deltas, change = excluded.change, "
             "rise = excluded.rise, traffic = excluded.traffic",
             {asUnits, asBlocks, outSeconds.Done(), outDeltas.Done(), changes.Done(), rises.Done(), traffic.Done()},
             asError) &&
         Run(pConn,
             HoursFromBlocks("SELECT DISTINCT unit, (block + " + kBlocksFromYearOne + ") / 12 - " + kHoursFromYearOne +
                             " AS hour FROM unnest($1::TEXT[], $2::BIGINT[]) AS k (unit, block)")
                 .c_str(),
             {asUnits, asBlocks}, asError);
}

}  // namespace qel
