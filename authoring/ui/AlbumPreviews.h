// The pages of the main window that show an album project as the disc will: the main menu (drawn
// by the album builder itself, so preview and disc agree), the menu pages of one album, stepped
// with Previous and Next, and the overlay editor, where the picture and text laid over a photo
// are chosen on a tool bar and the still is shown as the builder renders it.
#pragma once

#include <QImage>
#include <QObject>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include "authoring/core/VideoCD.h"

class QAction;
class QComboBox;
class QLabel;
class QToolBar;
class TMainForm;
class TPhotoVCDCreator;

namespace orv::authoring::ui {

// The main-menu frame in its parent: the parent's height - 10 high, as wide as a still of the
// standard shows at that height (PAL 352 / 288, NTSC 352 / 340 of the height), centred.
QRect MainMenuFrameRect(QSize parent, int videoStandard);

// The overlay text lines of a picture for a text kind: 0 the user's lines, 1 the file's date,
// 2 its time, 3 both, 4 the file name. The file time is shown in local time.
QStringList OverlayTextLines(const TImageObject& picture, int kind);

class TAlbumPreviews : public QObject {
  Q_OBJECT
 public:
  explicit TAlbumPreviews(TMainForm& form);
  ~TAlbumPreviews() override;

  // The main menu on its page; a builder failure is shown and leaves the window usable.
  void ShowMainMenuPreview();
  // The overlay page for the picture (rendered when the page shows).
  void OpenOverlayEditor(TImageObject& picture);
  void RenderOverlay();
  // Edit overlay (tool bar): the overlay page for the picture chosen in the tree or the views.
  void EditOverlay();
  // Album preview: the selected album's menu pages; Previous and Next step through them.
  void AlbumPreview();
  void StepPage(int delta);
  int PageNumber() const { return FPage; }
  int PageCount() const;

  // The overlay actions (objectName as the action's name) and the text kind box.
  QToolBar* OverlayBar() const { return FBar; }
  QAction* OverlayAction(const QString& name) const;
  QComboBox* TextKinds() const { return FKinds; }
  void ChooseTextKind(int kind);
  // Asks for the overlay's own text lines (default: a text dialogue); false when cancelled.
  std::function<bool(QStringList& lines)> AskOverlayText;
  // The last picture the overlay page rendered (for tests).
  QImage LastOverlay() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TImageObject* OverlayPicture() const;
  void BuildOverlayBar();
  void ShowScaled(QLabel* label, const QImage& image);
  void ShowPage();
  QString PreviewFolder() const;
  void Fail(const QString& what, const std::exception& e);

  TMainForm& W;
  QToolBar* FBar = nullptr;
  QComboBox* FKinds = nullptr;
  std::unique_ptr<TPhotoVCDCreator> FPreview;  // the album preview's builder, kept between steps
  int FPreviewAlbum = -1;
  int FPage = 0;
  QImage FMainMenu;
  QImage FOverlay;
  QImage FAlbumPage;
};

}  // namespace orv::authoring::ui
