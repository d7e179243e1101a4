// The label editor window "Labels": three views (inlay front, inlay back, disc) of one label
// document, its file operations, printing and picture acquisition.
#pragma once

#include <QMainWindow>
#include <QPrinter>

#include <memory>
#include <string>

#include "label/LabelDocument.h"
#include "label/designer/LabelDesigner.h"

class QActionGroup;
class QMenu;
class QScrollArea;
class QStackedWidget;
class TTwainSourceManager;

namespace Ui { class TLabelEditForm; }

class TLabelEditForm : public QMainWindow {
  Q_OBJECT
 public:
  explicit TLabelEditForm(QWidget* parent = nullptr);
  ~TLabelEditForm() override;

  // Shows the window modally; returns when it is closed.
  void ShowModal();

  // The document as the project file carries it (see TLabelDocument).
  void SaveToStream(TLabelWriter& w) const { FDocument.SaveToStream(w); }
  void LoadFromStream(TLabelReader& r) { FDocument.LoadFromStream(r); AfterDocumentChange(); }
  int SetFieldText(int field, const std::string& bytes) { return FDocument.SetFieldText(field, bytes); }
  TLabelDocument& Document() { return FDocument; }

  TLabelDesigner* FrontView = nullptr;
  TLabelDesigner* BackView = nullptr;
  TLabelDesigner* DiscView = nullptr;
  TLabelDesigner* CurrentView() const { return FCurrentView; }
  void ShowView(int index);  // 0 front, 1 back, 2 disc

  // The label fonts (from the label settings at creation).
  TLabelFont ArtistFont, TitleFont, TrackFont, EdgeFont, DirFont;
  TLabelFont* Fonts[5] = {&ArtistFont, &TitleFont, &TrackFont, &EdgeFont, &DirFont};
  // The font a text bound to Field takes (1 title, 2 performer, 3 track line, 4 spine, 5 folder).
  const TLabelFont* FontOfField(int field) const;

  // Prints as "&Print..." does after its dialog: the disc view at the disc label position; else
  // front and back on one page, or the current inlay view alone. A failing job is aborted and
  // the error raised.
  void PrintTo(QPrinter& printer);
  QPrinter& Printer() { return *FPrinter; }

  // Takes the picture file as a new picture object of the current view at 1 cm, 1 cm, sized in
  // tenths of a millimetre as the picture has pixels. Raises when the file cannot be read.
  TGraphicImage* AddAcquiredPicture(const std::string& file);

  // The document properties dialog, as "&Properties" with nothing selected.
  void EditDocumentProperties();
  // Moves the current view's track lines by Delta (tenths of a millimetre).
  void MoveTrackLines(std::int32_t delta);
  std::string FileName() const { return FFileName; }
  TTwainSourceManager* SourceManager() const { return FSourceManager.get(); }

  Ui::TLabelEditForm* ui;

 signals:
  void Closed();

 protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  TLabelDesigner* MakeView(TLabelViewStyle style, TGraphicObjectList* list);
  void AfterDocumentChange();
  void UpdateObjectActions();
  void SyncToolButtons();
  void SetFrontPageWidth();
  void DoOpen();
  void DoSave();
  void DoSaveAs();
  void DoPrint();
  void DoAcquire();
  void DoSelectSource();
  void Report(const std::exception& e);

  TLabelDocument FDocument;
  TLabelBackGround* FBackground = nullptr;
  QScrollArea* ScrollBox1 = nullptr;
  QStackedWidget* FStack = nullptr;
  QMenu* ObjPopupMenu = nullptr;
  TLabelDesigner* FCurrentView = nullptr;
  std::unique_ptr<QPrinter> FPrinter;
  std::unique_ptr<TTwainSourceManager> FSourceManager;
  std::string FFileName;
};
