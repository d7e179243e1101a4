// "Settings": the global writing settings the copier shares with the burning program (screen
// saver, what follows a simulation, the programming interface, the write cache, the folder of
// temporary files). The cache label counts what the chosen number of write buffers really
// takes in memory: 79,680 bytes each (the 78,336 bytes of sector data and the buffer's own
// header), the amount the copier allocates.
#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class TSettingsForm;
}

class TSettingsForm : public QDialog {
  Q_OBJECT
 public:
  explicit TSettingsForm(QWidget* parent = nullptr);
  ~TSettingsForm() override;
  Ui::TSettingsForm* ui() const { return FUi.get(); }
  // Stores the shown values into the global settings and saves them (OK).
  void Store();
  bool RestartRequired() const { return FRestart; }
  static constexpr int kBufferBytes = 79680;

 private:
  void UpdateCacheLabel();
  void UpdateTempLabels();
  std::unique_ptr<Ui::TSettingsForm> FUi;
  QString FTempPath;
  bool FRestart = false;
};
