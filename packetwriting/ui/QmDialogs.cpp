/*
 * Builds the small windows around a disc operation and lets a caller wait for a worker without
 * freezing them. One flag in TClosableDialog decides whether the close box and Escape work; the
 * repair status, directory and progress windows start locked, so their owner has to unlock or end
 * them. The question dialog reads its "Do not ask again" state in ShouldShow and writes it back in
 * done, so the registry key has to be set before either runs. The other windows leave their labels
 * to the owner to fill.
 */
#include "packetwriting/ui/QmDialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "packetwriting/ui/QmDrive.h"
#include "platform/registry/Registry.h"
#include "platform/vcl/Thread.h"
#include "platform/win/DialogService.h"

namespace qm {

// With the flag set, QDialog's handler goes on to reject(), which the same flag lets through. A
// direct call of done() or accept() is not held back, so the owner can still end a locked dialog
// that way.
void TClosableDialog::closeEvent(QCloseEvent* event) {
  if (FCanClose)
    QDialog::closeEvent(event);
  else
    event->ignore();
}

// Escape arrives here without a close event, so the refusal is needed in both places.
void TClosableDialog::reject() {
  if (FCanClose) QDialog::reject();
}

// Runs nested event loops of 20 ms, so slots and timers can run while the caller is still on the
// stack; the caller has to keep itself from being started a second time meanwhile.
void PumpUntil(const std::function<bool()>& done) {
  while (!done()) {
    orv::vcl::CheckSynchronize();
    // CheckSynchronize may just have run the call that makes done() true; testing again saves a
    // needless wait.
    if (done()) break;
    QEventLoop loop;
    QTimer::singleShot(20, &loop, &QEventLoop::quit);
    loop.exec();
  }
  // Calls the worker queued between the last check and its end are delivered here, before the
  // caller goes on to use the results.
  orv::vcl::CheckSynchronize();
}

namespace {

QString Captioned(const char* pattern) { return QString::fromLatin1(pattern).arg(ProductName()); }

QLabel* WrappedLabel(QWidget* parent, const QString& name) {
  auto* l = new QLabel(parent);
  l->setObjectName(name);
  l->setWordWrap(true);
  return l;
}

}  // namespace

// --- question ---

TYesNoDlg::TYesNoDlg(QWidget* parent) : TClosableDialog(parent) {
  setObjectName(QStringLiteral("TYesNoDlg"));
  setWindowTitle(Captioned("VivuRuri - %1"));
  setWindowFlag(Qt::WindowStaysOnTopHint);
  auto* layout = new QVBoxLayout(this);
  lblInfo = WrappedLabel(this, QStringLiteral("lblInfo"));
  lblQuestion = WrappedLabel(this, QStringLiteral("lblQuestion"));
  QFont bold = lblQuestion->font();
  bold.setBold(true);
  lblQuestion->setFont(bold);
  layout->addWidget(lblInfo);
  layout->addSpacing(8);
  layout->addWidget(lblQuestion);
  cbNotAgain = new QCheckBox(tr("Do not ask again"), this);
  cbNotAgain->setObjectName(QStringLiteral("cbNotAgain"));
  // Stays hidden until SetRegistryKey names a place to keep the answer.
  cbNotAgain->hide();
  layout->addWidget(cbNotAgain);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  Button1 = new QPushButton(tr("Yes"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button2 = new QPushButton(tr("No"), this);
  Button2->setObjectName(QStringLiteral("Button2"));
  buttons->addWidget(Button1);
  buttons->addWidget(Button2);
  layout->addLayout(buttons);
  Button1->setDefault(true);
  // Both buttons end in the virtual done(), which is where the box is stored.
  connect(Button1, &QPushButton::clicked, this, [this] { done(QDialog::Accepted); });
  connect(Button2, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
  setMinimumWidth(420);
}

void TYesNoDlg::SetRegistryKey(const QString& key) {
  RegistryKey = key;
  cbNotAgain->setVisible(!key.isEmpty());
}

void TYesNoDlg::SetDefaultNo() {
  Button1->setDefault(false);
  Button2->setDefault(true);
  // Focus has to move too: a QDialog makes the focused auto-default button its default, so Enter
  // could otherwise still press "Yes".
  Button2->setFocus();
}

// Answers false only if a stored ShowEjectForm says so: with no key, a key that cannot be opened
// or a missing value, the question is asked.
bool TYesNoDlg::ShouldShow() {
  if (RegistryKey.isEmpty()) return true;
  TRegistry reg(HKEY_CURRENT_USER);
  if (!reg.OpenKeyReadOnly(RegistryKey.toStdString())) return true;
  bool show = true;
  try {
    if (reg.ValueExists("ShowEjectForm")) show = reg.ReadBool("ShowEjectForm");
  } catch (const std::exception&) {
    show = true;   // a value of another type: ask
  }
  // The box holds the opposite of the stored value. Stored true gives an unticked box, and done()
  // then writes true again if the user leaves it alone.
  cbNotAgain->setChecked(!show);
  return show;
}

// One hook serves all instances and lasts as long as the program, so whoever sets it must clear it
// to get the real window back.
std::function<int(TYesNoDlg&)>& TYesNoDlg::ExecHook() {
  static std::function<int(TYesNoDlg&)> hook;
  return hook;
}

int TYesNoDlg::Ask() {
  if (ExecHook()) {
    const int r = ExecHook()(*this);
    // The hook's answer passes through done() as well, so the setting is stored just as after a
    // click.
    done(r);
    return r;
  }
  return exec();
}

// Escape and the close box get here through QDialog::reject(), so a dismissed question stores the
// box too. A missing key is created; if it cannot be opened, the dialog closes without storing.
void TYesNoDlg::done(int result) {
  if (!RegistryKey.isEmpty()) {
    TRegistry reg(HKEY_CURRENT_USER);
    if (reg.OpenKey(RegistryKey.toStdString(), true)) reg.WriteBool("ShowEjectForm", !cbNotAgain->isChecked());
  }
  QDialog::done(result);
}

// --- repair ---

TRepairStatusDlg::TRepairStatusDlg(QWidget* parent) : TClosableDialog(parent) {
  setObjectName(QStringLiteral("TRepairStatusDlg"));
  setWindowTitle(Captioned("VivuRuri - %1"));
  SetCanClose(false);
  auto* layout = new QVBoxLayout(this);
  lblStatus = WrappedLabel(this, QStringLiteral("lblStatus"));
  lblProgress = WrappedLabel(this, QStringLiteral("lblProgress"));
  pbRepair = new QProgressBar(this);
  pbRepair->setObjectName(QStringLiteral("pbRepair"));
  pbRepair->setRange(0, 100);
  pbRepair->setValue(0);
  btnCancel = new QPushButton(tr("Cancel"), this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  layout->addWidget(lblStatus);
  layout->addWidget(lblProgress);
  layout->addWidget(pbRepair);
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(btnCancel);
  layout->addLayout(row);
  setMinimumWidth(400);
  connect(btnCancel, &QPushButton::clicked, this, [this] {
    orv::dialogs::TDialogService::Instance().MessageBox(this, tr("Scandisk has been canceled"), ProductName(),
                                                        MB_OK | MB_ICONINFORMATION);
    if (OnCancel) OnCancel();   // the dialog stays until the result arrives
  });
}

TRepairResultDlg::TRepairResultDlg(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("TRepairResultDlg"));
  setWindowTitle(Captioned("VivuRuri - %1"));
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  // The label members have no initial value in the class, so they must be created here before the
  // owner fills them.
  auto add = [&](QLabel*& l, const char* name, const QString& caption) {
    l = new QLabel(this);
    l->setObjectName(QString::fromLatin1(name));
    form->addRow(caption, l);
  };
  add(lblDiscType, "lblDiscType", tr("Disc type:"));
  add(lblDiscFormat, "lblDiscFormat", tr("Disc format:"));
  add(lblDiscSize, "lblDiscSize", tr("Disc size:"));
  add(lblRecognitionSeq, "lblRecognitionSeq", tr("Recognition sequence:"));
  add(lblDescSeq, "lblDescSeq", tr("Descriptor sequence:"));
  add(lblIntDesc, "lblIntDesc", tr("Integrity descriptor:"));
  add(lblVAT, "lblVAT", tr("Virtual allocation table:"));
  add(lblSpaceBitmap, "lblSpaceBitmap", tr("Space bitmap:"));
  add(lblFilesRepaired, "lblFilesRepaired", tr("Files:"));
  add(lblSectorsLost, "lblSectorsLost", tr("Sectors lost:"));
  layout->addLayout(form);
  btnOK = new QPushButton(tr("OK"), this);
  btnOK->setObjectName(QStringLiteral("btnOK"));
  btnOK->setDefault(true);
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(btnOK);
  layout->addLayout(row);
  connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
  setMinimumWidth(360);
}

QString RepairAreaText(int value) {
  switch (value) {
    case 0: return QObject::tr("Okay");
    case 1: return QObject::tr("Repaired");
    case 2: return QObject::tr("Defect");
    case 3: return QObject::tr("Not checked");
    case 4: return QObject::tr("Aborted");
    default: return QStringLiteral("-");
  }
}

// --- directory reading ---

TReadDirForm::TReadDirForm(QWidget* parent) : TClosableDialog(parent) {
  setObjectName(QStringLiteral("TReadDirForm"));
  setWindowTitle(Captioned("Reading Directory Status - %1"));
  SetCanClose(false);
  // Removing the close box is not enough, since Escape still reaches reject(); the flag above
  // stops that.
  setWindowFlag(Qt::WindowCloseButtonHint, false);
  auto* layout = new QVBoxLayout(this);
  lblDirectory = WrappedLabel(this, QStringLiteral("lblDirectory"));
  auto* form = new QFormLayout;
  lblDirCount = new QLabel(QStringLiteral("0"), this);
  lblDirCount->setObjectName(QStringLiteral("lblDirCount"));
  lblFileCount = new QLabel(QStringLiteral("0"), this);
  lblFileCount->setObjectName(QStringLiteral("lblFileCount"));
  form->addRow(tr("Folders:"), lblDirCount);
  form->addRow(tr("Files:"), lblFileCount);
  pbStatus = new QProgressBar(this);
  pbStatus->setObjectName(QStringLiteral("pbStatus"));
  pbStatus->setRange(0, 100);
  pbStatus->setTextVisible(false);
  layout->addWidget(lblDirectory);
  layout->addLayout(form);
  layout->addWidget(pbStatus);
  tmProgress = new QTimer(this);
  tmProgress->setInterval(100);
  // The bar shows activity, not progress: one step per 100 ms, then from 100 back to 0, so a sweep
  // takes about ten seconds.
  connect(tmProgress, &QTimer::timeout, this, [this] {
    int p = pbStatus->value() + 1;
    if (p > 100) p = 0;
    pbStatus->setValue(p);
  });
  setMinimumWidth(420);
}

// Resets the bar only; the folder and file counts are left to the owner.
void TReadDirForm::Start() {
  pbStatus->setValue(0);
  tmProgress->start();
}

void TReadDirForm::Stop() {
  pbStatus->setValue(0);
  tmProgress->stop();
}

// --- progress ---

TProgressForm::TProgressForm(QWidget* parent) : TClosableDialog(parent) {
  setObjectName(QStringLiteral("TProgressForm"));
  setWindowTitle(tr("Finish"));
  SetCanClose(false);
  setWindowFlag(Qt::WindowCloseButtonHint, false);
  auto* layout = new QVBoxLayout(this);
  lblProgress = WrappedLabel(this, QStringLiteral("lblProgress"));
  pbFinish = new QProgressBar(this);
  pbFinish->setObjectName(QStringLiteral("pbFinish"));
  pbFinish->setRange(0, 100);
  layout->addWidget(lblProgress);
  layout->addWidget(pbFinish);
  Timer1 = new QTimer(this);
  connect(Timer1, &QTimer::timeout, this, &TProgressForm::Tick);
  setMinimumWidth(360);
}

void TProgressForm::Start() {
  FCounter = 0;
  pbFinish->setValue(0);
  Timer1->start();
}

// Creeps up to 89 and waits there however long the work lasts, so the bar does not look finished
// before Complete. The counter itself runs on.
void TProgressForm::Tick() {
  if (FCounter < 90) pbFinish->setValue(FCounter);
  ++FCounter;
}

// Tick can count past 100 by itself, so Counter() == 100 does not prove that this ran. The form
// stays open and locked.
void TProgressForm::Complete() {
  FCounter = 100;
  pbFinish->setValue(100);
  Timer1->stop();
}

}  // namespace qm
