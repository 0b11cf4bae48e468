// The date and time separators of the user's regional settings, taken from the
// LC_TIME category of the environment's locale (LC_ALL / LC_TIME / LANG).
#pragma once

namespace qel {

struct LocaleSeparatorChars {
  char cDate;
  char cTime;
};

// Read once per process (thread-safe); the process's global locale is not changed.
// Falls back to '.' and ':' where the locale's formats name no separator.
LocaleSeparatorChars ProcessLocaleSeparators() noexcept;

// The first literal printable ASCII character of an strftime format other than a
// blank (outside conversions; %D and %F count as '/' and '-', %T and %R as ':'),
// or cFallback if there is none.
char FormatSeparator(const char *pFormat, char cFallback) noexcept;

}  // namespace qel
