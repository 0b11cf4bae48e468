/* The interface of the output plug-ins Fixed.so and Csv.so, shared by the
 * Extractor and both plug-ins. Plain C so that any program can load the
 * plug-ins with dlopen/dlsym by the three symbol names below. */
#ifndef QEL_EXTRACT_PLUGINAPI_H
#define QEL_EXTRACT_PLUGINAPI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The 621-byte packed call record of Common/SimpleRecord.h (read only). */
struct SimpleRecord;
typedef struct SimpleRecord SimpleRecord;

/* The ordered display names of the fields to write: count entries, each a
 * NUL-terminated name of the export field table. Owned by the caller. */
typedef struct FieldList {
  int32_t count;
  const char *const *names;
} FieldList;

/* The version every plug-in answers; the Extractor refuses any other. */
#define QEL_PLUGIN_VERSION 0x0FFF0000u

/* Symbol names, for dlsym. */
#define QEL_PLUGIN_SYMBOL_VERSION "_GetDllVersion"
#define QEL_PLUGIN_SYMBOL_TITLE "_SaveTitle"
#define QEL_PLUGIN_SYMBOL_RECORD "_SaveRecord"

#if defined(QEL_BUILDING_PLUGIN)
#define QEL_PLUGIN_EXPORT __attribute__((visibility("default")))
#else
#define QEL_PLUGIN_EXPORT
#endif

/* Always QEL_PLUGIN_VERSION. */
QEL_PLUGIN_EXPORT uint32_t _GetDllVersion(void);

/* Writes one title line to the file descriptor iFileHandle at its current
 * position. 1 on success, 0 on failure (bad arguments, short or failed write). */
QEL_PLUGIN_EXPORT int32_t _SaveTitle(int32_t iFileHandle, const FieldList *pList);

/* Writes one record line. 1 on success; 0 on bad arguments, a field that cannot
 * be rendered or a line that does not fit (then nothing is written), or a short
 * or failed write. */
QEL_PLUGIN_EXPORT int32_t _SaveRecord(int32_t iFileHandle, const SimpleRecord *pRecord, const FieldList *pList);

/* Pointer types of the three entry points. */
typedef uint32_t (*QelGetDllVersionFn)(void);
typedef int32_t (*QelSaveTitleFn)(int32_t iFileHandle, const FieldList *pList);
typedef int32_t (*QelSaveRecordFn)(int32_t iFileHandle, const SimpleRecord *pRecord, const FieldList *pList);

#ifdef __cplusplus
}
#endif

#endif /* QEL_EXTRACT_PLUGINAPI_H */
