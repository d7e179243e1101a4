/*
 * Lets the user choose which sectors of a track to save, in a panel placed inside a file dialog.
 * Typed text goes through PositionEditChange and ParsePosition to one of three range setters,
 * which clamp it, adjust the other values so that the end stays begin plus length, and write the
 * texts back through Show. The Updating flag keeps those written texts from being taken for input.
 * On closing, done copies the panel's values to the dialog for the caller of Execute.
 */
#include "device/dialogs/ReadTrackDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <cstdlib>

// ---------------------------------------------------------------------------------------------
// TReadTrackDlg

TReadTrackDlg::TReadTrackDlg(QWidget* parent) : QWidget(parent) {
  setWindowTitle(QStringLiteral("Save Track as"));
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  auto edit = [&](const QString& caption, int column) {
    auto* label = new QLabel(caption);
    auto* e = new QLineEdit;
    e->setMinimumWidth(90);
    label->setBuddy(e);
    grid->addWidget(label, 0, column * 2);
    grid->addWidget(e, 0, column * 2 + 1);
    e->installEventFilter(this);
    connect(e, &QLineEdit::textChanged, this, [this, e] { PositionEditChange(e); });
    return e;
  };
  PositionEdit = edit(QStringLiteral("&Begin:"), 0);
  LengthEdit = edit(QStringLiteral("&Length:"), 1);
  edEndPosition = edit(QStringLiteral("&End:"), 2);
  lblSpeed = new QLabel(QStringLiteral("&Speed:"));
  ReadSpeedComboBox = new QComboBox;
  lblSpeed->setBuddy(ReadSpeedComboBox);
  lblSpeed->hide();
  ReadSpeedComboBox->hide();
  grid->addWidget(lblSpeed, 1, 0);
  grid->addWidget(ReadSpeedComboBox, 1, 1);
  connect(ReadSpeedComboBox, &QComboBox::currentIndexChanged, this, [this] {
    const QVariant v = ReadSpeedComboBox->currentData();
    ReadSpeed = v.isValid() ? v.toInt() : -1;
  });
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(cbSecureRead = new QCheckBox(QStringLiteral("Secure audio read")));
  buttons->addStretch(1);
  buttons->addWidget(btnTrackInfo = new QPushButton(QStringLiteral("Track &info...")));
  buttons->addWidget(btnSettings = new QPushButton(QStringLiteral("&Settings...")));
  grid->addLayout(buttons, 2, 0, 1, 6);
  SetTimeMode(false);
}

// The upper bound is raised to at least low, since std::clamp is undefined when its bounds cross.
std::int32_t TReadTrackDlg::Clamp(std::int32_t n, std::int32_t low, std::int32_t high) const {
  // Without a known track length only negative positions are refused.
  return TrackLength > 0 ? std::clamp(n, low, std::max(low, high)) : std::max(n, low);
}

// In a long enough track with begin 100 and length 50, moving begin to 120 calls SetLength(30) and
// the end stays at 150; moving it to 200 gives length 0 and an end of 200.
void TReadTrackDlg::SetStartPosition(std::int32_t n) {
  n = Clamp(n, 0, TrackLength);
  const std::int32_t old = Start;
  Start = n;
  // The end stays where it was (the length shrinks or grows).
  if (old != n) SetLength(std::max(0, old + Length - n));
  Show(PositionEdit, n);
}

void TReadTrackDlg::SetLength(std::int32_t n) {
  n = Clamp(n, 0, TrackLength - Start);
  // Stored before SetEndPosition runs, so that its comparison of n - Start with Length finds them
  // equal and the two setters stop calling each other.
  Length = n;
  SetEndPosition(Start + n);
  Show(LengthEdit, n);
}

void TReadTrackDlg::SetEndPosition(std::int32_t n) {
  n = Clamp(n, Start, TrackLength);
  EndPosition = n;
  if (n - Start != Length) SetLength(n - Start);
  Show(edEndPosition, n);
}

// Call this before the range is set: values already stored are not clamped again here.
void TReadTrackDlg::SetTrackLength(std::int32_t n) { TrackLength = std::max(0, n); }
void TReadTrackDlg::SetTrackStart(std::int32_t n) { TrackStart = n; }

void TReadTrackDlg::SetTimeMode(bool timeMode) {
  TimeMode = timeMode;
  // Changing the mask can alter the text, which must not be parsed while the edits are between two
  // formats.
  Updating = true;
  for (QLineEdit* e : {PositionEdit, LengthEdit, edEndPosition}) e->setInputMask(timeMode ? QStringLiteral("99:99.99;_") : QString());
  Updating = false;
  Show(PositionEdit, Start);
  Show(LengthEdit, Length);
  Show(edEndPosition, EndPosition);
}

QString TReadTrackDlg::PositionText(std::int32_t n) const {
  if (!TimeMode) return QString::number(n);
  const std::int32_t a = std::abs(n);
  // A second has 75 frames and a minute 4500: 10000 sectors are 2 minutes, 133 - 120 = 13 seconds
  // and 25 frames, shown as 02:13.25.
  const std::int32_t minutes = a / 4500, seconds = a / 75 - minutes * 60, frames = a % 75;
  return QStringLiteral("%1%2:%3.%4")
      .arg(n < 0 ? QStringLiteral("-") : QString())
      .arg(minutes, 2, 10, QLatin1Char('0'))
      .arg(seconds, 2, 10, QLatin1Char('0'))
      .arg(frames, 2, 10, QLatin1Char('0'));
}

std::int32_t TReadTrackDlg::ParsePosition(const QString& text) const {
  if (!TimeMode) {
    bool ok = false;
    const std::int32_t v = text.trimmed().toInt(&ok);
    return ok ? v : 0;
  }
  // Reads the fixed places of mm:ss.ff, so 02:13.25 gives 9000 + 975 + 25 = 10000. Frames above 74
  // carry over: 00:00.80 is 80 sectors and is shown again as 00:01.05.
  auto part = [&](int from) { return static_cast<std::int32_t>(static_cast<std::uint8_t>(text.mid(from, 2).toInt())); };
  return part(0) * 4500 + part(3) * 75 + part(6);
}

void TReadTrackDlg::Show(QLineEdit* edit, std::int32_t n) {
  const bool was = Updating;
  Updating = true;
  edit->setText(PositionText(n));
  Updating = was;
}

void TReadTrackDlg::PositionEditChange(QLineEdit* edit) {
  if (Updating) return;
  const std::int32_t v = ParsePosition(edit->text());
  if (edit == PositionEdit) SetStartPosition(v);
  else if (edit == LengthEdit) SetLength(v);
  else SetEndPosition(v);
}

bool TReadTrackDlg::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const QString text = static_cast<QKeyEvent*>(event)->text();
    // Editing keys such as Backspace carry no printable text and pass; letters, the minus sign and
    // separators are refused.
    if (text.size() == 1 && text.front().isPrint() && !text.front().isDigit()) {
      ++Beeps;
      QApplication::beep();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------------
// TReadTrackDialog

TReadTrackDialog::TReadTrackDialog(QWidget* parent) : QFileDialog(parent), Panel(new TReadTrackDlg) {
  setOption(QFileDialog::DontUseNativeDialog, true);   // the panel lives inside the dialog
  setAcceptMode(QFileDialog::AcceptSave);
  setFileMode(QFileDialog::AnyFile);
  setOption(QFileDialog::DontConfirmOverwrite, false);
  // Adds a row over the full width of Qt's own grid, which also makes the dialog the panel's
  // parent.
  if (auto* grid = qobject_cast<QGridLayout*>(layout())) grid->addWidget(Panel, grid->rowCount(), 0, 1, grid->columnCount());
  connect(this, &QFileDialog::filterSelected, this, [this](const QString& filter) {
    TypeChange(static_cast<int>(nameFilters().indexOf(filter)) + 1);
  });
}

void TReadTrackDialog::TypeChange(int filterIndex) {
  if (!Panel->TimeMode) return;
  QString ext;
  if (filterIndex == 1) ext = QStringLiteral(".wav");
  if (filterIndex == 2 && AllowMP3) ext = QStringLiteral(".mp3");
  if (ext.isEmpty()) return;
  auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  if (name == nullptr || name->text().isEmpty()) return;
  const QFileInfo info(name->text());
  // Cuts the ending from the last dot on: track01.mp3 loses 4 of its 11 characters and becomes
  // track01.wav for type 1. A name without an ending just gets one.
  const QString base = info.suffix().isEmpty() ? name->text() : name->text().left(name->text().size() - info.suffix().size() - 1);
  name->setText(base + ext);
}

bool TReadTrackDialog::Execute() { return exec() == QDialog::Accepted && !selectedFiles().isEmpty(); }

void TReadTrackDialog::done(int result) {
  // Copied on Cancel as well, so the caller goes by the result of Execute, not by these values.
  Start = Panel->Start;
  Length = Panel->Length;
  ReadSpeed = Panel->ReadSpeed;
  QFileDialog::done(result);
}
