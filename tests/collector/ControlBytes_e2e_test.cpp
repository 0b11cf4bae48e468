// End-to-end: a unit that sends control bytes in its numbers and names (pbxsim
// --fault control-bytes), stored by `Collect --headless`, exported by `Extract -b`
// through both plug-ins: every line of a text export has the columns of its title
// line, and there is one line per call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <string>
#include <vector>

#include "Common/DataFileHeader.h"
#include "Common/SimpleRecord.h"
#include "ProcessSupport.h"
#include "collector/HeadlessFrontEnd.h"

namespace qel {
namespace {

using namespace test;
namespace fs = std::filesystem;
using namespace std::string_literals;

TEST(TraceOutputLine, ControlBytesOfNameAndTextAreBlanks) {
  EXPECT_EQ(TraceOutputLine("PBX\t1", "ERRO Not saved - a\r\nb\0c\x1B"s), "PBX 1: ERRO Not saved - a  b c \n");
  EXPECT_EQ(TraceOutputLine("U", "RECV Mode accepted"), "U: RECV Mode accepted\n");
}

constexpr int kEvents = 6;

// Every field of a call that holds bytes the unit sent, a date/time with its zones
// and a few plain ones.
const int kMaskFields[] = {0, 4, 5, 17, 18, 19, 20, 21, 22, 23, 24, 9, 11, 43, 44, 13, 3, 1, 50};

std::string MaskText(int iFormat) {
  static const char *const kTypes[] = {
      "Transparent", "VtoC", "CtoV", "CtoC", "Data", "Cluster", "No routing", "CtoVtoC", "VtoH", "HtoV", "Other",
      "VtoI", "ItoV", "ItoI", "ItoC", "CtoI", "CtoH", "HtoC", "DtoV", "DtoC", "DtoI", "DtoH", "VtoD", "CtoD", "ItoD",
      "HtoD", "ItoH", "HtoI", "HtoH", "DtoD", "StoV", "StoC", "StoI", "StoH", "StoD", "VtoS", "CtoS", "ItoS", "HtoS",
      "DtoS", "StoS", "AtoV", "AtoC", "AtoI", "AtoH", "AtoD", "AtoS", "VtoA", "CtoA", "ItoA", "HtoA", "DtoA", "StoA",
      "AtoA"};
  std::string text = "[Exported items]\r\nNumber items=" + std::to_string(std::size(kMaskFields)) + "\r\n";
  for (std::size_t i = 0; i < std::size(kMaskFields); ++i) {
    text += std::to_string(i) + "=" + std::to_string(kMaskFields[i]) + "\r\n";
  }
  text += "[Connection type]\r\n";
  for (const char *pType : kTypes) text += std::string(pType) + "=1\r\n";
  text += "[Direction]\r\nInput=1\r\nOutput=1\r\nLocal=1\r\nTransit=1\r\nOther=1\r\n";
  text += "[Call result]\r\nFailed=1\r\nGood=1\r\nOther=1\r\n";
  text += "[Save format]\r\nFormat=" + std::to_string(iFormat) + "\r\nTitle=1\r\n";
  return text;
}

// The lines of a text, each without its CR LF; a text that does not end with one
// gets its rest as a last line, marked so that no comparison can take it for a line.
std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::size_t uiStart = 0;
  for (std::size_t uiEnd; (uiEnd = text.find("\r\n", uiStart)) != std::string::npos; uiStart = uiEnd + 2) {
    lines.push_back(text.substr(uiStart, uiEnd - uiStart));
  }
  if (uiStart < text.size()) lines.push_back("<no line end> " + text.substr(uiStart));
  return lines;
}

class ControlBytesEndToEndTest : public ::testing::Test {
 protected:
  ControlBytesEndToEndTest() : m_folder("ctlbytes") {}

  int Run(const std::string &sProgram, const std::vector<std::string> &args, const std::string &sInput = "") {
    return RunProgram(m_folder.File(sProgram), args, m_sOut, m_sErr, sInput, 60000);
  }

  std::size_t StoredRecords() {
    const std::string s = ReadWholeFile(m_folder.File("Simple.dat"));
    return s.size() < kDataFileHeaderSize ? 0 : (s.size() - kDataFileHeaderSize) / sizeof(SimpleRecord);
  }

  CInstallFolder m_folder;
  std::string m_sOut;
  std::string m_sErr;
};

TEST_F(ControlBytesEndToEndTest, ExportsKeepOneLinePerCallAndTheColumnsOfTheTitle) {
  for (const char *pFile : {"Collect", "pbxsim", "Extract", "Fixed.so", "Csv.so"}) {
    if (!fs::exists(m_folder.File(pFile))) GTEST_SKIP() << pFile << " is not built";
  }
  // The unit: Simple2k (it carries the users and the redirecting numbers too).
  CChildProcess sim;
  const int iPort = StartSimulator(m_folder, sim,
                                   {"--events", std::to_string(kEvents), "--rate", "0", "--modes", "3", "--fault",
                                    "control-bytes", "--records", m_folder.File("sent.bin")});
  ASSERT_GT(iPort, 0) << "the simulator did not start";
  ASSERT_EQ(Run("Collect", {"--add", "PBX", "127.0.0.1", std::to_string(iPort), "--autostart"}), 0) << m_sErr;

  CChildProcess collector;
  ASSERT_TRUE(collector.Start(m_folder.File("Collect"), {"--headless"}, m_folder.File("collect.out"),
                              m_folder.File("collect.err")));
  ASSERT_TRUE(WaitFor([&] { return StoredRecords() >= kEvents; }, 20000)) << ReadWholeFile(m_folder.File("collect.err"));
  collector.Signal(SIGTERM);
  int iStatus = -1;
  ASSERT_TRUE(collector.Wait(60000, iStatus));
  EXPECT_EQ(iStatus, 0);

  // The Collector stored the bytes the unit sent, zero bytes among the digits included.
  const std::string sent = ReadWholeFile(m_folder.File("sent.bin"));
  const std::string stored = ReadWholeFile(m_folder.File("Simple.dat"));
  ASSERT_EQ(sent.size(), kEvents * sizeof(SimpleRecord));
  ASSERT_EQ(stored.size(), kDataFileHeaderSize + sent.size());
  for (int i = 0; i < kEvents; ++i) {
    SimpleRecord sentRecord, storedRecord;
    std::memcpy(&sentRecord, sent.data() + i * sizeof(SimpleRecord), sizeof(SimpleRecord));
    std::memcpy(&storedRecord, stored.data() + kDataFileHeaderSize + i * sizeof(SimpleRecord), sizeof(SimpleRecord));
    EXPECT_EQ(std::memcmp(sentRecord.inCallingNumber, storedRecord.inCallingNumber, kPartyNumberSize), 0) << i;
    EXPECT_EQ(std::memcmp(sentRecord.outCalledNumber, storedRecord.outCalledNumber, kPartyNumberSize), 0) << i;
  }
  // Each line of the headless trace is one line of the connection.
  const std::string trace = ReadWholeFile(m_folder.File("collect.out"));
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ(trace.back(), '\n');
  for (std::size_t uiStart = 0, uiEnd; (uiEnd = trace.find('\n', uiStart)) != std::string::npos; uiStart = uiEnd + 1) {
    const std::string line = trace.substr(uiStart, uiEnd - uiStart);
    EXPECT_EQ(line.rfind("PBX: ", 0), 0u) << line;
    EXPECT_EQ(line.find('\r'), std::string::npos) << line;
  }

  // Both plug-ins export the rotated file, as a billing system's run of `Extract -b` would.
  const fs::path spool = m_folder.Path() / "spool";
  fs::create_directory(spool);
  struct Case {
    int iFormat;
    const char *pName;
  } const cases[] = {{0, "2026-01-02---10-00"}, {1, "2026-01-02---11-00"}};
  for (const Case &c : cases) {
    const bool bFixed = c.iFormat == 0;
    SCOPED_TRACE(bFixed ? "Fixed" : "Csv");
    fs::copy_file(m_folder.File("Simple.dat"), spool / (std::string(c.pName) + ".dat"));
    const std::string sMask = m_folder.File(bFixed ? "fixed.msk" : "csv.msk");
    {
      std::ofstream(sMask, std::ios::binary) << MaskText(c.iFormat);
    }
    ASSERT_EQ(Run("Extract", {"-p" + spool.string(), "-m" + sMask, "-b"}), 0) << m_sErr;
    EXPECT_TRUE(fs::exists(spool / (std::string(c.pName) + ".bck")));
    EXPECT_EQ(ReadWholeFile(m_folder.File("Error.log")), "");

    const std::string text = ReadWholeFile(spool / (std::string(c.pName) + ".txt"));
    const std::vector<std::string> lines = Lines(text);
    ASSERT_EQ(lines.size(), 1u + kEvents) << text;
    const std::string &title = lines[0];
    EXPECT_EQ(title.rfind(bFixed ? "Qel-name " : "Qel-name\tCGI\t", 0), 0u) << title;
    const auto tabs = [](const std::string &line) { return std::count(line.begin(), line.end(), '\t'); };
    EXPECT_EQ(tabs(title), bFixed ? 0 : static_cast<long>(std::size(kMaskFields)) + 1);
    for (std::size_t i = 1; i < lines.size(); ++i) {
      const std::string &line = lines[i];
      if (bFixed) {
        EXPECT_EQ(line.size(), title.size()) << i << ": " << line;
      } else {
        EXPECT_EQ(tabs(line), tabs(title)) << i << ": " << line;
      }
      for (char ch : line) {
        const auto uiByte = static_cast<unsigned char>(ch);
        EXPECT_FALSE((uiByte < 0x20 && ch != '\t') || uiByte == 0x7F) << "byte " << int{uiByte} << " in line " << i;
      }
    }
    // The forged calling number is one field of its call's line.
    EXPECT_NE(lines[1].find(bFixed ? "PBX" + std::string(21, ' ') + " 2  EVIL 4242 0999" : "PBX\t2  EVIL 4242 0999\t"),
              std::string::npos)
        << lines[1];
  }
}

}  // namespace
}  // namespace qel
