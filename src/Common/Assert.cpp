#include "Common/Assert.h"

#include <cstdio>
#include <cstdlib>

namespace qel {

void AssertionFailed(const char *pExpression, const char *pFile, int iLine) noexcept {
  std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", pExpression, pFile, iLine);
  std::fflush(stderr);
  std::abort();
}

}  // namespace qel
