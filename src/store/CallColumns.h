// The tables of the call store: "calls" with one typed column per export
// field, and "imports" with one row per data file stored. The same column
// list drives the schema, the conversion of a record into a row and the
// statements of both databases.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

enum class EColumnType : uint8_t {
  kInteger,     // a number of at most 16 bits
  kBigInteger,  // a 32-bit number (stored unsigned), a record position
  kText,
  kBoolean,     // YES/NO fields
  kTimestamp,   // a calendar moment to the second, without zone
  kBytes,       // the record key
};

enum class EColumnSource : uint8_t {
  kKey,        // SHA-256 of the record's 621 bytes
  kDataFile,   // name of the data file the record was stored from
  kPosition,   // the record's number in its data file, 0 for the first
  kField,      // the export field iField
  kGmtOffset,  // GMT offset of the local date/time field iField, in minutes
  kDstOffset,  // daylight-saving offset of the local date/time field iField, in minutes
};

struct SCallColumn {
  std::string asName;
  EColumnType eType;
  EColumnSource eSource;
  int iField;   // export field position, -1 for the columns of the row itself
};

// The column name of an export field's column title: lower case, every
// character other than a letter or a digit an underscore
// ("Qel-name" -> "qel_name", "Disc-date/time-GMT" -> "disc_date_time_gmt").
std::string CallColumnName(std::string_view asTitle);

// All columns of "calls" in table order: record_key, data_file,
// record_position, then the export fields in the order of the export field
// table, each local date/time followed by its _gmt_offset and _dst_offset.
const std::vector<SCallColumn> &CallColumns();

enum class ESqlDialect { kSqlite, kPostgres };

// The statements that create the tables and indexes where they are missing.
std::vector<std::string> SchemaStatements(ESqlDialect eDialect);

// The statements that create the live store's table where it is missing:
// "live_progress", one row (id 1) with file_key, position and last_key.
std::vector<std::string> LiveProgressStatements(ESqlDialect eDialect);

// "record_key", "data_file", ... : the quoted column names, comma-separated.
std::string CallColumnList();

// The SQL type of a column in a dialect.
const char *SqlType(EColumnType eType, ESqlDialect eDialect) noexcept;
// The SQL type of a column of "calls": its type's, but a moment at GMT (the _gmt
// columns) is a TIMESTAMPTZ in PostgreSQL.
const char *ColumnSqlType(const SCallColumn &column, ESqlDialect eDialect) noexcept;

// The version of the tables the stores make and record (SQLite: PRAGMA user_version;
// PostgreSQL: the table "schema_version"), so that a later program can change them.
// 1 were the tables before the version was recorded (PostgreSQL: the GMT moments and
// imports.imported_at as TIMESTAMP without zone); 2 has them as TIMESTAMPTZ.
inline constexpr int kSchemaVersion = 2;

}  // namespace qel
