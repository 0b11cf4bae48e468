// The export run of the export dialog and the record pass shared with the
// background extraction. Decisions (overwrite/append/cancel) and progress
// come from the caller through callbacks, so that windows, tests and other
// front ends drive the same code.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "extract/DataFileReader.h"
#include "extract/ExportFilter.h"
#include "extract/ExportMask.h"
#include "extract/PluginBinding.h"
#include "platform/File.h"

namespace qel {

// The display names of the mask's fields, in order, as the plug-ins get them.
class CFieldList {
 public:
  explicit CFieldList(const std::vector<int> &fieldIndexes);
  const FieldList *List() const noexcept { return &m_List; }
  const std::vector<const char *> &Names() const noexcept { return m_Names; }

 private:
  std::vector<const char *> m_Names;
  FieldList m_List{};
};

// True when the unit name is in the list, compared without regard to case.
// Remembers the answers for the names met (a data file holds few units), so
// that a run over many records does not compare every name every time.
class CExportedUnits {
 public:
  explicit CExportedUnits(std::vector<std::string> units) : m_Units(std::move(units)) {}
  bool IsExportedUnit(std::string_view asUnitName);

 private:
  static constexpr std::size_t kMaxRemembered = 1024;
  std::vector<std::string> m_Units;
  std::unordered_map<std::string, bool> m_Known;   // exact spelling -> answer
  std::string m_asKey;
};

struct ExportCounts {
  uint64_t uiRead = 0;      // records read from the data file
  uint64_t uiWritten = 0;   // records whose line the plug-in built and that reached the output
  uint64_t uiFailed = 0;    // records the plug-in refused, or whose line could not be written
  int iWriteError = 0;      // errno of a failed block write (buffered pass): the pass stopped there
  bool bObserverRefused = false;   // the record observer refused a record: the pass stopped there
};

// Progress of a pass: position 0 .. range (the range may be exceeded when the
// file grows during the pass).
using ProgressCallback = std::function<void(uint64_t uiPosition, uint64_t uiRange)>;

// A second consumer of the record pass (for example a database target of the
// background extraction): it sees every record that passes the unit test and
// the filter, exactly the records handed to the plug-in, in record order, on
// the thread that runs the pass, each before its line is built. uiIndex is
// the record's number in the data file (0 for the first record) and uiOffset
// the byte offset where it starts in the file (in the file's own layout; the
// record it gets is already converted to the current one). Returning false
// fails the run: that record and everything after it is neither written nor
// observed, the lines of the records before it are written, and the counts
// say bObserverRefused. The observer must not keep the reference beyond the
// call.
class CRecordObserver {
 public:
  virtual ~CRecordObserver() = default;
  virtual bool RecordAccepted(const SimpleRecord &record, uint64_t uiIndex, uint64_t uiOffset) = 0;
};

struct RecordPassOptions {
  // Called with position 0 first, then as records are read (after every
  // record line by line, after every block of records in the buffered pass),
  // on the thread that runs the pass.
  ProgressCallback progress;
  uint64_t uiProgressRange = 0;
  CRecordObserver *pObserver = nullptr;
  // Threads that build lines in the buffered pass: 0 chooses by the machine
  // and the size of the file, 1 builds them on the calling thread alone.
  unsigned uiThreads = 0;
};

// The record pass: every record of the stream that passes the unit test (when
// pUnits is given) and the filter is exported through the plug-in with the
// output file and the field list.
//
// With a line formatter (entry.pFormatter, PluginApi.h) the pass is buffered:
// records are read in blocks, other threads build their lines into large
// buffers (the positions of the field names resolved once per run), and the
// lines are written strictly in record order, many per write call, so that
// the output is byte for byte what the line-by-line calls would have written.
// Memory stays bounded (a fixed number of blocks of a fixed size, whatever
// the field list). A write that fails stops the pass with iWriteError; the
// lines of that write count as failed, and nothing behind it is written. Without a formatter every record is one
// SaveRecord call, as the plug-in interface has always been used.
//
// The pass itself never makes the output durable: the caller flushes it once
// at the end. It may be run on any thread.
ExportCounts ExportRecords(CRecordReader &reader, int iOutputHandle, const PluginEntryPoints &entry,
                           const FieldList *pList, const ExportFilter &filter, CExportedUnits *pUnits,
                           const RecordPassOptions &options = {});

// The line-by-line pass through a bare SaveRecord (progress after each record).
ExportCounts ExportRecords(CRecordReader &reader, int iOutputHandle, QelSaveRecordFn pSaveRecord,
                           const FieldList *pList, const ExportFilter &filter, CExportedUnits *pUnits,
                           const ProgressCallback &progress = {}, uint64_t uiProgressRange = 0);

// The title line through the plug-in: built with the line formatter and
// written in one call when there is one, else by SaveTitle. True when written.
bool WriteTitleLine(const PluginEntryPoints &entry, int iOutputHandle, const FieldList *pList);

enum class EExistingFile { kOverwrite, kAppend, kCancel };

struct ExportRequest {
  std::string asDataFile;            // the open data file
  std::string asOutputFile;          // the chosen output file (the caller adds ".txt")
  std::vector<std::string> units;    // unit names whose records are written
  CExportMask mask;
};

// The export run may be started from any thread (the export dialog runs it
// on a worker thread); the callbacks are called on that thread.
struct ExportCallbacks {
  // Asked when the output file exists: overwrite, append or cancel the run.
  std::function<EExistingFile(const std::string &asPath)> askExisting;
  ProgressCallback progress;
  // Sees every exported record in the same pass (see CRecordObserver).
  CRecordObserver *pObserver = nullptr;
};

enum class EExportStatus {
  kFinished,        // the pass ran; the output is on disk
  kNoFields,        // "You must select at least one field!"; nothing done
  kNotLoaded,       // plug-in refusals: asMessage holds the dialog text
  kWrongVersion,
  kCancelled,       // the overwrite question was cancelled
  kOutputFailed,    // the output file could not be created, opened or made durable
  kDataFileFailed,  // the data file could not be opened or read
  kHeaderRefused,   // the data file's header was refused: ends without message
  kObserverRefused, // the record observer refused a record: the pass stopped there
};

struct ExportOutcome {
  EExportStatus eStatus = EExportStatus::kFinished;
  std::string asMessage;   // the text of the error box, if any
  ExportCounts counts;
};

// The refusal of an output file that is the data file itself.
std::string OutputIsDataFileText(const std::string &asPath);

inline constexpr const char *kNoFieldsText = "You must select at least one field!";

// The checks of the default mask before an export with it: "Default mask
// file is not set!" or "Default mask file\r\n"%s"\r\ndoesn't exist or it is
// damaged!"; empty when the default mask can be used.
std::string DefaultMaskProblem(const std::string &asDefaultMask);

// ExportWithMask's reading of the mask: false with "Mask file, "%s", doesn't
// exist or it is damaged!" when the file does not exist.
bool LoadMaskForExport(const std::string &asMaskPath, CExportMask &mask, std::string &asMessage);

// The export run of the export dialog, from binding the plug-in to closing
// the files. The output is made durable once at the end.
ExportOutcome ExportToFile(const CPluginLibraries &plugins, const ExportRequest &request,
                           const ExportCallbacks &callbacks);

}  // namespace qel
