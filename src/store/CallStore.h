// The call store: the records of one data file stored into a database in one
// transaction, beside the text export of the background extraction.
//
//   Begin(name, size)  starts the data file's transaction (connects first
//                      when needed, creates the tables when they are missing)
//   Add(record, n)     converts record number n and stores it unless a
//                      record of the same bytes is stored already
//   Commit()           records the data file in "imports" and commits
//   Rollback()         drops everything since Begin
//
// Every operation returns false on failure with the reason in LastError()
// (the database's own text; never a password). After a failure only Rollback
// and Begin are useful.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Common/SimpleRecord.h"

namespace qel {

struct StoreCounts {
  uint64_t uiStored = 0;    // records new to the database
  uint64_t uiPresent = 0;   // records whose key was stored already
};

class CCallStore {
 public:
  virtual ~CCallStore() = default;
  // No exception leaves these: a failure (no memory included) is false with
  // its reason.
  bool Begin(const std::string &asFileName, uint64_t uiFileSize) noexcept;
  bool Add(const SimpleRecord &record, uint64_t uiPosition) noexcept;
  bool Commit() noexcept;
  void Rollback() noexcept;
  // The counts of the last committed data file.
  const StoreCounts &Counts() const noexcept { return m_Counts; }
  const std::string &LastError() const noexcept { return m_asError; }

 protected:
  virtual bool DoBegin(const std::string &asFileName, uint64_t uiFileSize) = 0;
  virtual bool DoAdd(const SimpleRecord &record, uint64_t uiPosition) = 0;
  virtual bool DoCommit() = 0;
  virtual void DoRollback() = 0;
  bool Fail(std::string asError);
  StoreCounts m_Counts;
  std::string m_asError;
};

enum class EStoreKind { kNone, kSqlite, kPostgres };

// A database target: "sqlite:PATH" or a PostgreSQL connection URI
// ("postgresql://..." or "postgres://..."). A URI must not carry a password
// (libpq finds it in PGPASSWORD, ~/.pgpass or PGPASSFILE). PATH names a
// database file: an in-memory database (":memory:"), SQLite's URI form
// ("file:...", parameters behind a "?") and a path whose file is not one to
// write (SqliteFileRefusal) are refused. Returns the kind, or kNone with the
// reason in asError; a reason never repeats a PostgreSQL target.
EStoreKind CheckDatabaseTarget(const std::string &asTarget, std::string &asError);

// Whether the SQLite database file at asPath, and its companions ("-wal",
// "-shm", "-journal"), may be opened: each either missing or a regular file
// with this one name, never a symbolic link, a FIFO, a device or a folder.
// The reason, or "" when they may. Nothing is opened, so nothing waits.
std::string SqliteFileRefusal(const std::string &asPath);

// A store for the target; null with the reason in asError when the target is
// refused. Nothing is opened or connected before the first Begin.
std::unique_ptr<CCallStore> OpenCallStore(const std::string &asTarget, std::string &asError);

using CallStoreFactory = std::function<std::unique_ptr<CCallStore>(const std::string &asTarget, std::string &asError)>;

std::unique_ptr<CCallStore> MakeSqliteCallStore(const std::string &asPath);
std::unique_ptr<CCallStore> MakePostgresCallStore(const std::string &asConnInfo);

// The text of a database's message as one line for the log: its lines joined
// by "; ", an indented line (a continuation) by a blank.
std::string OneLine(const std::string &asText);

}  // namespace qel
