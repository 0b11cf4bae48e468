#include "extract/ExportRun.h"

#include <unistd.h>

#include <fcntl.h>

#include <cerrno>

#include "Common/ExportFields.h"
#include "extract/PathUtil.h"
#include "extract/Summary.h"
#include "platform/SystemError.h"

namespace qel {

CFieldList::CFieldList(const std::vector<int> &fieldIndexes) {
  for (int iIndex : fieldIndexes) {
    if (iIndex >= 0 && iIndex < kExportFieldCount) m_Names.push_back(kExportFields[iIndex].pDisplayName);
  }
  m_List.count = static_cast<int32_t>(m_Names.size());
  m_List.names = m_Names.data();
}

bool CExportedUnits::IsExportedUnit(std::string_view asUnitName) {
  try {
    m_asKey.assign(asUnitName);
    const auto it = m_Known.find(m_asKey);
    if (it != m_Known.end()) return it->second;
  } catch (...) {
    // No memory to remember: answer by comparing.
  }
  bool bFound = false;
  for (const std::string &asUnit : m_Units) {
    if (EqualNoCase(asUnit, asUnitName)) {
      bFound = true;
      break;
    }
  }
  try {
    if (m_Known.size() >= kMaxRemembered) m_Known.clear();
    m_Known.emplace(std::string(asUnitName), bFound);
  } catch (...) {
  }
  return bFound;
}

std::string DefaultMaskProblem(const std::string &asDefaultMask) {
  if (asDefaultMask.empty()) return "Default mask file is not set!";
  if (!IsReadableFile(asDefaultMask)) {
    return "Default mask file\r\n\"" + asDefaultMask + "\"\r\ndoesn't exist or it is damaged!";
  }
  return {};
}

bool LoadMaskForExport(const std::string &asMaskPath, CExportMask &mask, std::string &asMessage) {
  if (IsReadableFile(asMaskPath) && mask.LoadMask(asMaskPath)) {
    asMessage.clear();
    return true;
  }
  asMessage = "Mask file, \"" + asMaskPath + "\", doesn't exist or it is damaged!";
  return false;
}

std::string OutputIsDataFileText(const std::string &asPath) {
  return "Specified file\r\n" + asPath + "\r\nis the data file being exported!";
}

namespace {

ExportOutcome Fail(EExportStatus eStatus, std::string asMessage) {
  ExportOutcome outcome;
  outcome.eStatus = eStatus;
  outcome.asMessage = std::move(asMessage);
  return outcome;
}

}  // namespace

namespace {
ExportOutcome RunExport(const CPluginLibraries &plugins, const ExportRequest &request,
                        const ExportCallbacks &callbacks);
}

ExportOutcome ExportToFile(const CPluginLibraries &plugins, const ExportRequest &request,
                           const ExportCallbacks &callbacks) {
  try {
    return RunExport(plugins, request, callbacks);
  } catch (...) {
    // No memory for the run's buffers: the files are closed by now.
    return Fail(EExportStatus::kOutputFailed, SystemErrorText(ENOMEM));
  }
}

namespace {

ExportOutcome RunExport(const CPluginLibraries &plugins, const ExportRequest &request,
                        const ExportCallbacks &callbacks) {
  const CExportMask &mask = request.mask;
  if (mask.Fields().empty()) return Fail(EExportStatus::kNoFields, kNoFieldsText);
  const CFieldList fields(mask.Fields());
  const ExportFilter filter = mask.Filter();

  PluginEntryPoints entry;
  const EBindResult eBind = plugins.Bind(mask.Format(), entry);
  if (eBind != EBindResult::kBound) {
    return Fail(eBind == EBindResult::kNotLoaded ? EExportStatus::kNotLoaded : EExportStatus::kWrongVersion,
                BindRefusalMessage(eBind, mask.Format()));
  }

  // The output file: overwrite, append or cancel when it exists. Writing into
  // the data file itself would destroy the records being exported.
  bool bAppend = false;
  if (FileExists(request.asOutputFile)) {
    CFile data;
    if (data.OpenForReading(request.asDataFile) && IsSameFile(data.Handle(), request.asOutputFile)) {
      return Fail(EExportStatus::kOutputFailed, OutputIsDataFileText(request.asOutputFile));
    }
    const EExistingFile eChoice = callbacks.askExisting ? callbacks.askExisting(request.asOutputFile)
                                                        : EExistingFile::kCancel;
    if (eChoice == EExistingFile::kCancel) return Fail(EExportStatus::kCancelled, {});
    bAppend = eChoice == EExistingFile::kAppend;
  }
  CFile output;
  const bool bOpened = bAppend ? output.OpenForReadWrite(request.asOutputFile) && output.SeekToEnd()
                               : output.Create(request.asOutputFile);
  if (!bOpened) return Fail(EExportStatus::kOutputFailed, SystemErrorText(output.LastError()));
  // Where the export begins: an export that fails part-way is cut back to
  // it, so that an appended file never keeps a part of an export (or half a
  // line) that a second try would follow.
  const int64_t iBefore = bAppend ? output.Size() : 0;
  // Only this export's own lines are cut: not when another program has
  // written behind them meanwhile (the file is shared).
  const auto cutBack = [&output, iBefore] {
    const off_t iEnd = ::lseek(output.Handle(), 0, SEEK_CUR);
    return iBefore >= 0 && iEnd >= 0 && output.Size() == static_cast<int64_t>(iEnd) &&
           output.Truncate(static_cast<uint64_t>(iBefore));
  };

  if (!bAppend && mask.Title()) WriteTitleLine(entry, output.Handle(), fields.List());

  ExportOutcome outcome;
  CFile data;
  if (!data.OpenForReading(request.asDataFile, FileLock::kNone)) {
    outcome = Fail(EExportStatus::kDataFileFailed, SystemErrorText(data.LastError()));
  } else {
    const ExtractorHeaderCheck header = CheckDataFileHeader(data);
    if (!header.bAccepted) {
      outcome = Fail(EExportStatus::kHeaderRefused, {});
    } else {
      CRecordReader reader(data, header);
      CExportedUnits units(request.units);
      RecordPassOptions options;
      options.progress = callbacks.progress;
      options.uiProgressRange = ProgressRange(data, header);
      options.pObserver = callbacks.pObserver;
      outcome.counts = ExportRecords(reader, output.Handle(), entry, fields.List(), filter, &units, options);
      if (outcome.counts.iWriteError != 0) {
        // The lines did not all reach the output (a full disk, for example).
        outcome.eStatus = EExportStatus::kOutputFailed;
        outcome.asMessage = SystemErrorText(outcome.counts.iWriteError);
      } else if (reader.ReadError() != 0) {
        outcome.eStatus = EExportStatus::kDataFileFailed;
        outcome.asMessage = SystemErrorText(reader.ReadError());
      } else if (outcome.counts.bObserverRefused) {
        outcome.eStatus = EExportStatus::kObserverRefused;
      }
      if (outcome.eStatus != EExportStatus::kFinished) cutBack();
    }
    data.Close();
  }
  // Whatever was written (a title at least) is made durable once, at the end.
  // An export that did not reach the disk whole is cut back as well.
  const bool bFlushed = output.Flush();
  const int iFlushError = bFlushed ? 0 : output.LastError();
  if (!bFlushed && outcome.eStatus == EExportStatus::kFinished && cutBack()) {
    output.Flush();   // at best: the disk has just refused a flush
  }
  const bool bClosed = output.Close();
  if (!bFlushed || !bClosed) {
    if (outcome.eStatus == EExportStatus::kFinished || outcome.eStatus == EExportStatus::kHeaderRefused) {
      outcome.eStatus = EExportStatus::kOutputFailed;
      outcome.asMessage = SystemErrorText(bFlushed ? output.LastError() : iFlushError);
    }
  }
  return outcome;
}

}  // namespace

}  // namespace qel
