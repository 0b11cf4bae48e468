// Both output plug-ins through their three exported symbols, as any loader sees them.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Common/ExportFields.h"
#include "Common/SimpleRecord.h"
#include "extract/PluginApi.h"

namespace {

struct Plugin {
  void *pLibrary = nullptr;
  QelGetDllVersionFn pVersion = nullptr;
  QelSaveTitleFn pSaveTitle = nullptr;
  QelSaveRecordFn pSaveRecord = nullptr;
};

Plugin Load(const char *pFile) {
  // The plug-ins take the date/time separators from the locale: fix it first.
  setenv("LC_ALL", "C", 1);
  Plugin plugin;
  std::string path = std::string(QEL_BIN_DIR) + "/" + pFile;
  plugin.pLibrary = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!plugin.pLibrary) {
    ADD_FAILURE() << dlerror();
    return plugin;
  }
  plugin.pVersion = reinterpret_cast<QelGetDllVersionFn>(dlsym(plugin.pLibrary, QEL_PLUGIN_SYMBOL_VERSION));
  plugin.pSaveTitle = reinterpret_cast<QelSaveTitleFn>(dlsym(plugin.pLibrary, QEL_PLUGIN_SYMBOL_TITLE));
  plugin.pSaveRecord = reinterpret_cast<QelSaveRecordFn>(dlsym(plugin.pLibrary, QEL_PLUGIN_SYMBOL_RECORD));
  return plugin;
}

// A temporary output file; Text() reads back what was written.
class COutput {
 public:
  COutput() {
    char aName[] = "/tmp/qel_plugin_XXXXXX";
    m_iFd = mkstemp(aName);
    m_path = aName;
  }
  ~COutput() {
    if (m_iFd >= 0) close(m_iFd);
    unlink(m_path.c_str());
  }
  int Fd() const { return m_iFd; }
  std::string Text() const {
    std::string text;
    char aChunk[4096];
    ssize_t iRead;
    for (off_t offset = 0; (iRead = pread(m_iFd, aChunk, sizeof aChunk, offset)) > 0; offset += iRead) {
      text.append(aChunk, static_cast<std::size_t>(iRead));
    }
    return text;
  }

 private:
  int m_iFd = -1;
  std::string m_path;
};

struct Names {
  std::vector<const char *> names;
  FieldList list{};
  Names(std::initializer_list<const char *> init) : names(init) { Update(); }
  Names(std::size_t uiCount, const char *pName) : names(uiCount, pName) { Update(); }
  void Update() {
    list.count = static_cast<int32_t>(names.size());
    list.names = names.data();
  }
  const FieldList *operator&() const { return &list; }
};

STimeStruct NewYear() {
  STimeStruct time{};
  time.year = 2006;
  time.month = 1;
  time.day = 1;
  time.hour = 23;
  time.minute = 59;
  time.second = 59;
  time.gmtSign = 1;
  time.gmtHours = 1;
  return time;
}

SimpleRecord OfficeRecord() {
  SimpleRecord record = qel::BlankRecord();
  qel::StoreText(record.unitName, kUnitNameSize, "Office");
  record.callResult = 1;
  record.duration = 75;
  record.startTime = NewYear();
  return record;
}

class PluginTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_fixed = Load("Fixed.so");
    s_csv = Load("Csv.so");
  }
  // Title and record line of each plug-in for one list and record.
  static std::string Title(const Plugin &plugin, const FieldList *pList, int32_t *pResult = nullptr) {
    COutput output;
    int32_t iResult = plugin.pSaveTitle(output.Fd(), pList);
    if (pResult) *pResult = iResult;
    return output.Text();
  }
  static std::string Line(const Plugin &plugin, const SimpleRecord &record, const FieldList *pList,
                          int32_t *pResult = nullptr) {
    COutput output;
    int32_t iResult = plugin.pSaveRecord(output.Fd(), &record, pList);
    if (pResult) *pResult = iResult;
    return output.Text();
  }
  static Plugin s_fixed;
  static Plugin s_csv;
};

Plugin PluginTest::s_fixed;
Plugin PluginTest::s_csv;

std::string Blanks(std::size_t uiCount) { return std::string(uiCount, ' '); }

TEST_F(PluginTest, ExportsTheThreeEntryPointsAndTheVersion) {
  for (const Plugin *pPlugin : {&s_fixed, &s_csv}) {
    ASSERT_NE(pPlugin->pVersion, nullptr);
    ASSERT_NE(pPlugin->pSaveTitle, nullptr);
    ASSERT_NE(pPlugin->pSaveRecord, nullptr);
    EXPECT_EQ(pPlugin->pVersion(), 268369920u);
    // The record library inside stays hidden.
    EXPECT_EQ(dlsym(pPlugin->pLibrary, "_ZN3qel11FormatFieldEPcmRmRKNS_11FieldFormatEiRK12SimpleRecordi"), nullptr);
    EXPECT_EQ(dlsym(pPlugin->pLibrary, "GetDllVersion"), nullptr);
  }
}

TEST_F(PluginTest, ExampleLines) {
  Names list{"Qel-name  (25)", "Result  (7)", "Duration (11)"};
  SimpleRecord record = OfficeRecord();
  int32_t iResult = 0;
  std::string title = Title(s_fixed, &list, &iResult);
  EXPECT_EQ(iResult, 1);
  EXPECT_EQ(title, "Qel-name" + Blanks(16) + " Result Duration  \r\n");
  EXPECT_EQ(title.size(), 44u);
  EXPECT_EQ(Line(s_fixed, record, &list, &iResult), "Office" + Blanks(18) + " Good   75" + Blanks(8) + "\r\n");
  EXPECT_EQ(iResult, 1);
  EXPECT_EQ(Title(s_csv, &list, &iResult), "Qel-name\tResult\tDuration\r\n");
  EXPECT_EQ(iResult, 1);
  EXPECT_EQ(Line(s_csv, record, &list, &iResult), "Office\tGood\t75\r\n");
  EXPECT_EQ(iResult, 1);
}

TEST_F(PluginTest, LinesAppendAtTheFilePosition) {
  Names list{"Result  (7)"};
  SimpleRecord record = OfficeRecord();
  COutput output;
  ASSERT_EQ(write(output.Fd(), "head\r\n", 6), 6);
  EXPECT_EQ(s_csv.pSaveTitle(output.Fd(), &list), 1);
  EXPECT_EQ(s_csv.pSaveRecord(output.Fd(), &record, &list), 1);
  EXPECT_EQ(s_csv.pSaveRecord(output.Fd(), &record, &list), 1);
  EXPECT_EQ(output.Text(), "head\r\nResult\r\nGood\r\nGood\r\n");
}

TEST_F(PluginTest, LocalDateTimeTakesThreeColumns) {
  SimpleRecord record = OfficeRecord();
  record.endTime = NewYear();
  record.endTime.gmtSign = 0xFF;
  record.endTime.dstHours = 1;
  Names start{"Start-date/time  (20)"};
  EXPECT_EQ(Title(s_fixed, &start), "Start-date/time     S-GMT S-DST\r\n");
  EXPECT_EQ(Line(s_fixed, record, &start), "01/01/2006 23:59:59 +0100 0000 \r\n");
  Names ending{"Result  (7)", "Start-date/time  (20)"};
  EXPECT_EQ(Title(s_csv, &ending), "Result\tStart-date/time\tS-GMT\tS-DST\r\n");
  EXPECT_EQ(Line(s_csv, record, &ending), "Good\t01/01/2006 23:59:59\t+0100\t0000 \r\n");

  Names all{"End-date/time  (20)", "End-date/time-GMT  (20)", "Disc-date/time  (20)", "Disc-date/time-GMT  (20)",
            "Start-date/time-GMT  (20)"};
  EXPECT_EQ(Title(s_fixed, &all),
            "End-date/time       E-GMT E-DST End-date/time-GMT   Disc-date/time      D-GMT D-DST "
            "Disc-date/time-GMT  Start-date/time-GMT\r\n");
  EXPECT_EQ(Title(s_csv, &all),
            "End-date/time\tE-GMT\tE-DST\tEnd-date/time-GMT\tDisc-date/time\tD-GMT\tD-DST\t"
            "Disc-date/time-GMT\tStart-date/time-GMT\r\n");
  EXPECT_EQ(Line(s_fixed, record, &all),
            "01/01/2006 23:59:59 -0100 0100  01/01/2006 23:59:59 00/00/0000 00:00:00 +0000 0000  "
            "00/00/0000 00:00:00 01/01/2006 22:59:59\r\n");
  EXPECT_EQ(Line(s_csv, record, &all),
            "01/01/2006 23:59:59\t-0100\t0100 \t01/01/2006 23:59:59\t00/00/0000 00:00:00\t+0000\t0000 \t"
            "00/00/0000 00:00:00\t01/01/2006 22:59:59\r\n");
}

TEST_F(PluginTest, WidthsActInBothPlugins) {
  SimpleRecord record = OfficeRecord();
  qel::StoreText(record.unitName, kUnitNameSize, "ABCDEFGHIJKLMNOPQRSTUVWXY");
  record.duration = 1234567890;
  record.reservedBandwidth = 1234567890;
  record.connectionId = 1;
  record.endTime = NewYear();
  record.endTime.gmtHours = 0;
  Names list{"Qel-name  (25)", "Duration (11)", "BW (9)", "Ext-conn-ID (20)"};
  EXPECT_EQ(Line(s_fixed, record, &list), "ABCDEFGHIJKLMNOPQRSTUVWX 1234567890 12345678 200601012359590001 \r\n");
  EXPECT_EQ(Line(s_csv, record, &list), "ABCDEFGHIJKLMNOPQRSTUVWXY\t1234567890\t12345678\t200601012359590001 \r\n");
}

TEST_F(PluginTest, DecodedCauseColumnIs86Wide) {
  SimpleRecord record = OfficeRecord();
  const uint8_t cause[] = {0x87, 0xE2};
  qel::StoreBytes(record.disconnectCause, kOctetStringSize, cause, sizeof cause);
  const std::string text =
      "INTL - Message not compatible with call state or message type non-existent or not implemented";
  Names list{"Disc-cause-decoded  (87)", "Result  (7)"};
  EXPECT_EQ(Title(s_fixed, &list), "Disc-cause-decoded" + Blanks(68) + " Result\r\n");
  EXPECT_EQ(Line(s_fixed, record, &list), text.substr(0, 86) + " Good  \r\n");
  EXPECT_EQ(Line(s_csv, record, &list), text + "\tGood\r\n");
}

TEST_F(PluginTest, NamesNotInTheTableAreSkipped) {
  SimpleRecord record = OfficeRecord();
  Names only{"Unknown (5)"};
  Names between{"Qel-name  (25)", "Result (7)", "Duration (11)"};  // single blank: not a table name
  Names empty{};
  Names nulls{nullptr, "Result  (7)", nullptr};
  for (const Plugin *pPlugin : {&s_fixed, &s_csv}) {
    int32_t iResult = 0;
    EXPECT_EQ(Title(*pPlugin, &only, &iResult), "\r\n");
    EXPECT_EQ(iResult, 1);
    EXPECT_EQ(Line(*pPlugin, record, &only, &iResult), "\r\n");
    EXPECT_EQ(iResult, 1);
    EXPECT_EQ(Title(*pPlugin, &empty), "\r\n");
    EXPECT_EQ(Line(*pPlugin, record, &empty, &iResult), "\r\n");
    EXPECT_EQ(iResult, 1);
    EXPECT_EQ(Line(*pPlugin, record, &nulls), pPlugin == &s_fixed ? "Good  \r\n" : "Good\r\n");
  }
  EXPECT_EQ(Title(s_csv, &between), "Qel-name\tDuration\r\n");
  EXPECT_EQ(Line(s_csv, record, &between), "Office\t75\r\n");
  EXPECT_EQ(Title(s_fixed, &between), "Qel-name" + Blanks(16) + " Duration  \r\n");
  EXPECT_EQ(Line(s_fixed, record, &between), "Office" + Blanks(18) + " 75" + Blanks(8) + "\r\n");
}

TEST_F(PluginTest, AFieldThatCannotBeRenderedDropsTheLine) {
  SimpleRecord record = OfficeRecord();
  const uint8_t noHeader[] = {0x21, '5', '5', '5'};
  qel::StoreBytes(record.inCallingNumber, kPartyNumberSize, noHeader, sizeof noHeader);
  Names withNumber{"Result  (7)", "CGI  (21)"};
  Names withoutNumber{"Result  (7)", "CDI  (21)"};
  for (const Plugin *pPlugin : {&s_fixed, &s_csv}) {
    int32_t iResult = 1;
    EXPECT_EQ(Line(*pPlugin, record, &withNumber, &iResult), "");
    EXPECT_EQ(iResult, 0);
    EXPECT_EQ(Line(*pPlugin, record, &withoutNumber, &iResult), pPlugin == &s_fixed ? "Good  " + Blanks(21) + "\r\n"
                                                                                      : "Good\t\r\n");
    EXPECT_EQ(iResult, 1);
  }
}

TEST_F(PluginTest, InvalidArgumentsWriteNothing) {
  SimpleRecord record = OfficeRecord();
  Names list{"Result  (7)"};
  FieldList negative{-1, list.names.data()};
  FieldList noNames{2, nullptr};
  for (const Plugin *pPlugin : {&s_fixed, &s_csv}) {
    COutput output;
    EXPECT_EQ(pPlugin->pSaveTitle(-1, &list), 0);
    EXPECT_EQ(pPlugin->pSaveRecord(-1, &record, &list), 0);
    EXPECT_EQ(pPlugin->pSaveTitle(output.Fd(), nullptr), 0);
    EXPECT_EQ(pPlugin->pSaveRecord(output.Fd(), nullptr, &list), 0);
    EXPECT_EQ(pPlugin->pSaveRecord(output.Fd(), &record, nullptr), 0);
    EXPECT_EQ(pPlugin->pSaveTitle(output.Fd(), &negative), 0);
    EXPECT_EQ(pPlugin->pSaveRecord(output.Fd(), &record, &noNames), 0);
    EXPECT_EQ(output.Text(), "");
  }
}

TEST_F(PluginTest, FailedAndShortWritesReportFailure) {
  SimpleRecord record = OfficeRecord();
  Names list{"Qel-name  (25)", "Result  (7)", "Duration (11)"};
  int iReadOnly = open("/dev/null", O_RDONLY);
  ASSERT_GE(iReadOnly, 0);
  for (const Plugin *pPlugin : {&s_fixed, &s_csv}) {
    EXPECT_EQ(pPlugin->pSaveTitle(iReadOnly, &list), 0);
    EXPECT_EQ(pPlugin->pSaveRecord(iReadOnly, &record, &list), 0);
  }
  close(iReadOnly);

  // A file size limit makes the first write short and the retry fail; the
  // bytes written stay in the file.
  struct sigaction ignore {}, previous{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &previous);
  rlimit oldLimit{};
  getrlimit(RLIMIT_FSIZE, &oldLimit);
  for (const Plugin *pPlugin : {&s_fixed, &s_csv}) {
    COutput output;
    rlimit small = oldLimit;
    small.rlim_cur = 10;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    int32_t iTitle = pPlugin->pSaveTitle(output.Fd(), &list);
    int32_t iRecord = pPlugin->pSaveRecord(output.Fd(), &record, &list);
    setrlimit(RLIMIT_FSIZE, &oldLimit);
    EXPECT_EQ(iTitle, 0);
    EXPECT_EQ(iRecord, 0);
    EXPECT_EQ(output.Text(), "Qel-name" + std::string(pPlugin == &s_fixed ? "  " : "\tR"));
  }
  sigaction(SIGXFSZ, &previous, nullptr);
}

TEST_F(PluginTest, FixedTitleLeavesOutColumnsThatDoNotFit) {
  // Each column is 86 wide plus its separator: 35 fit into 3072 bytes, the
  // separators of the others still go in while there is room.
  Names forty(40, "Disc-cause-decoded  (87)");
  int32_t iResult = 0;
  std::string title = Title(s_fixed, &forty, &iResult);
  EXPECT_EQ(iResult, 1);
  std::string column = "Disc-cause-decoded" + Blanks(68) + " ";
  std::string expected;
  for (int i = 0; i < 35; ++i) expected += column;
  expected += Blanks(5);
  expected.pop_back();
  EXPECT_EQ(title, expected + "\r\n");
  EXPECT_EQ(title.size(), 3051u);

  // The records of that list do not fit at all.
  SimpleRecord record = OfficeRecord();
  EXPECT_EQ(Line(s_fixed, record, &forty, &iResult), "");
  EXPECT_EQ(iResult, 0);
  Names thirtyFive(35, "Disc-cause-decoded  (87)");
  EXPECT_EQ(Line(s_fixed, record, &thirtyFive, &iResult).size(), 35u * 87 - 1 + 2);
  EXPECT_EQ(iResult, 1);

  // Without room even for the line end the title is refused.
  Names many(70, "Disc-cause-decoded  (87)");
  EXPECT_EQ(Title(s_fixed, &many, &iResult), "");
  EXPECT_EQ(iResult, 0);
}

TEST_F(PluginTest, CsvTitleKeepsSingleTabsUpToTheBufferLimit) {
  // 161 titles of 18 characters and their tabs fit into 3072 bytes with the line end.
  Names many(200, "Disc-cause-decoded  (87)");
  int32_t iResult = 0;
  std::string title = Title(s_csv, &many, &iResult);
  EXPECT_EQ(iResult, 1);
  std::string expected = "Disc-cause-decoded";
  for (int i = 1; i < 161; ++i) expected += "\tDisc-cause-decoded";
  EXPECT_EQ(title, expected + "\r\n");

  // Short titles fill the buffer up to its last byte: no room for the line end.
  Names full(1100, "SC (4)");
  EXPECT_EQ(Title(s_csv, &full, &iResult), "");
  EXPECT_EQ(iResult, 0);
}

TEST_F(PluginTest, CsvRecordLinesHave3078Bytes) {
  SimpleRecord record = OfficeRecord();
  qel::StoreText(record.unitName, kUnitNameSize, "ABCDEFGHIJKLMNOPQRSTUVWXY");
  record.duration = 1234567890;
  const uint8_t cause[] = {0x87, 0xE2};
  qel::StoreBytes(record.disconnectCause, kOctetStringSize, cause, sizeof cause);
  Names list(32, "Disc-cause-decoded  (87)");
  list.names.insert(list.names.end(), {"Qel-name  (25)", "Qel-name  (25)", "Duration (11)", "Result  (7)"});
  list.Update();
  int32_t iResult = 0;
  std::string line = Line(s_csv, record, &list, &iResult);
  EXPECT_EQ(iResult, 1);
  EXPECT_EQ(line.size(), 3077u);
  EXPECT_EQ(line.substr(line.size() - 18), "\t1234567890\tGood\r\n");
  list.names.push_back("Result  (7)");
  list.Update();
  EXPECT_EQ(Line(s_csv, record, &list, &iResult), "");
  EXPECT_EQ(iResult, 0);
}

// The optional line formatter builds exactly the lines the entry points write.
TEST_F(PluginTest, LineFormatterBuildsTheLinesThatTheEntryPointsWrite) {
  SimpleRecord record = OfficeRecord();
  SimpleRecord refused = record;
  const uint8_t noHeader[] = {0x21, '5', '5', '5'};
  qel::StoreBytes(refused.inCallingNumber, kPartyNumberSize, noHeader, sizeof noHeader);
  Names list{"Qel-name  (25)", "Unknown  (3)", "Start-date/time  (20)", "CGI  (21)", "Duration (11)"};
  for (const Plugin *pPlugin : {&s_fixed, &s_csv}) {
    const auto pGet = reinterpret_cast<QelGetLineFormatterFn>(dlsym(pPlugin->pLibrary, QEL_PLUGIN_SYMBOL_LINE_FORMATTER));
    ASSERT_NE(pGet, nullptr);
    const QelLineFormatter *pFormatter = pGet();
    ASSERT_NE(pFormatter, nullptr);
    EXPECT_EQ(pFormatter->uiSize, sizeof(QelLineFormatter));
    int32_t aiPositions[5] = {};
    ASSERT_EQ(pFormatter->pResolveFields(&list, aiPositions), 1);
    EXPECT_EQ(aiPositions[1], -1);
    EXPECT_EQ(pFormatter->pResolveFields(nullptr, aiPositions), 0);

    std::vector<char> buffer(QEL_PLUGIN_LINE_CAPACITY);
    const int32_t iSize = QEL_PLUGIN_LINE_CAPACITY;
    int32_t iLength = pFormatter->pFormatTitle(buffer.data(), iSize, &list);
    EXPECT_EQ(std::string(buffer.data(), static_cast<std::size_t>(iLength)), Title(*pPlugin, &list));
    for (const int32_t *pPositions : {static_cast<const int32_t *>(aiPositions), static_cast<const int32_t *>(nullptr)}) {
      iLength = pFormatter->pFormatRecord(buffer.data(), iSize, &record, &list, pPositions);
      ASSERT_GT(iLength, 2);
      EXPECT_EQ(std::string(buffer.data(), static_cast<std::size_t>(iLength)), Line(*pPlugin, record, &list));
      // A record that SaveRecord refuses is refused here too.
      EXPECT_EQ(pFormatter->pFormatRecord(buffer.data(), iSize, &refused, &list, pPositions), 0);
    }
    // A buffer below the promised capacity, or missing arguments: refused.
    EXPECT_EQ(pFormatter->pFormatRecord(buffer.data(), iSize - 1, &record, &list, aiPositions), 0);
    EXPECT_EQ(pFormatter->pFormatTitle(buffer.data(), iSize - 1, &list), 0);
    EXPECT_EQ(pFormatter->pFormatRecord(nullptr, iSize, &record, &list, aiPositions), 0);
    EXPECT_EQ(pFormatter->pFormatRecord(buffer.data(), iSize, nullptr, &list, aiPositions), 0);
    EXPECT_EQ(pFormatter->pFormatTitle(buffer.data(), iSize, nullptr), 0);
  }
}

// The shape of an export line against its title: Fixed lines have the title's
// width, Csv lines its tabs; either way the only control bytes are the tabs
// (Csv) and the final CR LF.
void ExpectLineShapedLikeTitle(bool bFixed, const std::string &line, const std::string &title) {
  ASSERT_GE(line.size(), 2u);
  EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
  for (std::size_t i = 0; i + 2 < line.size(); ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c < 0x20 || c == 0x7F) {
      EXPECT_TRUE(!bFixed && c == '\t') << "control byte " << int{c} << " at " << i;
    }
  }
  if (bFixed) {
    EXPECT_EQ(line.size(), title.size());
  } else {
    EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), std::count(title.begin(), title.end(), '\t'));
  }
}

// Control bytes a unit put into any field that holds bytes of the record
// (fields x hostile bytes) never add a line, a column or a NUL to an export,
// whichever plug-in writes it and whichever entry point builds the line.
TEST_F(PluginTest, ControlBytesNeverAddALineOrAColumn) {
  using namespace std::string_literals;
  Names list{};
  std::vector<int> byteFields;
  for (int i = 0; i < qel::kExportFieldCount; ++i) {
    const qel::ExportField &field = qel::kExportFields[i];
    if (field.kind == qel::FieldKind::kText || field.kind == qel::FieldKind::kPartyNumber) byteFields.push_back(i);
  }
  for (int i : byteFields) list.names.push_back(qel::kExportFields[i].pDisplayName);
  list.names.insert(list.names.end(), {"Start-date/time  (20)", "Disc-date/time-GMT  (20)", "Duration (11)"});
  list.Update();
  const std::string hostile[] = {"2\r\nEVIL\t4242\t0999", "\r\n", "\t\t\t", "1\0\0" "2"s, "\x1B[2J\x7F\x01"};
  for (const Plugin *pPlugin : {&s_fixed, &s_csv}) {
    const bool bFixed = pPlugin == &s_fixed;
    const std::string title = Title(*pPlugin, &list);
    const auto pGet = reinterpret_cast<QelGetLineFormatterFn>(dlsym(pPlugin->pLibrary, QEL_PLUGIN_SYMBOL_LINE_FORMATTER));
    ASSERT_NE(pGet, nullptr);
    const QelLineFormatter *pFormatter = pGet();
    std::vector<char> buffer(QEL_PLUGIN_LINE_CAPACITY);
    for (int iField : byteFields) {
      const qel::ExportField &field = qel::kExportFields[iField];
      for (const std::string &bytes : hostile) {
        SCOPED_TRACE(std::string(bFixed ? "Fixed " : "Csv ") + field.pDisplayName + " " + ::testing::PrintToString(bytes));
        SimpleRecord record = OfficeRecord();
        const std::string stored = field.kind == qel::FieldKind::kPartyNumber ? "\xA1" + bytes : bytes;
        uint8_t *pField = reinterpret_cast<uint8_t *>(&record) + field.uiOffset;
        qel::StoreBytes(pField, field.uiSize, reinterpret_cast<const uint8_t *>(stored.data()), stored.size());
        int32_t iResult = 0;
        const std::string line = Line(*pPlugin, record, &list, &iResult);
        EXPECT_EQ(iResult, 1);
        ExpectLineShapedLikeTitle(bFixed, line, title);
        const int32_t iLength = pFormatter->pFormatRecord(buffer.data(), QEL_PLUGIN_LINE_CAPACITY, &record, &list, nullptr);
        EXPECT_EQ(std::string(buffer.data(), static_cast<std::size_t>(std::max(iLength, 0))), line);
      }
    }
    // Stored date/time values that need more digits than a date has keep the
    // fixed-length columns in place too.
    SimpleRecord record = OfficeRecord();
    for (STimeStruct *pTime : {&record.startTime, &record.disconnectTime}) {
      *pTime = STimeStruct{65535, 255, 255, 255, 255, 255, 0xFF, 255, 255, 255, 255};
    }
    SCOPED_TRACE(bFixed ? "Fixed dates" : "Csv dates");
    ExpectLineShapedLikeTitle(bFixed, Line(*pPlugin, record, &list), title);
  }

  // The forged line of the calling number, as both plug-ins write it.
  SimpleRecord record = OfficeRecord();
  const std::string forged = "\xA1" "2\r\nEVIL\t4242\t0999";
  qel::StoreBytes(record.inCallingNumber, kPartyNumberSize, reinterpret_cast<const uint8_t *>(forged.data()),
                  forged.size());
  Names three{"Qel-name  (25)", "CGI  (21)", "Duration (11)"};
  EXPECT_EQ(Line(s_csv, record, &three), "Office\t2  EVIL 4242 0999\t75\r\n");
  EXPECT_EQ(Line(s_fixed, record, &three), "Office" + Blanks(18) + " 2  EVIL 4242 0999    75" + Blanks(8) + "\r\n");
}

}  // namespace

namespace {

// Only the three entry points and the optional line formatter are in the
// dynamic symbol table (when nm is there).
TEST(PluginSymbols, OnlyTheEntryPointsAreExported) {
  for (const char *pFile : {"Fixed.so", "Csv.so"}) {
    std::string command = std::string("nm -D --defined-only '") + QEL_BIN_DIR + "/" + pFile + "' 2>/dev/null";
    FILE *pPipe = popen(command.c_str(), "r");
    ASSERT_NE(pPipe, nullptr);
    std::vector<std::string> symbols;
    char aLine[512];
    while (fgets(aLine, sizeof aLine, pPipe)) {
      std::string line(aLine);
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      std::size_t uiBlank = line.rfind(' ');
      if (uiBlank != std::string::npos) symbols.push_back(line.substr(uiBlank + 1));
    }
    int iStatus = pclose(pPipe);
    if (iStatus != 0 && symbols.empty()) GTEST_SKIP() << "nm is not available";
    std::sort(symbols.begin(), symbols.end());
    EXPECT_EQ(symbols, (std::vector<std::string>{"_GetDllVersion", "_GetLineFormatter", "_SaveRecord", "_SaveTitle"})) << pFile;
  }
}

}  // namespace
