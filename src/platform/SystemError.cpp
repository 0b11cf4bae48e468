#include "platform/SystemError.h"

#include <cstdio>
#include <cstring>

namespace qel {

std::string SystemErrorText(int iErrorNumber) {
  char buffer[256];
  // The GNU variant returns a pointer that may or may not be our buffer.
  const char *pText = strerror_r(iErrorNumber, buffer, sizeof buffer);
  if (pText && *pText) return pText;
  std::snprintf(buffer, sizeof buffer, "Error %d", iErrorNumber);
  return buffer;
}

}  // namespace qel
