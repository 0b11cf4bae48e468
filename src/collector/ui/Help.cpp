#include "collector/ui/Help.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

#include "collector/Messages.h"
#include "collector/ui/UiSupport.h"
#include "platform/ProgramFolder.h"

#ifndef QEL_VERSION
#define QEL_VERSION "0.0.0"
#endif

namespace qel::ui {
namespace {

bool DesktopOpener(const QString &sUrl) { return QDesktopServices::openUrl(QUrl(sUrl)); }

HelpOpener &CurrentOpener() {
  static HelpOpener fn = DesktopOpener;
  return fn;
}

}  // namespace

std::string HelpFilePath() { return JoinPath(ProgramFolder(), kHelpFileName); }

HelpOpener SetHelpOpener(HelpOpener fnOpener) {
  HelpOpener previous = CurrentOpener();
  CurrentOpener() = fnOpener ? fnOpener : DesktopOpener;
  return previous;
}

bool OpenHelp(QWidget *pParent, const QString &sAnchor) {
  const QString sPath = Latin1(HelpFilePath());
  bool bOpened = false;
  if (QFileInfo(sPath).isFile()) {
    QUrl url = QUrl::fromLocalFile(sPath);
    if (!sAnchor.isEmpty()) url.setFragment(sAnchor);
    bOpened = CurrentOpener()(url.toString());
  }
  if (!bOpened) {
    ErrorBox(pParent, FormatCollectorMessage(msg::kCannotOpenHelp, {std::string(kHelpFileName)}));
  }
  return bOpened;
}

QString ProductName() { return QStringLiteral("QEL accounting collector"); }
QString ProductVersion() { return QStringLiteral(QEL_VERSION); }
QString ProductCopyright() { return QStringLiteral("Copyright \u00A9 2026 the QEL accounting authors"); }

void ShowAboutBox(QWidget *pParent) {
  SBoxRequest request;
  request.eIcon = EBoxIcon::Information;
  request.sCaption = QStringLiteral("About");
  request.sText = ProductName() + QStringLiteral("\nVersion ") + ProductVersion() + QStringLiteral("\n") +
                  ProductCopyright();
  request.buttons = {QStringLiteral("OK")};
  ShowBox(pParent, request);
}

}  // namespace qel::ui
