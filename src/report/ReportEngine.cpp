// The report over data files: the records are read in blocks straight from
// each file on several threads (the summary pass's way), each thread
// counting the stretches of the file it takes into a part of its own. Every
// section but the order of the units is a sum, so the parts are added in any
// order; a unit remembers where its first call stands, which orders the
// units and chooses their spelling when the parts are taken over.
#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <thread>
#include <unordered_map>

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
constexpr unsigned kChunksPerThread = 16;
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

// An open-addressing hash table of small keys (no node per entry: the
// tables of the numbers are the pass's largest structures).
template <typename TKey, typename TValue, bool kKeyMarksUse>
struct SFlatSlot {
  TKey key{};
  TValue value{};
  bool bUsed = false;
  bool Used() const noexcept { return bUsed; }
  void Mark() noexcept { bUsed = true; }
};
// A slot whose key is never the zero key: that key marks it free (and, at 32
// bytes, never spans two cache lines).
template <typename TKey, typename TValue>
struct alignas(32) SFlatSlot<TKey, TValue, true> {
  TKey key{};
  TValue value{};
  bool Used() const noexcept { return !(key == TKey{}); }
  void Mark() noexcept {}
};

template <typename TKey, typename TValue, typename THash, bool kKeyMarksUse = false>
class CFlatMap {
 public:
  using SSlot = SFlatSlot<TKey, TValue, kKeyMarksUse>;

  TValue &operator[](const TKey &key) { return At(key, THash{}(key)); }
  // The same with the key's hash computed by the caller.
  TValue &At(const TKey &key, std::size_t uiHash) {
    if ((m_uiCount + 1) * 4 > m_Slots.size() * 3) Grow();   // at most three quarters full
    std::size_t i = uiHash & (m_Slots.size() - 1);
    while (m_Slots[i].Used()) {
      if (m_Slots[i].key == key) return m_Slots[i].value;
      i = (i + 1) & (m_Slots.size() - 1);
    }
    m_Slots[i].Mark();
    m_Slots[i].key = key;
    ++m_uiCount;
    return m_Slots[i].value;
  }
  // Asks the processor for the slot where the key of this hash is looked
  // for first (a hint: the table may grow meanwhile).
  void Prefetch(std::size_t uiHash) const noexcept {
    if (m_Slots.empty()) return;
    const SSlot &slot = m_Slots[uiHash & (m_Slots.size() - 1)];
    __builtin_prefetch(&slot);
    __builtin_prefetch(reinterpret_cast<const char *>(&slot + 1) - 1);   // a slot may span two cache lines
  }
  template <typename F>
  void ForEach(F &&f) const {
    for (const SSlot &slot : m_Slots) {
      if (slot.Used()) f(slot.key, slot.value);
    }
  }
  std::size_t Size() const noexcept { return m_uiCount; }
  void Clear() noexcept {
    std::vector<SSlot>().swap(m_Slots);
    m_uiCount = 0;
  }

 private:
  void Grow() {
    std::vector<SSlot> old(std::max<std::size_t>(64, m_Slots.size() * 2));
    old.swap(m_Slots);
    m_uiCount = 0;
    for (const SSlot &slot : old) {
      if (slot.Used()) (*this)[slot.key] = slot.value;
    }
  }
  std::vector<SSlot> m_Slots;
  std::size_t m_uiCount = 0;
};

// A number or the octets of a cause: at most 20 bytes (zero bytes
// included), zero-padded, with its length.
struct SShortText {
  uint64_t auiWords[3] = {0, 0, 0};
  bool operator==(const SShortText &) const = default;
  std::size_t Length() const noexcept { return static_cast<std::size_t>(auiWords[2] >> 56); }
  const char *Data() const noexcept { return reinterpret_cast<const char *>(auiWords); }
  std::string Text() const { return std::string(Data(), Length()); }
  static SShortText Of(const char *pText, std::size_t uiLength) noexcept {
    SShortText text;
    uiLength = std::min<std::size_t>(uiLength, 20);
    std::memcpy(text.auiWords, pText, uiLength);
    text.auiWords[2] |= uint64_t{uiLength} << 56;
    return text;
  }
};
struct SHashShortText {
  std::size_t operator()(const SShortText &text) const noexcept {
    uint64_t h = text.auiWords[0] * 0x9E3779B97F4A7C15ull;
    h = (h ^ (h >> 29) ^ text.auiWords[1]) * 0xBF58476D1CE4E5B9ull;
    h = (h ^ (h >> 31) ^ text.auiWords[2]) * 0x94D049BB133111EBull;
    return static_cast<std::size_t>(h ^ (h >> 32));
  }
};
struct SHashDay {
  std::size_t operator()(int64_t iDay) const noexcept {
    return static_cast<std::size_t>((static_cast<uint64_t>(iDay) * 0x9E3779B97F4A7C15ull) >> 20);
  }
};

struct SNumberTally {
  uint64_t uiCalls = 0;
  uint64_t uiGoodSeconds = 0;
};

// A number of digits alone (up to 32), a digit in four bits (the digit + 1,
// so that a zero key is no number): half the size of its text.
struct SDigits {
  uint64_t auiWords[2] = {0, 0};
  bool operator==(const SDigits &) const = default;
  static bool Of(const SShortText &text, SDigits &digits) noexcept {
    const std::size_t uiLength = text.Length();
    const char *pText = text.Data();
    digits = SDigits{};
    for (std::size_t i = 0; i < uiLength; ++i) {
      const unsigned uiDigit = static_cast<unsigned char>(pText[i]) - unsigned{'0'};
      if (uiDigit > 9) return false;
      digits.auiWords[i / 16] |= uint64_t{uiDigit + 1} << (4 * (i % 16));
    }
    return uiLength > 0;
  }
  std::string Text() const {
    std::string asText;
    for (std::size_t i = 0; i < 32; ++i) {
      const unsigned uiNibble = static_cast<unsigned>(auiWords[i / 16] >> (4 * (i % 16))) & 0xF;
      if (uiNibble == 0) break;
      asText.push_back(static_cast<char>('0' + uiNibble - 1));
    }
    return asText;
  }
};
struct SHashDigits {
  std::size_t operator()(const SDigits &digits) const noexcept {
    uint64_t h = digits.auiWords[0] * 0x9E3779B97F4A7C15ull;
    h = (h ^ (h >> 29) ^ digits.auiWords[1]) * 0xBF58476D1CE4E5B9ull;
    h = (h ^ (h >> 32)) * 0x94D049BB133111EBull;
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
};
using NumberMap = CFlatMap<SDigits, SNumberTally, SHashDigits, true>;
using TextNumberMap = CFlatMap<SShortText, SNumberTally, SHashShortText>;

// A number as a key: its digits where it has nothing else (the numbers'
// tables are the pass's largest structures), its text otherwise.
struct SNumberKey {
  SShortText text;
  SDigits digits;
  bool bDigits = false;
  std::size_t uiHash = 0;
  void Set(const SShortText &number) noexcept {
    text = number;
    bDigits = SDigits::Of(number, digits);
    uiHash = bDigits ? SHashDigits{}(digits) : SHashShortText{}(number);
  }
};

// The numbers of digits that the threads reading a file meet, in 64 tables
// by the top bits of their hash, each behind a lock of its own: every number
// has one entry however many threads meet it, so that the tables take what
// the distinct numbers need once (they are the pass's largest structures)
// and are small enough to stay in the processors' shared cache where the
// numbers are not too many. A thread gathers its numbers per table and adds
// a batch at a time (see CNumberBatches).
constexpr std::size_t kNumberSlices = 64;
struct alignas(64) SNumberSlice {
  std::mutex lock;
  NumberMap map;
};
struct SNumberEntry {
  SDigits digits;
  uint64_t uiSeconds = 0;   // of a good call
};
struct SSharedNumbers {
  std::array<SNumberSlice, kNumberSlices> slices;
  static std::size_t Slice(std::size_t uiHash) noexcept { return uiHash >> (sizeof(std::size_t) * 8 - 6); }
  // Counts a call for each entry, in the table of slice s.
  void AddBatch(std::size_t s, const std::vector<SNumberEntry> &batch) {
    constexpr std::size_t kAhead = 8;
    SNumberSlice &slice = slices[s];
    const std::lock_guard<std::mutex> guard(slice.lock);
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (i + kAhead < batch.size()) slice.map.Prefetch(SHashDigits{}(batch[i + kAhead].digits));
      SNumberTally &tally = slice.map.At(batch[i].digits, SHashDigits{}(batch[i].digits));
      ++tally.uiCalls;
      tally.uiGoodSeconds += batch[i].uiSeconds;
    }
  }
};

// One thread's numbers of one field on their way to the shared tables: a
// batch per table, added when full (and by Flush); the numbers of other
// characters, fewer, are kept by the thread.
class CNumberBatches {
 public:
  explicit CNumberBatches(SSharedNumbers &shared) : m_pShared(&shared) {}
  void Add(const SNumberKey &key, uint64_t uiGoodSeconds) {
    if (!key.bDigits) {
      SNumberTally &tally = others.At(key.text, key.uiHash);
      ++tally.uiCalls;
      tally.uiGoodSeconds += uiGoodSeconds;
      return;
    }
    const std::size_t s = SSharedNumbers::Slice(key.uiHash);
    std::vector<SNumberEntry> &batch = m_Batches[s];
    if (batch.capacity() == 0) batch.reserve(kBatch);
    batch.push_back(SNumberEntry{key.digits, uiGoodSeconds});
    if (batch.size() == kBatch) {
      m_pShared->AddBatch(s, batch);
      batch.clear();
    }
  }
  void Flush() {
    for (std::size_t s = 0; s < kNumberSlices; ++s) {
      if (m_Batches[s].empty()) continue;
      m_pShared->AddBatch(s, m_Batches[s]);
      std::vector<SNumberEntry>().swap(m_Batches[s]);
    }
  }
  TextNumberMap others;

 private:
  static constexpr std::size_t kBatch = 256;
  SSharedNumbers *m_pShared;
  std::array<std::vector<SNumberEntry>, kNumberSlices> m_Batches;
};

// Runs the tasks on up to uiThreads threads (the calling one included).
void RunTasks(std::vector<std::function<void()>> &tasks, unsigned uiThreads) {
  std::atomic<std::size_t> uiNext{0};
  const auto run = [&]() noexcept {
    for (std::size_t t; (t = uiNext.fetch_add(1)) < tasks.size();) tasks[t]();
  };
  std::vector<std::thread> workers;
  for (unsigned i = 1; i < std::min<std::size_t>(uiThreads, tasks.size()); ++i) {
    try {
      workers.emplace_back(run);
    } catch (...) {
      break;
    }
  }
  run();
  for (std::thread &worker : workers) worker.join();
}
using CauseMap = CFlatMap<SShortText, uint64_t, SHashShortText>;

const int kCallingField = FieldPosition("CGI  (21)");
const int kCalledField = FieldPosition("CDO  (21)");
const int kCauseField = FieldPosition("Disc-cause-decoded  (87)");

// Adds the intervals' events; when they have doubled since the last time,
// the new ones are sorted and merged with the older ones (already sorted and
// summed per second), so that a unit keeps at most about twice as many
// events as it has distinct start and end seconds.
void AppendEvents(std::vector<SEvent> &events, std::size_t &uiSorted, const SEvent *pNew, std::size_t uiNew) {
  events.insert(events.end(), pNew, pNew + uiNew);
  if (events.size() < std::max<std::size_t>(65536, 2 * uiSorted)) return;
  const auto before = [](const SEvent &a, const SEvent &b) { return a.iMoment < b.iMoment; };
  SortEvents(events.data() + uiSorted, events.data() + events.size());
  std::inplace_merge(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(uiSorted), events.end(), before);
  CompactEvents(events);   // sorted already: sums the seconds
  uiSorted = events.size();
}

// Sorts and sums all of the events.
void SettleEvents(std::vector<SEvent> &events, std::size_t &uiSorted) {
  if (uiSorted == events.size()) return;
  const auto before = [](const SEvent &a, const SEvent &b) { return a.iMoment < b.iMoment; };
  SortEvents(events.data() + uiSorted, events.data() + events.size());
  std::inplace_merge(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(uiSorted), events.end(), before);
  CompactEvents(events);
  uiSorted = events.size();
}

// The counts of the records one thread reads, in the units' Latin-1
// spelling. Every section but the units' order is independent of the order
// of the records; a unit remembers the position of its first counted call.
class CReportPart {
 public:
  CReportPart(const ReportFilter &filter, SSharedNumbers &calling, SSharedNumbers &called)
      : m_Filter(filter), m_Calling(calling), m_Called(called) {}

  struct SUnit {
    std::string asSpelling;   // of its first counted call
    std::string asFolded;
    bool bSelected = true;
    uint64_t uiFirstCall = std::numeric_limits<uint64_t>::max();   // position of its first counted call
    ReportCounts counts;
    uint64_t uiLongest = 0;
    std::vector<SEvent> events;
    std::size_t uiSorted = 0;
  };

  // uiPosition: where the record stands among all records (the order of
  // positions is the order of the records).
  void AddRecord(const SimpleRecord &record, uint64_t uiPosition) {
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

    if (uiPosition < unit.uiFirstCall) {
      unit.asSpelling.assign(RecordUnitName(record));
      unit.uiFirstCall = uiPosition;
    }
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
        const SEvent events[2] = {{iStart, 1}, {iStart + static_cast<int64_t>(uiDuration), -1}};
        AppendEvents(unit.events, unit.uiSorted, events, 2);
      }
    }
    SNumberKey number;
    if (Render(kCallingField, record, number)) m_Calling.Add(number, uiDuration);
    if (Render(kCalledField, record, number)) m_Called.Add(number, uiDuration);
    if (uiResult == 0) {
      const char *pCause = reinterpret_cast<const char *>(record.disconnectCause);
      ++m_Causes[SShortText::Of(pCause, strnlen(pCause, sizeof record.disconnectCause))];
    }
  }

  // Sorts and sums the events of every unit and adds the numbers gathered
  // to the shared tables (on the thread that counted them, once its
  // stretches are done).
  void Settle() {
    for (SUnit &unit : m_Units) qel::SettleEvents(unit.events, unit.uiSorted);
    m_Calling.Flush();
    m_Called.Flush();
  }

  const ReportFilter &m_Filter;
  std::vector<SUnit> m_Units;
  TextMap<std::size_t> m_ByFolded;
  uint64_t m_uiUndated = 0;
  ReportCounts m_Totals;
  std::array<ReportCounts, kReportDirections> m_Directions{};
  CFlatMap<int64_t, SDayTally, SHashDay> m_Days;
  std::array<uint64_t, 24> m_HourCalls{};
  std::array<uint64_t, kReportDurationBuckets> m_Durations{};
  CNumberBatches m_Calling;
  CNumberBatches m_Called;
  CauseMap m_Causes;   // the cause octets -> failed calls

 private:
  SUnit &UnitOf(const SimpleRecord &record) {
    // Records find their unit by the name's bytes as they stand (what
    // follows the name's end in the field is not part of it): a table of
    // the spellings met, no larger than the units' spellings.
    const SUnitField field = SUnitField::Of(record);
    const std::size_t uiHash = SHashUnitField{}(field);
    uint32_t &uiKnown = m_BySpelling.At(field, uiHash);
    if (uiKnown != 0) return m_Units[uiKnown - 1];
    const std::string_view asName = RecordUnitName(record);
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
    uiKnown = static_cast<uint32_t>(uiUnit + 1);
    return m_Units[uiUnit];
  }

  // The number of the field as the export renders it; false for none.
  static bool Render(int iField, const SimpleRecord &record, SNumberKey &number) noexcept {
    if (HeaderAndDigits(iField, record, number)) return true;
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
    if (!FormatField(aText, sizeof aText, uiLength, kFormat, iField, record, kWideField) || uiLength == 0) return false;
    number.Set(SShortText::Of(aText, uiLength));
    return true;
  }

  // The usual number, one header octet and digits behind it up to the
  // field's zero padding, taken as its digits without the export's
  // formatter (which renders exactly those digits). False for every other
  // field, which the formatter renders.
  static bool HeaderAndDigits(int iField, const SimpleRecord &record, SNumberKey &number) noexcept {
    static_assert(kPartyNumberSize == 21);
    const ExportField &field = kExportFields[iField];
    const uint8_t *pBytes = reinterpret_cast<const uint8_t *>(&record) + field.uiOffset;
    if (field.uiSize != kPartyNumberSize || (pBytes[0] & 0x80) == 0) return false;
    // The 20 bytes behind the header octet as words, eight bytes a word.
    uint64_t auiWords[3] = {0, 0, 0};
    uint32_t uiLast = 0;
    std::memcpy(&auiWords[0], pBytes + 1, 8);
    std::memcpy(&auiWords[1], pBytes + 9, 8);
    std::memcpy(&uiLast, pBytes + 17, 4);
    auiWords[2] = uiLast;
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHighs = 0x8080808080808080ull;
    // The digits end at the first zero byte; every byte behind it is zero.
    std::size_t uiLength = 20;
    for (std::size_t w = 0; w < 3; ++w) {
      const uint64_t uiZeros = (auiWords[w] - kOnes) & ~auiWords[w] & kHighs;   // the lowest one is exact
      if (uiZeros != 0) {
        uiLength = std::min<std::size_t>(20, 8 * w + static_cast<std::size_t>(std::countr_zero(uiZeros)) / 8);
        break;
      }
    }
    if (uiLength == 0) return false;
    SDigits &digits = number.digits;
    uint64_t auiPacked[3] = {0, 0, 0};
    for (std::size_t w = 0; w < 3; ++w) {
      const std::size_t uiFirst = 8 * w;
      const uint64_t uiWord = auiWords[w];
      if (uiLength <= uiFirst) {
        if (uiWord != 0) return false;   // a zero among the digits
        continue;
      }
      const uint64_t uiMask =
          uiLength >= uiFirst + 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * (uiLength - uiFirst))) - 1;
      if ((uiWord & ~uiMask) != 0) return false;   // a zero among the digits
      // Every byte '0'..'9': high half 3, low half at most 9.
      const uint64_t uiLow = uiWord & 0x0F0F0F0F0F0F0F0Full;
      if (((uiWord & 0xF0F0F0F0F0F0F0F0ull) ^ (0x3030303030303030ull & uiMask)) != 0) return false;
      if (((uiLow + 0x0606060606060606ull) & 0xF0F0F0F0F0F0F0F0ull & uiMask) != 0) return false;
      // A digit d as the half byte d + 1, eight of them in 32 bits.
      uint64_t x = (uiLow + kOnes) & uiMask;
      x = (x | (x >> 4)) & 0x00FF00FF00FF00FFull;
      x = (x | (x >> 8)) & 0x0000FFFF0000FFFFull;
      x = (x | (x >> 16)) & 0x00000000FFFFFFFFull;
      auiPacked[w] = x;
    }
    digits.auiWords[0] = auiPacked[0] | (auiPacked[1] << 32);
    digits.auiWords[1] = auiPacked[2];
    number.bDigits = true;
    number.uiHash = SHashDigits{}(digits);
    return true;
  }

  // A unit's name as a key: its bytes, zero-padded.
  struct SUnitField {
    static_assert(kUnitNameSize == 26);
    uint64_t auiWords[4] = {};
    bool operator==(const SUnitField &) const = default;
    // The field's bytes up to the first zero byte, taken a word at a time.
    static SUnitField Of(const SimpleRecord &record) noexcept {
      SUnitField field;
      uint16_t uiLast = 0;
      std::memcpy(&field.auiWords[0], record.unitName, 8);
      std::memcpy(&field.auiWords[1], record.unitName + 8, 8);
      std::memcpy(&field.auiWords[2], record.unitName + 16, 8);
      std::memcpy(&uiLast, record.unitName + 24, 2);
      field.auiWords[3] = uiLast;
      bool bEnded = false;
      for (uint64_t &uiWord : field.auiWords) {
        if (bEnded) {
          uiWord = 0;
          continue;
        }
        const uint64_t uiZeros = (uiWord - 0x0101010101010101ull) & ~uiWord & 0x8080808080808080ull;
        if (uiZeros == 0) continue;
        const int iBytes = std::countr_zero(uiZeros) / 8;   // before the first zero byte
        uiWord &= iBytes == 0 ? 0 : ~uint64_t{0} >> (64 - 8 * iBytes);
        bEnded = true;
      }
      return field;
    }
  };
  struct SHashUnitField {
    std::size_t operator()(const SUnitField &field) const noexcept {
      uint64_t h = 0;
      for (uint64_t uiWord : field.auiWords) h = (h ^ uiWord) * 0x9E3779B97F4A7C15ull ^ (h >> 29);
      return static_cast<std::size_t>(h ^ (h >> 32));
    }
  };
  CFlatMap<SUnitField, uint32_t, SHashUnitField> m_BySpelling;   // -> index of the unit + 1
};

// The parts taken over: units by name without regard to case in the order
// of their first counted call, numbers and causes by their texts.
class CReportMerger {
 public:
  CReportMerger(const ReportFilter &filter, unsigned uiThreads)
      : m_Filter(filter),
        m_uiThreads(uiThreads),
        m_pCalling(std::make_unique<SSharedNumbers>()),
        m_pCalled(std::make_unique<SSharedNumbers>()) {}

  // The parts of one stretch of records (a file), in any order, with the
  // shared tables of their numbers (settled).
  void Take(std::vector<CReportPart> &parts, SSharedNumbers &calling, SSharedNumbers &called) {
    // Numbers and intervals, the larger shares, are merged on several threads.
    std::vector<std::function<void()>> tasks;
    for (std::size_t s = 0; s < kNumberSlices; ++s) {
      tasks.push_back([&calling, &called, this, s] {
        MergeNumbers(m_pCalling->slices[s].map, calling.slices[s].map);
        MergeNumbers(m_pCalled->slices[s].map, called.slices[s].map);
      });
    }
    tasks.push_back([&parts, this] {
      for (CReportPart &part : parts) {
        MergeNumbers(m_CallingOthers, part.m_Calling.others);
        MergeNumbers(m_CalledOthers, part.m_Called.others);
      }
    });
    std::vector<CReportPart::SUnit *> units;
    for (CReportPart &part : parts) {
      m_Tally.totals.calls += part.m_Totals.calls;
      m_Tally.totals.good += part.m_Totals.good;
      m_Tally.totals.failed += part.m_Totals.failed;
      m_Tally.totals.unknown += part.m_Totals.unknown;
      m_Tally.totals.goodSeconds += part.m_Totals.goodSeconds;
      m_Tally.uiUndated += part.m_uiUndated;
      for (int d = 0; d < kReportDirections; ++d) Add(m_Tally.directions[d], part.m_Directions[d]);
      part.m_Days.ForEach([&](int64_t iDay, const SDayTally &counts) {
        SDayTally &into = m_Tally.days[iDay];
        into.uiCalls += counts.uiCalls;
        into.uiGood += counts.uiGood;
        into.uiGoodSeconds += counts.uiGoodSeconds;
      });
      for (int h = 0; h < 24; ++h) m_Tally.hourCalls[h] += part.m_HourCalls[h];
      for (int b = 0; b < kReportDurationBuckets; ++b) m_Tally.durations[b] += part.m_Durations[b];
      for (CReportPart::SUnit &unit : part.m_Units) {
        if (unit.counts.calls > 0) units.push_back(&unit);
      }
      part.m_Causes.ForEach([&](const SShortText &octets, uint64_t uiCalls) { m_Causes[octets] += uiCalls; });
      part.m_Causes.Clear();
    }
    std::stable_sort(units.begin(), units.end(),
                     [](const auto *a, const auto *b) { return a->uiFirstCall < b->uiFirstCall; });
    std::vector<std::vector<CReportPart::SUnit *>> unitParts;
    for (CReportPart::SUnit *pUnit : units) {
      auto it = m_ByFolded.find(pUnit->asFolded);
      if (it == m_ByFolded.end()) {
        it = m_ByFolded.emplace(pUnit->asFolded, m_Tally.units.size()).first;
        SUnitTally unit;
        unit.asName = Latin1ToUtf8(pUnit->asSpelling.data(), pUnit->asSpelling.size());
        m_Tally.units.push_back(std::move(unit));
        m_Sorted.push_back(0);
      }
      SUnitTally &into = m_Tally.units[it->second];
      Add(into.counts, pUnit->counts);
      into.uiLongest = std::max(into.uiLongest, pUnit->uiLongest);
      unitParts.resize(m_Tally.units.size());
      unitParts[it->second].push_back(pUnit);
    }
    // The units' events: the sorted runs of the parts and of the unit so far
    // are merged in stretches of time (cut where the largest run has its
    // quantiles), each stretch a task writing into its place of one buffer,
    // and each unit's stretches copied together after.
    std::vector<SUnitMerge> merges(unitParts.size());
    for (std::size_t u = 0; u < unitParts.size(); ++u) {
      if (unitParts[u].empty()) continue;
      SUnitMerge &merge = merges[u];
      std::size_t uiTotal = 0;
      for (CReportPart::SUnit *pUnit : unitParts[u]) {
        SettleEvents(pUnit->events, pUnit->uiSorted);
        uiTotal += pUnit->events.size();
        merge.runs.push_back(std::move(pUnit->events));
        std::vector<SEvent>().swap(pUnit->events);
      }
      SettleEvents(m_Tally.units[u].events, m_Sorted[u]);
      uiTotal += m_Tally.units[u].events.size();
      merge.runs.push_back(std::move(m_Tally.units[u].events));
      std::vector<SEvent>().swap(m_Tally.units[u].events);
      const std::vector<SEvent> &largest = *std::max_element(
          merge.runs.begin(), merge.runs.end(), [](const auto &a, const auto &b) { return a.size() < b.size(); });
      const std::size_t uiStretches = std::clamp<std::size_t>(uiTotal / kEventsPerStretch, 1, kMaxStretches);
      for (std::size_t k = 1; k < uiStretches; ++k) {
        const int64_t iCut = largest[largest.size() * k / uiStretches].iMoment;
        if (merge.cuts.empty() || iCut > merge.cuts.back()) merge.cuts.push_back(iCut);
      }
      const std::size_t uiCount = merge.cuts.size() + 1;
      merge.starts.assign(uiCount + 1, 0);
      for (const std::vector<SEvent> &run : merge.runs) {
        for (std::size_t t = 1; t <= uiCount; ++t) merge.starts[t] += StretchBegin(run, merge.cuts, t) - run.begin();
      }
      merge.lengths.assign(uiCount, 0);
      merge.pMerged.reset(new SEvent[uiTotal]);   // not cleared: the tasks write it (and touch its pages)
      for (std::size_t t = 0; t < uiCount; ++t) tasks.push_back([&merge, t] { MergeStretch(merge, t); });
    }
    RunTasks(tasks, m_uiThreads);
    tasks.clear();
    for (std::size_t u = 0; u < merges.size(); ++u) {
      if (merges[u].runs.empty()) continue;
      tasks.push_back([this, &merges, u] {
        SUnitMerge &merge = merges[u];
        std::vector<std::vector<SEvent>>().swap(merge.runs);
        std::size_t uiSize = 0;
        for (std::size_t uiLength : merge.lengths) uiSize += uiLength;
        std::vector<SEvent> &events = m_Tally.units[u].events;
        events.reserve(uiSize);
        for (std::size_t t = 0; t < merge.lengths.size(); ++t) {
          const SEvent *pStretch = merge.pMerged.get() + merge.starts[t];
          events.insert(events.end(), pStretch, pStretch + merge.lengths[t]);
        }
        merge.pMerged.reset();
        m_Sorted[u] = events.size();
      });
    }
    RunTasks(tasks, m_uiThreads);
  }

  Report Finish(std::vector<std::string> sources) {
    // The best numbers of each table and the units' sweeps on several threads.
    std::vector<std::function<void()>> tasks;
    std::array<std::vector<SDigitsTop>, kNumberSlices> callingTops, calledTops;
    std::vector<STopEntry> callingOthers, calledOthers;
    for (std::size_t s = 0; s < kNumberSlices; ++s) {
      tasks.push_back([this, &callingTops, &calledTops, s] {
        TopOfSlice(m_pCalling->slices[s].map, callingTops[s]);
        TopOfSlice(m_pCalled->slices[s].map, calledTops[s]);
      });
    }
    tasks.push_back([this, &callingOthers, &calledOthers] {
      TopOfOthers(m_CallingOthers, callingOthers);
      TopOfOthers(m_CalledOthers, calledOthers);
    });
    for (SUnitTally &unit : m_Tally.units) tasks.push_back([&unit] { SweepUnit(unit); });
    RunTasks(tasks, m_uiThreads);
    m_Tally.topCalling = BestNumbers(callingTops, callingOthers);
    m_Tally.topCalled = BestNumbers(calledTops, calledOthers);
    // The cause texts, decoded once per distinct cause.
    SimpleRecord record = BlankRecord();
    FieldFormat format;
    format.finish = FieldFinish::kAsIs;
    format.bWithZones = false;
    m_Causes.ForEach([&](const SShortText &octets, uint64_t uiCalls) {
      std::memset(record.disconnectCause, 0, sizeof record.disconnectCause);
      std::memcpy(record.disconnectCause, octets.Data(), octets.Length());
      char aText[256];
      std::size_t uiLength = 0;
      aText[0] = '\0';
      if (!FormatField(aText, sizeof aText, uiLength, format, kCauseField, record, kWideField)) uiLength = 0;
      m_Tally.causes[Latin1ToUtf8(aText, uiLength)] += uiCalls;
    });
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

  static constexpr std::size_t kEventsPerStretch = 16384;
  static constexpr std::size_t kMaxStretches = 16;

  struct SUnitMerge {
    std::vector<std::vector<SEvent>> runs;   // sorted and summed per second
    std::vector<int64_t> cuts;               // ascending: stretch t ends before cut t
    std::vector<std::size_t> starts;         // where each stretch is written (and the end)
    std::vector<std::size_t> lengths;        // of each stretch once summed
    std::unique_ptr<SEvent[]> pMerged;
  };

  // Where stretch t of a run begins (t = the number of cuts + 1: its end).
  static std::vector<SEvent>::const_iterator StretchBegin(const std::vector<SEvent> &run,
                                                          const std::vector<int64_t> &cuts, std::size_t t) {
    if (t == 0) return run.begin();
    if (t > cuts.size()) return run.end();
    return std::lower_bound(run.begin(), run.end(), cuts[t - 1],
                            [](const SEvent &e, int64_t iMoment) { return e.iMoment < iMoment; });
  }

  // Merges stretch t of the runs into its place (the events of a second all
  // fall in one stretch) and sums it per second.
  static void MergeStretch(SUnitMerge &merge, std::size_t t) {
    struct SSpan {
      std::vector<SEvent>::const_iterator next, end;
    };
    std::vector<SSpan> spans;
    for (const std::vector<SEvent> &run : merge.runs) {
      const SSpan span{StretchBegin(run, merge.cuts, t), StretchBegin(run, merge.cuts, t + 1)};
      if (span.next != span.end) spans.push_back(span);
    }
    SEvent *const pFirst = merge.pMerged.get() + merge.starts[t];
    SEvent *pOut = pFirst;
    while (!spans.empty()) {
      std::size_t uiBest = 0;
      for (std::size_t r = 1; r < spans.size(); ++r) {
        if (spans[r].next->iMoment < spans[uiBest].next->iMoment) uiBest = r;
      }
      const SEvent event = *spans[uiBest].next;
      if (pOut != pFirst && pOut[-1].iMoment == event.iMoment) {
        pOut[-1].iDelta += event.iDelta;
      } else {
        if (pOut != pFirst && pOut[-1].iDelta == 0) --pOut;   // a second whose events cancel out
        *pOut++ = event;
      }
      if (++spans[uiBest].next == spans[uiBest].end) spans.erase(spans.begin() + static_cast<std::ptrdiff_t>(uiBest));
    }
    if (pOut != pFirst && pOut[-1].iDelta == 0) --pOut;
    merge.lengths[t] = static_cast<std::size_t>(pOut - pFirst);
  }

  template <typename TMap>
  static void MergeNumbers(TMap &into, TMap &from) {
    if (from.Size() == 0) return;
    if (into.Size() == 0) {
      std::swap(into, from);
    } else {
      from.ForEach([&](const auto &number, const SNumberTally &counts) {
        SNumberTally &sum = into[number];
        sum.uiCalls += counts.uiCalls;
        sum.uiGoodSeconds += counts.uiGoodSeconds;
      });
    }
    from.Clear();
  }

  using STopEntry = std::pair<std::string, SNumberTally>;
  static bool TopBefore(const STopEntry &a, const STopEntry &b) noexcept {
    if (a.second.uiCalls != b.second.uiCalls) return a.second.uiCalls > b.second.uiCalls;
    return Latin1Before(a.first, b.first);
  }
  // The best 20 so far, kept sorted: an entry enters only when it beats the
  // last of them.
  static void OfferTop(std::vector<STopEntry> &top, const STopEntry &entry) {
    if (top.size() == kReportTopNumbers && !TopBefore(entry, top.back())) return;
    top.insert(std::upper_bound(top.begin(), top.end(), entry, TopBefore), entry);
    if (top.size() > kReportTopNumbers) top.pop_back();
  }
  static void TopOfOthers(const TextNumberMap &map, std::vector<STopEntry> &top) {
    map.ForEach([&top](const SShortText &number, const SNumberTally &counts) {
      if (top.size() == kReportTopNumbers && counts.uiCalls < top.back().second.uiCalls) return;
      OfferTop(top, STopEntry{number.Text(), counts});
    });
  }

  // The best numbers of digits of a table, kept sorted: by calls, then by
  // their digits as their texts order (the half bytes of the digits from
  // the first: a shorter number before a longer one it begins).
  using SDigitsTop = std::pair<SDigits, SNumberTally>;
  static bool DigitsBefore(const SDigits &a, const SDigits &b) noexcept {
    for (std::size_t w = 0; w < 2; ++w) {
      const uint64_t uiDiffer = a.auiWords[w] ^ b.auiWords[w];
      if (uiDiffer == 0) continue;
      const int iShift = std::countr_zero(uiDiffer) & ~3;
      return ((a.auiWords[w] >> iShift) & 0xF) < ((b.auiWords[w] >> iShift) & 0xF);
    }
    return false;
  }
  static bool DigitsTopBefore(const SDigitsTop &a, const SDigitsTop &b) noexcept {
    if (a.second.uiCalls != b.second.uiCalls) return a.second.uiCalls > b.second.uiCalls;
    return DigitsBefore(a.first, b.first);
  }
  static void TopOfSlice(const NumberMap &map, std::vector<SDigitsTop> &top) {
    map.ForEach([&top](const SDigits &digits, const SNumberTally &counts) {
      const SDigitsTop entry{digits, counts};
      if (top.size() == kReportTopNumbers && !DigitsTopBefore(entry, top.back())) return;
      top.insert(std::upper_bound(top.begin(), top.end(), entry, DigitsTopBefore), entry);
      if (top.size() > kReportTopNumbers) top.pop_back();
    });
  }
  // The best 20 of the tables' best.
  static std::vector<ReportNumber> BestNumbers(const std::array<std::vector<SDigitsTop>, kNumberSlices> &tops,
                                               const std::vector<STopEntry> &others) {
    std::vector<STopEntry> top;
    for (const std::vector<SDigitsTop> &slice : tops) {
      for (const SDigitsTop &entry : slice) OfferTop(top, STopEntry{entry.first.Text(), entry.second});
    }
    for (const STopEntry &entry : others) OfferTop(top, entry);
    std::vector<ReportNumber> out;
    for (const STopEntry &entry : top) {
      out.push_back(ReportNumber{Latin1ToUtf8(entry.first.data(), entry.first.size()), entry.second.uiCalls,
                                 entry.second.uiGoodSeconds});
    }
    return out;
  }

  const ReportFilter &m_Filter;
  CReportTally m_Tally;
  std::unordered_map<std::string, std::size_t> m_ByFolded;
  unsigned m_uiThreads;
  std::vector<std::size_t> m_Sorted;   // per unit: its events sorted so far
  std::unique_ptr<SSharedNumbers> m_pCalling;
  std::unique_ptr<SSharedNumbers> m_pCalled;
  TextNumberMap m_CallingOthers;
  TextNumberMap m_CalledOthers;
  CauseMap m_Causes;
};

RecordBlock NewBlock(std::size_t uiRecordSize) { return NewRecordBlock(uiRecordSize, kBlockRecords); }

struct SChunk {
  uint64_t uiFirst = 0;
  uint64_t uiEnd = 0;
  bool bOpenEnd = false;
  uint64_t uiTaken = 0;
  bool bEnded = false;
  bool bOutOfMemory = false;
  int iReadError = 0;
};

// Counts the records of the chunk into the thread's part; uiBase is the
// position of the file's first record among all records.
void CountChunk(const CRecordReader &reader, SChunk &chunk, CReportPart &part, uint64_t uiBase,
                uint8_t *pBlock) noexcept {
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
          // A record of the current layout is a SimpleRecord as it stands (packed).
          part.AddRecord(*reinterpret_cast<const SimpleRecord *>(pRaw), uiBase + uiIndex + i);
          continue;
        }
        if (!reader.ConvertRaw(pRaw, scratch)) {
          chunk.uiTaken = uiIndex + i;
          chunk.bEnded = true;
          return;
        }
        part.AddRecord(scratch, uiBase + uiIndex + i);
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

enum class EFileResult { kCounted, kStopped, kOutOfMemory, kReadError };

// Counts one accepted file into the merger on uiThreads threads (after a
// stretch that ended early in a multi-threaded pass, the file is counted
// again on one thread, which stops where the records end).
EFileResult CountFile(CFile &file, const ExtractorHeaderCheck &header, const ReportFilter &filter,
                      const ReportOptions &options, unsigned uiThreadsWanted, uint64_t uiBase,
                      const SFileProgress &progress, CReportMerger &merger, int &iReadError) {
  const CRecordReader reader(file, header, 1);
  const int64_t iSize = file.Size();
  const uint64_t uiPlanned = iSize > static_cast<int64_t>(header.uiFirstRecordOffset)
                                 ? (static_cast<uint64_t>(iSize) - header.uiFirstRecordOffset) / header.uiRecordSize
                                 : 0;
  ReportOptions threads = options;
  threads.uiThreads = uiThreadsWanted;
  const unsigned uiThreads = PassThreads(threads, uiPlanned);
  std::size_t uiChunks = uiThreads == 1 ? 1 : static_cast<std::size_t>(uiThreads) * kChunksPerThread;
  const uint64_t uiPerChunk = std::max<uint64_t>((uiPlanned + uiChunks - 1) / uiChunks, 1);
  uiChunks = static_cast<std::size_t>(std::max<uint64_t>((uiPlanned + uiPerChunk - 1) / uiPerChunk, 1));
  std::vector<SChunk> chunks(uiChunks);
  for (std::size_t c = 0; c < uiChunks; ++c) {
    chunks[c].uiFirst = c * uiPerChunk;
    chunks[c].uiEnd = std::min<uint64_t>((c + 1) * uiPerChunk, uiPlanned);
  }
  chunks.back().bOpenEnd = true;
  const std::size_t uiWorkers = std::min<std::size_t>(uiThreads, uiChunks);
  std::vector<RecordBlock> blocks;
  std::vector<CReportPart> parts;
  const auto pCalling = std::make_unique<SSharedNumbers>();
  const auto pCalled = std::make_unique<SSharedNumbers>();
  for (std::size_t i = 0; i < uiWorkers; ++i) {
    blocks.push_back(NewBlock(header.uiRecordSize));
    parts.emplace_back(filter, *pCalling, *pCalled);
  }

  std::atomic<std::size_t> uiNextChunk{0};
  std::atomic<bool> bStop{false};
  std::atomic<uint64_t> uiCounted{0};
  const auto work = [&](std::size_t uiWorker) noexcept {
    for (;;) {
      if (bStop.load()) return;
      const std::size_t c = uiNextChunk.fetch_add(1);
      if (c >= uiChunks) return;
      CountChunk(reader, chunks[c], parts[uiWorker], uiBase, blocks[uiWorker].get());
      uiCounted.fetch_add(chunks[c].uiTaken - chunks[c].uiFirst);
      if (chunks[c].bEnded && c + 1 < uiChunks) bStop.store(true);   // the records ended early
      if (uiWorker == 0 && options.progress) {
        bool bGoOn = false;
        try {
          bGoOn = options.progress(progress.uiDoneBefore + uiCounted.load(), progress.uiTotal);
        } catch (...) {
        }
        if (!bGoOn) {
          bStop.store(true);
          return;
        }
      }
    }
  };
  // Each thread settles what it counted once its stretches are done.
  std::vector<char> settleFailed(uiWorkers, 0);
  const auto workAndSettle = [&](std::size_t uiWorker) noexcept {
    work(uiWorker);
    try {
      parts[uiWorker].Settle();
    } catch (...) {
      settleFailed[uiWorker] = 1;
    }
  };
  std::vector<std::thread> workers;
  for (std::size_t i = 1; i < uiWorkers; ++i) {
    try {
      workers.emplace_back([&workAndSettle, i] {
        ::pthread_setname_np(::pthread_self(), "qel-report");
        workAndSettle(i);
      });
    } catch (...) {
      break;  // fewer threads: the others take the stretches left
    }
  }
  workAndSettle(0);
  for (std::thread &worker : workers) worker.join();
  if (std::find(settleFailed.begin(), settleFailed.end(), 1) != settleFailed.end()) return EFileResult::kOutOfMemory;
  for (const SChunk &chunk : chunks) {
    if (chunk.bOutOfMemory) return EFileResult::kOutOfMemory;
    if (chunk.iReadError != 0) {
      iReadError = chunk.iReadError;
      return EFileResult::kReadError;
    }
  }
  for (std::size_t c = 0; c + 1 < uiChunks; ++c) {
    if (chunks[c].bEnded) {
      // Records ended inside the file: the stretches behind that point
      // must not count. One thread reads the file again up to it.
      if (uiThreads == 1) break;
      return CountFile(file, header, filter, options, 1, uiBase, progress, merger, iReadError);
    }
  }
  if (bStop.load()) return EFileResult::kStopped;
  merger.Take(parts, *pCalling, *pCalled);
  return EFileResult::kCounted;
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
    CReportMerger merger(filter, std::max(1u, PassThreads(options, uint64_t{1} << 30)));
    for (std::size_t f = 0; f < opened.size(); ++f) {
      int iReadError = 0;
      const EFileResult eResult = CountFile(*opened[f], headers[f], filter, options, options.uiThreads,
                                            uint64_t{f} << 48, progress, merger, iReadError);
      if (eResult == EFileResult::kOutOfMemory) {
        outcome.asMessage = "out of memory";
        return outcome;
      }
      if (eResult == EFileResult::kStopped) {
        outcome.eResult = EReportResult::kCancelled;
        return outcome;
      }
      if (eResult == EFileResult::kReadError) {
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
  SSharedNumbers calling, called;
  std::vector<CReportPart> parts;
  parts.emplace_back(filter, calling, called);
  for (std::size_t i = 0; i < records.size(); ++i) parts[0].AddRecord(records[i], i);
  parts[0].Settle();
  CReportMerger merger(filter, 1);
  merger.Take(parts, calling, called);
  return merger.Finish({});
}

}  // namespace qel
