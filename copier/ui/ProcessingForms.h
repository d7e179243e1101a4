// The dialogs of the processing items (copier/CopyMods.h): the base form "Data Processing" with
// its "General" page and "&Position:", and one form per item kind:
//  - TdpRangeForm (exclude, mark error) adds "&Length:"; OK with a length below 1 keeps the
//    dialog open and says "Length must be bigger than 0.";
//  - TdpPatchForm adds "&Offset:" and a "Data" page where the bytes are edited as upper-case
//    hexadecimal (20 digits a line) or as ASCII text;
//  - TdpSkipTrackForm asks for the track number in the position field ("&Track No:").
// EditProcessingItem and CreateProcessingItem are the items' edit and create-through-dialog
// roads; the items themselves know no windows.
#pragma once

#include <QDialog>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QSpinBox;
class TModification;

namespace Ui {
class TdpfDataProcess;
class TdpPatchDataPage;
}  // namespace Ui

class TdpfDataProcess : public QDialog {
  Q_OBJECT
 public:
  explicit TdpfDataProcess(QWidget* parent = nullptr);
  ~TdpfDataProcess() override;
  Ui::TdpfDataProcess* ui() const { return FUi.get(); }
  // Shows the dialog modally (tests answer it through Exec); true on OK.
  bool Run();
  static std::function<int(TdpfDataProcess&)>& Exec();

 protected:
  // OK was pressed and the edits' texts are taken: whether the dialog may close.
  virtual bool CanClose() { return true; }
  // An integer edit with its label, added below the last row of the "General" page.
  QSpinBox* AddNumberRow(const QString& label, const char* name);
  // An error box over the dialog (the program's caption, the error icon).
  void ShowError(const QString& text);

 private:
  void OnOK();
  std::unique_ptr<Ui::TdpfDataProcess> FUi;
};

// Exclude and mark-error items: position and length.
class TdpRangeForm : public TdpfDataProcess {
  Q_OBJECT
 public:
  explicit TdpRangeForm(QWidget* parent = nullptr);
  QSpinBox* edLength = nullptr;

 protected:
  bool CanClose() override;
};

// Patch items: position, the byte offset in the sector and the bytes.
//
// The bytes live in the dialog and the memo shows them in one of two views. Hexadecimal: typed
// letters are upper-cased and only hexadecimal digits, blanks and control keys are taken; the
// memo's digits are the bytes (an odd count gets a "0" appended). ASCII: the memo shows the bytes
// up to the first zero byte as Latin-1 text (one character a byte, so every byte comes back
// unchanged); the zero byte and what follows it are kept behind the text, so editing the text
// never drops them. Switching the view takes the bytes from the one view and shows them in the
// other.
class TdpPatchForm : public TdpfDataProcess {
  Q_OBJECT
 public:
  explicit TdpPatchForm(QWidget* parent = nullptr);
  ~TdpPatchForm() override;
  Ui::TdpPatchDataPage* dataUi() const { return FData.get(); }
  QSpinBox* edOffset = nullptr;
  // The bytes, shown in the hexadecimal view.
  void SetData(const std::vector<std::uint8_t>& data);
  // The bytes as the current view holds them.
  std::vector<std::uint8_t> Data() const;

 protected:
  bool CanClose() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool HexView() const;
  void ShowBytes(const std::vector<std::uint8_t>& data);
  void OnViewChanged();
  void UpdateLength();
  std::unique_ptr<Ui::TdpPatchDataPage> FData;
  // The bytes from the first zero byte on while the ASCII view shows the text before it.
  std::vector<std::uint8_t> FHiddenTail;
  bool FShownHex = true;
};

// Skip-track items: the position field holds the track number.
class TdpSkipTrackForm : public TdpfDataProcess {
  Q_OBJECT
 public:
  explicit TdpSkipTrackForm(QWidget* parent = nullptr);
};

// An item's values in its kind's dialog (owned by `owner`); on OK the item gets the dialog's
// values and true is returned; Cancel leaves the item as it was. An item of an unknown kind
// shows nothing and returns false.
bool EditProcessingItem(QWidget* owner, TModification& item);
// A new item of `kind` (mkExclude, mkMarkError, mkPatch, mkSkipTrack) with all values 0, edited
// in its dialog; null when the dialog was cancelled.
std::unique_ptr<TModification> CreateProcessingItem(QWidget* owner, std::uint8_t kind);
