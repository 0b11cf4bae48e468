// End-to-end: `Collect --folder DIR` in every mode writes every file into DIR and nothing
// beside the program (the installation folder is made read-only for the runs), and a
// missing, wrong or read-only DIR is refused with exit status 1.
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>

#include "Common/DataFileHeader.h"
#include "Common/SimpleRecord.h"
#include "ProcessSupport.h"
#include "support/ReadOnlyFolder.h"

namespace qel {
namespace {

using namespace test;

constexpr std::size_t kRecordSize = sizeof(SimpleRecord);

bool IsRotatedName(const std::string &sName) {
  return sName.size() == 22 && sName.substr(10, 3) == "---" && sName.substr(18) == ".dat";
}

class CollectFolderTest : public ::testing::Test {
 protected:
  CollectFolderTest() : m_install("folder_install"), m_data("folder_data"), m_work("folder_work") {
    m_installEntries = m_install.Entries();
  }

  std::string Collect() const { return m_install.File("Collect"); }

  // Runs Collect to its end with its output in the work folder.
  int Run(const std::vector<std::string> &args, const std::string &sInput = "") {
    CChildProcess child;
    if (!child.Start(Collect(), args, m_work.File("run.out"), m_work.File("run.err"), sInput)) return -1;
    int iStatus = -1;
    if (!child.Wait(30000, iStatus)) return -1;
    m_sOut = ReadFile(m_work.File("run.out"));
    m_sErr = ReadFile(m_work.File("run.err"));
    return iStatus;
  }

  int StartSim(CChildProcess &sim, std::vector<std::string> args) {
    const std::string sPortFile = m_work.File("sim.port");
    args.insert(args.begin(), {"--listen", "127.0.0.1:0", "--port-file", sPortFile});
    if (!sim.Start(m_install.File("pbxsim"), args, m_work.File("sim.out"), m_work.File("sim.err"))) return 0;
    int iPort = 0;
    WaitFor([&] { return (iPort = std::atoi(ReadFile(sPortFile).c_str())) > 0; }, 10000);
    return iPort;
  }

  std::size_t StoredRecords() {
    const std::string s = ReadFile(m_data.File("Simple.dat"));
    return s.size() < kDataFileHeaderSize ? 0 : (s.size() - kDataFileHeaderSize) / kRecordSize;
  }

  // "Simple.dat" with two records and an ini file whose autosave moment has passed, so
  // that the Collector rotates at start-up.
  std::string SeedRotation() {
    const DataFileHeader header = DefaultHeader();
    std::string sContent(reinterpret_cast<const char *>(&header), sizeof header);
    for (int i = 0; i < 2; ++i) {
      SimpleRecord record;
      MakeBlankRecord(record);
      record.duration = 200 + static_cast<std::uint32_t>(i);
      sContent.append(reinterpret_cast<const char *>(&record), sizeof record);
    }
    WriteFile(m_data / "Simple.dat", sContent);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    WriteFile(m_data / "Collect.ini", "[Setting]\nAutosave=1\nAutosave Next Timeout - Year=" +
                                          std::to_string(local.tm_year + 1900) +
                                          "\nAutosave Next Timeout - Month=1\nAutosave Next Timeout - Day=1\n"
                                          "Autosave Next Timeout - Hour=0\nAutosave Next Timeout - Minute=0\n");
    return sContent;
  }

  CInstallFolder m_install;
  CTempFolder m_data;
  CTempFolder m_work;
  std::vector<std::string> m_installEntries;
  std::string m_sOut;
  std::string m_sErr;
};

TEST_F(CollectFolderTest, EveryModeWritesIntoTheFolderOnly) {
  const std::string sRotatedContent = SeedRotation();
  CChildProcess sim;
  const int iPort = StartSim(sim, {"--events", "5", "--rate", "0", "--quiet"});
  ASSERT_GT(iPort, 0);

  CReadOnlyFolder readOnly(m_install.Path().string());
  const std::string sFolder = m_data.Path().string();
  ASSERT_EQ(Run({"--folder", sFolder, "--add", "Unit-F", "127.0.0.1", std::to_string(iPort), "--autostart"}), 0)
      << m_sErr;
  // The option may stand after the command, and in its "=" form.
  ASSERT_EQ(Run({"--list", "--folder=" + sFolder}), 0) << m_sErr;
  EXPECT_NE(m_sOut.find("Unit-F\t127.0.0.1\t" + std::to_string(iPort)), std::string::npos) << m_sOut;
  ASSERT_EQ(Run({"--folder", sFolder, "--add", "Spare", "127.0.0.1", "9"}), 0) << m_sErr;
  ASSERT_EQ(Run({"--folder", sFolder, "--remove", "spare"}), 0) << m_sErr;

  CChildProcess collector;
  ASSERT_TRUE(collector.Start(Collect(), {"--headless", "--folder", sFolder}, m_work.File("collect.out"),
                              m_work.File("collect.err")));
  std::string sRotated;
  ASSERT_TRUE(WaitFor(
      [&] {
        for (const auto &sName : m_data.Entries()) {
          if (IsRotatedName(sName)) sRotated = sName;
        }
        return !sRotated.empty() && StoredRecords() >= 5;
      },
      20000))
      << ReadFile(m_work.File("collect.out")) << ReadFile(m_work.File("collect.err"));

  // The lock of the folder is in DIR: a second start with it finds the first one, and
  // the configuration commands refuse while it runs.
  EXPECT_EQ(Run({"--headless", "--folder", sFolder}), 0);
  EXPECT_NE(m_sErr.find("already running in " + sFolder), std::string::npos) << m_sErr;
  EXPECT_EQ(Run({"--folder", sFolder, "--add", "Other", "127.0.0.1", "8"}), 1);
  EXPECT_NE(m_sErr.find("a Collector is running in " + sFolder), std::string::npos) << m_sErr;

  collector.Signal(SIGHUP);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(collector.Running());
  collector.Signal(SIGTERM);
  int iStatus = -1;
  ASSERT_TRUE(collector.Wait(60000, iStatus));
  EXPECT_EQ(iStatus, 0) << ReadFile(m_work.File("collect.err"));

  EXPECT_EQ(ReadFile(m_data / sRotated), sRotatedContent);
  EXPECT_EQ(StoredRecords(), 5u);
  const auto entries = m_data.Entries();
  for (const char *pName : {"Collect.ini", "Collect.lock", "Collect.log", "Simple.dat"}) {
    EXPECT_NE(std::find(entries.begin(), entries.end(), pName), entries.end()) << pName;
  }
  EXPECT_NE(ReadFile(m_data / "Collect.log").find("Autosave ends"), std::string::npos);
  EXPECT_EQ(m_install.Entries(), m_installEntries);
}

TEST_F(CollectFolderTest, AnUnusableFolderIsRefused) {
  CTempFolder readOnlyTarget("folder_readonly");
  CReadOnlyFolder readOnly(readOnlyTarget.Path().string());
  CReadOnlyFolder readOnlyInstall(m_install.Path().string());
  WriteFile(m_work / "plain", "x");
  struct SCase {
    std::string sFolder;
    const char *pReason;
  };
  std::vector<SCase> cases = {{m_work.File("missing"), "does not exist"},
                              {m_work.File("plain"), "is not a folder"},
                              {"", "--folder needs a folder"}};
  if (readOnly.Effective()) cases.push_back({readOnlyTarget.Path().string(), "is not writable"});
  const std::vector<std::vector<std::string>> modes = {
      {"--headless"}, {"--list"}, {"--add", "A", "127.0.0.1", "7"}, {"--remove", "A"}, {}};
  for (const auto &c : cases) {
    for (const auto &mode : modes) {
      std::vector<std::string> args = {"--folder", c.sFolder};
      args.insert(args.end(), mode.begin(), mode.end());
      EXPECT_EQ(Run(args), 1) << c.sFolder;
      EXPECT_NE(m_sErr.find("Collect: "), std::string::npos) << m_sErr;
      EXPECT_NE(m_sErr.find(c.pReason), std::string::npos) << m_sErr;
    }
  }
  EXPECT_EQ(Run({"--list", "--folder"}), 1);
  EXPECT_NE(m_sErr.find("--folder needs a folder"), std::string::npos) << m_sErr;
  EXPECT_EQ(Run({"--folder", m_data.Path().string(), "--list", "--folder", m_data.Path().string()}), 1);
  EXPECT_NE(m_sErr.find("only once"), std::string::npos) << m_sErr;
  EXPECT_TRUE(readOnlyTarget.Entries().empty());
  EXPECT_TRUE(m_data.Entries().empty());
  EXPECT_EQ(m_install.Entries(), m_installEntries);
}

}  // namespace
}  // namespace qel
