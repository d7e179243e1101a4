/*
 * Builds two small dialogs in code: a window that lists four fixed steps and marks one of them,
 * and a prompt for a single line of text. The step window's constructor gives the text and mark
 * labels of each step its number, and SetStep later finds the current step by that number alone.
 * The prompt ends through the dialog's own accept and reject, and its text stays in the edit field
 * for the caller.
 */
#include "burner/WEProgressForm.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/ui/TaskWindows.h"

TWEProgressForm::TWEProgressForm(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("TWEProgressForm"));
  setWindowTitle(QStringLiteral("Netcove"));
  // A caption bar without a system menu: no close box.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  resize(274, 161);
  move(10, 10);
  auto* grid = new QGridLayout(this);
  auto* intro = new QLabel(
      QStringLiteral("The following steps will be processed to store or refresh the internet data on CD."), this);
  intro->setWordWrap(true);
  grid->addWidget(intro, 0, 0, 1, 2);
  // The place in this array gives the step number: entry i gets tag i + 1 and also grid row i + 1,
  // because row 0 holds the introduction.
  const char* steps[] = {"Check CD", "Enter description", "Refresh data", "Write data to CD"};
  for (int i = 0; i < 4; ++i) {
    // The triangle is the "Marlett" character "8", drawn as a shape.
    auto* mark = new QLabel(QStringLiteral("\u25B6"), this);
    mark->setProperty("tag", i + 1);
    mark->setObjectName(QStringLiteral("Mark%1").arg(i + 1));
    // No triangle shows until SetStep is called.
    mark->hide();
    auto* text = new QLabel(QString::fromLatin1(steps[i]), this);
    text->setProperty("tag", i + 1);
    text->setObjectName(QStringLiteral("Step%1").arg(i + 1));
    grid->addWidget(mark, i + 1, 0);
    grid->addWidget(text, i + 1, 1);
    MarkLabels << mark;
    StepLabels << text;
  }
  grid->setColumnStretch(1, 1);
}

// Goes over all labels on each call, so the former step loses its bold text and triangle without
// being remembered. SetStep(3) leaves only the labels tagged 3 marked; SetStep(0) matches no tag
// and clears them all.
void TWEProgressForm::SetStep(int step) {
  for (QLabel* text : StepLabels) {
    QFont f = text->font();
    f.setBold(text->property("tag").toInt() == step);
    text->setFont(f);
  }
  for (QLabel* mark : MarkLabels) mark->setVisible(mark->property("tag").toInt() == step);
}

TNewNetVCDDlg::TNewNetVCDDlg(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("TNewNetVCDDlg"));
  setWindowTitle(QStringLiteral("Description"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Please Enter a description for this storage of internet data:"), this));
  TitleEdit = new QLineEdit(this);
  TitleEdit->setObjectName(QStringLiteral("TitleEdit"));
  TitleEdit->setMaxLength(255);
  layout->addWidget(TitleEdit);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  orv::ui::CenterOnScreen(this);
}
