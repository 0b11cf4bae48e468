#include "extract/ui/Help.h"

#include <QApplication>
#include <QCursor>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>
#include <QWhatsThis>

#ifndef QEL_VERSION
#define QEL_VERSION "0"
#endif

namespace qel::ui {

bool CContextHelp::ShowFor(QWidget *pWidget, bool bUnderWidget) {
  for (QWidget *p = pWidget; p != nullptr; p = p->parentWidget()) {
    if (p->whatsThis().isEmpty()) {
      if (p->isWindow()) break;
      continue;
    }
    const QPoint at = bUnderWidget ? p->mapToGlobal(QPoint(0, p->height())) : QCursor::pos();
    QWhatsThis::showText(at, p->whatsThis(), p);
    return true;
  }
  return false;
}

bool CContextHelp::eventFilter(QObject *pWatched, QEvent *pEvent) {
  if (pEvent->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(pEvent)->key() == Qt::Key_F1 &&
      pWatched->isWidgetType()) {
    // Under the focused control when it has a help text, otherwise at the mouse.
    if (ShowFor(QApplication::focusWidget(), true) || ShowFor(QApplication::widgetAt(QCursor::pos()), false)) {
      return true;
    }
  }
  return QObject::eventFilter(pWatched, pEvent);
}

QString TExtract_AboutBox::VersionText() { return QStringLiteral("Version: ") + QStringLiteral(QEL_VERSION); }
QString TExtract_AboutBox::ProductText() { return QStringLiteral("Product: QEL accounting extractor"); }

TExtract_AboutBox::TExtract_AboutBox(QWidget *pParent) : QDialog(pParent) {
  setObjectName(QStringLiteral("TExtract_AboutBox"));
  setWindowTitle(QStringLiteral("About"));
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
  auto *pLayout = new QVBoxLayout(this);
  auto *pIcon = new QLabel(this);
  pIcon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
  pLayout->addWidget(pIcon, 0, Qt::AlignHCenter);
  auto *pName = new QLabel(QStringLiteral("<b>Extract</b>"), this);
  pLayout->addWidget(pName, 0, Qt::AlignHCenter);
  pLayout->addWidget(new QLabel(VersionText(), this));
  pLayout->addWidget(new QLabel(ProductText(), this));
  auto *pButtons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(pButtons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  pLayout->addWidget(pButtons);
}

}  // namespace qel::ui
