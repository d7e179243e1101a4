/*
 * Shows a progress window for a loop that does its work between calls instead of returning to the
 * event loop. Start clears the cancel flag and shows the window, Step is called before a file is
 * added and handles waiting events, and Finish hides it. Cancelling sets a flag that the next Step
 * reports; nothing here interrupts the loop.
 */
#include "authoring/ui/AddFilesProgress.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace orv::authoring::ui {

namespace {
constexpr int kPicture = 32;
}

TAddFilesProgForm::TAddFilesProgForm(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("AddFilesProgForm"));
  setWindowTitle(QStringLiteral("Adding files ..."));
  auto* pictures = new QHBoxLayout;
  ListImage1 = new QLabel(this);
  ListImage1->setObjectName(QStringLiteral("ListImage1"));
  ListImage2 = new QLabel(this);
  ListImage2->setObjectName(QStringLiteral("ListImage2"));
  // The bar runs without an end while files are added: the window's animation.
  Animation = new QProgressBar(this);
  Animation->setObjectName(QStringLiteral("Animate1"));
  Animation->setRange(0, 0);
  Animation->setTextVisible(false);
  pictures->addWidget(ListImage1);
  pictures->addWidget(Animation, 1);
  pictures->addWidget(ListImage2);
  Label1 = new QLabel(this);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setWordWrap(true);
  Label1->setMinimumWidth(420);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setObjectName(QStringLiteral("btnCancel"));
  connect(cancel, &QPushButton::clicked, this, &TAddFilesProgForm::reject);
  auto* column = new QVBoxLayout(this);
  column->addLayout(pictures);
  column->addWidget(Label1);
  column->addWidget(cancel, 0, Qt::AlignHCenter);
}

void TAddFilesProgForm::Start(const QIcon& projectPicture) {
  FCancelled = false;
  ListImage2->setPixmap(projectPicture.pixmap(kPicture, kPicture));
  show();
  raise();
  QApplication::processEvents();
}

bool TAddFilesProgForm::Step(const QString& text, const QIcon& filePicture) {
  Label1->setText(text);
  ListImage1->setPixmap(filePicture.pixmap(kPicture, kPicture));
  // A text that wraps onto more lines enlarges the window; shorter texts leave its size alone.
  if (sizeHint().height() > height()) adjustSize();
  // A click on Cancel waiting in the queue is delivered here, so the flag read next is current.
  QApplication::processEvents();
  return !FCancelled;
}

void TAddFilesProgForm::Finish() { hide(); }

// Reached from the Cancel button and from Escape; the base class then hides the window while the
// loop finishes its file.
void TAddFilesProgForm::reject() {
  FCancelled = true;
  QDialog::reject();
}

void TAddFilesProgForm::closeEvent(QCloseEvent* e) {
  FCancelled = true;
  QDialog::closeEvent(e);
}

}  // namespace orv::authoring::ui
