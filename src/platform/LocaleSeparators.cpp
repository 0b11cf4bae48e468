#include "platform/LocaleSeparators.h"

#include <langinfo.h>
#include <locale.h>

namespace qel {

char FormatSeparator(const char *pFormat, char cFallback) noexcept {
  if (pFormat == nullptr) return cFallback;
  for (const char *p = pFormat; *p != '\0'; ++p) {
    if (*p != '%') {
      // Only a printable ASCII character can stand between the digits of a
      // single-byte text: blanks and the bytes of a multi-byte character (the
      // "%Y年%m月%d日" of some locales) are passed over.
      if (*p > ' ' && *p <= '~') return *p;
      continue;
    }
    ++p;
    // Flags, field width and the E/O modifiers of a conversion.
    while (*p == '-' || *p == '_' || *p == '0' || *p == '^' || *p == '#' || (*p >= '1' && *p <= '9') ||
           *p == 'E' || *p == 'O') {
      ++p;
    }
    switch (*p) {
      case '\0': return cFallback;
      case 'D': return '/';
      case 'F': return '-';
      case 'T':
      case 'R': return ':';
      case '%': return '%';
      default: break;
    }
  }
  return cFallback;
}

namespace {

LocaleSeparatorChars ReadLocaleSeparators() noexcept {
  LocaleSeparatorChars separators{'.', ':'};
  // A locale object of its own leaves the process's global locale untouched.
  locale_t locale = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
  if (locale == static_cast<locale_t>(0)) return separators;
  separators.cDate = FormatSeparator(nl_langinfo_l(D_FMT, locale), '.');
  separators.cTime = FormatSeparator(nl_langinfo_l(T_FMT, locale), ':');
  freelocale(locale);
  return separators;
}

}  // namespace

LocaleSeparatorChars ProcessLocaleSeparators() noexcept {
  static const LocaleSeparatorChars separators = ReadLocaleSeparators();
  return separators;
}

}  // namespace qel
