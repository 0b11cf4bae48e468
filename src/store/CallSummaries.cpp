#include "store/CallSummaries.h"

#include <openssl/evp.h>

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
  // The good calls' starts (+1) and ends (-1) per unit and second, summed,
  // as the pairs of each clock hour.
  const std::string asMoment = "CAST(date_part('epoch', start_date_time) AS BIGINT)";
  const std::string asEvents =
      "SELECT " + SqlFoldedUnit() + " AS unit, e.moment + " + kFromYearOne + " AS shifted, e.delta FROM " + asSource +
      ", LATERAL (VALUES (" + asMoment + ", 1), (" + asMoment + " + duration, -1)) AS e (moment, delta) WHERE result = "
      "'Good' AND duration > 0 AND start_date_time IS NOT NULL";
  const std::string asPairs =
      "SELECT unit, shifted / 3600 - " + kHoursFromYearOne + " AS hour, CAST(shifted % 3600 AS SMALLINT) AS second, "
      "CAST(sum(delta) AS INTEGER) AS delta FROM (" + asEvents + ") AS events GROUP BY 1, 2, 3 HAVING sum(delta) <> 0";
  const std::string asHours =
      "INSERT INTO report_hours AS t (unit, hour, seconds, deltas, change, rise, traffic) SELECT n.unit, n.hour, m.* "
      "FROM (SELECT unit, hour, array_agg(second ORDER BY second) AS seconds, array_agg(delta ORDER BY second) AS "
      "deltas FROM (" + asPairs + ") AS pairs GROUP BY 1, 2) AS n, LATERAL report_hour_merge(NULL, NULL, n.seconds, "
      "n.deltas) AS m ORDER BY 1, 2 ON CONFLICT (unit, hour) DO UPDATE SET (seconds, deltas, change, rise, traffic) = "
      "(SELECT * FROM report_hour_merge(t.seconds, t.deltas, excluded.seconds, excluded.deltas))";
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
      asHours,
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
      "DROP TABLE IF EXISTS report_summary_state, report_first, report_undated, report_counts, report_calling, "
      "report_called, report_unit_calling, report_unit_called, report_causes, report_hours",
      "DROP FUNCTION IF EXISTS report_summaries_add()",
      "DROP FUNCTION IF EXISTS report_hour_merge(SMALLINT[], INTEGER[], SMALLINT[], INTEGER[])",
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
      "CREATE TABLE report_hours (unit TEXT NOT NULL, hour BIGINT NOT NULL, seconds SMALLINT[], deltas INTEGER[], "
      "change BIGINT NOT NULL, rise BIGINT NOT NULL, traffic BIGINT NOT NULL, PRIMARY KEY (unit, hour))",
      // Two hours' pairs (second of the hour, change) taken together: summed
      // per second (changes of 0 dropped), with their sum, the highest
      // running sum and the call-seconds from each change to the hour's end.
      "CREATE FUNCTION report_hour_merge(a_seconds SMALLINT[], a_deltas INTEGER[], b_seconds SMALLINT[], b_deltas "
      "INTEGER[], OUT seconds SMALLINT[], OUT deltas INTEGER[], OUT change BIGINT, OUT rise BIGINT, OUT traffic "
      "BIGINT) LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $merge$ "
      "WITH pairs AS (SELECT second, CAST(sum(delta) AS INTEGER) AS delta FROM (SELECT * FROM unnest(a_seconds, "
      "a_deltas) UNION ALL SELECT * FROM unnest(b_seconds, b_deltas)) AS u (second, delta) GROUP BY second HAVING "
      "sum(delta) <> 0), running AS (SELECT second, delta, sum(delta) OVER (ORDER BY second) AS level FROM pairs) "
      "SELECT array_agg(second ORDER BY second), array_agg(delta ORDER BY second), COALESCE(sum(delta), 0), "
      "COALESCE(max(level), 0), COALESCE(sum(delta * (3600 - second)), 0) FROM running $merge$",
  };
  std::string asTrigger = "CREATE FUNCTION report_summaries_add() RETURNS trigger LANGUAGE plpgsql AS $add$ BEGIN "
                          "PERFORM " + std::string(kSummaryLock) + "; ";
  for (const std::string &asStatement : FillStatements("added")) asTrigger += asStatement + "; ";
  asTrigger += "RETURN NULL; END $add$";
  statements.push_back(asTrigger);
  for (const std::string &asStatement : FillStatements("calls")) statements.push_back(asStatement);
  statements.push_back("CREATE TRIGGER report_summaries AFTER INSERT ON calls REFERENCING NEW TABLE AS added FOR EACH "
                       "STATEMENT EXECUTE FUNCTION report_summaries_add()");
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

std::vector<std::string> CallSummaryRebuildStatements() {
  std::vector<std::string> statements = BuildStatements();
  statements.push_back("INSERT INTO report_summary_state (version) VALUES ('" + CallSummaryVersion() + "')");
  return statements;
}

}  // namespace qel
