// The summary pass over one data file: the records are read in blocks
// straight from the file on several threads, each thread gathering the
// records of its stretch of the file into a part of its own, and the parts
// are taken over by the summary in record order.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "extract/DataFileReader.h"
#include "extract/Summary.h"
#include "platform/File.h"

namespace qel {

// Progress and cancelling of a pass that runs on another thread than its
// window: the pass counts the records it has read and looks at bCancel
// before every block of records.
struct SummaryPassControl {
  std::atomic<bool> bCancel{false};
  std::atomic<uint64_t> uiRead{0};      // records read so far
  std::atomic<uint64_t> uiPlanned{0};   // records the file held when the pass began
};

struct SummaryPassOptions {
  // Threads that read and count (the calling thread is one of them); 0: as
  // many as the pass chooses (the cores but one, at most eight), 1: the
  // calling thread alone.
  unsigned uiThreads = 0;
  // A file with fewer records than this per thread is read by fewer threads
  // (a small file by the calling thread alone).
  uint64_t uiRecordsPerThread = 32768;
  // Progress and cancelling; none when null.
  SummaryPassControl *pControl = nullptr;
};

struct SummaryPassResult {
  uint64_t uiRecords = 0;   // records read (accepted and skipped)
  int iReadError = 0;       // errno of a read that failed part-way
  bool bCancelled = false;  // stopped through the control: the summary took nothing
};

// Reads the records of the accepted data file into the summary, with the
// same result as offering each record to summary.AddRecord(asFileName, ...)
// in file order: the same items in the same order, the same counts, spans
// and skipped records. The records end, as for CRecordReader, at the first
// read that comes up short (a truncated last record is ignored; records
// appended during the pass are read while reads come back whole), at a
// record that cannot be converted, or at a read error (the records before
// the failed read are counted). A cancelled pass stops within a block of
// records per thread and leaves the summary as it was. Throws only
// std::bad_alloc, before any record was taken.
SummaryPassResult SummariseDataFile(CFile &file, const ExtractorHeaderCheck &header, std::string_view asFileName,
                                    TSummary &summary, const SummaryPassOptions &options = {});

}  // namespace qel
