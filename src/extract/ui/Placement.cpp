#include "extract/ui/Placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "Common/WindowPlacement.h"

namespace qel::ui {

void CentreOver(QWidget *pDialog, const QWidget *pOwner) {
  if (pDialog == nullptr) return;
  const QScreen *pScreen = pOwner != nullptr ? pOwner->screen() : nullptr;
  if (pScreen == nullptr) pScreen = QGuiApplication::primaryScreen();
  const QRect area = pScreen != nullptr ? pScreen->availableGeometry() : QRect();
  const bool bOwner = pOwner != nullptr && pOwner->isVisible();
  const QRect owner = bOwner ? pOwner->frameGeometry() : area;
  // A dialog not shown yet has no frame: it will get one like its owner's.
  QSize own = pDialog->frameGeometry().size();
  if (bOwner && own == pDialog->size() && pOwner->isWindow()) own += owner.size() - pOwner->size();
  const SWindowRect placed = CentredOver(SWindowRect{owner.x(), owner.y(), owner.width(), owner.height()}, own.width(),
                                         own.height(), SWindowRect{area.x(), area.y(), area.width(), area.height()});
  pDialog->move(placed.x, placed.y);
}

}  // namespace qel::ui
