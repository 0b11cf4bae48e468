// Helpers of the Extractor's window tests: one QApplication per test program,
// recorded answers for the message boxes and file dialogs, and steps that run
// when a modal dialog is shown.
#pragma once

#include <QApplication>
#include <QTimer>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "extract/ui/LeakSuppressions.h"
#include "extract/ui/Prompts.h"

namespace qel::test {

inline QApplication &App() {
  static int argc = 1;
  static char name[] = "extract_ui_test";
  static char *argv[] = {name, nullptr};
  static QApplication *pApp = new QApplication(argc, argv);
  return *pApp;
}

// Answers every prompt from queues and records what was asked.
struct CPromptRecorder {
  struct Message {
    ui::EMessage eKind;
    std::string asText;
  };
  std::vector<Message> messages;
  std::deque<bool> replies;                 // Yes/No answers (default No)
  std::deque<QString> files;                // file dialog answers (default cancel)
  std::vector<QString> fileCaptions;
  std::vector<QString> fileFolders;
  std::vector<QString> fileFilters;
  std::deque<ui::EExistingAnswer> existing; // default Cancel
  std::vector<QString> opened;

  CPromptRecorder() {
    ui::PromptHandlers handlers;
    handlers.message = [this](QWidget *, ui::EMessage eKind, const QString &sText) {
      messages.push_back({eKind, sText.toStdString()});
      if (eKind != ui::EMessage::kQuestion) return true;
      bool bYes = false;
      if (!replies.empty()) {
        bYes = replies.front();
        replies.pop_front();
      }
      return bYes;
    };
    handlers.fileDialog = [this](QWidget *, ui::EFileDialog, const QString &sCaption, const QString &sFolder,
                                 const QString &sFilter) {
      fileCaptions.push_back(sCaption);
      fileFolders.push_back(sFolder);
      fileFilters.push_back(sFilter);
      QString s;
      if (!files.empty()) {
        s = files.front();
        files.pop_front();
      }
      return s;
    };
    handlers.existingFile = [this](QWidget *, const QString &) {
      ui::EExistingAnswer e = ui::EExistingAnswer::kCancel;
      if (!existing.empty()) {
        e = existing.front();
        existing.pop_front();
      }
      return e;
    };
    handlers.openUrl = [this](const QString &sUrl) {
      opened.push_back(sUrl);
      return true;
    };
    ui::SetPromptHandlers(handlers);
  }
  ~CPromptRecorder() { ui::SetPromptHandlers({}); }
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const Message &m : messages) texts.push_back(m.asText);
    return texts;
  }
};

// Runs the steps one after another, each once a modal dialog whose object
// name is the step's name is active (the dialogs under test run exec()).
class CModalSteps {
 public:
  using Step = std::function<void(QWidget *pDialog)>;
  void Add(const QString &sDialog, Step step) { m_Steps.push_back({sDialog, std::move(step)}); }
  void Start() {
    m_Timer.setInterval(5);
    QObject::connect(&m_Timer, &QTimer::timeout, [this] {
      if (m_Steps.empty()) {
        m_Timer.stop();
        return;
      }
      QWidget *pModal = QApplication::activeModalWidget();
      if (pModal == nullptr || pModal->objectName() != m_Steps.front().first || !pModal->isVisible()) return;
      Step step = std::move(m_Steps.front().second);
      m_Steps.pop_front();
      step(pModal);
    });
    m_Timer.start();
  }
  bool Done() const { return m_Steps.empty(); }

 private:
  std::deque<std::pair<QString, Step>> m_Steps;
  QTimer m_Timer;
};

}  // namespace qel::test
