#include "store/CallStore.h"

#include <libpq-fe.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace qel {

bool CCallStore::Begin(const std::string &asFileName, uint64_t uiFileSize) noexcept {
  try {
    return DoBegin(asFileName, uiFileSize);
  } catch (...) {
    m_asError = "out of memory";
    return false;
  }
}

bool CCallStore::Add(const SimpleRecord &record, uint64_t uiPosition) noexcept {
  try {
    return DoAdd(record, uiPosition);
  } catch (...) {
    m_asError = "out of memory";
    return false;
  }
}

bool CCallStore::Commit() noexcept {
  try {
    return DoCommit();
  } catch (...) {
    m_asError = "out of memory";
    return false;
  }
}

void CCallStore::Rollback() noexcept {
  try {
    DoRollback();
  } catch (...) {
  }
}

bool CCallStore::Fail(std::string asError) {
  m_asError = OneLine(asError);
  return false;
}

std::string OneLine(const std::string &asError) {
  std::string asLine;
  std::size_t uiStart = 0;
  while (uiStart <= asError.size()) {
    std::size_t uiEnd = asError.find('\n', uiStart);
    if (uiEnd == std::string::npos) uiEnd = asError.size();
    std::string asPart = asError.substr(uiStart, uiEnd - uiStart);
    const bool bContinued = !asPart.empty() && (asPart[0] == '\t' || asPart[0] == ' ');
    for (char &c : asPart) {
      if (c == '\t' || c == '\r') c = ' ';
    }
    const std::size_t uiFirst = asPart.find_first_not_of(' ');
    const std::size_t uiLast = asPart.find_last_not_of(' ');
    if (uiFirst != std::string::npos) {
      asPart = asPart.substr(uiFirst, uiLast - uiFirst + 1);
      if (!asLine.empty()) asLine += bContinued ? " " : "; ";
      asLine += asPart;
    }
    uiStart = uiEnd + 1;
  }
  return asLine.empty() ? std::string("unknown database error") : asLine;
}

namespace {

constexpr const char *kSqlitePrefix = "sqlite:";
constexpr const char *kPasswordInUriText =
    "the PostgreSQL URI contains a password; give it through PGPASSWORD, ~/.pgpass or PGPASSFILE instead";
constexpr const char *kMaybePasswordInUriText =
    "the PostgreSQL URI may contain a password (a \":\" before an \"@\"); give it through PGPASSWORD, ~/.pgpass or "
    "PGPASSFILE instead, and write an \"@\" in a name as %40";

bool StartsWith(const std::string &asText, const char *pPrefix) {
  return asText.compare(0, std::strlen(pPrefix), pPrefix) == 0;
}

// The text of a URI with its "%XX" decoded and in lower case (an invalid
// "%" stays as it is).
std::string DecodedLowerCase(const std::string &asText) {
  std::string asDecoded;
  for (std::size_t i = 0; i < asText.size(); ++i) {
    char c = asText[i];
    if (c == '%' && i + 2 < asText.size() && std::isxdigit(static_cast<unsigned char>(asText[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(asText[i + 2]))) {
      c = static_cast<char>(std::stoi(asText.substr(i + 1, 2), nullptr, 16));
      i += 2;
    }
    asDecoded += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return asDecoded;
}

// Whether a parameter behind a "?" of the URI is a password (its key, decoded
// and in any case, begins with "password" or "sslpassword", with or without
// "="). Every "?" counts, also one inside an IPv6 host's brackets, and a
// value may hold a raw "&": a key is looked for behind each "?" and "&".
bool NamesAPasswordParameter(const std::string &asRest) {
  const std::size_t uiQuery = asRest.find('?');
  if (uiQuery == std::string::npos) return false;
  std::size_t uiPos = uiQuery + 1;
  for (;;) {
    const std::size_t uiEnd = std::min(asRest.find_first_of("?&", uiPos), asRest.size());
    const std::string asKey = DecodedLowerCase(asRest.substr(uiPos, uiEnd - uiPos));
    if (asKey.rfind("password", 0) == 0 || asKey.rfind("sslpassword", 0) == 0) return true;
    if (uiEnd >= asRest.size()) return false;
    uiPos = uiEnd + 1;
  }
}

// A URI that holds a password, or may: libpq reads "user:password@" and the
// parameters "password" and "sslpassword", but a password written with a
// raw "/", "?" or "@" in it is read by libpq as a port, a host or a user and
// would then show in its texts (and go to the server). So every URI is
// refused that has a password parameter, or a ":" before an "@" after its
// "://" (an "@" in a name is written "%40").
const char *PasswordRefusal(const std::string &asUri) {
  const std::size_t uiScheme = asUri.find("://");
  const std::string asRest = uiScheme == std::string::npos ? asUri : asUri.substr(uiScheme + 3);
  if (NamesAPasswordParameter(asRest)) return kPasswordInUriText;
  const std::size_t uiAt = asRest.rfind('@');
  if (uiAt == std::string::npos || asRest.find(':') > uiAt) return nullptr;
  // libpq takes the part up to the first "@" before any "/" as "user:password".
  const std::size_t uiCredentialsEnd = asRest.find_first_of("@/");
  return asRest[uiCredentialsEnd] == '@' && asRest.find(':') < uiCredentialsEnd ? kPasswordInUriText
                                                                               : kMaybePasswordInUriText;
}

// Why the path of a "sqlite:" target names no database file, or nullptr.
// SQLite reads a path that begins with "file:" as a URI whose parameters
// ("?mode=memory", "?vfs=memdb") can make a database that is never written;
// a "?" elsewhere is refused too, so that no path reads differently when the
// URI form is switched on or off.
const char *SqlitePathRefusal(const std::string &asPath) {
  if (asPath.empty()) return "the database target sqlite: names no file";
  if (asPath == ":memory:") return "the SQLite target :memory: is a database in memory, never written to a file";
  if (asPath.size() >= 5 && ::strncasecmp(asPath.c_str(), "file:", 5) == 0) {
    return "the SQLite target is a URI (file:...); name the database file by its path: sqlite:PATH";
  }
  if (asPath.find('?') != std::string::npos) {
    return "the SQLite target holds a \"?\" (URI parameters); name the database file by its plain path";
  }
  return nullptr;
}

}  // namespace

std::string SqliteFileRefusal(const std::string &asPath) {
  for (const char *pCompanion : {"", "-wal", "-shm", "-journal"}) {
    const std::string asFile = asPath + pCompanion;
    struct stat st {};
    if (::lstat(asFile.c_str(), &st) != 0) continue;   // missing (or unreachable: SQLite says why)
    const char *pWhat = nullptr;
    if (S_ISLNK(st.st_mode)) {
      pWhat = "is a symbolic link";
    } else if (S_ISDIR(st.st_mode)) {
      pWhat = "is a directory";
    } else if (!S_ISREG(st.st_mode)) {
      pWhat = "is not a regular file";
    } else if (st.st_nlink != 1) {
      pWhat = "has other names (hard links)";
    }
    if (pWhat != nullptr) return "the SQLite database file " + asFile + " " + pWhat;
  }
  return "";
}

EStoreKind CheckDatabaseTarget(const std::string &asTarget, std::string &asError) {
  asError.clear();
  if (StartsWith(asTarget, kSqlitePrefix)) {
    const std::string asPath = asTarget.substr(std::strlen(kSqlitePrefix));
    if (const char *pRefusal = SqlitePathRefusal(asPath)) {
      asError = pRefusal;
      return EStoreKind::kNone;
    }
    asError = SqliteFileRefusal(asPath);
    return asError.empty() ? EStoreKind::kSqlite : EStoreKind::kNone;
  }
  if (StartsWith(asTarget, "postgresql://") || StartsWith(asTarget, "postgres://")) {
    // Refused before libpq reads it: libpq's texts quote the URI.
    if (const char *pRefusal = PasswordRefusal(asTarget)) {
      asError = pRefusal;
      return EStoreKind::kNone;
    }
    char *pError = nullptr;
    PQconninfoOption *pOptions = PQconninfoParse(asTarget.c_str(), &pError);
    if (pOptions == nullptr) {
      asError = std::string("the PostgreSQL URI is invalid: ") + (pError != nullptr ? pError : "out of memory");
      if (pError != nullptr) PQfreemem(pError);
      while (!asError.empty() && (asError.back() == '\n' || asError.back() == ' ')) asError.pop_back();
      return EStoreKind::kNone;
    }
    bool bPassword = false;
    for (PQconninfoOption *p = pOptions; p->keyword != nullptr; ++p) {
      const bool bSecret = std::strcmp(p->keyword, "password") == 0 || std::strcmp(p->keyword, "sslpassword") == 0;
      if (bSecret && p->val != nullptr) bPassword = true;
    }
    PQconninfoFree(pOptions);
    if (bPassword) {
      asError = kPasswordInUriText;
      return EStoreKind::kNone;
    }
    return EStoreKind::kPostgres;
  }
  asError = "the database target must be sqlite:PATH or a postgresql:// URI";
  return EStoreKind::kNone;
}

std::unique_ptr<CCallStore> OpenCallStore(const std::string &asTarget, std::string &asError) {
  try {
    switch (CheckDatabaseTarget(asTarget, asError)) {
      case EStoreKind::kSqlite:
        return MakeSqliteCallStore(asTarget.substr(std::strlen(kSqlitePrefix)));
      case EStoreKind::kPostgres:
        return MakePostgresCallStore(asTarget);
      case EStoreKind::kNone:
        break;
    }
  } catch (...) {
    asError = "out of memory";
  }
  return nullptr;
}

}  // namespace qel
