// The property dialogs of a video project: TProjectProp (disc size with the disc-usage pie,
// names, Video CD version, video standard, disc-set numbers, the data track's fixed size) and
// TVideoProp (one video item, read only). Both refill from the project when shown and write only
// on their buttons.
#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>
#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class TChart3DPie;
class TMainFormServices;
class TVideoCD;
struct TVideoObject;
struct TImageObject;

namespace orv::authoring::ui {

// A byte count as the dialogs show it: "1.50 MB (1,572,864 Bytes)"; "-" for 0.
QString PropertyByteSize(std::int64_t bytes);

// The disc-size list's entries and the pie's maximum (MiB) for entry `index` of the list; the
// DVD entry and values outside the list have none (0: the pie keeps its maximum).
QStringList DiscSizeEntries();
int PieMaximumFor(int index);
// The pie's value for a data size and data track (bytes) against a maximum (MiB): the data in
// whole MiB, or the maximum when data and track pass it (`changed`: a choice in the list, which
// shows an exceeded maximum as the maximum less one).
int PieValueFor(std::int64_t dataBytes, std::int64_t dataTrackBytes, int maximum, bool changed);

// The characters the name fields take (ASCII letters, digits and ! " % & ( ) * + , - . / : ; < = > ? _).
bool NameCharAllowed(QChar c);

class TProjectProp : public QDialog {
  Q_OBJECT
 public:
  // projectRenamed: called after a write with the new name (the main window's copy of the name
  // and the project tree's top node).
  TProjectProp(TMainFormServices& main, std::function<void(const QString&)> projectRenamed, QWidget* parent = nullptr);

  // Fills the controls from the open project (done on every show).
  void Fill();
  // The "&Apply" and "&OK" writes; false (nothing written) when the disc-set numbers do not fit.
  bool Apply();

  QTabWidget* Pages = nullptr;
  QLabel* lblName = nullptr;
  QLabel* lblType = nullptr;
  QLabel* lblLocation = nullptr;
  QLabel* lblSize = nullptr;
  QLabel* lblContains = nullptr;
  QLabel* lblDataSize = nullptr;
  QComboBox* CDSizesBox = nullptr;
  TChart3DPie* Pie = nullptr;
  QLineEdit* edProjectName = nullptr;
  QLineEdit* edAlbumName = nullptr;
  QLineEdit* edPublisher = nullptr;
  QComboBox* cbVersion = nullptr;
  QComboBox* cbStandard = nullptr;
  QSpinBox* seVolumes = nullptr;
  QSpinBox* seSequence = nullptr;
  QSpinBox* seFixedSize = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;
  QPushButton* btnApply = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Changed();
  void DiscSizeChosen(int index);

  TMainFormServices& FMain;
  std::function<void(const QString&)> FRenamed;
  bool FFilling = false;
};

class TVideoProp : public QDialog {
  Q_OBJECT
 public:
  explicit TVideoProp(QWidget* parent = nullptr);
  // Fills the dialog for an item; caption: the tree node's text or the list row's caption.
  void Fill(const TVideoObject& item, const QString& caption);

  QLabel* Icon = nullptr;
  QLabel* lblFileName = nullptr;
  QLabel* lblType = nullptr;
  QLabel* lblLocation = nullptr;
  QLabel* lblSize = nullptr;
  QLabel* lblPlayTime = nullptr;
  QLabel* lblProcessed = nullptr;
  QLabel* lblProcLocation = nullptr;
  QLabel* lblProcSize = nullptr;
  QLabel* lblProcPlayTime = nullptr;
  QLabel* lblProcStandard = nullptr;
};

// A picture item of an album: file, size, width, height and colours, read only, and "Use as index
// item", the one field it changes (on OK).
class TImageProp : public QDialog {
  Q_OBJECT
 public:
  explicit TImageProp(QWidget* parent = nullptr);
  void Fill(TImageObject& item, const QString& caption);

  QLabel* Icon = nullptr;
  QLabel* lblFileName = nullptr;
  QLabel* lblType = nullptr;
  QLabel* lblLocation = nullptr;
  QLabel* lblSize = nullptr;
  QLabel* lblWidth = nullptr;
  QLabel* lblHeight = nullptr;
  QLabel* lblColors = nullptr;
  QCheckBox* cbIndexItem = nullptr;

 private:
  TImageObject* FItem = nullptr;
};

// The main window's entries: the project's dialog (a photo album's has its own window) and an
// item's, shown modally.
void ShowProjectPropDialog(TMainFormServices& main, QWidget* owner, std::function<void(const QString&)> projectRenamed);
void ShowVideoPropDialog(const TVideoObject& item, const QString& caption, QWidget* owner);
void ShowImagePropDialog(TImageObject& item, const QString& caption, QWidget* owner);

class TVideoViews;
class TVideoViewsHost;
// The Properties action: the dialog of the video selected in the view the user worked in last
// (the video list when it was, else the project tree), else the project's.
void RunPropertiesAction(TVideoViewsHost& host, const TVideoViews& views);

}  // namespace orv::authoring::ui
