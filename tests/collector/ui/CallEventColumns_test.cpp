// The call events columns: the table, the cell texts, the loading and saving of
// "Call events setting", and the bounded store of the call events model.
#include <gtest/gtest.h>

#include <QBrush>

#include <cstring>

#include "Common/SimpleRecord.h"
#include "collector/GeneralSettings.h"
#include "collector/ui/CallEventColumns.h"
#include "collector/ui/CallEventModel.h"
#include "platform/IniFile.h"
#include "support/TempFolder.h"
#include "collector/ui/UiTestSupport.h"

namespace qel {
namespace {

using test::CTempFolder;

TEST(CallEventColumns, TableTexts) {
  EXPECT_STREQ(kCallEventColumns[0].pCaption, "Result");
  EXPECT_STREQ(kCallEventColumns[0].pDescription, "Call result, Good or Failed");
  EXPECT_STREQ(kCallEventColumns[2].pDescription, "Call duration in seconds");
  EXPECT_STREQ(kCallEventColumns[10].pSample, "12345678_");
  EXPECT_EQ(kCallEventColumns[11].pSample, nullptr);
  EXPECT_STREQ(kCallEventColumns[87].pCaption, "FD-Ovr TC local ");
  EXPECT_STREQ(kCallEventColumns[109].pDescription, "Transcoded Fax transferred pages, remote");
}

TEST(CallEventColumns, CellTextsAreTheFieldsWithoutPadding) {
  SimpleRecord record = test::RecordWith(1, 42);
  const DateTimeSeparators separators{'.', ':'};
  EXPECT_EQ(CallEventCellText(record, 0, separators), "Good");
  EXPECT_EQ(CallEventCellText(record, 2, separators), "42");
  record.callResult = 0;
  EXPECT_EQ(CallEventCellText(record, 0, separators), "Failed");
  // An incoming called number without the octet that ends its header: an empty cell.
  std::memset(record.inCalledNumber, 0, sizeof record.inCalledNumber);
  record.inCalledNumber[0] = 0x01;
  EXPECT_EQ(CallEventCellText(record, 16, separators), "");
  EXPECT_EQ(CallEventCellText(record, -1, separators), "");
  EXPECT_EQ(CallEventCellText(record, 110, separators), "");
}

// Control bytes that a unit sent in a number or a name show as blanks in a cell
// (and in the detail dialog, which shows the same texts).
TEST(CallEventColumns, ControlBytesInCellsShowAsBlanks) {
  SimpleRecord record = test::RecordWith(1, 42);
  const DateTimeSeparators separators{'.', ':'};
  const char forged[] = "\xA1" "2\r\nEVIL\t4242\t0999";
  StoreBytes(record.inCallingNumber, kPartyNumberSize, reinterpret_cast<const uint8_t *>(forged), sizeof forged - 1);
  const uint8_t withZeros[] = {0xA1, '1', 0, 0, '2'};
  StoreBytes(record.outCalledNumber, kPartyNumberSize, withZeros, sizeof withZeros);
  StoreText(record.inUser, kUserNameSize, "eve\r\n\tx");
  EXPECT_EQ(CallEventCellText(record, 3, separators), "2  EVIL 4242 0999");  // CGI
  EXPECT_EQ(CallEventCellText(record, 4, separators), "1  2");                // CDO
  EXPECT_EQ(CallEventCellText(record, 42, separators), "eve   x");            // In user
}

class CallEventSettingsTest : public ::testing::Test {
 protected:
  CIniFile Ini(const std::string &sContent) {
    const std::string sPath = (folder.Path() / "Collect.ini").string();
    test::WriteFile(sPath, sContent);
    return CIniFile(sPath);
  }
  static int SampleWidth(const char *pSample) { return static_cast<int>(std::strlen(pSample)) * 7; }
  CTempFolder folder{"ui_columns"};
};

TEST_F(CallEventSettingsTest, AcceptedKeysPlaceColumnsInKeyOrder) {
  CIniFile ini = Ini(
      "[Call events setting]\nHeight=300\nWidth=812\n0=7,40\n1=0,60\n2=5,80\n3=5,90\n4=abc\n5=200,10\n6=3,-1\n"
      "7=4\n8=2, 33\n9=1,x\n");
  const SCallEventSettings settings = ReadCallEventSettings(ini, SampleWidth);
  EXPECT_EQ(settings.height, 300);
  EXPECT_EQ(settings.width, 812);
  EXPECT_TRUE(settings.anyAccepted);
  ASSERT_TRUE(settings.layout.IsValid());
  // 7, 0, 5 (the second key of 5 is ignored), 2; the rest in index order, hidden.
  EXPECT_EQ(std::vector<int>(settings.layout.order.begin(), settings.layout.order.begin() + 6),
            (std::vector<int>{7, 0, 5, 2, 1, 3}));
  EXPECT_EQ(settings.layout.widths[7], 40);
  EXPECT_EQ(settings.layout.widths[0], 60);
  EXPECT_EQ(settings.layout.widths[5], 80);
  EXPECT_EQ(settings.layout.widths[2], 33);
  EXPECT_EQ(settings.layout.widths[1], 0);
  EXPECT_EQ(settings.layout.widths[3], 0);
  EXPECT_EQ(settings.layout.order.back(), 109);
}

TEST_F(CallEventSettingsTest, WithoutAnyValidKeyTheFirstElevenColumnsGetTheirSampleWidths) {
  for (const char *pContent : {"", "[Call events setting]\n0=999,10\n1=x\n", "[Call events setting]\nHeight=5\n"}) {
    CIniFile ini = Ini(pContent);
    const SCallEventSettings settings = ReadCallEventSettings(ini, SampleWidth);
    EXPECT_FALSE(settings.anyAccepted) << pContent;
    ASSERT_TRUE(settings.layout.IsValid());
    for (int i = 0; i < kCallEventColumnCount; ++i) {
      EXPECT_EQ(settings.layout.order[static_cast<std::size_t>(i)], i);
      const int iExpected = i < kSampledColumnCount ? SampleWidth(kCallEventColumns[i].pSample) + 6 : 0;
      EXPECT_EQ(settings.layout.widths[static_cast<std::size_t>(i)], iExpected) << i;
    }
  }
}

TEST_F(CallEventSettingsTest, AFirstLayoutAlsoFitsEachCaption) {
  // "Duration" is wider than its sample "1234_": the caption decides; "Disc date/time" is
  // narrower than its sample: the sample decides.
  const auto captionWidth = [](const char *pCaption) { return static_cast<int>(std::strlen(pCaption)) * 7 + 12; };
  CIniFile ini = Ini("");
  const SCallEventSettings settings = ReadCallEventSettings(ini, SampleWidth, captionWidth);
  EXPECT_EQ(settings.layout.widths[2], captionWidth("Duration"));
  EXPECT_EQ(settings.layout.widths[1], SampleWidth("99.99.9999 99:99:99_") + 6);
  EXPECT_EQ(settings.layout.widths[11], 0);
}

TEST_F(CallEventSettingsTest, SavingWritesShownColumnsInDisplayOrderAndReadsBack) {
  CIniFile ini = Ini("[Setting]\nPort=2060\n[Call events setting]\n0=1,10\n50=3,3\nStale=1\n[Other]\nA=1\n");
  SColumnLayout layout = SColumnLayout::Hidden();
  layout.order = {8};
  for (int i = 0; i < kCallEventColumnCount; ++i) {
    if (i != 8) layout.order.push_back(i);
  }
  layout.widths[8] = 45;
  layout.widths[0] = 70;
  layout.widths[2] = 55;
  ASSERT_TRUE(WriteCallEventSettings(ini, layout, SViewSize{640, 300}));
  EXPECT_EQ(ini.ReadSectionKeys(kCallEventsSection), (std::vector<std::string>{"Height", "Width", "0", "1", "2"}));
  EXPECT_EQ(ini.ReadString(kCallEventsSection, "0", ""), "8,45");
  EXPECT_EQ(ini.ReadString(kCallEventsSection, "1", ""), "0,70");
  EXPECT_EQ(ini.ReadString(kCallEventsSection, "2", ""), "2,55");
  EXPECT_EQ(ini.ReadInteger(kCallEventsSection, "Width", 0), 640);
  EXPECT_EQ(ini.ReadInteger("Other", "A", 0), 1);
  EXPECT_EQ(ini.ReadInteger("Setting", "Port", 0), 2060);
  const SCallEventSettings settings = ReadCallEventSettings(ini, SampleWidth);
  // The shown columns come back in their order; the hidden ones follow in index order.
  std::vector<int> expectedOrder = {8, 0, 2};
  for (int i = 0; i < kCallEventColumnCount; ++i) {
    if (i != 8 && i != 0 && i != 2) expectedOrder.push_back(i);
  }
  EXPECT_EQ(settings.layout.order, expectedOrder);
  EXPECT_EQ(settings.layout.widths, layout.widths);
  EXPECT_EQ(settings.height, 300);
}

TEST(CallEventColumns, OrderedArraysConvert) {
  SColumnLayout layout = SColumnLayout::Hidden();
  std::swap(layout.order[0], layout.order[5]);
  layout.widths[5] = 12;
  const std::vector<int> widths = layout.WidthsInOrder();
  EXPECT_EQ(widths[0], 12);
  EXPECT_EQ(SColumnLayout::FromOrdered(layout.order, widths), layout);
  SColumnLayout broken = layout;
  broken.order[1] = 5;
  EXPECT_FALSE(broken.IsValid());
  // The template ignores a broken layout.
  CCallEventColumns columns;
  columns.Publish(broken);
  EXPECT_EQ(columns.Layout(), SColumnLayout::Hidden());
  columns.Publish(layout);
  EXPECT_EQ(columns.Layout(), layout);
}

TEST(CallEventModel, RowLimitKeepsTheNewestRecords) {
  CCallEventModel model(10);
  for (int i = 1; i <= 11; ++i) model.AddCallRecord(test::RecordWith(1, i));
  ASSERT_EQ(model.rowCount(), 10);
  EXPECT_EQ(model.Record(0).duration, 2U);
  EXPECT_EQ(model.Record(9).duration, 11U);
  // Lowering the limit from 100 to 10 on 40 rows keeps the 10 newest.
  CCallEventModel large(100);
  for (int i = 1; i <= 40; ++i) large.AddCallRecord(test::RecordWith(1, i));
  large.SetMaximalRows(10);
  ASSERT_EQ(large.rowCount(), 10);
  EXPECT_EQ(large.Record(0).duration, 31U);
  // Raising it keeps every row; Clear empties; the next record is the only row.
  large.SetMaximalRows(50);
  EXPECT_EQ(large.rowCount(), 10);
  large.Clear();
  EXPECT_EQ(large.rowCount(), 0);
  large.AddCallRecord(test::RecordWith(1, 99));
  EXPECT_EQ(large.rowCount(), 1);
  EXPECT_EQ(large.data(large.index(0, 2)).toString(), QStringLiteral("99"));
}

TEST(CallEventModel, RowsOfCallsThatWereNotGoodAreGreyWithWhiteText) {
  CCallEventModel model(10);
  model.AddCallRecord(test::RecordWith(0, 1));
  model.AddCallRecord(test::RecordWith(1, 2));
  model.AddCallRecord(test::RecordWith(2, 3));
  const QColor grey(128, 128, 128);
  EXPECT_EQ(model.data(model.index(0, 5), Qt::BackgroundRole).value<QBrush>().color(), grey);
  EXPECT_EQ(model.data(model.index(0, 5), Qt::ForegroundRole).value<QBrush>().color(), QColor(Qt::white));
  EXPECT_FALSE(model.data(model.index(1, 5), Qt::BackgroundRole).isValid());
  EXPECT_FALSE(model.data(model.index(1, 5), Qt::ForegroundRole).isValid());
  EXPECT_EQ(model.data(model.index(2, 0), Qt::BackgroundRole).value<QBrush>().color(), grey);
  EXPECT_EQ(model.columnCount(), 110);
  EXPECT_EQ(model.headerData(3, Qt::Horizontal).toString(), QStringLiteral("CGI"));
}

}  // namespace
}  // namespace qel
