// An export whose lines were all written but whose flush fails (a network file
// system reports a full disk or quota only then) is cut back like any failed
// export: a second try must not find the first one's lines. The flush of this
// test program is replaced so that it can be made to fail.
#include <errno.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>

#include "TestData.h"
#include "extract/ExportRun.h"
#include "extract/ExtractorEngine.h"

namespace {
std::atomic<bool> g_bFlushFails{false};
}

// Every flush of this program comes here first.
extern "C" int fdatasync(int iHandle) {
  if (g_bFlushFails.load()) {
    errno = EIO;
    return -1;
  }
  return ::fsync(iHandle);
}

namespace qel {
namespace {

using namespace qel::test;

TEST(ExportFlushFailure, AFailedFlushCutsTheAppendedExportBack) {
  CTempFolder dir("export_flush");
  CPluginLibraries plugins;
  plugins.LoadAll(QEL_BIN_DIR);
  const std::string data = (dir / "d.dat").string();
  WriteFile(data, DataFileBytes({Call("Office", 75), Call("Office", 76)}));
  WriteFile(dir / "out.txt", "earlier\r\n");
  ExportRequest request;
  request.asDataFile = data;
  request.asOutputFile = (dir / "out.txt").string();
  request.units = {"Office"};
  request.mask.ResetMask();
  request.mask.SetFields({0, 1, 3});
  request.mask.SetFormat(kFormatTabs);
  ExportCallbacks callbacks;
  callbacks.askExisting = [](const std::string &) { return EExistingFile::kAppend; };

  g_bFlushFails = true;
  const ExportOutcome failed = ExportToFile(plugins, request, callbacks);
  g_bFlushFails = false;
  EXPECT_EQ(failed.eStatus, EExportStatus::kOutputFailed);
  EXPECT_EQ(failed.asMessage, "Input/output error");
  EXPECT_EQ(ReadFile(dir / "out.txt"), "earlier\r\n");

  // The second try appends the export once.
  ASSERT_EQ(ExportToFile(plugins, request, callbacks).eStatus, EExportStatus::kFinished);
  EXPECT_EQ(ReadFile(dir / "out.txt"), "earlier\r\nOffice\tGood\t75\r\nOffice\tGood\t76\r\n");
}

}  // namespace
}  // namespace qel
