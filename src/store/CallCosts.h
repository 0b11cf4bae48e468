// The table "call_costs": what each stored call cost, one row per call that
// was rated (a tariff line held it) or unrated (none did: tariff_name and
// prefix NULL), under the call's record key. Written by the rating of stored
// calls (Extract --rate, the background store) and by the Collector's live
// store, in the transaction of their own rows.
#pragma once

#include <libpq-fe.h>
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "store/CallColumns.h"

namespace qel {

struct SCallCost {
  std::string asKey;          // the record key's bytes (kRecordKeySize)
  bool bRated = false;        // false: no tariff line held the call
  std::string asTariff;       // the tariff line's name (bRated)
  std::string asPrefix;       // its prefix, "*" for the default (bRated)
  uint64_t uiBilled = 0;      // seconds
  int64_t iCost = 0;          // the currency's minor unit
  std::string asCurrency;
  int iDecimals = 2;
  std::string asDepartment;   // UTF-8
  std::string asPerson;       // UTF-8
  std::string asRatedAt;      // "YYYY-MM-DD HH:MM:SS", UTC
};

// CREATE TABLE IF NOT EXISTS call_costs (...).
std::string CallCostsSchema(ESqlDialect eDialect);

// The present moment as rated_at holds it.
std::string RatedAtNow();

// Inserts the rows inside the caller's transaction, creating the table when
// it is missing; a row whose record key has a cost already is left as it is
// (the cost stored first stays until the calls are rated again). False with
// the database's text.
bool InsertCallCosts(sqlite3 *pDb, const std::vector<SCallCost> &costs, std::string &asError);
bool InsertCallCosts(PGconn *pConn, const std::vector<SCallCost> &costs, std::string &asError);

}  // namespace qel
