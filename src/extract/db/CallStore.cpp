#include "extract/db/CallStore.h"

#include <libpq-fe.h>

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

bool StartsWith(const std::string &asText, const char *pPrefix) {
  return asText.compare(0, std::strlen(pPrefix), pPrefix) == 0;
}

// Percent-decodes a query key of a URI; false when it holds an invalid "%"
// or a zero byte.
bool PercentDecoded(const std::string &asText, std::string &asDecoded) {
  asDecoded.clear();
  for (std::size_t i = 0; i < asText.size(); ++i) {
    if (asText[i] != '%') {
      asDecoded += asText[i];
      continue;
    }
    if (i + 2 >= asText.size() || !std::isxdigit(static_cast<unsigned char>(asText[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(asText[i + 2]))) {
      return false;
    }
    const int iByte = std::stoi(asText.substr(i + 1, 2), nullptr, 16);
    if (iByte == 0) return false;
    asDecoded += static_cast<char>(iByte);
    i += 2;
  }
  return true;
}

// The URI with what libpq would take for a password replaced by "...": the
// part behind the first ":" of the user information (up to the first "@"
// before any "/"), and the values of the query keys "password" and
// "sslpassword" (and of every key that cannot be decoded). libpq's text about
// the URI thus made holds no secret whatever it quotes, however the URI is
// malformed.
std::string WithPasswordsHidden(const std::string &asUri) {
  std::string asResult = asUri;
  const std::size_t uiScheme = asResult.find("://");
  if (uiScheme == std::string::npos) return asResult;
  const std::size_t uiStart = uiScheme + 3;
  std::size_t uiEnd = uiStart;
  while (uiEnd < asResult.size() && asResult[uiEnd] != '@' && asResult[uiEnd] != '/') ++uiEnd;
  std::size_t uiQueryFrom = uiStart;
  if (uiEnd < asResult.size() && asResult[uiEnd] == '@') {
    const std::size_t uiColon = asResult.find(':', uiStart);
    if (uiColon < uiEnd) {
      asResult.replace(uiColon + 1, uiEnd - uiColon - 1, "...");
      uiEnd = uiColon + 4;
    }
    uiQueryFrom = uiEnd + 1;
  }
  const std::size_t uiQuery = asResult.find('?', uiQueryFrom);
  if (uiQuery == std::string::npos) return asResult;
  std::string asQuery;
  std::size_t uiPos = uiQuery + 1;
  for (;;) {
    const std::size_t uiAmp = std::min(asResult.find('&', uiPos), asResult.size());
    const std::string asParameter = asResult.substr(uiPos, uiAmp - uiPos);
    const std::size_t uiEquals = asParameter.find('=');
    std::string asKey;
    if (uiEquals != std::string::npos &&
        (!PercentDecoded(asParameter.substr(0, uiEquals), asKey) || asKey == "password" || asKey == "sslpassword")) {
      asQuery += asParameter.substr(0, uiEquals + 1) + "...";
    } else {
      asQuery += asParameter;
    }
    if (uiAmp >= asResult.size()) break;
    asQuery += '&';
    uiPos = uiAmp + 1;
  }
  return asResult.substr(0, uiQuery + 1) + asQuery;
}

}  // namespace

EStoreKind CheckDatabaseTarget(const std::string &asTarget, std::string &asError) {
  asError.clear();
  if (StartsWith(asTarget, kSqlitePrefix)) {
    if (asTarget.size() == std::strlen(kSqlitePrefix)) {
      asError = "the database target sqlite: names no file";
      return EStoreKind::kNone;
    }
    return EStoreKind::kSqlite;
  }
  if (StartsWith(asTarget, "postgresql://") || StartsWith(asTarget, "postgres://")) {
    char *pError = nullptr;
    PQconninfoOption *pOptions = PQconninfoParse(asTarget.c_str(), &pError);
    if (pOptions == nullptr) {
      // libpq's text may quote the URI or a piece of it: it is said of the URI
      // with its passwords hidden, which libpq reads again for it.
      if (pError != nullptr) PQfreemem(pError);
      pError = nullptr;
      PQconninfoOption *pHidden = PQconninfoParse(WithPasswordsHidden(asTarget).c_str(), &pError);
      if (pHidden != nullptr) {
        // Only what was hidden is wrong: a password, which does not belong there anyway.
        PQconninfoFree(pHidden);
        asError = kPasswordInUriText;
        return EStoreKind::kNone;
      }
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
