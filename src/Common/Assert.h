// The one assertion macro for internal preconditions. A violated precondition
// prints "Assertion failed: <expr>, file <file>, line <line>" and ends the process.
#pragma once

namespace qel {
[[noreturn]] void AssertionFailed(const char *pExpression, const char *pFile, int iLine) noexcept;
}

#define QEL_ASSERT(expr) \
  ((expr) ? static_cast<void>(0) : ::qel::AssertionFailed(#expr, __FILE__, __LINE__))
