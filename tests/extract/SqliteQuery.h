// Reading an SQLite file in the store tests: the rows of a query as texts.
#pragma once

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qel::test {

using Rows = std::vector<std::vector<std::string>>;

// The rows of a query on the SQLite file, as texts ("NULL" for a null).
inline Rows SqliteRows(const std::string &asPath, const std::string &asSql) {
  Rows rows;
  sqlite3 *pDb = nullptr;
  if (sqlite3_open_v2(asPath.c_str(), &pDb, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt *pStatement = nullptr;
    if (sqlite3_prepare_v2(pDb, asSql.c_str(), -1, &pStatement, nullptr) == SQLITE_OK) {
      while (sqlite3_step(pStatement) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int c = 0; c < sqlite3_column_count(pStatement); ++c) {
          const unsigned char *pText = sqlite3_column_text(pStatement, c);
          row.push_back(pText == nullptr ? std::string("NULL")
                                         : std::string(reinterpret_cast<const char *>(pText),
                                                       static_cast<std::size_t>(sqlite3_column_bytes(pStatement, c))));
        }
        rows.push_back(std::move(row));
      }
    } else {
      ADD_FAILURE() << sqlite3_errmsg(pDb);
    }
    sqlite3_finalize(pStatement);
  }
  sqlite3_close(pDb);
  return rows;
}

inline std::string Scalar(const std::string &asPath, const std::string &asSql) {
  const Rows rows = SqliteRows(asPath, asSql);
  return rows.empty() || rows[0].empty() ? std::string("(none)") : rows[0][0];
}

}  // namespace qel::test
