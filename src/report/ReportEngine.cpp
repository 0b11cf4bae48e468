// The report over data files: the records are read in blocks straight from
// each file on several threads, each thread counting the records of its
// stretch of the file into a part of its own, and the parts are taken over
// in record order (the summary pass's way).
#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "Common/ExportFields.h"
#include "Common/FieldFormatter.h"
#include "extract/DataFileReader.h"
#include "store/CallRow.h"
#include "platform/File.h"
#include "platform/SystemError.h"
#include "report/ReportTally.h"

namespace qel {

using namespace report_detail;

namespace {

constexpr std::size_t kBlockRecords = 512;
constexpr unsigned kMaxThreads = 8;
constexpr unsigned kChunksPerThread = 4;
constexpr uint64_t kRecordsPerThread = 32768;
// The width the database renders a field at: no field is cut.
constexpr int kWideField = 21;

struct SHashText {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
template <typename T>
using TextMap = std::unordered_map<std::string, T, SHashText, std::equal_to<>>;

std::string FoldName(std::string_view asName) {
  std::string asFolded(asName);
  for (char &c : asFolded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return asFolded;
}

// A valid moment of an STimeStruct: a calendar date of the years 1 to 9999,
// hour 0-23, minute and second 0-59 (what the database stores as a moment).
bool RecordMoment(const STimeStruct &time, int64_t &iMoment) noexcept {
  if (!IsCalendarDate(time.year, time.month, time.day) || time.hour > 23 || time.minute > 59 || time.second > 59) {
    return false;
  }
  iMoment = DaysFromCivil(time.year, time.month, time.day) * 86400 + int64_t{time.hour} * 3600 +
            int64_t{time.minute} * 60 + time.second;
  return true;
}

int64_t FloorDiv(int64_t a, int64_t b) noexcept { return a >= 0 ? a / b : -((-a + b - 1) / b); }

struct SNumberTally {
  uint64_t uiCalls = 0;
  uint64_t uiGoodSeconds = 0;
};

const int kCallingField = FieldPosition("CGI  (21)");
const int kCalledField = FieldPosition("CDO  (21)");
const int kCauseField = FieldPosition("Disc-cause-decoded  (87)");

// The counts of consecutive records, in the units' Latin-1 spelling.
class CReportPart {
 public:
  explicit CReportPart(const ReportFilter &filter) : m_Filter(filter) {}

  struct SUnit {
    std::string asSpelling;   // of its first counted call
    std::string asFolded;
    bool bSelected = true;
    uint64_t uiFirstCall = std::numeric_limits<uint64_t>::max();   // sequence of its first counted call
    ReportCounts counts;
    uint64_t uiLongest = 0;
    std::vector<SEvent> events;
    std::size_t uiCompactAt = 4096;
  };

  void AddRecord(const SimpleRecord &record) {
    SUnit &unit = UnitOf(record);
    if (!unit.bSelected) return;
    if (m_Filter.mask && !m_Filter.mask->Accepts(record)) return;
    int64_t iStart = 0, iMoment = 0;
    const bool bStart = RecordMoment(record.startTime, iStart);
    if (bStart) {
      iMoment = iStart;
    } else if (!RecordMoment(record.disconnectTime, iMoment)) {
      ++m_uiUndated;
      return;
    }
    const int64_t iDay = FloorDiv(iMoment, 86400);
    if ((m_Filter.fromDay && iDay < *m_Filter.fromDay) || (m_Filter.toDay && iDay > *m_Filter.toDay)) return;

    if (unit.counts.calls == 0) {
      unit.asSpelling.assign(RecordUnitName(record));
      unit.uiFirstCall = m_uiCounted;
    }
    ++m_uiCounted;
    const unsigned uiResult = record.callResult;
    const bool bGood = uiResult == 1;
    const uint64_t uiDuration = bGood ? record.duration : 0;
    const auto count = [&](ReportCounts &counts) {
      ++counts.calls;
      if (bGood) {
        ++counts.good;
        counts.goodSeconds += uiDuration;
      } else if (uiResult == 0) {
        ++counts.failed;
      } else {
        ++counts.unknown;
      }
    };
    count(m_Totals);
    count(unit.counts);
    count(m_Directions[DirectionSlot(record.direction)]);
    SDayTally &day = m_Days[iDay];
    ++day.uiCalls;
    if (bGood) {
      ++day.uiGood;
      day.uiGoodSeconds += uiDuration;
    }
    ++m_HourCalls[static_cast<std::size_t>((iMoment - iDay * 86400) / 3600)];
    if (bGood) {
      unit.uiLongest = std::max(unit.uiLongest, uiDuration);
      ++m_Durations[DurationBucket(uiDuration)];
      if (bStart && uiDuration > 0) {
        unit.events.push_back(SEvent{iStart, 1});
        unit.events.push_back(SEvent{iStart + static_cast<int64_t>(uiDuration), -1});
        if (unit.events.size() >= unit.uiCompactAt) {
          CompactEvents(unit.events);
          unit.uiCompactAt = std::max<std::size_t>(4096, unit.events.size() * 2);
        }
      }
    }
    CountNumber(m_Calling, kCallingField, record, uiDuration);
    CountNumber(m_Called, kCalledField, record, uiDuration);
    if (uiResult == 0) {
      const char *pCause = reinterpret_cast<const char *>(record.disconnectCause);
      ++m_Causes[std::string(pCause, strnlen(pCause, sizeof record.disconnectCause))];
    }
  }

  const ReportFilter &m_Filter;
  std::vector<SUnit> m_Units;
  TextMap<std::size_t> m_BySpelling;   // unit name as it stands -> unit
  TextMap<std::size_t> m_ByFolded;
  uint64_t m_uiCounted = 0;
  uint64_t m_uiUndated = 0;
  ReportCounts m_Totals;
  std::array<ReportCounts, kReportDirections> m_Directions{};
  std::unordered_map<int64_t, SDayTally> m_Days;
  std::array<uint64_t, 24> m_HourCalls{};
  std::array<uint64_t, kReportDurationBuckets> m_Durations{};
  TextMap<SNumberTally> m_Calling;
  TextMap<SNumberTally> m_Called;
  TextMap<uint64_t> m_Causes;   // the cause octets -> failed calls

 private:
  SUnit &UnitOf(const SimpleRecord &record) {
    const std::string_view asName = RecordUnitName(record);
    if (const auto it = m_BySpelling.find(asName); it != m_BySpelling.end()) return m_Units[it->second];
    std::string asFolded = FoldName(asName);
    std::size_t uiUnit;
    if (const auto it = m_ByFolded.find(asFolded); it != m_ByFolded.end()) {
      uiUnit = it->second;
    } else {
      uiUnit = m_Units.size();
      SUnit unit;
      unit.asFolded = asFolded;
      if (!m_Filter.units.empty()) {
        unit.bSelected = std::any_of(m_Filter.units.begin(), m_Filter.units.end(),
                                     [&](const std::string &asWanted) { return FoldName(asWanted) == asFolded; });
      }
      m_Units.push_back(std::move(unit));
      m_ByFolded.emplace(std::move(asFolded), uiUnit);
    }
    m_BySpelling.emplace(std::string(asName), uiUnit);
    return m_Units[uiUnit];
  }

  static void CountNumber(TextMap<SNumberTally> &numbers, int iField, const SimpleRecord &record,
                          uint64_t uiGoodSeconds) {
    static const FieldFormat kFormat = [] {
      FieldFormat format;
      format.finish = FieldFinish::kAsIs;
      format.bWithZones = false;
      format.separators = DateTimeSeparators{'.', ':'};
      return format;
    }();
    char aText[64];
    std::size_t uiLength = 0;
    aText[0] = '\0';
    if (!FormatField(aText, sizeof aText, uiLength, kFormat, iField, record, kWideField) || uiLength == 0) return;
    const std::string_view asNumber(aText, uiLength);
    auto it = numbers.find(asNumber);
    if (it == numbers.end()) it = numbers.emplace(std::string(asNumber), SNumberTally{}).first;
    ++it->second.uiCalls;
    it->second.uiGoodSeconds += uiGoodSeconds;
  }
};

// The parts taken over in record order: units by name without regard to
// case, numbers and causes by their texts.
class CReportMerger {
 public:
  explicit CReportMerger(const ReportFilter &filter) : m_Filter(filter) {}

  void Take(CReportPart &part) {
    m_Tally.totals.calls += part.m_Totals.calls;
    m_Tally.totals.good += part.m_Totals.good;
    m_Tally.totals.failed += part.m_Totals.failed;
    m_Tally.totals.unknown += part.m_Totals.unknown;
    m_Tally.totals.goodSeconds += part.m_Totals.goodSeconds;
    m_Tally.uiUndated += part.m_uiUndated;
    for (int d = 0; d < kReportDirections; ++d) Add(m_Tally.directions[d], part.m_Directions[d]);
    for (const auto &[day, counts] : part.m_Days) {
      SDayTally &into = m_Tally.days[day];
      into.uiCalls += counts.uiCalls;
      into.uiGood += counts.uiGood;
      into.uiGoodSeconds += counts.uiGoodSeconds;
    }
    for (int h = 0; h < 24; ++h) m_Tally.hourCalls[h] += part.m_HourCalls[h];
    for (int b = 0; b < kReportDurationBuckets; ++b) m_Tally.durations[b] += part.m_Durations[b];
    // The part's units in the order of their first counted call.
    std::vector<CReportPart::SUnit *> units;
    for (CReportPart::SUnit &unit : part.m_Units) {
      if (unit.counts.calls > 0) units.push_back(&unit);
    }
    std::sort(units.begin(), units.end(), [](const auto *a, const auto *b) { return a->uiFirstCall < b->uiFirstCall; });
    for (CReportPart::SUnit *pUnit : units) {
      auto it = m_ByFolded.find(pUnit->asFolded);
      if (it == m_ByFolded.end()) {
        it = m_ByFolded.emplace(pUnit->asFolded, m_Tally.units.size()).first;
        SUnitTally unit;
        unit.asName = Latin1ToUtf8(pUnit->asSpelling.data(), pUnit->asSpelling.size());
        m_Tally.units.push_back(std::move(unit));
      }
      SUnitTally &into = m_Tally.units[it->second];
      Add(into.counts, pUnit->counts);
      into.uiLongest = std::max(into.uiLongest, pUnit->uiLongest);
      if (into.events.empty()) {
        into.events.swap(pUnit->events);
      } else {
        into.events.insert(into.events.end(), pUnit->events.begin(), pUnit->events.end());
        std::vector<SEvent>().swap(pUnit->events);
        if (into.events.size() >= 2 * m_CompactedSize[it->second] + 4096) {
          CompactEvents(into.events);
          m_CompactedSize[it->second] = into.events.size();
        }
      }
    }
    m_CompactedSize.resize(m_Tally.units.size(), 0);
    MergeNumbers(m_Calling, part.m_Calling);
    MergeNumbers(m_Called, part.m_Called);
    for (auto &[octets, calls] : part.m_Causes) m_Causes[octets] += calls;
    TextMap<SNumberTally>().swap(part.m_Calling);
    TextMap<SNumberTally>().swap(part.m_Called);
  }

  Report Finish(std::vector<std::string> sources) {
    m_Tally.topCalling = TopNumbers(m_Calling);
    m_Tally.topCalled = TopNumbers(m_Called);
    // The cause texts, decoded once per distinct cause.
    SimpleRecord record = BlankRecord();
    FieldFormat format;
    format.finish = FieldFinish::kAsIs;
    format.bWithZones = false;
    for (const auto &[octets, calls] : m_Causes) {
      std::memset(record.disconnectCause, 0, sizeof record.disconnectCause);
      std::memcpy(record.disconnectCause, octets.data(), std::min(octets.size(), sizeof record.disconnectCause - 1));
      char aText[256];
      std::size_t uiLength = 0;
      aText[0] = '\0';
      if (!FormatField(aText, sizeof aText, uiLength, format, kCauseField, record, kWideField)) uiLength = 0;
      m_Tally.causes[Latin1ToUtf8(aText, uiLength)] += calls;
    }
    return FinishReport(m_Tally, m_Filter, std::move(sources));
  }

 private:
  static void Add(ReportCounts &into, const ReportCounts &from) noexcept {
    into.calls += from.calls;
    into.good += from.good;
    into.failed += from.failed;
    into.unknown += from.unknown;
    into.goodSeconds += from.goodSeconds;
  }

  static void MergeNumbers(TextMap<SNumberTally> &into, TextMap<SNumberTally> &from) {
    if (into.empty()) {
      into.swap(from);
      return;
    }
    for (auto &[number, counts] : from) {
      SNumberTally &sum = into[number];
      sum.uiCalls += counts.uiCalls;
      sum.uiGoodSeconds += counts.uiGoodSeconds;
    }
  }

  static std::vector<ReportNumber> TopNumbers(const TextMap<SNumberTally> &numbers) {
    using Entry = std::pair<const std::string *, SNumberTally>;
    std::vector<Entry> entries;
    entries.reserve(numbers.size());
    for (const auto &[number, counts] : numbers) entries.emplace_back(&number, counts);
    const auto before = [](const Entry &a, const Entry &b) {
      if (a.second.uiCalls != b.second.uiCalls) return a.second.uiCalls > b.second.uiCalls;
      return Latin1Before(*a.first, *b.first);
    };
    const std::size_t uiTop = std::min(kReportTopNumbers, entries.size());
    std::partial_sort(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(uiTop), entries.end(), before);
    std::vector<ReportNumber> top;
    for (std::size_t i = 0; i < uiTop; ++i) {
      top.push_back(ReportNumber{Latin1ToUtf8(entries[i].first->data(), entries[i].first->size()),
                                 entries[i].second.uiCalls, entries[i].second.uiGoodSeconds});
    }
    return top;
  }

  const ReportFilter &m_Filter;
  CReportTally m_Tally;
  std::unordered_map<std::string, std::size_t> m_ByFolded;
  std::vector<std::size_t> m_CompactedSize;
  TextMap<SNumberTally> m_Calling;
  TextMap<SNumberTally> m_Called;
  TextMap<uint64_t> m_Causes;
};

struct SFreeBlock {
  void operator()(uint8_t *p) const noexcept { std::free(p); }
};
using BlockBuffer = std::unique_ptr<uint8_t, SFreeBlock>;

BlockBuffer NewBlock(std::size_t uiRecordSize) {
  constexpr std::size_t kPage = 4096;
  const std::size_t uiBytes = (kBlockRecords * std::max(uiRecordSize, sizeof(SimpleRecord)) + kPage - 1) / kPage * kPage;
  BlockBuffer pBlock(static_cast<uint8_t *>(std::aligned_alloc(kPage, uiBytes)));
  if (!pBlock) throw std::bad_alloc();
  return pBlock;
}

struct SChunk {
  explicit SChunk(const ReportFilter &filter) : part(filter) {}
  uint64_t uiFirst = 0;
  uint64_t uiEnd = 0;
  bool bOpenEnd = false;
  CReportPart part;
  uint64_t uiTaken = 0;
  bool bEnded = false;
  bool bOutOfMemory = false;
  int iReadError = 0;
};

void CountChunk(const CRecordReader &reader, SChunk &chunk, uint8_t *pBlock) noexcept {
  const std::size_t uiSize = reader.RecordSize();
  const bool bCurrent = reader.IsCurrentLayout();
  SimpleRecord scratch;
  uint64_t uiIndex = chunk.uiFirst;
  try {
    while (chunk.bOpenEnd || uiIndex < chunk.uiEnd) {
      const std::size_t uiWanted = chunk.bOpenEnd ? kBlockRecords
                                                  : static_cast<std::size_t>(std::min<uint64_t>(kBlockRecords, chunk.uiEnd - uiIndex));
      int iError = 0;
      const std::size_t uiRead = reader.ReadRawAt(uiIndex, pBlock, uiWanted, iError);
      if (iError != 0) {
        chunk.iReadError = iError;
        chunk.bEnded = true;
        break;
      }
      for (std::size_t i = 0; i < uiRead; ++i) {
        const uint8_t *pRaw = pBlock + i * uiSize;
        if (bCurrent) {
          SimpleRecord record;
          std::memcpy(&record, pRaw, sizeof record);
          chunk.part.AddRecord(record);
        } else if (reader.ConvertRaw(pRaw, scratch)) {
          chunk.part.AddRecord(scratch);
        } else {
          chunk.uiTaken = uiIndex + i;
          chunk.bEnded = true;
          return;
        }
      }
      uiIndex += uiRead;
      if (uiRead < uiWanted) {
        chunk.bEnded = true;
        break;
      }
    }
  } catch (...) {
    chunk.bOutOfMemory = true;
    chunk.bEnded = true;
  }
  chunk.uiTaken = uiIndex;
}

unsigned PassThreads(const ReportOptions &options, uint64_t uiRecords) {
  unsigned uiThreads = options.uiThreads;
  if (uiThreads == 0) {
    const unsigned uiCores = std::thread::hardware_concurrency();
    uiThreads = std::min(kMaxThreads, uiCores > 1 ? uiCores - 1 : 1);
  }
  const uint64_t uiUseful = std::max<uint64_t>(uiRecords / kRecordsPerThread, 1);
  return static_cast<unsigned>(std::min<uint64_t>(uiThreads, uiUseful));
}

struct SFileProgress {
  uint64_t uiDoneBefore = 0;   // records of the files before
  uint64_t uiTotal = 0;
};

// Counts one accepted file into the merger. False when asked to stop or out
// of memory (bOutOfMemory).
bool CountFile(CFile &file, const ExtractorHeaderCheck &header, const ReportFilter &filter, const ReportOptions &options,
               const SFileProgress &progress, CReportMerger &merger, bool &bOutOfMemory, int &iReadError) {
  const CRecordReader reader(file, header, 1);
  const int64_t iSize = file.Size();
  const uint64_t uiPlanned = iSize > static_cast<int64_t>(header.uiFirstRecordOffset)
                                 ? (static_cast<uint64_t>(iSize) - header.uiFirstRecordOffset) / header.uiRecordSize
                                 : 0;
  const unsigned uiThreads = PassThreads(options, uiPlanned);
  std::size_t uiChunks = uiThreads == 1 ? 1 : static_cast<std::size_t>(uiThreads) * kChunksPerThread;
  const uint64_t uiPerChunk = std::max<uint64_t>((uiPlanned + uiChunks - 1) / uiChunks, 1);
  uiChunks = static_cast<std::size_t>(std::max<uint64_t>((uiPlanned + uiPerChunk - 1) / uiPerChunk, 1));
  std::vector<std::unique_ptr<SChunk>> chunks;
  for (std::size_t c = 0; c < uiChunks; ++c) {
    chunks.push_back(std::make_unique<SChunk>(filter));
    chunks[c]->uiFirst = c * uiPerChunk;
    chunks[c]->uiEnd = std::min<uint64_t>((c + 1) * uiPerChunk, uiPlanned);
  }
  chunks.back()->bOpenEnd = true;
  std::vector<BlockBuffer> blocks;
  for (unsigned i = 0; i < std::min<std::size_t>(uiThreads, uiChunks); ++i) blocks.push_back(NewBlock(header.uiRecordSize));

  std::atomic<std::size_t> uiNextChunk{0};
  std::atomic<std::size_t> uiEndChunk{std::numeric_limits<std::size_t>::max()};
  std::atomic<bool> bStop{false};
  std::atomic<uint64_t> uiCounted{0};
  const auto work = [&](uint8_t *pBlock, bool bCaller) noexcept {
    for (;;) {
      if (bStop.load()) return;
      const std::size_t c = uiNextChunk.fetch_add(1);
      if (c >= uiChunks || c > uiEndChunk.load()) return;
      CountChunk(reader, *chunks[c], pBlock);
      uiCounted.fetch_add(chunks[c]->uiTaken - chunks[c]->uiFirst);
      if (chunks[c]->bEnded) {
        std::size_t uiEnd = uiEndChunk.load();
        while (c < uiEnd && !uiEndChunk.compare_exchange_weak(uiEnd, c)) {
        }
      }
      if (bCaller && options.progress) {
        bool bGoOn = false;
        try {
          bGoOn = options.progress(progress.uiDoneBefore + uiCounted.load(), progress.uiTotal);
        } catch (...) {
        }
        if (!bGoOn) bStop.store(true);
      }
    }
  };
  std::vector<std::thread> workers;
  for (std::size_t i = 1; i < blocks.size(); ++i) {
    try {
      uint8_t *pBlock = blocks[i].get();
      workers.emplace_back([&work, pBlock] {
        ::pthread_setname_np(::pthread_self(), "qel-report");
        work(pBlock, false);
      });
    } catch (...) {
      break;
    }
  }
  work(blocks[0].get(), true);
  for (std::thread &worker : workers) worker.join();
  if (bStop.load()) return false;
  for (auto &pChunk : chunks) {
    if (pChunk->bOutOfMemory) {
      bOutOfMemory = true;
      return false;
    }
    merger.Take(pChunk->part);
    const bool bEnded = pChunk->bEnded;
    iReadError = pChunk->iReadError;
    pChunk.reset();
    if (bEnded) break;
  }
  return true;
}

}  // namespace

ReportOutcome ComputeReport(const std::vector<std::string> &files, const ReportFilter &filter,
                            const ReportOptions &options) {
  ReportOutcome outcome;
  try {
    // Every file is opened and checked before any is read.
    std::vector<std::unique_ptr<CFile>> opened;
    std::vector<ExtractorHeaderCheck> headers;
    SFileProgress progress;
    for (const std::string &asPath : files) {
      // Only a regular file holds records; a FIFO or a device is refused
      // before it is opened (opening a FIFO would wait for a writer).
      struct stat status {};
      if (::stat(asPath.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
        outcome.asMessage = asPath + ": " + (S_ISDIR(status.st_mode) ? SystemErrorText(EISDIR) : kNotRegularFileText);
        return outcome;
      }
      auto pFile = std::make_unique<CFile>();
      if (!pFile->OpenForReading(asPath)) {
        outcome.asMessage = asPath + ": " + SystemErrorText(pFile->LastError());
        return outcome;
      }
      const ExtractorHeaderCheck header = CheckDataFileHeader(*pFile);
      if (!header.bAccepted) {
        outcome.asMessage = asPath + ": " + kIncompatibleFileText;
        return outcome;
      }
      const int64_t iSize = pFile->Size();
      if (iSize > static_cast<int64_t>(header.uiFirstRecordOffset)) {
        progress.uiTotal += (static_cast<uint64_t>(iSize) - header.uiFirstRecordOffset) / header.uiRecordSize;
      }
      opened.push_back(std::move(pFile));
      headers.push_back(header);
    }
    CReportMerger merger(filter);
    for (std::size_t f = 0; f < opened.size(); ++f) {
      bool bOutOfMemory = false;
      int iReadError = 0;
      if (!CountFile(*opened[f], headers[f], filter, options, progress, merger, bOutOfMemory, iReadError)) {
        if (bOutOfMemory) {
          outcome.asMessage = "out of memory";
          return outcome;
        }
        outcome.eResult = EReportResult::kCancelled;
        return outcome;
      }
      if (iReadError != 0) {
        outcome.asMessage = files[f] + ": " + SystemErrorText(iReadError);
        return outcome;
      }
      const int64_t iSize = opened[f]->Size();
      if (iSize > static_cast<int64_t>(headers[f].uiFirstRecordOffset)) {
        progress.uiDoneBefore += (static_cast<uint64_t>(iSize) - headers[f].uiFirstRecordOffset) / headers[f].uiRecordSize;
      }
      opened[f]->Close();
    }
    outcome.report = merger.Finish(files);
    outcome.eResult = EReportResult::kDone;
  } catch (const std::bad_alloc &) {
    outcome = ReportOutcome{};
    outcome.asMessage = "out of memory";
  }
  return outcome;
}

Report ComputeReportFromRecords(const std::vector<SimpleRecord> &records, const ReportFilter &filter) {
  CReportPart part(filter);
  for (const SimpleRecord &record : records) part.AddRecord(record);
  CReportMerger merger(filter);
  merger.Take(part);
  return merger.Finish({});
}

}  // namespace qel
