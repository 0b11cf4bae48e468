#include "store/CallCosts.h"

#include <algorithm>
#include <ctime>
#include <memory>

namespace qel {

namespace {

constexpr const char *kColumns =
    "record_key, tariff_name, prefix, billed_seconds, cost, currency, decimals, department, person, rated_at";
constexpr int kColumnCount = 10;
// Rows per INSERT for PostgreSQL (each takes kColumnCount parameters).
constexpr std::size_t kRowsPerInsert = 500;

std::string HexOf(const std::string &asBytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string asHex = "\\x";
  for (const unsigned char c : asBytes) {
    asHex += kDigits[c >> 4];
    asHex += kDigits[c & 15];
  }
  return asHex;
}

}  // namespace

std::string CallCostsSchema(ESqlDialect eDialect) {
  const bool bPg = eDialect == ESqlDialect::kPostgres;
  const char *pBig = bPg ? "BIGINT" : "INTEGER";
  return std::string("CREATE TABLE IF NOT EXISTS call_costs (\n  record_key ") + (bPg ? "BYTEA" : "BLOB") +
         " PRIMARY KEY,\n  tariff_name TEXT,\n  prefix TEXT,\n  billed_seconds " + pBig + " NOT NULL,\n  cost " + pBig +
         " NOT NULL,\n  currency TEXT NOT NULL,\n  decimals INTEGER NOT NULL,\n  department TEXT NOT NULL,\n"
         "  person TEXT NOT NULL,\n  rated_at " + (bPg ? "TIMESTAMP" : "TEXT") + " NOT NULL\n)";
}

std::string RatedAtNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char aNow[32];
  std::strftime(aNow, sizeof aNow, "%Y-%m-%d %H:%M:%S", &utc);
  return aNow;
}

bool InsertCallCosts(sqlite3 *pDb, const std::vector<SCallCost> &costs, std::string &asError) {
  if (costs.empty()) return true;
  if (sqlite3_exec(pDb, CallCostsSchema(ESqlDialect::kSqlite).c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    asError = sqlite3_errmsg(pDb);
    return false;
  }
  const std::string asInsert = std::string("INSERT INTO call_costs (") + kColumns +
                               ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (record_key) DO NOTHING";
  sqlite3_stmt *pRaw = nullptr;
  if (sqlite3_prepare_v2(pDb, asInsert.c_str(), -1, &pRaw, nullptr) != SQLITE_OK) {
    asError = sqlite3_errmsg(pDb);
    return false;
  }
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt *)> pStatement(pRaw, sqlite3_finalize);
  const auto text = [&](int i, const std::string &asText) {
    return sqlite3_bind_text(pRaw, i, asText.data(), static_cast<int>(asText.size()), SQLITE_STATIC) == SQLITE_OK;
  };
  for (const SCallCost &cost : costs) {
    const bool bBound =
        sqlite3_bind_blob(pRaw, 1, cost.asKey.data(), static_cast<int>(cost.asKey.size()), SQLITE_STATIC) == SQLITE_OK &&
        (cost.bRated ? text(2, cost.asTariff) && text(3, cost.asPrefix)
                     : sqlite3_bind_null(pRaw, 2) == SQLITE_OK && sqlite3_bind_null(pRaw, 3) == SQLITE_OK) &&
        sqlite3_bind_int64(pRaw, 4, static_cast<sqlite3_int64>(cost.uiBilled)) == SQLITE_OK &&
        sqlite3_bind_int64(pRaw, 5, cost.iCost) == SQLITE_OK && text(6, cost.asCurrency) &&
        sqlite3_bind_int(pRaw, 7, cost.iDecimals) == SQLITE_OK && text(8, cost.asDepartment) &&
        text(9, cost.asPerson) && text(10, cost.asRatedAt);
    if (!bBound || sqlite3_step(pRaw) != SQLITE_DONE) {
      asError = sqlite3_errmsg(pDb);
      return false;
    }
    sqlite3_reset(pRaw);
  }
  return true;
}

bool InsertCallCosts(PGconn *pConn, const std::vector<SCallCost> &costs, std::string &asError) {
  if (costs.empty()) return true;
  const auto exec = [&](const std::string &asSql, int iParams, const char *const *apValues) {
    PGresult *pResult = PQexecParams(pConn, asSql.c_str(), iParams, nullptr, apValues, nullptr, nullptr, 0);
    const bool bOk = pResult != nullptr && PQresultStatus(pResult) == PGRES_COMMAND_OK;
    if (!bOk) asError = pResult != nullptr ? PQresultErrorMessage(pResult) : PQerrorMessage(pConn);
    PQclear(pResult);
    return bOk;
  };
  // A notice of the table being there already is not even sent.
  if (!exec("SET LOCAL client_min_messages = warning", 0, nullptr) ||
      !exec(CallCostsSchema(ESqlDialect::kPostgres), 0, nullptr)) {
    return false;
  }
  for (std::size_t uiFirst = 0; uiFirst < costs.size(); uiFirst += kRowsPerInsert) {
    const std::size_t uiEnd = std::min(costs.size(), uiFirst + kRowsPerInsert);
    std::string asSql = std::string("INSERT INTO call_costs (") + kColumns + ") VALUES ";
    std::vector<std::string> texts;
    std::vector<const char *> values;
    texts.reserve((uiEnd - uiFirst) * kColumnCount);
    for (std::size_t i = uiFirst; i < uiEnd; ++i) {
      const SCallCost &cost = costs[i];
      const std::size_t uiBase = (i - uiFirst) * kColumnCount;
      asSql += i > uiFirst ? ", (" : "(";
      for (int c = 1; c <= kColumnCount; ++c) {
        asSql += (c > 1 ? ", $" : "$") + std::to_string(uiBase + static_cast<std::size_t>(c));
        if (c == 4 || c == 5) asSql += "::bigint";
        if (c == 7) asSql += "::integer";
      }
      asSql += ")";
      texts.push_back(HexOf(cost.asKey));
      texts.push_back(cost.asTariff);
      texts.push_back(cost.asPrefix);
      texts.push_back(std::to_string(cost.uiBilled));
      texts.push_back(std::to_string(cost.iCost));
      texts.push_back(cost.asCurrency);
      texts.push_back(std::to_string(cost.iDecimals));
      texts.push_back(cost.asDepartment);
      texts.push_back(cost.asPerson);
      texts.push_back(cost.asRatedAt);
    }
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const bool bNull = (i % kColumnCount == 1 || i % kColumnCount == 2) && !costs[uiFirst + i / kColumnCount].bRated;
      values.push_back(bNull ? nullptr : texts[i].c_str());
    }
    asSql += " ON CONFLICT (record_key) DO NOTHING";
    if (!exec(asSql, static_cast<int>(values.size()), values.data())) return false;
  }
  return true;
}

}  // namespace qel
