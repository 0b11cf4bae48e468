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

/* ---- Optional: building lines into the caller's buffer ----------------------
 *
 * A plug-in may also export "_GetLineFormatter". The three entry points above
 * stay what every plug-in must offer; a plug-in without this one is called
 * line by line, as always.
 *
 * When it is present, the Extractor builds the lines itself into large blocks
 * of its own and writes each block with one call (many lines per write), and
 * it may build lines for one export on several threads at once: every
 * function of the formatter must be reentrant, exactly like _SaveRecord.
 *
 * The lines are byte for byte those that _SaveTitle and _SaveRecord write for
 * the same arguments, and a record that _SaveRecord refuses is refused here.
 *
 *  pResolveFields (pList, pPositions): fills pPositions[0 .. pList->count - 1]
 *    with the position of each display name in the plug-in's export field
 *    table (-1 for a name it does not know). The Extractor calls it once per
 *    run and hands the positions to every pFormatRecord call, so that the
 *    names are not looked up again for every record. 1 on success, 0 on bad
 *    arguments.
 *  pFormatTitle (pBuffer, iSize, pList): builds the title line, CR LF
 *    included, at pBuffer and returns its length in bytes; 0 on failure (bad
 *    arguments, a line that cannot be built, or iSize below
 *    QEL_PLUGIN_LINE_CAPACITY).
 *  pFormatRecord (pBuffer, iSize, pRecord, pList, pPositions): the same for
 *    one record line; pPositions is what pResolveFields gave for pList, or
 *    NULL (then every name is looked up). 0 on failure: nothing usable is in
 *    the buffer (it may have been scribbled on up to QEL_PLUGIN_LINE_CAPACITY
 *    bytes).
 *
 * A line never holds fewer than two bytes (CR LF), so 0 is never a length.
 * The caller always offers at least QEL_PLUGIN_LINE_CAPACITY bytes; the
 * formatter never touches more than that many. uiSize is the size of the
 * structure, so that later members can be added without breaking callers. */
#define QEL_PLUGIN_SYMBOL_LINE_FORMATTER "_GetLineFormatter"
#define QEL_PLUGIN_LINE_CAPACITY 4096

typedef struct QelLineFormatter {
  uint32_t uiSize; /* sizeof(QelLineFormatter) */
  int32_t (*pResolveFields)(const FieldList *pList, int32_t *pPositions);
  int32_t (*pFormatTitle)(char *pBuffer, int32_t iSize, const FieldList *pList);
  int32_t (*pFormatRecord)(char *pBuffer, int32_t iSize, const SimpleRecord *pRecord, const FieldList *pList,
                           const int32_t *pPositions);
} QelLineFormatter;

/* The plug-in's formatter, a static structure that lives as long as the
 * library is loaded. */
QEL_PLUGIN_EXPORT const QelLineFormatter *_GetLineFormatter(void);
typedef const QelLineFormatter *(*QelGetLineFormatterFn)(void);

#ifdef __cplusplus
}
#endif

#endif /* QEL_EXTRACT_PLUGINAPI_H */
