// The device status display of the main window: status text, a progress bar drawn in the
// status bar's second panel, a cycling busy indicator and a small icon. Main thread only.
#pragma once

#include <QElapsedTimer>
#include <QIcon>
#include <QWidget>

#include <functional>

#include "base/ui/ViewData.h"

class QTimer;
class TVCDExplorer;

class TExplorerStatusDisplay : public TDeviceStatusDisplay {
 public:
  explicit TExplorerStatusDisplay(TVCDExplorer* window);
  ~TExplorerStatusDisplay() override;

  // Set by callers during long synchronous work: progress reports then process events.
  bool PumpMessages = false;
  std::int32_t LastDrawn = 0;
  QElapsedTimer LastPump;
  QIcon Icon;
  QTimer* Timer = nullptr;
  bool Busy = false;
  // How often the progress panel was asked to repaint (the bar moves by 2 pixels or more).
  int RepaintCount = 0;
  // Released while events are processed after more than 500 ms of work, taken again after
  // (the tree's update lock); empty: nothing to release.
  std::function<void(bool locked)> OnTreeLock;

  void SetStatusText(const QString& text) override;
  void StartProgress(std::int32_t max) override;
  void SetProgress(std::int32_t position) override;
  void SetAnimation(std::int32_t intervalMs) override;
  void SetBusy(bool busy) override;
  void SetIcon(const QString& name) override;

 private:
  void Repaint();
  TVCDExplorer* FWindow;
};

// The status bar's progress panel: a bar over Position / Max of its width, nothing while either
// is below 1.
class TProgressPanel : public QWidget {
 public:
  TProgressPanel(TExplorerStatusDisplay* display, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  TExplorerStatusDisplay* FDisplay;
};
