/*
 * Runs the capture window: it shows the live picture of a video device, records it to an AVI file
 * and offers small dialogues for frame rate, video format and audio format. The window owns one
 * open device at a time. SelectDevice opens it, ShowLive starts and stops its preview, and
 * StartCapturing and StopCapturing bracket a recording. Frame rate and capture file live in the
 * window, while the video and audio formats are asked from the device whenever they are needed.
 * Each show of the window puts the commands, the file and the sound format back to their starting
 * state, and closing it ends a running recording first.
 */
#include "authoring/ui/CaptureForm.h"

#include "authoring/core/DiskUtil.h"
#include "authoring/core/MainFormServices.h"
#include "platform/capture/AvCapture.h"
#include "platform/win/DialogService.h"

#include <QActionGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <atomic>

namespace orv::authoring::ui {

using orv::capture::TAudioFormat;
using orv::capture::TCaptureSettings;
using orv::capture::TVideoFormat;

namespace {

const QString kCaption = QStringLiteral("Capture");

// Two buttons (OK, Cancel) under a form, for the small dialogs.
QDialogButtonBox* OkCancel(QDialog* dialog) {
  // The caller places the returned box in its layout and may add further buttons, as the settings
  // dialogue does with Apply.
  auto* buttons = new QDialogButtonBox(dialog);
  buttons->addButton(QStringLiteral("&OK"), QDialogButtonBox::AcceptRole);
  buttons->addButton(QStringLiteral("&Cancel"), QDialogButtonBox::RejectRole);
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  return buttons;
}

}  // namespace

// The dialogue keeps no rate of its own beyond the spin box. Apply and OK both hand the value to
// Write, which the owner sets. Cancel writes nothing, but it doesn't take back a rate already
// applied.
TCapSettingsForm::TCapSettingsForm(QWidget* parent) : QDialog(parent, Qt::Tool | Qt::WindowStaysOnTopHint) {
  setObjectName(QStringLiteral("TCapSettingsForm"));
  setWindowTitle(QStringLiteral("Settings"));
  auto* outer = new QVBoxLayout(this);
  auto* tabs = new QTabWidget(this);
  auto* general = new QWidget;
  auto* form = new QFormLayout(general);
  seFrameRate = new QSpinBox(general);
  seFrameRate->setRange(1, 50);
  form->addRow(QStringLiteral("Capture Frame Rate :"), seFrameRate);
  tabs->addTab(general, QStringLiteral("General"));
  outer->addWidget(tabs);
  auto* buttons = OkCancel(this);
  // A button with the apply role emits neither accepted nor rejected, so the dialogue stays open
  // after it is pressed.
  btnApply = buttons->addButton(QStringLiteral("&Apply"), QDialogButtonBox::ApplyRole);
  outer->addWidget(buttons);
  connect(seFrameRate, &QSpinBox::valueChanged, this, [this] { btnApply->setEnabled(true); });
  connect(btnApply, &QPushButton::clicked, this, [this] {
    if (Write) Write(FrameRate());
    btnApply->setEnabled(false);
  });
  connect(this, &QDialog::accepted, this, [this] {
    if (Write) Write(FrameRate());
  });
}

// Called before the dialogue is shown. Setting a different value fires valueChanged, which enables
// Apply, so the button has to be disabled after the value is set. A rate outside 1 to 50 is pulled
// to the nearer end by the spin box.
void TCapSettingsForm::Fill(int frameRate) {
  seFrameRate->setValue(frameRate);
  btnApply->setEnabled(false);
}

int TCapSettingsForm::FrameRate() const { return seFrameRate->value(); }

// Returns the index of the chosen entry in formats, or -1 when the user cancels or the list is
// empty. The caller must test for -1 before using it as a subscript.
int ChooseVideoFormat(QWidget* parent, const std::vector<TVideoFormat>& formats, int current) {
  QDialog dialog(parent);
  dialog.setObjectName(QStringLiteral("VideoFormatDialog"));
  dialog.setWindowTitle(QStringLiteral("Video Format"));
  auto* outer = new QVBoxLayout(&dialog);
  auto* form = new QFormLayout;
  auto* sizes = new QComboBox(&dialog);
  sizes->setObjectName(QStringLiteral("cbFormats"));
  for (const TVideoFormat& f : formats) sizes->addItem(f.Text());
  // The caller passes the list's size when the present format isn't in it: with 4 formats, 4 is
  // clamped to 3 and the last entry is preselected. The inner max keeps the upper bound at 0 for
  // an empty list, as clamp needs a lower bound no greater than the upper.
  sizes->setCurrentIndex(std::clamp(current, 0, std::max(0, int(formats.size()) - 1)));
  form->addRow(QStringLiteral("Image size and format:"), sizes);
  outer->addLayout(form);
  outer->addWidget(OkCancel(&dialog));
  return dialog.exec() == QDialog::Accepted && !formats.empty() ? sizes->currentIndex() : -1;
}

// The format is both the preselection and the result. It is written only after OK, so on false the
// caller's value is unchanged.
bool ChooseAudioFormat(QWidget* parent, TAudioFormat& format) {
  QDialog dialog(parent);
  dialog.setObjectName(QStringLiteral("AudioFormatDialog"));
  dialog.setWindowTitle(QStringLiteral("Choose Format"));
  auto* outer = new QVBoxLayout(&dialog);
  auto* form = new QFormLayout;
  auto* tag = new QLabel(QStringLiteral("PCM"), &dialog);
  auto* rates = new QComboBox(&dialog);
  rates->setObjectName(QStringLiteral("cbRate"));
  for (int r : {8000, 11025, 22050, 32000, 44100, 48000}) rates->addItem(QStringLiteral("%1 Hz").arg(r), r);
  // findData gives -1 for a rate that isn't offered, and the max turns that into entry 0: a format
  // at 16000 Hz opens with 8000 Hz selected.
  rates->setCurrentIndex(std::max(0, rates->findData(format.SampleRate)));
  auto* channels = new QComboBox(&dialog);
  channels->setObjectName(QStringLiteral("cbChannels"));
  channels->addItem(QStringLiteral("Mono"), 1);
  channels->addItem(QStringLiteral("Stereo"), 2);
  // Any channel count other than 1 is shown as Stereo, and below any sample size other than 8 as
  // 16 Bit.
  channels->setCurrentIndex(format.Channels == 1 ? 0 : 1);
  auto* bits = new QComboBox(&dialog);
  bits->setObjectName(QStringLiteral("cbBits"));
  bits->addItem(QStringLiteral("8 Bit"), 8);
  bits->addItem(QStringLiteral("16 Bit"), 16);
  bits->setCurrentIndex(format.BitsPerSample == 8 ? 0 : 1);
  auto* rate = new QLabel(&dialog);
  // Builds the format from the numbers stored with the entries, not from their texts. The same
  // function feeds the data rate label and the final result, so the two can't differ.
  const auto chosen = [=] {
    return TAudioFormat{rates->currentData().toInt(), channels->currentData().toInt(), bits->currentData().toInt()};
  };
  // A KB counts 1000 bytes here, not 1024.
  const auto showRate = [=] { rate->setText(QStringLiteral("%1 KB/s").arg(chosen().BytesPerSecond() / 1000)); };
  for (QComboBox* box : {rates, channels, bits}) QObject::connect(box, &QComboBox::currentIndexChanged, &dialog, showRate);
  // The preselections were made before the boxes were connected, so the label needs this first
  // call to show a rate before the user changes anything.
  showRate();
  form->addRow(QStringLiteral("Format:"), tag);
  form->addRow(QStringLiteral("Sample rate:"), rates);
  form->addRow(QStringLiteral("Channels:"), channels);
  form->addRow(QStringLiteral("Sample size:"), bits);
  form->addRow(QStringLiteral("Data rate:"), rate);
  outer->addLayout(form);
  outer->addWidget(OkCancel(&dialog));
  if (dialog.exec() != QDialog::Accepted) return false;
  format = chosen();
  return true;
}

TCaptureForm::TCaptureForm(TMainFormServices& main, std::unique_ptr<orv::capture::ICaptureDeviceList> devices, QWidget* parent)
    : QMainWindow(parent, Qt::Window), FMain(main), FDevices(std::move(devices)) {
  setObjectName(QStringLiteral("TCaptureForm"));
  setWindowTitle(kCaption);
  VideoView = new QLabel(this);
  VideoView->setObjectName(QStringLiteral("VideoView"));
  VideoView->setAlignment(Qt::AlignCenter);
  VideoView->setMinimumSize(320, 240);
  VideoView->setStyleSheet(QStringLiteral("background: black"));
  setCentralWidget(VideoView);
  Settings = new TCapSettingsForm(this);
  // Receives the rate from Apply and OK. Pressing Apply and then OK sends the same rate twice, and
  // the comparison keeps the second call from restarting the live picture. During a recording the
  // rate is only stored, and the next preview or recording picks it up.
  Settings->Write = [this](int rate) {
    if (rate == FFrameRate) return;
    FFrameRate = rate;
    // The live picture takes the new rate at once.
    if (acDisplay->isChecked() && !(FDevice && FDevice->Capturing())) {
      ShowLive(false);
      ShowLive(true);
    }
  };
  // Must come before SelectDevice, which checks its index against the device actions made here and
  // reads the Display action.
  BuildMenus();
  // Polls twice a second for a recording that failed by itself, so that StopCapturing runs on the
  // window's thread and reports the error. It runs only between a successful start and the stop.
  FWatch = new QTimer(this);
  FWatch->setInterval(500);
  connect(FWatch, &QTimer::timeout, this, [this] {
    if (FDevice && FDevice->CaptureFailed()) StopCapturing();
  });
  SizePanel = new QLabel(this);
  SizePanel->setMinimumWidth(150);
  FramesPanel = new QLabel(this);
  FramesPanel->setMinimumWidth(90);
  statusBar()->addWidget(SizePanel);
  statusBar()->addWidget(FramesPanel);
  // A missing list counts as no device, just like an empty one. Otherwise the first device is
  // opened at once, without a live picture, because Display is still unchecked.
  FNoDevice = !FDevices || FDevices->Names().isEmpty();
  if (!FNoDevice) SelectDevice(0);
  resize(560, 460);
}

TCaptureForm::~TCaptureForm() {
  // The device's threads end before the window they hand pictures to.
  FDevice.reset();
}

// Creates the actions first and then places them in menus and tool bar, since several appear in
// both. The slots hang on triggered, which fires when the user picks an action but not on
// setChecked. Code that sets a check mark must therefore also do the action's work itself, as
// showEvent does.
void TCaptureForm::BuildMenus() {
  const auto action = [this](const QString& text, auto slot, bool checkable = false) {
    auto* a = new QAction(text, this);
    a->setCheckable(checkable);
    connect(a, &QAction::triggered, this, slot);
    return a;
  };
  acSetFile = action(QStringLiteral("&Set Capture File"), [this] { ChooseCaptureFile(); });
  QAction* acClose = action(QStringLiteral("&Close"), [this] { close(); });
  // FToolBar is created only at the end of this method. That is sound because the slot reads it
  // when the user picks the action.
  acToolbar = action(QStringLiteral("&Toolbar"), [this](bool on) { FToolBar->setVisible(on); }, true);
  acStatusbar = action(QStringLiteral("&Statusbar"), [this](bool on) { statusBar()->setVisible(on); }, true);
  // No device offers an overlay here: the live picture is always drawn by the window.
  acOverlay = action(QStringLiteral("&Overlay"), [this] { acOverlay->setChecked(false); }, true);
  acOverlay->setToolTip(QStringLiteral("Switch to Overlay Mode"));
  // Picking a checked action unchecks it, so the slot sets the mark again and Preview stays on.
  acPreview = action(QStringLiteral("&Preview"), [this] { acPreview->setChecked(true); }, true);
  acPreview->setToolTip(QStringLiteral("Switch to Preview Mode"));
  // Needs no work of its own: ShowFrame reads the check mark for each picture.
  acFreeze = action(QStringLiteral("&Freeze"), [](bool) {}, true);
  acDisplay = action(QStringLiteral("&Display"), [this](bool on) { ShowLive(on); }, true);
  acStart = action(QStringLiteral("&Start Capturing"), [this] { StartCapturing(); });
  acStart->setToolTip(QStringLiteral("Start Capturing"));
  acStart->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
  acStop = action(QStringLiteral("S&top Capturing"), [this] { StopCapturing(); });
  acStop->setToolTip(QStringLiteral("Stop Capturing"));
  acStop->setIcon(style()->standardIcon(QStyle::SP_MediaStop));
  acVideoSource = action(QStringLiteral("Video &Source..."), [this] { NotAvailable(QStringLiteral("source")); });
  acVideoFormat = action(QStringLiteral("Video &Format..."), [this] { VideoFormatDialog(); });
  acVideoDisplay = action(QStringLiteral("Video &Display"), [this] { NotAvailable(QStringLiteral("display")); });
  acVideoCompression = action(QStringLiteral("&Video Compression"), [this] { NotAvailable(QStringLiteral("compression")); });
  acAudioFormat = action(QStringLiteral("Audio F&ormat..."), [this] { AudioFormatDialog(); });
  acAudioFormat->setToolTip(QStringLiteral("Audio Format"));
  // Fill comes first, so a value left in the spin box by a cancelled dialogue doesn't reappear.
  // The status is refreshed after every outcome, since Apply may have changed the rate before a
  // Cancel.
  acSettings = action(QStringLiteral("&Settings"), [this] {
    Settings->Fill(FFrameRate);
    Settings->exec();
    RefreshStatus();
  });

  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  file->addAction(acSetFile);
  file->addSeparator();
  file->addAction(acClose);
  QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
  view->addActions({acToolbar, acStatusbar});
  view->addSeparator();
  view->addActions({acOverlay, acPreview, acFreeze, acDisplay});
  QMenu* capture = menuBar()->addMenu(QStringLiteral("&Capture"));
  capture->setObjectName(QStringLiteral("mnuCapture"));
  capture->addActions({acStart, acStop});
  capture->addSeparator();
  // The group is exclusive, so checking one device unchecks the one before.
  auto* group = new QActionGroup(this);
  if (FDevices) {
    const QStringList names = FDevices->Names();
    for (int i = 0; i < names.size(); ++i) {
      // The position in the name list serves as the device's number throughout: the same index
      // goes to Open and finds the action in DeviceActions.
      QAction* a = action(names[i], [this, i] { SelectDevice(i); }, true);
      group->addAction(a);
      capture->addAction(a);
      DeviceActions.push_back(a);
    }
  }
  QMenu* options = menuBar()->addMenu(QStringLiteral("&Options"));
  options->addActions({acVideoSource, acVideoFormat, acVideoDisplay, acVideoCompression});
  options->addSeparator();
  options->addAction(acAudioFormat);
  QMenu* extra = menuBar()->addMenu(QStringLiteral("&Extra"));
  extra->addAction(acSettings);

  FToolBar = addToolBar(QStringLiteral("Capture"));
  FToolBar->setObjectName(QStringLiteral("ToolBar"));
  FToolBar->addActions({acStart, acStop});
  FToolBar->addSeparator();
  FToolBar->addActions({acOverlay, acPreview});
  FToolBar->addSeparator();
  FToolBar->addActions({acVideoSource, acVideoFormat, acAudioFormat});
}

// Switches to another device, or opens the same one afresh. An index without a device action is
// ignored.
void TCaptureForm::SelectDevice(int index) {
  if (!FDevices || index < 0 || index >= int(DeviceActions.size())) return;
  if (FDevice && FDevice->Capturing()) return;  // the device stays while it records
  const bool live = acDisplay->isChecked();
  // The preview is stopped and the old device released before the next is opened, so the two are
  // never held together, even when the user picks the same device again. Display keeps its check
  // mark meanwhile, and the live picture resumes if it was on.
  ShowLive(false);
  FDevice.reset();
  FDevice = FDevices->Open(index);
  WriteAudioFormat();
  DeviceActions[std::size_t(index)]->setChecked(true);
  RefreshStatus();
  if (live) ShowLive(true);
}

void TCaptureForm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Every time the window is shown: the preview display, the commands of an idle capture, the
  // capture file in the video folder, the fixed sound format, the live picture.
  acOverlay->setEnabled(false);
  acOverlay->setChecked(false);
  acPreview->setChecked(true);
  ShowLive(false);
  Settings->Fill(FFrameRate);
  SetCapturingCommands(false);
  FCaptureFile = JoinPath(FMain.Settings.VideoFolder, QStringLiteral("capture.avi"));
  acToolbar->setChecked(true);
  acStatusbar->setChecked(true);
  FToolBar->show();
  statusBar()->show();
  acFreeze->setChecked(false);
  WriteAudioFormat();
  // Checked before the start, because a failing ShowLive unchecks it again. In the reverse order
  // the mark would claim a live picture that isn't there.
  acDisplay->setChecked(true);
  ShowLive(true);
  RefreshStatus();
}

void TCaptureForm::closeEvent(QCloseEvent* event) {
  // The recording ends first: its messages name FCaptureFile, which is cleared below, and ShowLive
  // leaves the device's preview alone while it records.
  if (FDevice && FDevice->Capturing()) StopCapturing();
  ShowLive(false);
  acDisplay->setChecked(false);
  FCaptureFile.clear();
  QMainWindow::closeEvent(event);
}

// Without a device the size shown is that of a default video format.
void TCaptureForm::RefreshStatus() {
  const TVideoFormat f = FDevice ? FDevice->Format() : TVideoFormat{};
  SizePanel->setText(QStringLiteral(" Video size : %1x%2").arg(f.Width).arg(f.Height));
  FramesPanel->setText(QStringLiteral(" Frames : %1").arg(FFrameRate));
}

// Starts or stops the preview without reading the Display mark, so callers can interrupt it and
// resume. Only a failed start changes the mark, by unchecking it.
void TCaptureForm::ShowLive(bool on) {
  if (!FDevice) return;
  if (!on) {
    // While a recording runs only the view is emptied, and the device's preview keeps going.
    if (!FDevice->Capturing()) FDevice->StopPreview();
    VideoView->clear();
    FLastFrame = QImage();
    return;
  }
  // Pictures arrive on the device's thread; one at a time is passed on to the window.
  auto pending = std::make_shared<std::atomic<bool>>(false);
  QPointer<TCaptureForm> self(this);
  auto receive = [self, pending, this](const QImage& image) {
    // The exchange sets the flag and tells whether it was set already. If pictures 1, 2 and 3
    // arrive while the window is busy, 1 is queued and 2 and 3 are dropped, so no backlog builds
    // up. Each start makes its own flag, so a picture still queued from an earlier preview can't
    // block the new one.
    if (pending->exchange(true)) return;
    QMetaObject::invokeMethod(this, [self, pending, image] {
      pending->store(false);
      if (self) self->ShowFrame(image);
    }, Qt::QueuedConnection);
  };
  QString error;
  if (!FDevice->StartPreview(FFrameRate, receive, error)) {
    acDisplay->setChecked(false);
    FMain.MessageBox(QStringLiteral("The live picture of %1 cannot be shown: %2").arg(FDevice->Name(), error), kCaption,
                     mbOK | mbIconWarning);
  }
}

// A picture queued before Display was switched off can still arrive here, and is dropped. While
// frozen, the view keeps the last picture drawn.
void TCaptureForm::ShowFrame(const QImage& image) {
  if (acFreeze->isChecked() || !acDisplay->isChecked()) return;
  FLastFrame = image;
  // Fits the picture into the view without distortion: 640x480 in a view of 560x400 becomes
  // 533x400, centred on black.
  VideoView->setPixmap(QPixmap::fromImage(image.scaled(VideoView->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

// Sets the default format, replacing one chosen in the audio dialogue. It runs for each newly
// opened device and each time the window is shown.
void TCaptureForm::WriteAudioFormat() {
  if (!FDevice) return;
  QString error;
  if (!FDevice->SetAudioFormat(TAudioFormat{}, error))
    FMain.MessageBox(QStringLiteral("Failure while setting audio format"), kCaption, mbOK | mbIconWarning);
}

// Locks what a recording depends on: its file, both formats and the choice of device. Settings
// stays available.
void TCaptureForm::SetCapturingCommands(bool capturing) {
  acStart->setEnabled(!capturing);
  acStop->setEnabled(capturing);
  acSetFile->setEnabled(!capturing);
  acVideoFormat->setEnabled(!capturing);
  acAudioFormat->setEnabled(!capturing);
  for (QAction* a : DeviceActions) a->setEnabled(!capturing);
}

void TCaptureForm::StartCapturing() {
  if (!FDevice || FDevice->Capturing()) return;
  // Both sides of the comparison are made absolute, so a relative path and a full path to one file
  // match. A video of the open project is refused outright, before the question about replacing a
  // file.
  const QString file = QFileInfo(FCaptureFile).absoluteFilePath();
  if (FMain.Project)
    for (const auto& v : FMain.Project->Videos)
      if (QFileInfo(v->VideoRealFileName).absoluteFilePath() == file) {
        FMain.MessageBox(QStringLiteral("File is already used in the project"), kCaption, mbOK | mbIconInformation);
        return;
      }
  // An earlier capture is replaced only when the user says so.
  if (QFileInfo::exists(file) &&
      FMain.MessageBox(QStringLiteral("The file %1 already exists. Do you want to replace it?").arg(file), kCaption,
                       mbYesNo | mbIconQuestion) != idYes)
    return;
  TCaptureSettings s;
  s.File = file;
  s.FrameRate = FFrameRate;
  s.Video = FDevice->Format();
  s.Audio = FDevice->AudioFormat();
  s.WithAudio = true;
  // The commands are switched before the start and switched back if it fails.
  SetCapturingCommands(true);
  QString error;
  if (!FDevice->StartCapture(s, error)) {
    SetCapturingCommands(false);
    FMain.MessageBox(QStringLiteral("The capture could not be started: %1").arg(error), kCaption, mbOK | mbIconError);
    if (acDisplay->isChecked()) ShowLive(true);
    return;
  }
  statusBar()->showMessage(QStringLiteral("Capturing to %1").arg(file));
  FWatch->start();
}

void TCaptureForm::StopCapturing() {
  if (!FDevice || !FDevice->Capturing()) return;
  // Stopped before anything else, since a message box below keeps events running and the timer
  // could otherwise call this method again.
  FWatch->stop();
  const orv::capture::TCaptureResult r = FDevice->StopCapture();
  SetCapturingCommands(false);
  statusBar()->clearMessage();
  if (!r.Ok)
    FMain.MessageBox(QStringLiteral("The capture into %1 failed: %2").arg(FCaptureFile, r.Error), kCaption, mbOK | mbIconError);
  else
    statusBar()->showMessage(QStringLiteral("%1 frames written to %2").arg(r.FramesWritten).arg(FCaptureFile));
}

// Only chooses the name; the checks for a file in use or already present wait until
// StartCapturing. Cancelling keeps the earlier choice.
void TCaptureForm::ChooseCaptureFile() {
  orv::dialogs::TFileDialogRequest request;
  request.Owner = this;
  request.Caption = QStringLiteral("Set Capture File");
  request.InitialDir = FMain.Settings.VideoFolder;
  request.FileName = QFileInfo(FCaptureFile).fileName();
  request.Filter = QStringLiteral("AVI Files|*.avi");
  request.DefaultExt = QStringLiteral("avi");
  if (!orv::dialogs::TDialogService::Instance().SaveFile(request) || request.Files.isEmpty()) return;
  FCaptureFile = request.Files.front();
}

void TCaptureForm::VideoFormatDialog() {
  if (!FDevice) return;
  const std::vector<TVideoFormat> formats = FDevice->Formats();
  const auto at = std::find(formats.begin(), formats.end(), FDevice->Format());
  // When the device's format isn't in the list, the search ends at the list's size, which the
  // dialogue clamps to the last entry.
  const int chosen = ChooseVideoFormat(this, formats, int(at - formats.begin()));
  if (chosen >= 0 && formats[std::size_t(chosen)] != FDevice->Format()) {
    const bool live = acDisplay->isChecked();
    // The preview is stopped around the change and started again only if Display was checked.
    // Choosing the present format skips this, so the picture isn't interrupted.
    ShowLive(false);
    FDevice->SetFormat(formats[std::size_t(chosen)]);
    if (live) ShowLive(true);
  }
  RefreshStatus();
}

void TCaptureForm::AudioFormatDialog() {
  if (!FDevice) return;
  TAudioFormat format = FDevice->AudioFormat();
  if (!ChooseAudioFormat(this, format)) return;  // cancelled: nothing changes, nothing is said
  QString error;
  if (!FDevice->SetAudioFormat(format, error))
    FMain.MessageBox(QStringLiteral("Failure while setting audio format"), kCaption, mbOK | mbIconWarning);
}

void TCaptureForm::NotAvailable(const QString& what) {
  FMain.MessageBox(QStringLiteral("Configure %1 dialog not available").arg(what), kCaption, mbOK | mbIconInformation);
  RefreshStatus();
}

void RunCaptureWindow(TMainFormServices& main, QWidget* owner,
                      std::function<std::unique_ptr<orv::capture::ICaptureDeviceList>()> devices) {
  // A window opened earlier is found among the owner's direct children and shown again, and the
  // device list is built only when there is none. Without an owner each call makes a new window.
  TCaptureForm* form = owner ? owner->findChild<TCaptureForm*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
  if (!form) form = new TCaptureForm(main, devices ? devices() : orv::capture::SystemCaptureDevices(), owner);
  if (form->NoCaptureDevice()) {
    main.MessageBox(QStringLiteral("There is no capture device installed"), QStringLiteral("Reelmark"), mbOK | mbIconInformation);
    return;
  }
  form->show();
  form->raise();
  form->activateWindow();
}

}  // namespace orv::authoring::ui
