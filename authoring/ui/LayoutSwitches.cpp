/*
 * Keeps the look of the main tool bar and the split of the project page in step with what the user
 * chooses. InstallLayoutSwitches applies the stored look once and connects the signals; the
 * pop-up's two entries write the new choice into the form's settings and call ApplyToolBarLook
 * again, so the settings stay the one source of the look.
 */
#include "authoring/ui/LayoutSwitches.h"

#include <QAction>
#include <QMenu>
#include <QSplitter>
#include <QToolBar>

#include "authoring/ui/MainForm.h"
#include "ui_MainForm.h"

namespace orv::authoring::ui {

void ApplyToolBarLook(TMainForm& form) {
  QToolBar* bar = form.ui()->tbMainMenu;
  // Small pictures make 23 x 23 buttons without captions.
  bar->setIconSize(form.Settings.LargeIcons ? QSize(32, 32) : QSize(16, 16));
  bar->setToolButtonStyle(form.Settings.ShowCaptions ? Qt::ToolButtonTextUnderIcon : Qt::ToolButtonIconOnly);
}

QMenu* ToolBarMenu(TMainForm& form) {
  auto* menu = new QMenu(&form);
  menu->setObjectName(QStringLiteral("ToolBarPopUp"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  QAction* captions = menu->addAction(QStringLiteral("&Show captions"));
  captions->setCheckable(true);
  // Set before the connect below, so showing the stored choice does not run the handler.
  captions->setChecked(form.Settings.ShowCaptions);
  QObject::connect(captions, &QAction::toggled, &form, [&form](bool on) {
    form.Settings.ShowCaptions = on;
    ApplyToolBarLook(form);
  });
  QAction* large = menu->addAction(QStringLiteral("&Large Icons"));
  large->setCheckable(true);
  large->setChecked(form.Settings.LargeIcons);
  QObject::connect(large, &QAction::toggled, &form, [&form](bool on) {
    form.Settings.LargeIcons = on;
    ApplyToolBarLook(form);
  });
  return menu;
}

void InstallLayoutSwitches(TMainForm& form) {
  ApplyToolBarLook(form);
  QToolBar* bar = form.ui()->tbMainMenu;
  bar->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(bar, &QWidget::customContextMenuRequested, &form,
                   [&form, bar](const QPoint& at) { ToolBarMenu(form)->popup(bar->mapToGlobal(at)); });
  QSplitter* split = form.ui()->ProjectSplitter;
  QObject::connect(split, &QSplitter::splitterMoved, &form, [split] {
    QList<int> sizes = split->sizes();
    if (sizes.size() < 2 || sizes[1] >= 200) return;
    const int total = sizes[0] + sizes[1];
    // With widths 550 and 150 the total is 700 and becomes 499 and 201. setSizes does not emit
    // splitterMoved, so this handler is not entered again.
    sizes[1] = 201;
    sizes[0] = std::max(0, total - 201);
    split->setSizes(sizes);
  });
}

}  // namespace orv::authoring::ui
