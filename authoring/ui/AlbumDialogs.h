// The dialogs of a photo album project: the project's properties (disc, menu and background
// settings of the whole disc), one album's properties (title, title font, background) and the
// progress window of an album build. The two property dialogs refill themselves from the open
// project when shown and write back on their buttons as each one's comment says.
#pragma once

#include <QColor>
#include <QDialog>
#include <QFont>
#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>

#include "authoring/core/VideoCD.h"

class QCheckBox;
class QComboBox;
class QFontDialog;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSlider;
class QSpinBox;
class QStackedWidget;
class QTabWidget;
class QTreeWidgetItem;
class TMainForm;
class TChart3DPie;

namespace orv::authoring::ui {

// The entries of the display-time list; the stored value is the index: "Infinite", "1 Second",
// "2 Seconds" ... "60 Seconds", then 70, 80 ... 2000 seconds (255 entries).
QStringList DisplayTimeEntries();
// The entries of the album project's disc-size list and the usage pie's maximum (MiB) of each.
QStringList AlbumDiscSizeEntries();
int DiscSizePieMaximum(int index);

// A colour as the project file stores it (the inverse of the album builder's ColorFromStored).
std::int32_t StoredOfColor(const QColor& colour);
// A font picked in the font dialogue as the project stores it (the inverse of the builder's
// FontForDrawing); the stored colour is kept, since the font dialogue has none.
TFontData StoredOfFont(const QFont& font, const TFontData& keep);

// Where a background preview draws its picture in a box: layout 0 (stretch proportionally) along
// the left edge, 20 pixels from the top, the box's width wide and its height minus 40 high; 1
// (fit to screen) the whole box; 2 (screen centred) the dialog's own centred rectangle.
QRect BackgroundPreviewRect(int layout, QSize box, QRect centred);

// The font dialogue of the property dialogs: starts from `font`; every font the user picks is
// passed to `apply` at once (the dialogue's Apply); OK keeps the chosen font, Cancel passes the
// starting font again. Returns whether OK closed it.
bool ChooseFont(QWidget* parent, const QFont& font, const std::function<void(const QFont&)>& apply);

// A line edit's filter of the property dialogs: letters, digits and ! " % & ( ) * + , - . / : ;
// < = > ? _ pass; any other typed character is dropped with a beep.
bool AcceptedNameCharacter(QChar c);
void InstallNameFilter(QLineEdit* edit);

// The background part shared by both property dialogs: path with Browse, preview box, colour
// panel with Select, layout list.
class TBackgroundBox : public QWidget {
  Q_OBJECT
 public:
  TBackgroundBox(TMainForm& form, QRect centred, QWidget* parent);
  void Show(const QString& path, std::int32_t colour, int layout);
  QString Path() const;
  std::int32_t Colour() const { return FColour; }
  int Layout() const;
  QLineEdit* PathEdit() const { return FPath; }
  QWidget* Preview() const { return FBox; }
  QLabel* PreviewPicture() const { return FPicture; }
  QWidget* ColourPanel() const { return FColourPanel; }
  QComboBox* LayoutBox() const { return FLayout; }
  void Browse();
  void SelectColour();
  std::function<void()> Changed;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Relayout();
  TMainForm& W;
  QRect FCentred;
  QLineEdit* FPath;
  QWidget* FBox;
  QLabel* FPicture;
  QWidget* FColourPanel;
  QComboBox* FLayout;
  std::int32_t FColour = 0xC0C0C0;
};

// The album project's properties ("Properties of <project>").
class TAlbumProjPropForm : public QDialog {
  Q_OBJECT
 public:
  explicit TAlbumProjPropForm(TMainForm& form);
  // Fills the dialog from the open project (done on every show).
  void Refill();
  // "&OK": writes the project as the dialog shows it.
  void WriteProject();

  QTabWidget* Tabs;
  QLabel *lblName, *lblType, *lblLocation, *lblContains, *lblDataSize;
  QComboBox* CDSizesBox;
  TChart3DPie* Pie;
  QLineEdit *edProjectName, *edDiscSetName, *edPublisher;
  QComboBox *cbVideoCDVersion, *cbVideoStandard, *cbDisplayTime;
  QSpinBox *seNumberOfVolumes, *seSequenceNumber, *seFixedSize;
  QStackedWidget* SettingsPages;
  QCheckBox *cbOrigFiles, *cbHTML, *cbOptimize, *cbAnamorph;
  QSlider* tbShadowWidth;
  QLabel* lblShadowWidth;
  QLineEdit *edDiscTitle, *edFooter;
  QLabel* FontPreview[4];  // disc title, footer, items text, links text
  QPushButton* FontButton[4];
  TBackgroundBox* Background;
  QPushButton *btnOK, *btnCancel;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void ShowFont(int which, const QFont& font, std::int32_t colour);
  TMainForm& W;
  TFontData FFonts[4];
};

// One album's properties: the album of the tree's selected album node.
class TAlbumPropForm : public QDialog {
  Q_OBJECT
 public:
  explicit TAlbumPropForm(TMainForm& form);
  // Takes the selected album node's album (none: the fields stay as they are).
  void Refill();
  TAlbumObject* Album() const { return FAlbum; }

  QLineEdit* edAlbumTitle;
  QLabel* FontPreview;
  QPushButton* btnFont;
  TBackgroundBox* Background;
  QPushButton *btnOK, *btnCancel;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void ShowFont();
  TMainForm& W;
  TAlbumObject* FAlbum = nullptr;
  QTreeWidgetItem* FNode = nullptr;
};

// "Preparing data ...": the progress of an album build, on top, with Cancel.
class TAlbumCreationPorgForm : public QDialog {
  Q_OBJECT
 public:
  explicit TAlbumCreationPorgForm(QWidget* parent = nullptr);
  // Sets a bar and its percentage label (position of maximum).
  void SetImages(int position, int maximum);
  void SetTotal(int position, int maximum);
  void SetStatus(const QString& text);
  bool Cancelled() const { return FCancelled; }
  // Progress calls of the running build and how many it is expected to make.
  int Steps = 0;
  int ExpectedSteps = 1;

  QProgressBar *pbImages, *pbTotal, *Animation;
  QLabel *lblImagesProg, *lblTotalProg, *lblStatus;
  QPushButton* btnCancel;
  // Called when the user cancels (the main window's album-build cancel flag).
  std::function<void()> OnCancel;

 protected:
  void showEvent(QShowEvent* event) override;
  void reject() override;

 private:
  bool FCancelled = false;
};

// The main window's album build progress: shows the progress window when hidden (a new build,
// not cancelled), sets the images bar to item of count and the total bar to the build's steps so
// far, shows the text in the status bar and answers whether the user cancelled. Closing it ends
// the build's display.
bool AlbumBuildProgress(TMainForm& form, const QString& text, int item, int count);
void CloseAlbumProgress(TMainForm& form);

// The property actions of an album project: the project's dialog (then the main-menu preview)
// and the selected album's; each repaints the size bar afterwards.
void ShowAlbumProjectProperties(TMainForm& form);
void ShowAlbumProperties(TMainForm& form);

}  // namespace orv::authoring::ui
