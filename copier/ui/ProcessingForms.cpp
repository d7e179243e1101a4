/*
 * Edits processing items in modal dialogs and writes the values back once the user confirms.
 * EditProcessingItem picks the dialog by the item's Kind, fills its edits, calls Run and copies
 * the edits into the item after OK; CreateProcessingItem sends a zeroed new item down the same
 * road. OK passes through OnOK, which takes half-typed numbers and then asks the form's CanClose.
 * In the patch form the memo itself stores the bytes: Data reads it by FShownHex and adds
 * FHiddenTail in the ASCII view, so both must match the text the memo shows.
 */
#include "copier/ui/ProcessingForms.h"

#include <QFontDatabase>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include <algorithm>
#include <climits>

#include "base/ui/BoxService.h"
#include "copier/CopyMods.h"
#include "ui_DataProcessForm.h"
#include "ui_PatchDataPage.h"

namespace {

constexpr int kHexLine = 20;  // characters of a memo line in the hexadecimal view (10 bytes)

// QSpinBox starts with the range 0 to 99 and clamps setValue to it, so without this a stored
// position of 5000 would come up as 99.
void WholeNumbers(QSpinBox* edit) { edit->setRange(INT_MIN, INT_MAX); }

bool HexDigit(QChar c) {
  return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('A') && c <= QLatin1Char('F')) ||
         (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
}

// Expects a character that HexDigit accepted. Setting bit 0x20 folds upper case onto lower: 'F'
// (0x46) becomes 'f' (0x66), and 0x66 - 0x61 + 10 gives 15.
int HexValue(QChar c) {
  const ushort u = c.unicode();
  if (u <= '9') return u - '0';
  return (u | 0x20) - 'a' + 10;
}

}  // namespace

// =============================================================================================
// The base form

TdpfDataProcess::TdpfDataProcess(QWidget* parent) : QDialog(parent), FUi(std::make_unique<Ui::TdpfDataProcess>()) {
  FUi->setupUi(this);
  WholeNumbers(FUi->edPosition);
  connect(FUi->btnOK, &QPushButton::clicked, this, [this] { OnOK(); });
  connect(FUi->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Defined here because the header only forward-declares the Ui class, and unique_ptr needs the
// complete type to delete it.
TdpfDataProcess::~TdpfDataProcess() = default;

std::function<int(TdpfDataProcess&)>& TdpfDataProcess::Exec() {
  static std::function<int(TdpfDataProcess&)> exec;
  return exec;
}

// A function set in Exec replaces the modal loop and its result counts as the dialog's, so it can
// return Accepted without OnOK or CanClose having run.
bool TdpfDataProcess::Run() { return (Exec() ? Exec()(*this) : exec()) == QDialog::Accepted; }

// Needs a row with a field widget on the "General" page already, as the tab order continues from
// there.
QSpinBox* TdpfDataProcess::AddNumberRow(const QString& label, const char* name) {
  auto* edit = new QSpinBox(FUi->tsGeneral);
  edit->setObjectName(QString::fromLatin1(name));
  WholeNumbers(edit);
  auto* caption = new QLabel(label, FUi->tsGeneral);
  caption->setBuddy(edit);
  // The row goes below the last one, and so does its place in the tab order.
  QWidget* last = FUi->GeneralLayout->itemAt(FUi->GeneralLayout->rowCount() - 1, QFormLayout::FieldRole)->widget();
  // Must follow the lookup of last: after addRow, rowCount() - 1 is the new row and the edit would
  // be chained to itself.
  FUi->GeneralLayout->addRow(caption, edit);
  QWidget::setTabOrder(last, edit);
  return edit;
}

void TdpfDataProcess::ShowError(const QString& text) {
  MessageBoxCentered(this, ErrorBoxText(text), ApplicationTitle(), MB_ICONERROR);
}

void TdpfDataProcess::OnOK() {
  // A number still being typed counts as typed.
  for (QSpinBox* edit : findChildren<QSpinBox*>()) edit->interpretText();
  if (CanClose()) accept();
}

// =============================================================================================
// Exclude and mark error

TdpRangeForm::TdpRangeForm(QWidget* parent) : TdpfDataProcess(parent) {
  edLength = AddNumberRow(QStringLiteral("&Length:"), "edLength");
}

bool TdpRangeForm::CanClose() {
  if (edLength->value() >= 1) return true;
  // The box disables the program's windows while it is open, which takes the focus away: the
  // length gets it once the box is gone.
  ui()->pcMain->setCurrentWidget(ui()->tsGeneral);
  ShowError(QStringLiteral("Length must be bigger than 0."));
  edLength->setFocus();
  edLength->selectAll();
  return false;
}

// =============================================================================================
// Patch

TdpPatchForm::TdpPatchForm(QWidget* parent) : TdpfDataProcess(parent), FData(std::make_unique<Ui::TdpPatchDataPage>()) {
  edOffset = AddNumberRow(QStringLiteral("&Offset:"), "edOffset");
  auto* page = new QWidget(ui()->pcMain);
  FData->setupUi(page);
  ui()->pcMain->addTab(page, QStringLiteral("Data"));
  FData->rbViewHex->setProperty("tag", 0);
  FData->rbViewASCII->setProperty("tag", 1);
  FData->memData->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  FData->memData->installEventFilter(this);
  // toggled fires both when rbViewHex is checked and when it is unchecked, so this one connection
  // sees a switch in either direction.
  connect(FData->rbViewHex, &QRadioButton::toggled, this, [this] { OnViewChanged(); });
  connect(FData->memData, &QPlainTextEdit::textChanged, this, [this] { UpdateLength(); });
  UpdateLength();
}

TdpPatchForm::~TdpPatchForm() = default;

bool TdpPatchForm::HexView() const { return FData->rbViewHex->isChecked(); }

void TdpPatchForm::SetData(const std::vector<std::uint8_t>& data) {
  {
    // Without the blocker, leaving the ASCII view here would run OnViewChanged and render the old
    // memo's bytes before the new ones are shown.
    const QSignalBlocker block(FData->rbViewHex);
    FData->rbViewHex->setChecked(true);
  }
  ShowBytes(data);
}

void TdpPatchForm::ShowBytes(const std::vector<std::uint8_t>& data) {
  // FShownHex and FHiddenTail are set before setPlainText, because textChanged calls UpdateLength,
  // which reads both through Data.
  FShownHex = HexView();
  FHiddenTail.clear();
  QString text;
  if (FShownHex) {
    const QString hex = QString::fromStdString(orv::copier::HexText(data));
    // 50 digits give lines of 20, 20 and 10. The breaks are layout only; Data drops them again.
    for (qsizetype i = 0; i < hex.size(); i += kHexLine) {
      if (i > 0) text += QLatin1Char('\n');
      text += hex.mid(i, kHexLine);
    }
  } else {
    // The bytes 41 42 00 43 become the text "AB" with 00 43 in FHiddenTail. If the first byte is
    // zero, the memo is empty and the tail holds everything.
    const auto zero = std::find(data.begin(), data.end(), std::uint8_t{0});
    text = QString::fromLatin1(reinterpret_cast<const char*>(data.data()), zero - data.begin());
    FHiddenTail.assign(zero, data.end());
  }
  FData->memData->setPlainText(text);
  UpdateLength();
}

std::vector<std::uint8_t> TdpPatchForm::Data() const {
  const QString text = FData->memData->toPlainText();
  std::vector<std::uint8_t> out;
  // FShownHex, not HexView(): during a switch the radio button already names the new view while
  // the memo still holds the old one's text.
  if (FShownHex) {
    QString digits;
    for (QChar c : text)
      if (HexDigit(c)) digits += c;
    // The digits "ABC" become "ABC0", the bytes AB C0: a lone last digit is the high half of its
    // byte.
    if (digits.size() % 2) digits += QLatin1Char('0');
    out.reserve(static_cast<std::size_t>(digits.size() / 2));
    for (qsizetype i = 0; i < digits.size(); i += 2)
      out.push_back(static_cast<std::uint8_t>(HexValue(digits[i]) << 4 | HexValue(digits[i + 1])));
  } else {
    const QByteArray bytes = text.toLatin1();
    out.assign(bytes.begin(), bytes.end());
    out.insert(out.end(), FHiddenTail.begin(), FHiddenTail.end());
  }
  return out;
}

void TdpPatchForm::OnViewChanged() {
  if (HexView() == FShownHex) return;
  // The bytes as the view left behind holds them (Data reads the memo as it is shown), shown in
  // the other one.
  ShowBytes(Data());
}

// Counts what Data would return, so three hexadecimal digits show as 2 bytes and the ASCII view's
// hidden tail is included.
void TdpPatchForm::UpdateLength() {
  FData->lblDataLength->setText(QStringLiteral("%1 bytes").arg(Data().size()));
}

bool TdpPatchForm::CanClose() {
  if (Data().size() <= static_cast<std::size_t>(MaxPatchData)) return true;
  ui()->pcMain->setCurrentWidget(FData->memData->parentWidget());
  ShowError(QStringLiteral("The data must not be longer than %1 bytes.").arg(MaxPatchData));
  FData->memData->setFocus();
  return false;
}

bool TdpPatchForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == FData->memData && event->type() == QEvent::KeyPress && HexView()) {
    const QString typed = static_cast<QKeyEvent*>(event)->text();
    // Keys without text (arrows) and control codes (Backspace, Enter, Delete) go on to the memo,
    // which handles them itself.
    if (typed.size() != 1 || typed[0].unicode() < 0x20 || typed[0].unicode() == 0x7F) return false;  // control keys
    const QChar c = typed[0].toUpper();
    if (c != QLatin1Char(' ') && !HexDigit(c)) return true;  // swallowed
    if (c != typed[0]) {
      // The upper-case letter is inserted by hand and the key event swallowed; passing it on would
      // add the typed lower-case letter as well.
      FData->memData->insertPlainText(QString(c));
      return true;
    }
    return false;
  }
  return TdpfDataProcess::eventFilter(watched, event);
}

// =============================================================================================
// Skip track

TdpSkipTrackForm::TdpSkipTrackForm(QWidget* parent) : TdpfDataProcess(parent) {
  ui()->lblPosition->setText(QStringLiteral("&Track No:"));
}

// =============================================================================================
// The items' dialogs

bool EditProcessingItem(QWidget* owner, TModification& item) {
  switch (item.Kind) {
    case mkExclude:
    case mkMarkError: {
      TdpRangeForm d(owner);
      d.ui()->edPosition->setValue(item.Position);
      d.edLength->setValue(item.Extent);
      if (!d.Run()) return false;
      item.Position = d.ui()->edPosition->value();
      item.Extent = d.edLength->value();
      return true;
    }
    case mkPatch: {
      // An item that calls itself a patch but is not a TModPatch is refused before a dialog opens.
      auto* patch = dynamic_cast<TModPatch*>(&item);
      if (!patch) return false;
      TdpPatchForm d(owner);
      d.ui()->edPosition->setValue(patch->Position);
      d.edOffset->setValue(patch->Extent);
      d.SetData(patch->Data);
      if (!d.Run()) return false;
      patch->Position = d.ui()->edPosition->value();
      patch->Extent = d.edOffset->value();
      patch->Data = d.Data();
      // CanClose enforces this limit only on the way through OnOK; an Exec function can accept
      // longer data, which is cut here.
      if (patch->Data.size() > static_cast<std::size_t>(MaxPatchData)) patch->Data.resize(MaxPatchData);
      return true;
    }
    case mkSkipTrack: {
      TdpSkipTrackForm d(owner);
      // For this kind Extent holds the track number; Position stays untouched.
      d.ui()->edPosition->setValue(item.Extent);
      if (!d.Run()) return false;
      item.Extent = d.ui()->edPosition->value();
      return true;
    }
    default:
      return false;
  }
}

std::unique_ptr<TModification> CreateProcessingItem(QWidget* owner, std::uint8_t kind) {
  std::unique_ptr<TModification> item;
  switch (kind) {
    case mkExclude: item = std::make_unique<TModExclude>(0, 0); break;
    case mkMarkError: item = std::make_unique<TModMarkError>(0, 0); break;
    case mkPatch: item = std::make_unique<TModPatch>(0, 0, std::vector<std::uint8_t>{}); break;
    case mkSkipTrack: item = std::make_unique<TModSkipTrack>(0); break;
    default: return nullptr;
  }
  if (!EditProcessingItem(owner, *item)) return nullptr;
  return item;
}
