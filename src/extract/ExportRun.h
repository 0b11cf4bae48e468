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
  uint64_t uiWritten = 0;   // SaveRecord calls that reported success
  uint64_t uiFailed = 0;    // SaveRecord calls that reported failure
  bool bStopped = false;    // the record observer failed: the pass ended early
};

// Sees each record that passes the tests, in file order, with its position
// (0 for the first record of the file), before the plug-in writes it. False
// ends the pass.
using RecordObserver = std::function<bool(const SimpleRecord &record, uint64_t uiPosition)>;

// Progress of a pass: position 0 .. range (the range may be exceeded when the
// file grows during the pass).
using ProgressCallback = std::function<void(uint64_t uiPosition, uint64_t uiRange)>;

// The record pass: every record of the stream that passes the unit test (when
// pUnits is given) and the filter is handed to SaveRecord with the output
// file and the field list, and first to the observer when one is given.
// Progress is reported at 0 and after each record.
ExportCounts ExportRecords(CRecordReader &reader, int iOutputHandle, QelSaveRecordFn pSaveRecord,
                           const FieldList *pList, const ExportFilter &filter, CExportedUnits *pUnits,
                           const ProgressCallback &progress = {}, uint64_t uiProgressRange = 0,
                           const RecordObserver *pObserver = nullptr);

enum class EExistingFile { kOverwrite, kAppend, kCancel };

struct ExportRequest {
  std::string asDataFile;            // the open data file
  std::string asOutputFile;          // the chosen output file (the caller adds ".txt")
  std::vector<std::string> units;    // unit names whose records are written
  CExportMask mask;
};

struct ExportCallbacks {
  // Asked when the output file exists: overwrite, append or cancel the run.
  std::function<EExistingFile(const std::string &asPath)> askExisting;
  ProgressCallback progress;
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
