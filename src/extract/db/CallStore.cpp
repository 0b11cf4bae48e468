#include "extract/db/CallStore.h"

#include <libpq-fe.h>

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

bool StartsWith(const std::string &asText, const char *pPrefix) {
  return asText.compare(0, std::strlen(pPrefix), pPrefix) == 0;
}

// A text of libpq's with every quoted part that could hold a secret replaced by
// "...": only a plain name (letters, digits, "_") that is not part of the URI's
// user information stays.
//
// What libpq quotes is a piece of the URI as it stands, and a URI can hold
// quotes of its own (a password with a '"'), so the quotes of the text do not
// pair up by themselves. A quoted part runs from a quote to the furthest
// later quote such that what lies between is a piece of the URI; where no
// such quote follows, to the next quote. A text too long to take apart this
// way keeps only what comes before its first quote.
std::string WithoutQuotedSecrets(const std::string &asText, const std::string &asTarget) {
  constexpr std::size_t kLongestText = 1024;
  const std::size_t uiScheme = asTarget.find("://");
  const std::size_t uiAt = asTarget.rfind('@');
  const std::string asUserInfo =
      uiScheme != std::string::npos && uiAt != std::string::npos && uiAt > uiScheme ? asTarget.substr(uiScheme + 3, uiAt - uiScheme - 3)
                                                                                       : std::string();
  std::vector<std::size_t> quotes;
  for (std::size_t i = 0; i < asText.size(); ++i) {
    if (asText[i] == '"') quotes.push_back(i);
  }
  if (asText.size() > kLongestText && !quotes.empty()) return asText.substr(0, quotes.front()) + "\"...\"";
  std::string asResult;
  std::size_t uiPos = 0;
  std::size_t q = 0;   // the next quote not yet passed
  while (q < quotes.size()) {
    const std::size_t uiOpen = quotes[q];
    if (q + 1 == quotes.size()) {
      // An unclosed quote: what follows it is not shown.
      asResult += asText.substr(uiPos, uiOpen - uiPos) + "\"...";
      return asResult;
    }
    std::size_t uiCloseIndex = q + 1;
    for (std::size_t c = quotes.size() - 1; c > q; --c) {
      if (asTarget.find(asText.substr(uiOpen + 1, quotes[c] - uiOpen - 1)) != std::string::npos) {
        uiCloseIndex = c;
        break;
      }
    }
    const std::size_t uiClose = quotes[uiCloseIndex];
    const std::string asQuoted = asText.substr(uiOpen + 1, uiClose - uiOpen - 1);
    bool bName = !asQuoted.empty();
    for (const char c : asQuoted) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') bName = false;
    }
    if (bName && !asUserInfo.empty() && asUserInfo.find(asQuoted) != std::string::npos) bName = false;
    asResult += asText.substr(uiPos, uiOpen - uiPos) + "\"" + (bName ? asQuoted : std::string("...")) + "\"";
    uiPos = uiClose + 1;
    q = uiCloseIndex + 1;
  }
  return asResult + asText.substr(uiPos);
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
      // libpq's text may quote the URI or a token of it, a password included:
      // only the names of options it quotes are kept.
      asError = "the PostgreSQL URI is invalid: " +
                WithoutQuotedSecrets(pError != nullptr ? pError : "out of memory", asTarget);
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
      asError =
          "the PostgreSQL URI contains a password; give it through PGPASSWORD, ~/.pgpass or PGPASSFILE instead";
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
