// TCaptureForm ("Capture"): records video with sound from a capture device into an AVI file the
// user can then add to a project. The window chooses the device, shows its live picture (the
// preview display; there is no overlay), sets the capture file, the frame rate (TCapSettingsForm)
// and the picture and sound formats (small dialogs of its own), and starts and stops the capture.
// The devices come through orv::capture::ICaptureDeviceList (libavdevice in the program, a fake
// in tests).
#pragma once

#include <QDialog>
#include <QImage>
#include <QMainWindow>

#include <functional>
#include <memory>
#include <vector>

#include "platform/capture/CaptureDevice.h"

class QAction;
class QComboBox;
class QLabel;
class QSpinBox;
class QToolBar;
class TMainFormServices;

namespace orv::authoring::ui {

// "Settings": the capture frame rate.
class TCapSettingsForm : public QDialog {
  Q_OBJECT
 public:
  explicit TCapSettingsForm(QWidget* parent = nullptr);
  // Fills the field (Apply disabled); the rate is written back by Apply and OK.
  void Fill(int frameRate);
  int FrameRate() const;
  std::function<void(int)> Write;
  QSpinBox* seFrameRate = nullptr;
  class QPushButton* btnApply = nullptr;
};

// "Video Format": the formats the device offers; -1 when cancelled, else the chosen index.
int ChooseVideoFormat(QWidget* parent, const std::vector<orv::capture::TVideoFormat>& formats, int current);
// "Choose Format": PCM sound; false when cancelled.
bool ChooseAudioFormat(QWidget* parent, orv::capture::TAudioFormat& format);

class TCaptureForm : public QMainWindow {
  Q_OBJECT
 public:
  TCaptureForm(TMainFormServices& main, std::unique_ptr<orv::capture::ICaptureDeviceList> devices, QWidget* parent = nullptr);
  ~TCaptureForm() override;

  // No device was found when the window was made.
  bool NoCaptureDevice() const { return FNoDevice; }
  orv::capture::ICaptureDevice* Device() const { return FDevice.get(); }
  QString CaptureFile() const { return FCaptureFile; }
  void SetCaptureFile(const QString& file) { FCaptureFile = file; }
  int FrameRate() const { return FFrameRate; }

  // The commands (the menu's and tool bar's).
  void StartCapturing();
  void StopCapturing();
  void SelectDevice(int index);

  QAction* acStart = nullptr;
  QAction* acStop = nullptr;
  QAction* acOverlay = nullptr;
  QAction* acPreview = nullptr;
  QAction* acFreeze = nullptr;
  QAction* acDisplay = nullptr;
  QAction* acToolbar = nullptr;
  QAction* acStatusbar = nullptr;
  QAction* acSetFile = nullptr;
  QAction* acVideoSource = nullptr;
  QAction* acVideoFormat = nullptr;
  QAction* acVideoDisplay = nullptr;
  QAction* acVideoCompression = nullptr;
  QAction* acAudioFormat = nullptr;
  QAction* acSettings = nullptr;
  std::vector<QAction*> DeviceActions;
  QLabel* VideoView = nullptr;
  QLabel* SizePanel = nullptr;
  QLabel* FramesPanel = nullptr;
  TCapSettingsForm* Settings = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildMenus();
  void RefreshStatus();
  void ShowLive(bool on);
  void WriteAudioFormat();
  void ChooseCaptureFile();
  void VideoFormatDialog();
  void AudioFormatDialog();
  void NotAvailable(const QString& what);
  void ShowFrame(const QImage& image);
  void SetCapturingCommands(bool capturing);

  TMainFormServices& FMain;
  std::unique_ptr<orv::capture::ICaptureDeviceList> FDevices;
  std::unique_ptr<orv::capture::ICaptureDevice> FDevice;
  bool FNoDevice = false;
  QString FCaptureFile;
  int FFrameRate = 15;
  QToolBar* FToolBar = nullptr;
  class QTimer* FWatch = nullptr;  // while capturing: a capture that stopped by itself is told
  QImage FLastFrame;
};

// The main window's "Capture video" action: the program's one capture window (made on first use
// as a child of `owner`), shown until it is closed; "There is no capture device installed" when
// the machine has none. `devices` makes the device list (default: the machine's).
void RunCaptureWindow(TMainFormServices& main, QWidget* owner,
                      std::function<std::unique_ptr<orv::capture::ICaptureDeviceList>()> devices = {});

}  // namespace orv::authoring::ui
