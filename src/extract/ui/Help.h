// Help of the Extractor's windows: context help on F1 (the "What's this"
// text of the focused control, or of the control under the mouse), and the
// about box.
#pragma once

#include <QDialog>
#include <QObject>

namespace qel::ui {

// Installed on the application: F1 shows the context help pop-up.
class CContextHelp : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  // Shows the help text for the widget; false when it has none.
  static bool ShowFor(QWidget *pWidget, bool bUnderWidget);

 protected:
  bool eventFilter(QObject *pWatched, QEvent *pEvent) override;
};

class TExtract_AboutBox : public QDialog {
  Q_OBJECT
 public:
  explicit TExtract_AboutBox(QWidget *pParent = nullptr);
  static QString VersionText();   // "Version: " and the version
  static QString ProductText();   // "Product: " and the product name
};

}  // namespace qel::ui
