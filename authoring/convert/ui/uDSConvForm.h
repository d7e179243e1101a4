// The conversion wizard: one wizard for the selected video and one for several (options, the
// selection of the files, the conversion with its progress, the frame being encoded and both
// sound channels, and the results), plus a preview page that plays a file's frames. The main
// window creates it, keeps it in ConvertWizardInstance, calls SetupSingleFile or
// SetupMultiFiles and shows it without making it modal; the run happens in the Next button's
// handler, which lets events run from the encoder's callbacks so that Cancel works.
#pragma once

#include "authoring/convert/ConvertPump.h"

#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <functional>
#include <memory>

class QTimer;
class TMainFormServices;
class TVideoCD;
struct TVideoObject;

namespace Ui {
class TDirectShowConvertForm;
}

class TDirectShowConvertForm : public QWidget, private orv::convert::IConvertView {
  Q_OBJECT
 public:
  enum TWorkMode { wmProject, wmConverting, wmNone };
  enum TConvMode { cmSingleFile, cmMultiFiles, cmNone };
  // Row states of the selection list.
  enum { stConverted = 1, stSkip = 2, stConvert = 3 };

  // With the encoder libraries and the decoding source.
  explicit TDirectShowConvertForm(TMainFormServices& main, QWidget* parent = nullptr);
  // With the given encoder and source (tests).
  TDirectShowConvertForm(TMainFormServices& main, orv::convert::IEncoder& encoder, orv::convert::TSourceOpener opener,
                         QWidget* parent = nullptr);
  ~TDirectShowConvertForm() override;

  Ui::TDirectShowConvertForm* ui() const { return FUi.get(); }

  // The multi-file wizard on the project's videos (the encoder of the project's disc type).
  void SetupMultiFiles(TVideoCD& project);
  // The single-file wizard for the open project's marked video (the encoder of its disc type).
  void SetupSingleFile();
  // Converts what the wizard in use selects: -1 cancelled or failed, else the outcome of the last
  // file (0 recorded as one file, n recorded in n parts).
  int ConvertFiles(TVideoCD& project);
  // Plays the item's frames on the preview page.
  void PreviewVideo(const TVideoObject& item);

  TWorkMode WorkMode() const { return FWorkMode; }
  TConvMode ConvMode() const { return FConvMode; }
  orv::convert::TConversionPump& Pump() { return *FPump; }
  int RowState(int row) const;
  void SetRowState(int row, int state);

  // The "Select file" dialog for another output name (replaceable for tests); empty: cancelled.
  std::function<QString(const QString& folder, const QString& name)> SelectFileDialog;
  // The program's shut-down after a successful run (its countdown window and the system's
  // power-off), installed by the program that owns the windows.
  static std::function<void()> ShutDownHook;

 protected:
  void showEvent(QShowEvent* event) override;
  // Closing while a run is under way cancels the run instead (the run's frames are on the stack).
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private slots:
  void on_btnStepsNextConvSingleFile_clicked();
  void on_btnStepsBackConvSingleFile_clicked();
  void on_btnStepsNextConvMultiFiles_clicked();
  void on_btnStepsBackConvMultiFiles_clicked();
  void on_btnStepsCancelConvSingleFile_clicked();
  void on_btnStepsCancelConvMultiFiles_clicked();
  void on_btnCancelFinishConvSingleFile_clicked();
  void on_btnCancelFinishConvMultiFiles_clicked();
  void on_rbSingleFileAutomatic_clicked();
  void on_rbSingleFileManual_clicked();
  void on_rbMultiFilesAutomatic_clicked();
  void on_rbMultiFilesManual_clicked();
  void on_btnPreviewConvMultiFiles_clicked();
  void on_btnCancelPreview_clicked();

 private:
  void Init();
  bool BindEncoder(int type);
  void SetHeader(const QString& title, const QString& description);
  void StartRun();
  void ShowFinishPage();
  void Cancel();
  void FillSelection(TVideoCD& project);
  void ReadOptions();
  void ShowPreviewFrame();

  // IConvertView
  void SetCaption(const QString& caption) override;
  void ResetProgress(std::int32_t frameCount) override;
  void ShowProgress(const orv::convert::TConvertProgress& progress) override;
  bool WantsFrames() const override;
  void ShowFrame(const std::uint8_t* packedFrame) override;
  void ShowAudio(const std::int16_t* left, const std::int16_t* right, int count) override;
  void ProcessMessages() override;
  bool AskOverwrite(const QString& path) override;
  QString SelectOutputFile(const QString& folder, const QString& name) override;
  void ShowError(const QString& text) override;

  std::unique_ptr<Ui::TDirectShowConvertForm> FUi;
  TMainFormServices& FMain;
  std::unique_ptr<orv::convert::IEncoder> FOwnEncoder;
  orv::convert::IEncoder* FEncoder = nullptr;
  orv::convert::TSourceOpener FOpener;
  std::unique_ptr<orv::convert::TConversionPump> FPump;
  TWorkMode FWorkMode = wmNone;
  TConvMode FConvMode = cmNone;
  bool FRunning = false;
  bool FNothingToConvert = false;  // the last ConvertFiles found no file to convert
  TVideoCD* FProject = nullptr;  // the project of the multi-file wizard
  std::unique_ptr<orv::convert::IFrameSource> FPreviewSource;
  std::int32_t FPreviewFrame = 0;
  QTimer* FPreviewTimer = nullptr;
};

// The wizard's single instance while it exists (set by the main window).
extern TDirectShowConvertForm* ConvertWizardInstance;

// A packed frame (40-byte header, then blue-green-red rows or a planar 4:2:0 picture) as a
// picture: of the frame's size, or of `size` (the nearest pixel of the frame for each).
QImage PackedFrameToImage(const std::uint8_t* packedFrame, QSize size = QSize());
QPixmap PackedFrameToPixmap(const std::uint8_t* packedFrame);
