// The report computed by the database over its "calls" table: the counts by
// unit, clock hour, result, direction and duration bucket, the top numbers,
// the causes and the first row of every unit come from GROUP BY queries; the
// intervals of good calls come as the change of calls in progress per unit
// and second (also summed by the database), which the sweep here turns into
// the busy hours, the traffic per hour and the peaks. All queries read one
// snapshot (one read-only transaction).
#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <ctime>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "Common/ExportFields.h"
#include "Common/FieldFormatter.h"
#include "store/CallCosts.h"
#include "store/CallRow.h"
#include "store/CallSummaries.h"
#include "store/CallStore.h"
#include "rating/Rating.h"
#include "report/ReportCosts.h"
#include "report/ReportTally.h"

namespace qel {

using namespace report_detail;

namespace {

using Row = std::vector<std::optional<std::string>>;
using RowSink = std::function<void(const Row &)>;

class CQuerySource {
 public:
  virtual ~CQuerySource() = default;
  virtual bool Open(std::string &asError) = 0;
  // Runs the statement and hands over each row; false with the database's text.
  virtual bool Query(const std::string &asSql, const RowSink &sink, std::string &asError) = 0;
  virtual bool IsPostgres() const noexcept = 0;
  // Rows of "call_costs" in the open transaction.
  virtual bool InsertCosts(const std::vector<SCallCost> &costs, std::string &asError) = 0;
};

class CSqliteSource final : public CQuerySource {
 public:
  explicit CSqliteSource(std::string asPath, bool bWrite = false) : m_asPath(std::move(asPath)), m_bWrite(bWrite) {}
  ~CSqliteSource() override {
    if (m_pDb != nullptr) sqlite3_close(m_pDb);
  }
  bool Open(std::string &asError) override {
    // Read-only: a report never creates or changes the database file. The
    // rating of stored calls writes into an existing one.
    if (m_bWrite) {
      const std::string asRefusal = SqliteFileRefusal(m_asPath);
      if (!asRefusal.empty()) {
        asError = asRefusal;
        return false;
      }
    }
    const int iFlags = m_bWrite ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW : SQLITE_OPEN_READONLY;
    if (sqlite3_open_v2(m_asPath.c_str(), &m_pDb, iFlags, nullptr) != SQLITE_OK) {

      asError = m_pDb != nullptr ? sqlite3_errmsg(m_pDb) : "out of memory";
      return false;
    }
    sqlite3_busy_timeout(m_pDb, 10000);
    return true;
  }
  bool Query(const std::string &asSql, const RowSink &sink, std::string &asError) override {
    sqlite3_stmt *pStatement = nullptr;
    if (sqlite3_prepare_v2(m_pDb, asSql.c_str(), -1, &pStatement, nullptr) != SQLITE_OK) {
      asError = sqlite3_errmsg(m_pDb);
      return false;
    }
    const int iColumns = sqlite3_column_count(pStatement);
    Row row(static_cast<std::size_t>(iColumns));
    int iStep;
    while ((iStep = sqlite3_step(pStatement)) == SQLITE_ROW) {
      for (int c = 0; c < iColumns; ++c) {
        if (sqlite3_column_type(pStatement, c) == SQLITE_NULL) {
          row[c].reset();
        } else {
          const unsigned char *pText = sqlite3_column_text(pStatement, c);
          row[c].emplace(reinterpret_cast<const char *>(pText), static_cast<std::size_t>(sqlite3_column_bytes(pStatement, c)));
        }
      }
      sink(row);
    }
    const bool bOk = iStep == SQLITE_DONE;
    if (!bOk) asError = sqlite3_errmsg(m_pDb);
    sqlite3_finalize(pStatement);
    return bOk;
  }
  bool IsPostgres() const noexcept override { return false; }
  bool InsertCosts(const std::vector<SCallCost> &costs, std::string &asError) override {
    return InsertCallCosts(m_pDb, costs, asError);
  }

 private:
  std::string m_asPath;
  bool m_bWrite;
  sqlite3 *m_pDb = nullptr;
};

class CPostgresSource final : public CQuerySource {
 public:
  explicit CPostgresSource(std::string asConnInfo) : m_asConnInfo(std::move(asConnInfo)) {}
  ~CPostgresSource() override {
    if (m_pConn != nullptr) PQfinish(m_pConn);
  }
  bool Open(std::string &asError) override {
    const char *const apKeywords[] = {"connect_timeout", "application_name", "dbname", nullptr};
    const char *const apValues[] = {"30", "QEL Extractor report", m_asConnInfo.c_str(), nullptr};
    m_pConn = PQconnectdbParams(apKeywords, apValues, 1);
    if (m_pConn == nullptr) {
      asError = "out of memory";
      return false;
    }
    if (PQstatus(m_pConn) != CONNECTION_OK || PQsetClientEncoding(m_pConn, "UTF8") != 0) {
      asError = PQerrorMessage(m_pConn);
      return false;
    }
    // Quotes doubled are the only escape in the literals written here.
    return Query("SET standard_conforming_strings = on", [](const Row &) {}, asError);
  }
  bool Query(const std::string &asSql, const RowSink &sink, std::string &asError) override {
    PGresult *pResult = PQexec(m_pConn, asSql.c_str());
    if (pResult == nullptr) {
      asError = PQerrorMessage(m_pConn);
      return false;
    }
    const ExecStatusType eStatus = PQresultStatus(pResult);
    if (eStatus != PGRES_TUPLES_OK && eStatus != PGRES_COMMAND_OK) {
      asError = PQresultErrorMessage(pResult);
      PQclear(pResult);
      return false;
    }
    const int iRows = PQntuples(pResult), iColumns = PQnfields(pResult);
    Row row(static_cast<std::size_t>(iColumns));
    for (int r = 0; r < iRows; ++r) {
      for (int c = 0; c < iColumns; ++c) {
        if (PQgetisnull(pResult, r, c)) {
          row[c].reset();
        } else {
          row[c].emplace(PQgetvalue(pResult, r, c), static_cast<std::size_t>(PQgetlength(pResult, r, c)));
        }
      }
      sink(row);
    }
    PQclear(pResult);
    return true;
  }
  bool IsPostgres() const noexcept override { return true; }
  bool InsertCosts(const std::vector<SCallCost> &costs, std::string &asError) override {
    return InsertCallCosts(m_pConn, costs, asError);
  }
  const std::string &ConnInfo() const noexcept { return m_asConnInfo; }

 private:
  std::string m_asConnInfo;
  PGconn *m_pConn = nullptr;
};

int64_t Integer(const std::optional<std::string> &value) {
  if (!value) return 0;
  int64_t iValue = 0;
  const char *pBegin = value->data();
  const char *pEnd = pBegin + value->size();
  const auto result = std::from_chars(pBegin, pEnd, iValue);
  if (result.ec == std::errc() && result.ptr < pEnd && *result.ptr == '.') {
    // A numeric sum written with decimals (PostgreSQL's sum of integers
    // is a numeric): whole numbers only here.
    return iValue;
  }
  return result.ec == std::errc() ? iValue : 0;
}

std::string Quoted(const std::string &asText) {
  std::string asOut = "'";
  for (const char c : asText) {
    if (c == '\'') asOut += '\'';
    asOut += c;
  }
  return asOut + "'";
}

std::string FoldAscii(std::string asText) {
  for (char &c : asText) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return asText;
}

std::string InList(const char *pColumn, const std::vector<std::string> &values) {
  if (values.empty()) return "1 = 0";
  std::string asSql = std::string(pColumn) + " IN (";
  for (std::size_t i = 0; i < values.size(); ++i) asSql += (i ? ", " : "") + Quoted(values[i]);
  return asSql + ")";
}

// The name a value-named column holds for a code: its name, else its number.
std::string ValueText(FieldKind kind, unsigned uiCode) {
  const char *pName = FieldValueName(kind, uiCode);
  return pName != nullptr ? std::string(pName) : std::to_string(uiCode);
}

// The conditions of the filter's mask.
std::string MaskCondition(const ExportFilter &mask) {
  std::vector<std::string> types, results, directions;
  for (int t = 0; t < kConnectionTypeCount; ++t) {
    if (mask.AcceptsConnectionType(t)) types.push_back(ValueText(FieldKind::kConnectionType, static_cast<unsigned>(t)));
  }
  for (int r = 0; r < kCallResultCount; ++r) {
    if (mask.AcceptsCallResult(r)) results.push_back(ValueText(FieldKind::kCallResult, static_cast<unsigned>(r)));
  }
  for (int d = 0; d < kDirectionCount; ++d) {
    if (mask.AcceptsDirection(d)) directions.push_back(ValueText(FieldKind::kDirection, static_cast<unsigned>(d)));
  }
  return InList("type", types) + " AND " + InList("result", results) + " AND " + InList("direction", directions);
}

// What the rating needs of a stored call (a good one): the numbers, the
// start moment "YYYY-MM-DD HH:MM:SS", the duration and the direction's name.
SCallFacts FactsOfRow(const std::optional<std::string> &calling, const std::optional<std::string> &called,
                      const std::optional<std::string> &start, const std::optional<std::string> &duration,
                      const std::optional<std::string> &direction) {
  SCallFacts facts;
  facts.calling = calling.value_or("");
  facts.called = called.value_or("");
  facts.uiDuration = static_cast<uint64_t>(std::max<int64_t>(Integer(duration), 0));
  facts.uiResult = 1;
  facts.uiDirection = 4;
  for (unsigned d = 0; d < 4; ++d) {
    if (direction && *direction == ValueText(FieldKind::kDirection, d)) facts.uiDirection = d;
  }
  ReportDay day = 0;
  if (start && start->size() >= 16 && ParseReportDate(start->substr(0, 10), day) && (*start)[13] == ':') {
    const auto digits = [&](std::size_t i) { return ((*start)[i] - '0') * 10 + ((*start)[i + 1] - '0'); };
    const int iHour = digits(11), iMinute = digits(14);
    if (iHour >= 0 && iHour <= 23 && iMinute >= 0 && iMinute <= 59) {
      facts.bStart = true;
      facts.iWeekday = static_cast<int>(((day + 3) % 7 + 7) % 7);
      facts.iMinuteOfDay = iHour * 60 + iMinute;
    }
  }
  return facts;
}

class CDatabaseReport {
 public:
  CDatabaseReport(CQuerySource &source, const ReportFilter &filter, const ReportOptions &options)
      : m_Source(source), m_Filter(filter), m_Options(options), m_bPg(source.IsPostgres()) {}

  // False with asError, or bCancelled.
  bool Run(CReportTally &tally, std::string &asError, bool &bCancelled) {
    if (!m_Source.Query(m_bPg ? "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY" : "BEGIN", [](const Row &) {},
                        asError)) {
      return false;
    }
    if (m_bPg && !HasSummaries(m_bSummaries, asError)) return false;
    if (m_bSummaries && !m_Filter.fromDay && !m_Filter.toDay && !m_Filter.mask) {
      return RunFromSummaries(tally, asError, bCancelled);
    }
    std::string asWhere;
    if (!Conditions(asWhere, asError)) return false;
    const std::string asDated = asWhere + " AND " + Dated() + " IS NOT NULL" + Period(Dated());
    // SQLite would walk an index of the numbers or units and fetch every row
    // through it, many times slower than one pass over the table.
    const std::string asFrom = m_bPg ? " FROM calls WHERE " : " FROM calls NOT INDEXED WHERE ";
    const std::string asGoodSum = "sum(CASE WHEN result = 'Good' THEN duration ELSE 0 END)";
    const std::string asOrderNumber = m_bPg ? " COLLATE \"C\"" : "";
    const std::string asStart = m_bPg ? "CAST(date_part('epoch', start_date_time) AS BIGINT)"
                                      : "CAST(strftime('%s', start_date_time) AS INTEGER)";
    const std::string asGoodStarts =
        asWhere + " AND result = 'Good' AND duration > 0 AND start_date_time IS NOT NULL" + Period("start_date_time");

    std::map<std::string, SSpelling> spellings;   // by the unit's spelling
    // First the units (which the other queries' rows are counted to)...
    const std::vector<std::pair<std::string, RowSink>> units = {
        {"SELECT count(*)" + asFrom + asWhere + " AND " + Dated() + " IS NULL",
         [&](const Row &row) { tally.uiUndated = static_cast<uint64_t>(Integer(row[0])); }},
        {"SELECT qel_name, data_file, min(record_position)" + asFrom + asDated + " GROUP BY qel_name, data_file",
         [&](const Row &row) {
           SSpelling &spelling = spellings[row[0].value_or("")];
           const std::pair<std::string, int64_t> first{row[1].value_or(""), Integer(row[2])};
           if (!spelling.bSeen || first < spelling.first) spelling.first = first;
           spelling.bSeen = true;
         }},
    };
    // ...then the counts, the numbers, the causes and the intervals, each
    // query filling sections of its own (the intervals: the events of the
    // units, the counts: every other field of them).
    // The two queries that read or send the most rows for their answer, the
    // counts and the intervals, are split by stretches of the table's pages
    // where the database is a PostgreSQL server: each stretch is read on a
    // session of its own, and their rows are added under a lock.
    std::vector<std::string> stretches = {""};
    if (m_bPg) {
      int64_t iPages = 0;
      if (!m_Source.Query("SELECT pg_relation_size('calls') / current_setting('block_size')::bigint",
                          [&](const Row &row) { iPages = Integer(row[0]); }, asError)) {
        return false;
      }
      stretches = PageStretches(iPages);
    }
    std::mutex countsLock, intervalsLock;
    std::vector<std::pair<std::string, RowSink>> counts;
    for (const std::string &asStretch : stretches) {
      counts.push_back(
          {"SELECT qel_name, " + HourKey("h") + ", r, dir, b, count(*), sum(duration), max(duration) FROM (SELECT "
               "qel_name, " + HourTrunc() + " AS h, " + SqlResultClass() + " AS r, " + SqlDirectionClass() + " AS dir, "
               "CASE WHEN result = 'Good' THEN " + SqlDurationBucket() + " ELSE -1 END AS b, duration" + asFrom + asDated +
               asStretch + ") AS dated GROUP BY qel_name, h, r, dir, b",
           [&](const Row &row) {
             const std::lock_guard<std::mutex> hold(countsLock);
             AddCounts(tally, m_CountsBySpelling, row);
           }});
      // The starts and durations of good calls: the sweep needs every
      // interval, and the seconds rarely repeat enough for a GROUP BY to
      // pay.
      counts.push_back({"SELECT qel_name, " + asStart + ", duration" + asFrom + asGoodStarts + asStretch,
                        [&](const Row &row) {
                          const std::lock_guard<std::mutex> hold(intervalsLock);
                          AddInterval(m_EventsBySpelling, row);
                        }});
    }
    const std::vector<std::pair<std::string, RowSink>> others = {
        {"SELECT cgi, count(*), " + asGoodSum + asFrom + asDated + " AND cgi IS NOT NULL AND cgi <> '' GROUP BY cgi "
             "ORDER BY 2 DESC, cgi" + asOrderNumber + " LIMIT " + std::to_string(kReportTopNumbers),
         [&](const Row &row) { tally.topCalling.push_back(NumberOf(row)); }},
        {"SELECT cdo, count(*), " + asGoodSum + asFrom + asDated + " AND cdo IS NOT NULL AND cdo <> '' GROUP BY cdo "
             "ORDER BY 2 DESC, cdo" + asOrderNumber + " LIMIT " + std::to_string(kReportTopNumbers),
         [&](const Row &row) { tally.topCalled.push_back(NumberOf(row)); }},
        {"SELECT COALESCE(disc_cause_decoded, ''), count(*)" + asFrom + asDated + " AND result = 'Failed' GROUP BY 1",
         [&](const Row &row) { tally.causes[row[0].value_or("")] += static_cast<uint64_t>(Integer(row[1])); }},
    };
    counts.insert(counts.end(), others.begin(), others.end());
    std::vector<std::pair<std::string, RowSink>> all = units;
    all.insert(all.end(), counts.begin(), counts.end());
    if (!RunWithProgress(all, asError, bCancelled)) return false;
    // The spellings' rows taken together per unit.
    OrderUnits(tally, spellings);
    TakeCounts(tally, spellings);
    for (auto &[asSpelling, events] : m_EventsBySpelling) {
      const auto it = spellings.find(asSpelling);
      if (it == spellings.end()) continue;
      std::vector<SEvent> &into = tally.units[it->second.uiUnit].events;
      if (into.empty()) {
        into.swap(events.events);
      } else {
        into.insert(into.end(), events.events.begin(), events.events.end());
        std::vector<SEvent>().swap(events.events);
      }
    }
    return true;
  }

  // Whether the database keeps the traffic summaries of its calls.
  bool HasSummaries(bool &bSummaries, std::string &asError) {
    bSummaries = false;
    bool bTable = false;
    // A role that may read "calls" but not the summaries gets its report
    // counted over "calls".
    // (A table that is missing gives NULL.)
    std::string asReadable = "SELECT COALESCE(true";
    for (const std::string &asTable : CallSummaryTables()) {
      asReadable += " AND has_table_privilege(to_regclass('" + asTable + "'), 'SELECT')";
    }
    asReadable += ", false)";
    if (!m_Source.Query(asReadable, [&](const Row &row) { bTable = row[0] && *row[0] == "t"; }, asError)) {
      return false;
    }
    if (!bTable) return true;
    return m_Source.Query(CallSummaryStateQuery(), [&](const Row &row) { bSummaries = row[0] && *row[0] == "t"; },
                          asError);
  }

  // The report of every call, or of some units' calls, from the traffic
  // summaries alone.
  bool RunFromSummaries(CReportTally &tally, std::string &asError, bool &bCancelled) {
    std::string asUnits = "1 = 1", asFoldedUnits = "1 = 1";
    if (!m_Filter.units.empty()) {
      std::vector<std::string> matched;
      if (!MatchedSpellings(matched, asError)) return false;
      asUnits = InList("qel_name", matched);
      asFoldedUnits = InList("unit", WantedUnits());
    }
    std::map<std::string, SSpelling> spellings;
    std::map<std::string, std::vector<SHourSummary>> hoursByUnit;   // by the folded name
    const auto topNumbers = [&](const char *pSide, std::vector<ReportNumber> &into) {
      const std::string asSql =
          m_Filter.units.empty()
              ? "SELECT number, calls, good_seconds FROM report_" + std::string(pSide) + " ORDER BY calls DESC, number"
              : "SELECT number, sum(calls), sum(good_seconds) FROM report_unit_" + std::string(pSide) + " WHERE " +
                    asUnits + " GROUP BY 1 ORDER BY 2 DESC, 1";
      return std::pair<std::string, RowSink>{asSql + " LIMIT " + std::to_string(kReportTopNumbers),
                                             [&into](const Row &row) { into.push_back(NumberOf(row)); }};
    };
    const std::vector<std::pair<std::string, RowSink>> queries = {
        {"SELECT qel_name, data_file, first_position FROM report_first WHERE " + asUnits,
         [&](const Row &row) {
           SSpelling &spelling = spellings[row[0].value_or("")];
           const std::pair<std::string, int64_t> first{row[1].value_or(""), Integer(row[2])};
           if (!spelling.bSeen || first < spelling.first) spelling.first = first;
           spelling.bSeen = true;
         }},
        {"SELECT COALESCE(sum(calls), 0) FROM report_undated WHERE " + asUnits,
         [&](const Row &row) { tally.uiUndated = static_cast<uint64_t>(Integer(row[0])); }},
        {"SELECT qel_name, to_char(hour, 'YYYY-MM-DD HH24'), result_class, direction_class, bucket, calls, seconds, "
         "longest FROM report_counts WHERE " + asUnits,
         [&](const Row &row) { AddCounts(tally, m_CountsBySpelling, row); }},
        {"SELECT unit, hour, change, rise, traffic FROM report_hours WHERE " + asFoldedUnits + " ORDER BY unit, hour",
         [&](const Row &row) {
           hoursByUnit[row[0].value_or("")].push_back(
               SHourSummary{Integer(row[1]), Integer(row[2]), Integer(row[3]), Integer(row[4])});
         }},
        topNumbers("calling", tally.topCalling),
        topNumbers("called", tally.topCalled),
        {"SELECT cause, sum(calls) FROM report_causes WHERE " + asUnits + " GROUP BY 1",
         [&](const Row &row) { tally.causes[row[0].value_or("")] += static_cast<uint64_t>(Integer(row[1])); }},
    };
    if (!RunWithProgress(queries, asError, bCancelled)) return false;
    OrderUnits(tally, spellings);
    TakeCounts(tally, spellings);
    for (SUnitTally &unit : tally.units) {
      unit.hourSeconds = {};
      const auto it = hoursByUnit.find(FoldAscii(unit.asName));
      unit.sweep = it != hoursByUnit.end() ? SweepHours(it->second, unit.hourSeconds) : SSweep{};
      unit.bSwept = true;
    }
    return true;
  }

  // Ends the snapshot Run began.
  void Commit() {
    std::string asError;
    m_Source.Query("COMMIT", [](const Row &) {}, asError);
  }

  // The costs of the report's calls, in Run's snapshot: rated here with
  // pRating, or else as "call_costs" holds them (no costs when it holds
  // none).
  bool Costs(Report &report, const CRating *pRating, std::string &asError) {
    std::string asWhere;
    if (!Conditions(asWhere, asError)) return false;
    const std::string asDated = asWhere + " AND " + Dated() + " IS NOT NULL" + Period(Dated());
    const std::string asDay = m_bPg ? "to_char(" + Dated() + ", 'YYYY-MM-DD')" : "substr(" + Dated() + ", 1, 10)";
    CCostTally tally(report, m_Filter, pRating);
    if (pRating != nullptr) {
      const bool bOk = m_Source.Query(
          "SELECT qel_name, " + asDay + ", cgi, cdo, " + MomentText("start_date_time") + ", duration, direction"
              " FROM calls WHERE " + asDated + " AND result = 'Good'",
          [&](const Row &row) {
            ReportDay day = 0;
            if (!row[1] || !ParseReportDate(*row[1], day)) return;
            const SCallFacts facts = FactsOfRow(row[2], row[3], row[4], row[5], row[6]);
            const SRatedCall rated = pRating->Rate(facts);
            if (rated.eRated == ERated::kNotRated) return;
            tally.AddCall(row[0].value_or(""), day, row[2].value_or(""), rated.eRated == ERated::kRated,
                          rated.pLine ? rated.pLine->asName : "", facts.uiDuration, rated.uiBilled, rated.iCost,
                          rated.asDepartment, rated.asPerson, 1);
          },
          asError);
      if (!bOk) return false;
      report.costs = tally.Finish();
      return true;
    }
    bool bTable = false;
    const std::string asHasTable = m_bPg ? "SELECT to_regclass('call_costs') IS NOT NULL"
                                         : "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'call_costs'";
    if (!m_Source.Query(asHasTable, [&](const Row &row) { bTable = row[0] && (*row[0] == "1" || *row[0] == "t"); }, asError)) {
      return false;
    }
    if (!bTable) return true;
    std::vector<std::pair<std::string, int64_t>> currencies;
    if (!m_Source.Query("SELECT DISTINCT currency, decimals FROM call_costs",
                        [&](const Row &row) { currencies.emplace_back(row[0].value_or(""), Integer(row[1])); }, asError)) {
      return false;
    }
    if (currencies.empty()) return true;
    if (currencies.size() > 1 || currencies[0].second < 0 || currencies[0].second > 4) {
      asError = "call_costs holds costs of several currencies; rate the calls again (--rate)";
      return false;
    }
    tally.SetCurrency(currencies[0].first, static_cast<int>(currencies[0].second));
    const bool bOk = m_Source.Query(
        "SELECT qel_name, " + asDay + ", cgi, k.tariff_name, sum(duration), sum(k.billed_seconds), sum(k.cost), "
            "k.department, k.person, count(*) FROM calls JOIN call_costs AS k ON k.record_key = calls.record_key "
            "WHERE " + asDated + " GROUP BY 1, 2, 3, 4, 8, 9",
        [&](const Row &row) {
          ReportDay day = 0;
          if (!row[1] || !ParseReportDate(*row[1], day)) return;
          tally.AddCall(row[0].value_or(""), day, row[2].value_or(""), row[3].has_value(), row[3].value_or(""),
                        static_cast<uint64_t>(Integer(row[4])), static_cast<uint64_t>(Integer(row[5])), Integer(row[6]),
                        row[7].value_or(kNoDepartment), row[8].value_or(kNoDepartment),
                        static_cast<uint64_t>(Integer(row[9])));
        },
        asError);
    if (!bOk) return false;
    report.costs = tally.Finish();
    return true;
  }

  // A moment column as "YYYY-MM-DD HH:MM:SS" in both databases.
  std::string MomentText(const std::string &asColumn) const {
    return m_bPg ? "to_char(" + asColumn + ", 'YYYY-MM-DD HH24:MI:SS')" : asColumn;
  }

  // The conditions of the period alone (the rating of stored calls).
  std::string PeriodCondition() const { return Dated() + " IS NOT NULL" + Period(Dated()); }

 private:
  // The queries between the two steps of the progress (either of which may
  // cancel the report).
  bool RunWithProgress(const std::vector<std::pair<std::string, RowSink>> &queries, std::string &asError,
                       bool &bCancelled) {
    if (m_Options.progress && !m_Options.progress(0, 2)) {
      bCancelled = true;
      return false;
    }
    if (!RunQueries(queries, asError)) return false;
    if (m_Options.progress && !m_Options.progress(1, 2)) {
      bCancelled = true;
      return false;
    }
    return true;
  }

  // The queries: on one connection each, sharing the
  // leader's snapshot, where the database is a PostgreSQL server (its
  // sessions work in parallel); one after the other otherwise.
  bool RunQueries(const std::vector<std::pair<std::string, RowSink>> &queries, std::string &asError) {
    auto *pLeader = dynamic_cast<CPostgresSource *>(&m_Source);
    std::string asSnapshot;
    if (pLeader != nullptr &&
        !m_Source.Query("SELECT pg_export_snapshot()", [&](const Row &row) { asSnapshot = row[0].value_or(""); },
                        asError)) {
      return false;
    }
    if (pLeader == nullptr || asSnapshot.empty()) {
      for (const auto &[asSql, sink] : queries) {
        if (!m_Source.Query(asSql, sink, asError)) return false;
      }
      return true;
    }
    // Each session is opened on its query's thread: the connections are
    // made at once.
    std::vector<std::string> errors(queries.size());
    std::vector<char> ok(queries.size(), 0);
    std::vector<std::thread> workers;
    const auto run = [&](std::size_t q) noexcept {
      try {
        CPostgresSource session(pLeader->ConnInfo());
        const auto exec = [&](const std::string &asSql) { return session.Query(asSql, [](const Row &) {}, errors[q]); };
        ok[q] = session.Open(errors[q]) && exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY") &&
                exec("SET TRANSACTION SNAPSHOT " + Quoted(asSnapshot)) &&
                // The groups of the numbers are hashed in memory rather than
                // spilled to disk (with the default 4 MB, 100 000 numbers spill).
                exec("SET LOCAL work_mem = '64MB'") &&
                // Compiling the expressions costs more than it saves on
                // queries of a few hundred milliseconds.
                exec("SET LOCAL jit = off") && session.Query(queries[q].first, queries[q].second, errors[q]);
      } catch (...) {
        errors[q] = "out of memory";
      }
    };
    for (std::size_t q = 1; q < queries.size(); ++q) {
      try {
        workers.emplace_back(run, q);
      } catch (...) {
        run(q);   // no thread: here, after the others
      }
    }
    run(0);
    for (std::thread &worker : workers) worker.join();
    for (std::size_t q = 0; q < queries.size(); ++q) {
      if (!ok[q]) {
        asError = errors[q];
        return false;
      }
    }
    return true;
  }

  struct SSpelling {
    bool bSeen = false;
    std::pair<std::string, int64_t> first;   // data file and position of its first row
    std::size_t uiUnit = 0;                  // its unit in the tally
  };

  std::string Dated() const { return "COALESCE(start_date_time, disc_date_time)"; }

  // Conditions that split the table into stretches of its pages (the last
  // one open, so that every row is in one of them); one stretch, no
  // condition, for a small table.
  static std::vector<std::string> PageStretches(int64_t iPages) {
    constexpr int64_t kStretches = 4;
    constexpr int64_t kSmallTable = 64;   // pages (512 KiB)
    if (iPages < kSmallTable) return {""};
    std::vector<std::string> stretches;
    const int64_t iPer = (iPages + kStretches - 1) / kStretches;
    for (int64_t i = 0; i < kStretches; ++i) {
      std::string asCondition;
      if (i > 0) asCondition += " AND ctid >= '(" + std::to_string(i * iPer) + ",0)'";
      if (i + 1 < kStretches) asCondition += " AND ctid < '(" + std::to_string((i + 1) * iPer) + ",0)'";
      stretches.push_back(asCondition);
    }
    return stretches;
  }

  // The clock hour of the dated moment, grouped by, then written
  // "YYYY-MM-DD HH".
  std::string HourTrunc() const {
    return m_bPg ? "date_trunc('hour', " + Dated() + ")" : "substr(" + Dated() + ", 1, 13)";
  }
  std::string HourKey(const char *pColumn) const {
    return m_bPg ? "to_char(" + std::string(pColumn) + ", 'YYYY-MM-DD HH24')" : std::string(pColumn);
  }

  std::string Period(const std::string &asMoment) const {
    std::string asSql;
    if (m_Filter.fromDay) {
      const std::string asFrom = ReportDateText(*m_Filter.fromDay);
      asSql += m_bPg ? " AND " + asMoment + " >= TIMESTAMP '" + asFrom + " 00:00:00'"
                     : " AND substr(" + asMoment + ", 1, 10) >= '" + asFrom + "'";
    }
    if (m_Filter.toDay) {
      const std::string asTo = ReportDateText(*m_Filter.toDay);
      asSql += m_bPg ? " AND " + asMoment + " < TIMESTAMP '" + asTo + " 00:00:00' + INTERVAL '1 day'"
                     : " AND substr(" + asMoment + ", 1, 10) <= '" + asTo + "'";
    }
    return asSql;
  }

  // The unit and mask conditions (worked out once).
  bool Conditions(std::string &asWhere, std::string &asError) {
    if (m_bWhere) {
      asWhere = m_asWhere;
      return true;
    }
    asWhere = "1 = 1";
    if (!m_Filter.units.empty()) {
      std::vector<std::string> matched;
      if (!MatchedSpellings(matched, asError)) return false;
      asWhere += " AND " + InList("qel_name", matched);
    }
    if (m_Filter.mask) asWhere += " AND " + MaskCondition(*m_Filter.mask);
    m_asWhere = asWhere;
    m_bWhere = true;
    return true;
  }

  // The spellings of the units asked for (the units are matched here,
  // without regard to ASCII case), as the summaries or else the table hold them.
  bool MatchedSpellings(std::vector<std::string> &matched, std::string &asError) {
    const std::vector<std::string> wanted = WantedUnits();
    return m_Source.Query(m_bSummaries ? "SELECT qel_name FROM report_first UNION SELECT qel_name FROM report_undated"
                                       : "SELECT DISTINCT qel_name FROM calls",
                          [&](const Row &row) {
                            if (row[0] && std::find(wanted.begin(), wanted.end(), FoldAscii(*row[0])) != wanted.end()) {
                              matched.push_back(*row[0]);
                            }
                          },
                          asError);
  }

  // The units asked for, in UTF-8 with ASCII letters in lower case.
  std::vector<std::string> WantedUnits() const {
    std::vector<std::string> wanted;
    for (const std::string &asUnit : m_Filter.units) wanted.push_back(FoldAscii(Latin1ToUtf8(asUnit.data(), asUnit.size())));
    return wanted;
  }

  // The units in the order of their first row (by data file and position),
  // spellings that differ only in case taken together under the first one.
  void OrderUnits(CReportTally &tally, std::map<std::string, SSpelling> &spellings) {
    std::vector<std::pair<std::pair<std::string, int64_t>, std::string>> order;
    for (const auto &[asSpelling, spelling] : spellings) order.emplace_back(spelling.first, asSpelling);
    std::sort(order.begin(), order.end());
    std::map<std::string, std::size_t> byFolded;
    for (const auto &[first, asSpelling] : order) {
      const std::string asFolded = FoldAscii(asSpelling);
      auto it = byFolded.find(asFolded);
      if (it == byFolded.end()) {
        it = byFolded.emplace(asFolded, tally.units.size()).first;
        SUnitTally unit;
        unit.asName = asSpelling;
        tally.units.push_back(std::move(unit));
      }
      spellings[asSpelling].uiUnit = it->second;
    }
  }

  // The counts of the spellings' rows added to their units.
  void TakeCounts(CReportTally &tally, const std::map<std::string, SSpelling> &spellings) {
    for (auto &[asSpelling, unit] : m_CountsBySpelling) {
      const auto it = spellings.find(asSpelling);
      if (it == spellings.end()) continue;
      SUnitTally &into = tally.units[it->second.uiUnit];
      into.counts.calls += unit.counts.calls;
      into.counts.good += unit.counts.good;
      into.counts.failed += unit.counts.failed;
      into.counts.unknown += unit.counts.unknown;
      into.counts.goodSeconds += unit.counts.goodSeconds;
      into.uiLongest = std::max(into.uiLongest, unit.uiLongest);
    }
  }

  static void AddCounts(CReportTally &tally, std::map<std::string, SUnitTally> &units, const Row &row) {
    if (!row[1] || row[1]->size() != 13) return;
    SUnitTally &unit = units[row[0].value_or("")];
    ReportDay day = 0;
    if (!ParseReportDate(row[1]->substr(0, 10), day)) return;
    const int iHour = (row[1]->at(11) - '0') * 10 + (row[1]->at(12) - '0');
    const int64_t iResult = Integer(row[2]);
    const int iDirection = static_cast<int>(Integer(row[3]));
    const int64_t iBucket = Integer(row[4]);
    const uint64_t uiCalls = static_cast<uint64_t>(Integer(row[5]));
    const uint64_t uiSeconds = iResult == 1 ? static_cast<uint64_t>(Integer(row[6])) : 0;
    const auto count = [&](ReportCounts &counts) {
      counts.calls += uiCalls;
      if (iResult == 1) {
        counts.good += uiCalls;
        counts.goodSeconds += uiSeconds;
      } else if (iResult == 0) {
        counts.failed += uiCalls;
      } else {
        counts.unknown += uiCalls;
      }
    };
    count(tally.totals);
    count(unit.counts);
    if (iDirection >= 0 && iDirection < kReportDirections) count(tally.directions[iDirection]);
    SDayTally &dayTally = tally.days[day];
    dayTally.uiCalls += uiCalls;
    if (iHour >= 0 && iHour < 24) tally.hourCalls[iHour] += uiCalls;
    if (iResult == 1) {
      dayTally.uiGood += uiCalls;
      dayTally.uiGoodSeconds += uiSeconds;
      unit.uiLongest = std::max(unit.uiLongest, static_cast<uint64_t>(Integer(row[7])));
      if (iBucket >= 0 && iBucket < kReportDurationBuckets) tally.durations[iBucket] += uiCalls;
    }
  }

  static ReportNumber NumberOf(const Row &row) {
    return ReportNumber{row[0].value_or(""), static_cast<uint64_t>(Integer(row[1])), static_cast<uint64_t>(Integer(row[2]))};
  }

  // The events of a good call; a unit's events are summed per second
  // whenever they have doubled, so that they stay bounded by its distinct
  // start and end seconds.
  struct SSpellingEvents {
    std::vector<SEvent> events;
    std::size_t uiCompacted = 0;   // events after the last summing
  };
  static void AddInterval(std::map<std::string, SSpellingEvents> &bySpelling, const Row &row) {
    if (!row[1]) return;
    const int64_t iStart = Integer(row[1]);
    SSpellingEvents &unit = bySpelling[row[0].value_or("")];
    unit.events.push_back(SEvent{iStart, 1});
    unit.events.push_back(SEvent{iStart + Integer(row[2]), -1});
    if (unit.events.size() >= 2 * unit.uiCompacted + 65536) {
      CompactEvents(unit.events);
      unit.uiCompacted = unit.events.size();
    }
  }
  std::map<std::string, SUnitTally> m_CountsBySpelling;          // filled by the counts' query alone
  std::map<std::string, SSpellingEvents> m_EventsBySpelling;     // by the intervals' query alone

  bool m_bSummaries = false;   // the database keeps summaries of this build's version
  bool m_bWhere = false;       // m_asWhere holds the conditions of the filter
  std::string m_asWhere;

  CQuerySource &m_Source;
  const ReportFilter &m_Filter;
  const ReportOptions &m_Options;
  bool m_bPg;
};

}  // namespace

ReportOutcome ComputeReportFromDatabase(const std::string &asTarget, const ReportFilter &filter,
                                        const ReportOptions &options) {
  ReportOutcome outcome;
  try {
    std::string asError;
    const EStoreKind eKind = CheckDatabaseTarget(asTarget, asError);
    std::unique_ptr<CQuerySource> pSource;
    if (eKind == EStoreKind::kSqlite) {
      pSource = std::make_unique<CSqliteSource>(asTarget.substr(std::strlen("sqlite:")));
    } else if (eKind == EStoreKind::kPostgres) {
      pSource = std::make_unique<CPostgresSource>(asTarget);
    } else {
      outcome.asMessage = "--database: " + asError;
      return outcome;
    }
    CReportTally tally;
    bool bCancelled = false;
    std::optional<CDatabaseReport> database;
    if (pSource->Open(asError)) database.emplace(*pSource, filter, options);
    if (!database || !database->Run(tally, asError, bCancelled)) {
      if (bCancelled) {
        outcome.eResult = EReportResult::kCancelled;
      } else {
        outcome.asMessage = "database: " + OneLine(asError);
      }
      return outcome;
    }
    outcome.report = FinishReport(tally, filter, {asTarget});
    if (!database->Costs(outcome.report, options.pRating, asError)) {
      outcome = ReportOutcome{};
      outcome.asMessage = "database: " + OneLine(asError);
      return outcome;
    }
    database->Commit();
    outcome.eResult = EReportResult::kDone;
  } catch (const std::bad_alloc &) {
    outcome = ReportOutcome{};
    outcome.asMessage = "out of memory";
  }
  return outcome;
}

namespace {

bool IsHex(const std::string &asText) {
  return std::all_of(asText.begin(), asText.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); });
}

// The bytes of hexadecimal digits (an even number of them).
std::string BytesOfHex(const std::string &asHex) {
  const auto digit = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  std::string asBytes(asHex.size() / 2, '\0');
  for (std::size_t i = 0; i < asBytes.size(); ++i) {
    asBytes[i] = static_cast<char>(digit(asHex[2 * i]) * 16 + digit(asHex[2 * i + 1]));
  }
  return asBytes;
}

}  // namespace

namespace {

// Rates the stored calls of the period, or of the data file when one is
// named, in one transaction.
bool RateStoredCalls(const std::string &asTarget, const CRating &rating, std::optional<ReportDay> fromDay,
                     std::optional<ReportDay> toDay, const std::string *pDataFile, RateCounts &counts,
                     std::string &asError) {
  counts = RateCounts{};
  try {
    const EStoreKind eKind = CheckDatabaseTarget(asTarget, asError);
    std::unique_ptr<CQuerySource> pSource;
    if (eKind == EStoreKind::kSqlite) {
      pSource = std::make_unique<CSqliteSource>(asTarget.substr(std::strlen("sqlite:")), true);
    } else if (eKind == EStoreKind::kPostgres) {
      pSource = std::make_unique<CPostgresSource>(asTarget);
    } else {
      asError = "--database: " + asError;
      return false;
    }
    const bool bPg = pSource->IsPostgres();
    const auto fail = [&](const std::string &asWhy) {
      std::string asIgnored;
      pSource->Query("ROLLBACK", [](const Row &) {}, asIgnored);
      asError = "database: " + OneLine(asWhy);
      return false;
    };
    if (!pSource->Open(asError)) {
      asError = "database: " + OneLine(asError);
      return false;
    }
    bool bCalls = false;
    const std::string asHasCalls = bPg ? "SELECT to_regclass('calls') IS NOT NULL"
                                       : "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'calls'";
    if (!pSource->Query(asHasCalls, [&](const Row &row) { bCalls = row[0] && (*row[0] == "1" || *row[0] == "t"); }, asError)) {
      return fail(asError);
    }
    if (!bCalls) {
      asError = "database: no stored calls (table calls)";
      return false;
    }
    if (!pSource->Query(bPg ? "BEGIN" : "BEGIN IMMEDIATE", [](const Row &) {}, asError)) return fail(asError);
    bool bCosts = false;
    const std::string asHasCosts = bPg ? "SELECT to_regclass('call_costs') IS NOT NULL"
                                       : "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'call_costs'";
    if (!pSource->Query(asHasCosts, [&](const Row &row) { bCosts = row[0] && (*row[0] == "1" || *row[0] == "t"); }, asError) ||
        (!bCosts && !pSource->Query(CallCostsSchema(bPg ? ESqlDialect::kPostgres : ESqlDialect::kSqlite), [](const Row &) {}, asError))) {
      return fail(asError);
    }
    ReportFilter period;
    period.fromDay = fromDay;
    period.toDay = toDay;
    const ReportOptions options;
    const CDatabaseReport database(*pSource, period, options);
    const std::string asCondition =
        pDataFile != nullptr ? "data_file = " + Quoted(Latin1ToUtf8(pDataFile->data(), pDataFile->size()))
                             : database.PeriodCondition();
    const std::string asInPeriod = "record_key IN (SELECT record_key FROM calls WHERE " + asCondition + ")";
    if (!pSource->Query("SELECT count(*) FROM call_costs WHERE " + asInPeriod,
                        [&](const Row &row) { counts.uiReplaced = static_cast<uint64_t>(Integer(row[0])); }, asError) ||
        !pSource->Query("DELETE FROM call_costs WHERE " + asInPeriod, [](const Row &) {}, asError)) {
      return fail(asError);
    }
    const std::string asRatedAt = RatedAtNow();
    std::vector<SCallCost> costs;
    const std::string asSelect = std::string("SELECT ") + (bPg ? "encode(record_key, 'hex')" : "hex(record_key)") +
                                 ", cgi, cdo, " + database.MomentText("start_date_time") +
                                 ", duration, direction FROM calls WHERE " + asCondition + " AND result = 'Good'";
    if (!pSource->Query(asSelect,
                        [&](const Row &row) {
                          if (!row[0] || !IsHex(*row[0]) || row[0]->size() % 2 != 0) return;
                          const SCallFacts facts = FactsOfRow(row[1], row[2], row[3], row[4], row[5]);
                          const SRatedCall rated = rating.Rate(facts);
                          if (rated.eRated == ERated::kNotRated) return;
                          const bool bRated = rated.eRated == ERated::kRated;
                          (bRated ? counts.uiRated : counts.uiUnrated) += 1;
                          SCallCost cost;
                          cost.asKey = BytesOfHex(*row[0]);
                          cost.bRated = bRated;
                          if (bRated) {
                            cost.asTariff = rated.pLine->asName;
                            cost.asPrefix = rated.pLine->asPrefix.empty() ? "*" : rated.pLine->asPrefix;
                          }
                          cost.uiBilled = rated.uiBilled;
                          cost.iCost = rated.iCost;
                          cost.asCurrency = rating.Tariffs().Currency();
                          cost.iDecimals = rating.Tariffs().Decimals();
                          cost.asDepartment = rated.asDepartment;
                          cost.asPerson = rated.asPerson;
                          cost.asRatedAt = asRatedAt;
                          costs.push_back(std::move(cost));
                        },
                        asError)) {
      return fail(asError);
    }
    if (!pSource->InsertCosts(costs, asError)) return fail(asError);
    if (!pSource->Query("COMMIT", [](const Row &) {}, asError)) return fail(asError);
    return true;
  } catch (const std::bad_alloc &) {
    asError = "out of memory";
    return false;
  }
}

}  // namespace

bool RateDatabaseCalls(const std::string &asTarget, const CRating &rating, std::optional<ReportDay> fromDay,
                       std::optional<ReportDay> toDay, RateCounts &counts, std::string &asError) {
  return RateStoredCalls(asTarget, rating, fromDay, toDay, nullptr, counts, asError);
}

bool RateStoredDataFile(const std::string &asTarget, const CRating &rating, const std::string &asDataFile,
                        RateCounts &counts, std::string &asError) {
  return RateStoredCalls(asTarget, rating, {}, {}, &asDataFile, counts, asError);
}

bool RateStoredDataFileWith(const std::string &asTarget, const std::string &asTariffs, const std::string &asDirectory,
                            const std::string &asDataFile, std::string &asError) {
  try {
    auto pTariffs = std::make_shared<CTariffs>();
    std::shared_ptr<CDirectory> pDirectory;
    if (!pTariffs->Load(asTariffs, asError)) return false;
    if (!asDirectory.empty()) {
      pDirectory = std::make_shared<CDirectory>();
      if (!pDirectory->Load(asDirectory, asError)) return false;
    }
    RateCounts counts;
    return RateStoredDataFile(asTarget, CRating(pTariffs, pDirectory), asDataFile, counts, asError);
  } catch (const std::bad_alloc &) {
    asError = "out of memory";
    return false;
  }
}

}  // namespace qel
