// Scripted runs of the windowed program for end-to-end tests: when the
// environment variable QEL_EXTRACT_TEST_SCRIPT names a file, its lines drive
// the real windows from inside the process, one step after another, and the
// file dialogs, questions and messages take their answers from it:
//
//   answer PATH          next file dialog chooses PATH ("answer" alone cancels)
//   exists overwrite|append|cancel   next "Specified file ... exists!" question
//   exists window        next such question is shown to the operator
//   reply yes|no         next Yes/No question
//   trigger NAME         triggers the main window's action NAME
//   select LIST          highlights every entry of the list LIST
//   click NAME           clicks the button NAME once it is visible and enabled
//   wait NAME            waits until a window or control NAME is visible
//   gone NAME            waits until no window or control NAME is visible
//   say TEXT             prints TEXT
//   exit                 "&Exit"
//
// Every message box text is printed to standard output as "message: TEXT".
// A step that cannot run within 15 seconds ends the program with exit code 3.
#pragma once

#include <QObject>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <memory>

namespace qel::ui {

class TMainForm;

class CScriptDriver : public QObject {
  Q_OBJECT
 public:
  static std::unique_ptr<CScriptDriver> FromEnvironment(TMainForm &form);
  CScriptDriver(TMainForm &form, QStringList lines);
  ~CScriptDriver() override;
  void Start();

 private:
  bool Step(const QString &sLine);
  void Tick();

  TMainForm &m_Form;
  QStringList m_Lines;
  int m_iLine = 0;
  int m_iWaited = 0;
  QTimer m_Timer;
  std::deque<QString> m_Answers;
  std::deque<QString> m_Exists;
  std::deque<QString> m_Replies;
};

}  // namespace qel::ui
