// The report computed by the database over its "calls" table: the counts by
// unit, clock hour, result, direction and duration bucket, the top numbers,
// the causes and the first row of every unit come from GROUP BY queries; the
// intervals of good calls come as the change of calls in progress per unit
// and second (also summed by the database), which the sweep here turns into
// the busy hours, the traffic per hour and the peaks. All queries read one
// snapshot (one read-only transaction).
#include <libpq-fe.h>
#include <sqlite3.h>

#include <charconv>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "Common/ExportFields.h"
#include "Common/FieldFormatter.h"
#include "store/CallRow.h"
#include "store/CallStore.h"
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
};

class CSqliteSource final : public CQuerySource {
 public:
  explicit CSqliteSource(std::string asPath) : m_asPath(std::move(asPath)) {}
  ~CSqliteSource() override {
    if (m_pDb != nullptr) sqlite3_close(m_pDb);
  }
  bool Open(std::string &asError) override {
    // Read-only: a report never creates or changes the database file.
    if (sqlite3_open_v2(m_asPath.c_str(), &m_pDb, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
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

 private:
  std::string m_asPath;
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
    std::string asWhere;
    if (!Conditions(asWhere, asError)) return false;
    const std::string asDated = asWhere + " AND " + Dated() + " IS NOT NULL" + Period(Dated());
    const std::string asFrom = " FROM calls WHERE ";
    const std::string asGoodSum = "sum(CASE WHEN result = 'Good' THEN duration ELSE 0 END)";
    const std::string asOrderNumber = m_bPg ? " COLLATE \"C\"" : "";
    const std::string asStart = m_bPg ? "CAST(EXTRACT(EPOCH FROM start_date_time) AS BIGINT)"
                                      : "CAST(strftime('%s', start_date_time) AS INTEGER)";
    const std::string asGoodStarts =
        asWhere + " AND result = 'Good' AND duration > 0 AND start_date_time IS NOT NULL" + Period("start_date_time");

    std::map<std::string, SSpelling> spellings;   // by the unit's spelling
    const std::vector<std::pair<std::string, RowSink>> queries = {
        {"SELECT count(*)" + asFrom + asWhere + " AND " + Dated() + " IS NULL",
         [&](const Row &row) { tally.uiUndated = static_cast<uint64_t>(Integer(row[0])); }},
        {"SELECT qel_name, data_file, min(record_position)" + asFrom + asDated + " GROUP BY qel_name, data_file",
         [&](const Row &row) {
           SSpelling &spelling = spellings[row[0].value_or("")];
           const std::pair<std::string, int64_t> first{row[1].value_or(""), Integer(row[2])};
           if (!spelling.bSeen || first < spelling.first) spelling.first = first;
           spelling.bSeen = true;
         }},
        {"SELECT qel_name, " + HourKey() + ", " + ResultClass() + ", " + DirectionClass() + ", CASE WHEN result = "
             "'Good' THEN " + Bucket() + " ELSE -1 END, count(*), sum(duration), max(duration)" + asFrom + asDated +
             " GROUP BY 1, 2, 3, 4, 5",
         [&](const Row &row) { AddCounts(tally, spellings, row); }},
        {"SELECT cgi, count(*), " + asGoodSum + asFrom + asDated + " AND cgi IS NOT NULL AND cgi <> '' GROUP BY cgi "
             "ORDER BY 2 DESC, cgi" + asOrderNumber + " LIMIT " + std::to_string(kReportTopNumbers),
         [&](const Row &row) { tally.topCalling.push_back(NumberOf(row)); }},
        {"SELECT cdo, count(*), " + asGoodSum + asFrom + asDated + " AND cdo IS NOT NULL AND cdo <> '' GROUP BY cdo "
             "ORDER BY 2 DESC, cdo" + asOrderNumber + " LIMIT " + std::to_string(kReportTopNumbers),
         [&](const Row &row) { tally.topCalled.push_back(NumberOf(row)); }},
        {"SELECT COALESCE(disc_cause_decoded, ''), count(*)" + asFrom + asDated + " AND result = 'Failed' GROUP BY 1",
         [&](const Row &row) { tally.causes[row[0].value_or("")] += static_cast<uint64_t>(Integer(row[1])); }},
        {"SELECT qel_name, t, sum(d) FROM (SELECT qel_name, " + asStart + " AS t, 1 AS d" + asFrom + asGoodStarts +
             " UNION ALL SELECT qel_name, " + asStart + " + duration AS t, -1 AS d" + asFrom + asGoodStarts +
             ") AS events GROUP BY qel_name, t",
         [&](const Row &row) { AddEvent(tally, spellings, row); }},
    };
    for (std::size_t q = 0; q < queries.size(); ++q) {
      if (m_Options.progress && !m_Options.progress(q, queries.size())) {
        bCancelled = true;
        return false;
      }
      if (!m_Source.Query(queries[q].first, queries[q].second, asError)) return false;
      if (q == 1) OrderUnits(tally, spellings);
    }
    m_Source.Query("COMMIT", [](const Row &) {}, asError);
    return true;
  }

 private:
  struct SSpelling {
    bool bSeen = false;
    std::pair<std::string, int64_t> first;   // data file and position of its first row
    std::size_t uiUnit = 0;                  // its unit in the tally
  };

  std::string Dated() const { return "COALESCE(start_date_time, disc_date_time)"; }

  std::string HourKey() const {
    return m_bPg ? "to_char(" + Dated() + ", 'YYYY-MM-DD HH24')" : "substr(" + Dated() + ", 1, 13)";
  }

  static std::string ResultClass() { return "CASE result WHEN 'Good' THEN 1 WHEN 'Failed' THEN 0 ELSE 2 END"; }

  static std::string DirectionClass() {
    return "CASE direction WHEN 'Input' THEN 0 WHEN 'Output' THEN 1 WHEN 'Local' THEN 2 WHEN 'Transit' THEN 3 "
           "ELSE 4 END";
  }

  static std::string Bucket() {
    std::string asSql = "CASE";
    for (int b = 1; b < kReportDurationBuckets; ++b) {
      asSql += " WHEN duration < " + std::to_string(kBucketLower[b]) + " THEN " + std::to_string(b - 1);
    }
    return asSql + " ELSE " + std::to_string(kReportDurationBuckets - 1) + " END";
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

  // The unit and mask conditions. The units are matched here, without
  // regard to ASCII case, against the spellings the table holds.
  bool Conditions(std::string &asWhere, std::string &asError) {
    asWhere = "1 = 1";
    if (!m_Filter.units.empty()) {
      std::vector<std::string> wanted, matched;
      for (const std::string &asUnit : m_Filter.units) wanted.push_back(FoldAscii(Latin1ToUtf8(asUnit.data(), asUnit.size())));
      if (!m_Source.Query("SELECT DISTINCT qel_name FROM calls",
                          [&](const Row &row) {
                            if (!row[0]) return;
                            const std::string asFolded = FoldAscii(*row[0]);
                            if (std::find(wanted.begin(), wanted.end(), asFolded) != wanted.end()) matched.push_back(*row[0]);
                          },
                          asError)) {
        return false;
      }
      asWhere += " AND " + InList("qel_name", matched);
    }
    if (m_Filter.mask) asWhere += " AND " + MaskCondition(*m_Filter.mask);
    return true;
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

  static void AddCounts(CReportTally &tally, std::map<std::string, SSpelling> &spellings, const Row &row) {
    const auto it = spellings.find(row[0].value_or(""));
    if (it == spellings.end() || !row[1] || row[1]->size() != 13) return;
    SUnitTally &unit = tally.units[it->second.uiUnit];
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

  static void AddEvent(CReportTally &tally, std::map<std::string, SSpelling> &spellings, const Row &row) {
    const auto it = spellings.find(row[0].value_or(""));
    if (it == spellings.end() || !row[1]) return;
    tally.units[it->second.uiUnit].events.push_back(SEvent{Integer(row[1]), Integer(row[2])});
  }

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
    if (!pSource->Open(asError) || !CDatabaseReport(*pSource, filter, options).Run(tally, asError, bCancelled)) {
      if (bCancelled) {
        outcome.eResult = EReportResult::kCancelled;
      } else {
        outcome.asMessage = "database: " + OneLine(asError);
      }
      return outcome;
    }
    outcome.report = FinishReport(tally, filter, {asTarget});
    outcome.eResult = EReportResult::kDone;
  } catch (const std::bad_alloc &) {
    outcome = ReportOutcome{};
    outcome.asMessage = "out of memory";
  }
  return outcome;
}

}  // namespace qel
