#include "store/CallColumns.h"

#include "Common/ExportFields.h"

namespace qel {

std::string CallColumnName(std::string_view asTitle) {
  std::string asName;
  asName.reserve(asTitle.size());
  for (char c : asTitle) {
    if (c >= 'A' && c <= 'Z') {
      asName += static_cast<char>(c - 'A' + 'a');
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      asName += c;
    } else {
      asName += '_';
    }
  }
  return asName;
}

namespace {

EColumnType FieldColumnType(const ExportField &field) {
  switch (field.kind) {
    case FieldKind::kNumber:
    case FieldKind::kNumberOrNA:
    case FieldKind::kStatistic:
      return field.uiSize >= 4 ? EColumnType::kBigInteger : EColumnType::kInteger;
    case FieldKind::kYesNo:
      return EColumnType::kBoolean;
    case FieldKind::kLocalDateTime:
    case FieldKind::kGmtDateTime:
      return EColumnType::kTimestamp;
    default:
      return EColumnType::kText;
  }
}

std::vector<SCallColumn> BuildColumns() {
  std::vector<SCallColumn> columns;
  columns.push_back({"record_key", EColumnType::kBytes, EColumnSource::kKey, -1});
  columns.push_back({"data_file", EColumnType::kText, EColumnSource::kDataFile, -1});
  columns.push_back({"record_position", EColumnType::kBigInteger, EColumnSource::kPosition, -1});
  for (int i = 0; i < kExportFieldCount; ++i) {
    const ExportField &field = kExportFields[i];
    const std::string asName = CallColumnName(ColumnTitle(field.pDisplayName));
    columns.push_back({asName, FieldColumnType(field), EColumnSource::kField, i});
    if (field.kind == FieldKind::kLocalDateTime) {
      columns.push_back({asName + "_gmt_offset", EColumnType::kInteger, EColumnSource::kGmtOffset, i});
      columns.push_back({asName + "_dst_offset", EColumnType::kInteger, EColumnSource::kDstOffset, i});
    }
  }
  return columns;
}

std::string Quoted(const std::string &asName) { return "\"" + asName + "\""; }

// The party numbers that "calls_calling" and "calls_called" index. In
// PostgreSQL they compare byte by byte (collation "C"): digit strings sort the
// same as under any language's collation, and an index insert then costs a
// memcmp per comparison instead of the strcoll of a database made with a
// language's locale (en_US.UTF-8: a quarter of the whole load). SQLite
// compares texts byte by byte anyway.
bool IsNumberColumn(const std::string &asName) { return asName == "cgi" || asName == "cdo"; }

}  // namespace

const std::vector<SCallColumn> &CallColumns() {
  static const std::vector<SCallColumn> columns = BuildColumns();
  return columns;
}

const char *SqlType(EColumnType eType, ESqlDialect eDialect) noexcept {
  const bool bPg = eDialect == ESqlDialect::kPostgres;
  switch (eType) {
    case EColumnType::kInteger:
      return "INTEGER";
    case EColumnType::kBigInteger:
      return bPg ? "BIGINT" : "INTEGER";
    case EColumnType::kText:
      return "TEXT";
    case EColumnType::kBoolean:
      return "BOOLEAN";
    case EColumnType::kTimestamp:
      return bPg ? "TIMESTAMP" : "TEXT";
    case EColumnType::kBytes:
      return bPg ? "BYTEA" : "BLOB";
  }
  return "TEXT";
}

const char *ColumnSqlType(const SCallColumn &column, ESqlDialect eDialect) noexcept {
  const std::string &asName = column.asName;
  if (eDialect == ESqlDialect::kPostgres && column.eType == EColumnType::kTimestamp && asName.size() > 4 &&
      asName.compare(asName.size() - 4, 4, "_gmt") == 0) {
    return "TIMESTAMPTZ";
  }
  return SqlType(column.eType, eDialect);
}

std::string CallColumnList() {
  std::string asList;
  for (const SCallColumn &column : CallColumns()) {
    if (!asList.empty()) asList += ", ";
    asList += Quoted(column.asName);
  }
  return asList;
}

std::vector<std::string> SchemaStatements(ESqlDialect eDialect) {
  const bool bPg = eDialect == ESqlDialect::kPostgres;
  // The record key is the primary key: no further column or index is
  // needed to tell the rows apart.
  std::string asCalls = "CREATE TABLE IF NOT EXISTS calls (";
  bool bFirst = true;
  for (const SCallColumn &column : CallColumns()) {
    asCalls += (bFirst ? "\n  " : ",\n  ") + Quoted(column.asName) + " " + ColumnSqlType(column, eDialect);
    bFirst = false;
    if (bPg && IsNumberColumn(column.asName)) asCalls += " COLLATE \"C\"";
    if (column.eSource == EColumnSource::kKey) {
      asCalls += " PRIMARY KEY";
    } else if (column.eSource == EColumnSource::kDataFile || column.eSource == EColumnSource::kPosition) {
      asCalls += " NOT NULL";
    }
  }
  asCalls += "\n)";
  std::string asImports = "CREATE TABLE IF NOT EXISTS imports (\n";
  asImports += bPg ? "  id BIGSERIAL PRIMARY KEY,\n" : "  id INTEGER PRIMARY KEY,\n";
  asImports += std::string("  file_name TEXT NOT NULL,\n  file_size ") + SqlType(EColumnType::kBigInteger, eDialect) +
               " NOT NULL,\n  records_stored " + SqlType(EColumnType::kBigInteger, eDialect) +
               " NOT NULL,\n  records_present " + SqlType(EColumnType::kBigInteger, eDialect) +
               " NOT NULL,\n  imported_at " + (bPg ? "TIMESTAMPTZ" : SqlType(EColumnType::kTimestamp, eDialect)) +
               " NOT NULL\n)";
  return {
      asCalls,
      asImports,
      "CREATE INDEX IF NOT EXISTS calls_unit_start ON calls (qel_name, start_date_time)",
      "CREATE INDEX IF NOT EXISTS calls_calling ON calls (cgi)",
      "CREATE INDEX IF NOT EXISTS calls_called ON calls (cdo)",
  };
}

std::vector<std::string> LiveProgressStatements(ESqlDialect eDialect) {
  return {std::string("CREATE TABLE IF NOT EXISTS live_progress (\n  id INTEGER PRIMARY KEY,\n  file_key TEXT NOT NULL,\n"
                      "  position ") +
          SqlType(EColumnType::kBigInteger, eDialect) + " NOT NULL,\n  last_key TEXT NOT NULL\n)"};
}

}  // namespace qel
