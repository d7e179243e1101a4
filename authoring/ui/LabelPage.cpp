#include "authoring/ui/LabelPage.h"

#include "authoring/ui/MainForm.h"
#include "label/editor/LabelEditForm.h"
#include "ui_MainForm.h"

#include <QVBoxLayout>

TLabelEditForm* EmbedLabelEditor(TMainForm& main) {
  if (main.FLabelEditor) return main.FLabelEditor;
  QWidget* panel = main.ui()->LabelEditClientPanel;
  auto* layout = qobject_cast<QVBoxLayout*>(panel->layout());
  if (!layout) {
    layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
  }
  // The editor is a window of its own elsewhere: here it is a plain child of the panel, with its
  // menus and tool bars inside the page.
  auto* editor = new TLabelEditForm(panel);
  editor->setObjectName(QStringLiteral("FLabelEditor"));
  editor->setWindowFlags(Qt::Widget);
  layout->addWidget(editor);
  editor->show();
  main.FLabelEditor = editor;
  return editor;
}

bool ShowLabelEditorPage(TMainForm& main) {
  if (!main.Project || !main.ProjectOpen) return false;
  EmbedLabelEditor(main);
  main.ShowContentPage(TMainForm::cpLabelEdit);
  return true;
}
