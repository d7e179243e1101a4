// The members of TAppSettings that work on windows (a form's placement, a tool-bar strip): they
// need the window library, so they are built apart from the settings (base_settings_forms).
#include "base/settings/AppSett.h"

#include <QLayout>
#include <QToolBar>
#include <QWidget>
#include <QtDebug>

void TAppSettings::SaveFormPlacement(QWidget* form) {
  TWindowPlacement p;
  QRect normal = form->normalGeometry();
  if (normal.isEmpty()) normal = form->geometry();
  p.showCmd = form->isMaximized() ? SW_SHOWMAXIMIZED : form->isMinimized() ? SW_SHOWMINIMIZED : SW_SHOWNORMAL;
  p.rcNormalPosition[0] = normal.left();
  p.rcNormalPosition[1] = normal.top();
  p.rcNormalPosition[2] = normal.left() + normal.width();
  p.rcNormalPosition[3] = normal.top() + normal.height();
  WithOpenRegistry([&] {
    RequireOpenKey();
    FRegistry->WriteBinaryData(form->objectName() + QStringLiteral("_Placement"), orv::settings::EncodePlacement(p));
  });
}

void TAppSettings::LoadFormPlacement(QWidget* form) {
  const QString name = form->objectName() + QStringLiteral("_Placement");
  TWindowPlacement p;
  bool found = false;
  WithOpenRegistry(
      [&] {
    if (KeyIsOpen() && FRegistry->ValueExists(name)) {
      if (FRegistry->GetRawDataType(name) == REG_BINARY &&
          orv::settings::DecodePlacement(FRegistry->ReadBinary(name), p)) {
        found = true;
      } else {
        qWarning().noquote() << QStringLiteral("Settings %1: value \"%2\" is not a window placement; it is ignored")
                                    .arg(FKey, name);
      }
    }
      },
      false);
  if (!found) return;
  p.length = 44;
  const bool maximised = p.showCmd == SW_SHOWMAXIMIZED;
  p.showCmd = SW_HIDE;  // placed, not shown
  const QRect normal(QPoint(p.rcNormalPosition[0], p.rcNormalPosition[1]),
                     QPoint(p.rcNormalPosition[2] - 1, p.rcNormalPosition[3] - 1));
  if (normal.isValid()) form->setGeometry(normal);
  if (maximised) form->setWindowState(form->windowState() | Qt::WindowMaximized);
}

void TAppSettings::SaveCoolBar(QWidget* coolBar) {
  // Band order: the strip's layout order, then any other tool bars in child order.
  QList<QToolBar*> bars;
  if (QLayout* layout = coolBar->layout()) {
    for (int i = 0; i < layout->count(); ++i) {
      if (auto* bar = qobject_cast<QToolBar*>(layout->itemAt(i)->widget())) bars.append(bar);
    }
  }
  for (QToolBar* bar : coolBar->findChildren<QToolBar*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (!bars.contains(bar)) bars.append(bar);
  }
  WithOpenRegistry([&] {
    RequireOpenKey();
    const QString remembered = FRegistry->CurrentPath();
    if (!FRegistry->OpenKey(QStringLiteral("Toolbar") + coolBar->objectName(), true)) {
      throw ERegistryException("Failed to open the tool-bar key of " + coolBar->objectName().toStdString());
    }
    for (QToolBar* bar : bars) {
      const QString n = bar->objectName();
      FRegistry->WriteInteger(n + QStringLiteral("_X"), bar->x());
      FRegistry->WriteInteger(n + QStringLiteral("_Y"), bar->y());
      FRegistry->WriteInteger(n, bar->isHidden() ? 0 : 1);
    }
    // Back on the settings key, so that a caller holding the registry open keeps writing there.
    FRegistry->CloseKey();
    ReopenSettingsKey(remembered);
  });
}
