// Helpers of the tests of the Collector's windows: the application object, a message
// reporter that records, records with chosen fields.
#pragma once

#include <QApplication>

#include <string>
#include <vector>

#include "Common/SimpleRecord.h"
#include "collector/Messages.h"

#if defined(__SANITIZE_ADDRESS__)
// The leak checker's list of what is not ours: fontconfig's and D-Bus's caches, which the
// libraries keep for the life of the process. (One test program includes this header once.)
extern "C" const char *__lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libdbus-1.so\n"; }
#endif

namespace qel::test {

inline QApplication &EnsureApplication() {
  static int s_argc = 1;
  static char s_name[] = "collector_ui_test";
  static char *s_argv[] = {s_name, nullptr};
  static QApplication *s_pApp = [] {
    QApplication::setStyle(QStringLiteral("Fusion"));
    return new QApplication(s_argc, s_argv);
  }();
  return *s_pApp;
}

// Records every message and answers questions with a fixed answer.
class CRecordingReporter : public CMessageReporter {
 public:
  bool ReportMessage(const SCollectorMessage &message) override {
    messages.push_back(message);
    return answer;
  }
  std::vector<SCollectorMessage> messages;
  bool answer = true;
};

inline SimpleRecord RecordWith(unsigned char uiCallResult, int iDuration) {
  SimpleRecord record = BlankRecord();
  record.callResult = uiCallResult;
  record.duration = static_cast<uint32_t>(iDuration);
  return record;
}

}  // namespace qel::test
