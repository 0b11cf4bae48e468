// Under LeakSanitizer: allocations that system libraries used by Qt keep for
// the life of the process (font configuration, the D-Bus connection) are not
// leaks of ours. Included by exactly one file of each program.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
extern "C" const char *__lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libdbus-1.so\n";
}
#endif
