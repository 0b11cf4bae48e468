// Stand-ins for an output plug-in: one with a wrong version and one without
// "_SaveRecord", which the Extractor must refuse, and one of the three entry
// points alone (no line formatter), which it calls line by line.
#include <stdint.h>
#include <unistd.h>

extern "C" {

struct FieldList;
struct SimpleRecord;

__attribute__((visibility("default"))) uint32_t _GetDllVersion(void) { return FAKE_PLUGIN_VERSION; }

__attribute__((visibility("default"))) int32_t _SaveTitle(int32_t iFileHandle, const FieldList *) {
  return ::write(iFileHandle, "fake title\r\n", 12) == 12;
}

#ifndef FAKE_PLUGIN_NO_RECORD
__attribute__((visibility("default"))) int32_t _SaveRecord(int32_t iFileHandle, const SimpleRecord *,
                                                           const FieldList *) {
  return ::write(iFileHandle, "fake\r\n", 6) == 6;
}
#endif
}
