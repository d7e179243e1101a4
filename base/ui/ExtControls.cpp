/*
 * Implements small Qt widgets and a tool tip filter for desktop forms. A typical setter stores its
 * value in a field and asks for a repaint, and the paint code works from the fields as they are
 * when it runs. The floating-point edit converts both ways: FormatFloat turns the value into text
 * and Parse reads that text back, so a change to one must suit the other. The pie first draws
 * outlines into an image and then floods the walls between them, which depends on closed,
 * unblended outlines. The tool tip filter sits on the application object and changes the tool tip
 * palette that the whole program shares.
 */
#include "base/ui/ExtControls.h"

#include <QApplication>
#include <QCursor>
#include <QFocusEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QStyledItemDelegate>
#include <QToolTip>

#include <algorithm>
#include <cmath>
#include <deque>
#include <vector>

// ---------------------------------------------------------------------------------------------
// TExtendedHint

TExtendedHint::TExtendedHint(QObject* owner) : QObject(owner) {
  // The current tool tip colour is the starting value, so creating the object changes no colour
  // until SetHintColor gets another one.
  FHintColor = QToolTip::palette().color(QPalette::ToolTipBase);
  SetEnabled(true);
  SetHintColor(FHintColor);
}

TExtendedHint::~TExtendedHint() { SetEnabled(false); }

void TExtendedHint::SetEnabled(bool value) {
  if (value == FEnabled) return;
  FEnabled = value;
  // Without an application object only the flag changes, and a later call with the same value
  // returns above. The application must therefore exist before this object for the filter to be
  // installed.
  if (qApp == nullptr) return;
  if (value)
    qApp->installEventFilter(this);
  else
    qApp->removeEventFilter(this);
}

void TExtendedHint::SetHintColor(const QColor& color) {
  FHintColor = color;
  QPalette palette = QToolTip::palette();
  palette.setColor(QPalette::ToolTipBase, color);
  QToolTip::setPalette(palette);
}

void TExtendedHint::SetFixedWitdh(int value) {
  if (value >= 100) FFixedWitdh = value;
}

// Works on the part before the first "|". With the default command characters, "&Free@space|More"
// gives the text "Free", a line break, "space" and a MaxWidth of 150. Only the first FixedCmd and
// the first ColorCmd are removed, and further ones stay as text, while every LineCmd is replaced.
// With CmdsEnabled off the short part comes back unchanged.
THintInfo TExtendedHint::Process(const QString& hint, std::int64_t tag) const {
  THintInfo info;
  info.Text = hint.section(QLatin1Char('|'), 0, 0);
  if (!CmdsEnabled) return info;
  int at = info.Text.indexOf(FixedCmd);
  if (at >= 0) {
    info.MaxWidth = FFixedWitdh;
    info.Text.remove(at, 1);
  }
  at = info.Text.indexOf(ColorCmd);
  if (at >= 0) {
    // The Tag holds a colour as the class library stores it: 0x00BBGGRR.
    const auto v = static_cast<std::uint32_t>(tag);
    info.HasColor = true;
    // The lowest byte is red: a tag of 0x00FF8000 gives red 0, green 128, blue 255. A control
    // without a "Tag" property passes 0, which is black.
    info.Color = QColor(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF);
    info.Text.remove(at, 1);
  }
  info.Text.replace(LineCmd, QLatin1Char('\n'));
  return info;
}

// Sees the events of the program's objects because it is installed on the application. False
// leaves an event to its normal handling; true, after the hint is shown here, keeps Qt from
// showing the plain tool tip as well.
bool TExtendedHint::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::ToolTip || !watched->isWidgetType()) return false;
  auto* widget = static_cast<QWidget*>(watched);
  const QString hint = widget->toolTip();
  if (hint.isEmpty()) return false;
  const THintInfo info = Process(hint, widget->property("Tag").toLongLong());
  // Escaping comes before the line breaks are turned into tags, otherwise the <br> tags would be
  // escaped too and appear as text.
  QString html = info.Text.toHtmlEscaped().replace(QLatin1Char('\n'), QLatin1String("<br>"));
  // The table width makes a limited hint wrap; without a limit, white-space:pre keeps Qt from
  // wrapping it. The hint text is filled in last, so a "%1" inside it is not taken for a place
  // marker.
  if (info.MaxWidth > 0)
    html = QStringLiteral("<table width=\"%1\"><tr><td>%2</td></tr></table>").arg(info.MaxWidth).arg(html);
  else
    html = QStringLiteral("<p style=\"white-space:pre\">%1</p>").arg(html);
  QPalette palette = QToolTip::palette();
  // The palette is shared by all tool tips, so it is set again for each hint. Otherwise the colour
  // one control took from its Tag would stay for the next hint.
  palette.setColor(QPalette::ToolTipBase, info.HasColor ? info.Color : FHintColor);
  QToolTip::setPalette(palette);
  // At the cursor's x, below the cursor.
  const QPoint p = QCursor::pos();
  // A cursor with a standard shape has no pixmap and reports height 0. The assumed 32 pixels then
  // put the hint 32 - 4 = 28 pixels below the hot spot.
  int h = QCursor().pixmap().height();
  if (h <= 0) h = 32;
  QToolTip::showText(QPoint(p.x(), p.y() + h - h / 8), html, widget);
  return true;
}

// ---------------------------------------------------------------------------------------------
// TToolbarPanel

TToolbarPanel::TToolbarPanel(QWidget* parent) : QWidget(parent) {
  // Qt does not clear the background with this attribute, so paintEvent must go on filling the
  // whole rectangle before it draws the lines.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setBackgroundRole(QPalette::Button);
  resize(100, 33);
}

void TToolbarPanel::SetBevelTop(TToolbarBevel value) {
  FBevelTop = value;
  update();
}
void TToolbarPanel::SetBevelBottom(TToolbarBevel value) {
  FBevelBottom = value;
  update();
}
void TToolbarPanel::SetBorderWidth(int value) {
  if (value < 0) return;
  FBorderWidth = value;
  UpdateMargins();
  update();
}
void TToolbarPanel::SetClientWidth(int value) {
  FClientWidth = value;
  UpdateMargins();
  update();
}
void TToolbarPanel::SetViewStyle(TToolbarViewStyle value) {
  FViewStyle = value;
  UpdateMargins();
  update();
}

// The new style keeps one row free at the top and bottom and may limit the width; the other styles
// take the border width off each side. A panel of 200 x 33 with ClientWidth 120 gives x 0, y 1,
// 120 x 31.
QRect TToolbarPanel::AlignRect() const {
  QRect r = rect();
  if (FViewStyle == tvsNewStyle) {
    r.adjust(0, 1, 0, -1);
    if (FClientWidth > 0 && FClientWidth < r.width()) r.setWidth(FClientWidth);
  } else {
    r.adjust(FBorderWidth, FBorderWidth, -FBorderWidth, -FBorderWidth);
  }
  return r;
}

// Turns AlignRect into margins, by which a layout places the children. QRect's right() and
// bottom() are the last pixels inside, hence the - 1: for the 120 x 31 rectangle in a 200 x 33
// panel the right margin is 200 - 119 - 1 = 80 and the bottom one 33 - 31 - 1 = 1.
void TToolbarPanel::UpdateMargins() {
  const QRect a = AlignRect();
  setContentsMargins(a.left(), a.top(), width() - a.right() - 1, height() - a.bottom() - 1);
}

void TToolbarPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QPalette& pal = palette();
  p.fillRect(rect(), pal.color(QPalette::Button));
  const int w = width(), h = height();
  auto line = [&](const QColor& c, int x1, int y1, int x2, int y2) {
    p.setPen(c);
    p.drawLine(x1, y1, x2, y2);
  };
  const QColor hi = pal.color(QPalette::Light), sh = pal.color(QPalette::Dark),
               text = pal.color(QPalette::WindowText);
  // A bevel is two lines, at y and y + 1, so the bottom one has to start at h - 2 to end on the
  // last row. tbNone reaches the default case and draws nothing.
  auto bevel = [&](TToolbarBevel b, int y) {
    QColor first, second;
    switch (b) {
      case tbRaised: first = hi; second = sh; break;
      case tbLowered: first = sh; second = hi; break;
      case tbRaisedEdge: first = sh; second = text; break;
      case tbLoweredEdge: first = text; second = sh; break;
      default: return;
    }
    line(first, 0, y, w - 1, y);
    line(second, 0, y + 1, w - 1, y + 1);
  };
  switch (FViewStyle) {
    case tvsStandard:
      bevel(FBevelTop, 0);
      bevel(FBevelBottom, h - 2);
      break;
    case tvsNewStyle: {
      // Without a client width the frame runs over the full width; its right line at x = w then
      // falls just outside the widget and is not seen.
      const int cw = FClientWidth > 0 ? FClientWidth : w;
      line(sh, 0, 0, w - 1, 0);
      line(hi, 0, 1, cw, 1);
      line(sh, cw, 2, cw, h - 1);
      line(sh, cw, h - 1, 0, h - 1);
      break;
    }
    case tvsTitle: line(hi, 0, 0, w - 1, 0); break;
  }
}

// An ignored press is passed on by Qt to the parent widget.
void TToolbarPanel::mousePressEvent(QMouseEvent* event) {
  // The panel itself starts no click or drag.
  event->ignore();
}

// ---------------------------------------------------------------------------------------------
// FormatFloat

namespace {

// Splits at semicolons outside quotes and leaves the quotes in, because FormatSection needs them
// to recognise literals: 0.0;"a;b" gives two sections. An unclosed quote runs to the end of the
// format. The result has at least one section, so callers may use sections[0] unchecked.
QStringList SplitSections(const QString& format) {
  QStringList sections;
  QString current;
  QChar quote;
  for (QChar c : format) {
    if (!quote.isNull()) {
      current += c;
      if (c == quote) quote = QChar();
    } else if (c == u'"' || c == u'\'') {
      quote = c;
      current += c;
    } else if (c == u';') {
      sections << current;
      current.clear();
    } else {
      current += c;
    }
  }
  sections << current;
  return sections;
}

// Goes over the section twice: first to count the digit places and build the number, then to copy
// the literals and put the number in. FormatFloat passes negative values with their sign already
// removed. Example: "#,##0.0#" with 1234.5 has minInt 1, minDec 1 and maxDec 2; "1234.50" loses
// its last zero and becomes "1,234.5".
QString FormatSection(const QString& section, long double value, QChar dec, QChar thou) {
  // Scan the placeholders.
  int minInt = 0, minDec = 0, maxDec = 0;
  bool thousands = false, afterPoint = false, any = false;
  QChar quote;
  for (QChar c : section) {
    if (!quote.isNull()) {
      if (c == quote) quote = QChar();
      continue;
    }
    if (c == u'"' || c == u'\'') {
      quote = c;
    } else if (c == u'0' || c == u'#') {
      any = true;
      if (afterPoint) {
        ++maxDec;
        // The last 0 after the point decides how many decimals must stay, counting any # before
        // it: "0.#0" keeps two.
        if (c == u'0') minDec = maxDec;
      } else if (c == u'0') {
        ++minInt;
      }
    } else if (c == u'.') {
      afterPoint = true;
    } else if (c == u',') {
      thousands = true;
    }
  }
  QString number;
  if (any) {
    // QString::number rounds to maxDec places and writes "." in any locale, so the split below may
    // rely on it; the caller's separator comes in only when the parts are joined.
    number = QString::number(double(value), 'f', maxDec);
    QString intPart = number.section(u'.', 0, 0);
    QString decPart = maxDec > 0 ? number.section(u'.', 1, 1) : QString();
    while (decPart.size() > minDec && decPart.endsWith(u'0')) decPart.chop(1);
    // Without a 0 before the point a zero integer part disappears: "#.00" turns 0.5 into ".50".
    if (intPart == QLatin1String("0") && minInt == 0) intPart.clear();
    while (intPart.size() < minInt) intPart.prepend(u'0');
    if (thousands) {
      // Inserting from the right keeps the positions still to come valid: 1234567 gets separators
      // at 4 and then at 1, giving 1,234,567. The test i > 0 prevents a leading separator in a
      // number of three digits.
      for (int i = intPart.size() - 3; i > 0; i -= 3) intPart.insert(i, thou);
    }
    number = intPart;
    if (!decPart.isEmpty()) number += dec + decPart;
  }
  QString out;
  bool placed = false;
  quote = QChar();
  for (QChar c : section) {
    if (!quote.isNull()) {
      if (c == quote)
        quote = QChar();
      else
        out += c;
      continue;
    }
    if (c == u'"' || c == u'\'') {
      quote = c;
    } else if (c == u'0' || c == u'#' || c == u'.' || c == u',') {
      // The whole number goes in at the first digit place or point, and later places add nothing.
      // A comma is swallowed wherever it stands unquoted: "0.00, %" gives "12.50 %" for 12.5 and
      // "1,234.50 %" for 1234.5.
      if (!placed && c != u',') {
        out += number;
        placed = true;
      }
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

// The section is chosen by the value before rounding, so -0.001 with "0.00;(0.00)" gives "(0.00)".
// The second section gets no minus sign, as it is expected to mark the negative value itself. If
// the second or third section is absent or empty, the first one serves, with a minus put before a
// negative value.
QString FormatFloat(const QString& format, long double value, QChar decimalSeparator,
                    QChar thousandSeparator) {
  if (format.isEmpty()) return QString::number(double(value), 'g', 15);
  const QStringList sections = SplitSections(format);
  if (value == 0 && sections.size() >= 3 && !sections[2].isEmpty())
    return FormatSection(sections[2], 0, decimalSeparator, thousandSeparator);
  if (value < 0 && sections.size() >= 2 && !sections[1].isEmpty())
    return FormatSection(sections[1], -value, decimalSeparator, thousandSeparator);
  if (value < 0)
    return QStringLiteral("-") + FormatSection(sections[0], -value, decimalSeparator, thousandSeparator);
  return FormatSection(sections[0], value, decimalSeparator, thousandSeparator);
}

// ---------------------------------------------------------------------------------------------
// TFloatEdit

TFloatEdit::TFloatEdit(QWidget* parent) : QLineEdit(parent) {
  // The separator must be known before Show below writes the first text.
  FDecimal = QLocale().decimalPoint().isEmpty() ? QChar(u'.') : QLocale().decimalPoint().front();
  setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  resize(120, 25);
  Show();
}

void TFloatEdit::keyPressEvent(QKeyEvent* event) {
  const QString t = event->text();
  if (t.size() == 1) {
    const QChar c = t.front();
    const bool control = c.unicode() == 3 || c.unicode() == 8 || c.unicode() == 22 || c.unicode() == 24;
    const bool allowed = c.isDigit() || c == u'-' || c == FDecimal || control;
    // Only printable characters are dropped. Arrow keys, Delete and shortcuts go on to QLineEdit,
    // so pasted text is not filtered here; Parse picks the usable characters out of it later.
    if (!allowed && c.isPrint()) {
      event->accept();  // dropped
      return;
    }
    if (c == u'\r' || c == u'\n') {
      // An ignored key goes on to the parent, so Return can still reach the dialog's default
      // button.
      event->ignore();  // Return is not taken
      return;
    }
  }
  QLineEdit::keyPressEvent(event);
}

void TFloatEdit::focusInEvent(QFocusEvent* event) {
  QLineEdit::focusInEvent(event);
  selectAll();
}

// Parsing and showing come before the base handler because that one emits editingFinished, whose
// receivers should find the new value and its formatted text.
void TFloatEdit::focusOutEvent(QFocusEvent* event) {
  Parse();
  Show();
  QLineEdit::focusOutEvent(event);
}

// Reads back what Show wrote, as well as typed text, by keeping the digits and the decimal
// separator and dropping the rest, thousands separators included. A minus anywhere or a leading
// "(" makes the value negative, so "(12.50 %)" gives -12.5. Text without digits or separator keeps
// the old value silently; "1.2.3" with a decimal point keeps it too, but beeps.
void TFloatEdit::Parse() {
  const QString t = text();
  const bool negative = t.contains(u'-') || t.startsWith(u'(');
  QString digits;
  for (QChar c : t) {
    if (c.isDigit())
      digits += c;
    else if (c == FDecimal)
      digits += u'.';
  }
  if (digits.isEmpty()) return;
  bool ok = false;
  const double v = digits.toDouble(&ok);
  if (!ok) {
    ++FBeeps;
    QApplication::beep();
    return;
  }
  FValue = negative ? -v : v;
}

// The thousands separator is chosen to differ from the decimal one; if they were equal, Parse
// would read thousands separators as decimal points.
void TFloatEdit::Show() {
  const QChar thousands = FDecimal == u',' ? QChar(u'.') : QChar(u',');
  setText(FormatFloat(FDisplayFormat, FValue, FDecimal, thousands));
}

// The value comes from the text, so digits that the format rounds away are not returned: after
// SetValue(1.239) with the default format the text shows 1.24 and so does the result.
long double TFloatEdit::Value() {
  Parse();
  Show();
  return FValue;
}

void TFloatEdit::SetValue(long double value) {
  // Compares with the value last set or parsed, not with the text being typed, which stays as it
  // is when the two are equal.
  if (value == FValue) return;
  FValue = value;
  Show();
}

void TFloatEdit::SetDisplayFormat(const QString& format) {
  if (format == FDisplayFormat) return;
  FDisplayFormat = format;
  Show();
}

// ---------------------------------------------------------------------------------------------
// TIntegerEdit

TIntegerEdit::TIntegerEdit(QWidget* parent) : QLineEdit(parent) {
  setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // The validator limits what is typed or pasted and allows an empty field while editing. It does
  // not check setText, so SetValue can still show a negative number.
  setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this));
}

// Digits alone do not guarantee an int: 99999999999 is too large, fails to convert and counts as
// 0, as does an empty field.
int TIntegerEdit::Value() const {
  bool ok = false;
  const int v = text().toInt(&ok);
  return ok ? v : 0;
}

void TIntegerEdit::SetValue(int value) { setText(QString::number(value)); }

void TIntegerEdit::focusInEvent(QFocusEvent* event) {
  QLineEdit::focusInEvent(event);
  selectAll();
}

void TIntegerEdit::focusOutEvent(QFocusEvent* event) {
  // Done before the base handler, so that receivers of editingFinished find "0" and not an empty
  // text.
  if (text().isEmpty()) SetValue(0);
  QLineEdit::focusOutEvent(event);
}

// ---------------------------------------------------------------------------------------------
// TReadOnlyEdit

TReadOnlyEdit::TReadOnlyEdit(QWidget* parent) : QLineEdit(parent) {
  setReadOnly(true);
  setFrame(false);
  setFocusPolicy(Qt::ClickFocus);  // no tab stop
  QPalette pal = palette();
  pal.setColor(QPalette::Base, pal.color(QPalette::Window));
  setPalette(pal);
  // Connected once for good; the flag is checked at each change. SetTextAsHint sets the tip for
  // the text already there, and switching the option off leaves the last tip in place.
  connect(this, &QLineEdit::textChanged, this, [this](const QString& t) {
    if (FTextAsHint) setToolTip(t);
  });
}

void TReadOnlyEdit::SetPathEllipsis(bool value) {
  FPathEllipsis = value;
  update();
}

void TReadOnlyEdit::SetTextAsHint(bool value) {
  FTextAsHint = value;
  if (value) setToolTip(text());
}

// Eliding in the middle keeps both the start of a path and its file name visible; otherwise the
// end is cut.
QString TReadOnlyEdit::DisplayText(int width) const {
  return fontMetrics().elidedText(text(), FPathEllipsis ? Qt::ElideMiddle : Qt::ElideRight, width);
}

// With the focus the base class paints, since cursor, selection and scrolling need the full text.
// Without it the elided text is drawn here, two pixels in from each side, so a control 100 pixels
// wide elides at 96.
void TReadOnlyEdit::paintEvent(QPaintEvent* event) {
  if (hasFocus()) {
    QLineEdit::paintEvent(event);
    return;
  }
  QPainter p(this);
  p.fillRect(rect(), palette().color(QPalette::Window));
  const QRect r = rect().adjusted(2, 0, -2, 0);
  p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
  p.drawText(r, Qt::AlignVCenter | Qt::AlignLeft, DisplayText(r.width()));
}

bool TReadOnlyEdit::event(QEvent* event) {
  // Returning true marks the event as handled, so QLineEdit shows no tip.
  if (event->type() == QEvent::ToolTip && FTextAsHint && hasFocus()) return true;  // no hint
  return QLineEdit::event(event);
}

// ---------------------------------------------------------------------------------------------
// TListImage

TListImage::TListImage(QWidget* parent) : QWidget(parent) { resize(32, 32); }

void TListImage::SetImageList(const TImageList* list) {
  // Only the pointer is kept, so the list must outlive its use here. Setting the same pointer
  // again does nothing; after a change inside the list the caller has to call update().
  if (list == FImageList) return;
  FImageList = list;
  update();
}
void TListImage::SetImageIndex(int index) {
  if (index == FImageIndex) return;
  FImageIndex = index;
  update();
}
void TListImage::SetCenter(bool value) {
  if (value == FCenter) return;
  FCenter = value;
  update();
}

void TListImage::paintEvent(QPaintEvent*) {
  // No list or an index outside it is a valid state in which only the background is seen.
  if (FImageList == nullptr || FImageIndex < 0 || FImageIndex >= FImageList->size()) return;
  const QPixmap pm = (*FImageList)[FImageIndex].pixmap(ImageSize);
  QPainter p(this);
  QPoint at(0, 0);
  // A 48 x 40 widget puts a 32 x 32 image at (8, 4). In a smaller widget the offsets become
  // negative and the image is cut on both sides. The icon may return a smaller pixmap than asked
  // for; drawing it into the full rectangle stretches it.
  if (FCenter) at = QPoint((width() - ImageSize.width()) / 2, (height() - ImageSize.height()) / 2);
  p.drawPixmap(QRect(at, ImageSize), pm);
}

// ---------------------------------------------------------------------------------------------
// TExtCheckBox, TExtRadioButton

namespace {
// Shared by the check box and the radio button through their common base class. The indicator
// shrinks to nothing, so the darker background of the checked state is what shows that the button
// is on.
const char* kPushlikeSheet =
    "QAbstractButton::indicator { width: 0px; height: 0px; }"
    "QAbstractButton { border: 1px solid palette(dark); border-radius: 2px; padding: 3px 8px;"
    " background: palette(button); }"
    "QAbstractButton:checked { background: palette(mid); }";
}

TExtCheckBox::TExtCheckBox(QWidget* parent) : QCheckBox(parent) { Apply(); }
void TExtCheckBox::SetCheckAlignment(TCheckAlignment value) {
  FAlignment = value;
  Apply();
}
void TExtCheckBox::SetOptions(int value) {
  FOptions = value;
  Apply();
}
// Sets both properties afresh from FOptions, so clearing an option undoes its effect: an empty
// sheet removes the button look. Right-to-left layout is what moves the box to the right of the
// text. A style sheet set on the control from outside is replaced here.
void TExtCheckBox::Apply() {
  setLayoutDirection((FOptions & coRightText) ? Qt::RightToLeft : Qt::LeftToRight);
  setStyleSheet((FOptions & coPushlike) ? QString::fromLatin1(kPushlikeSheet) : QString());
}

TExtRadioButton::TExtRadioButton(QWidget* parent) : QRadioButton(parent) { Apply(); }
void TExtRadioButton::SetCircleAlignment(TRadioAlignment value) {
  FAlignment = value;
  Apply();
}
void TExtRadioButton::SetOptions(int value) {
  FOptions = value;
  Apply();
}
// Works as the check box's Apply does, with the radio button's own option bits.
void TExtRadioButton::Apply() {
  setLayoutDirection((FOptions & roRightText) ? Qt::RightToLeft : Qt::LeftToRight);
  setStyleSheet((FOptions & roPushlike) ? QString::fromLatin1(kPushlikeSheet) : QString());
}

// ---------------------------------------------------------------------------------------------
// TSysLabel

TSysLabel::TSysLabel(QWidget* parent) : QLabel(parent) { setAutoFillBackground(true); }

void TSysLabel::SetShowPath(bool value) {
  FShowPath = value;
  update();
}

// Replaces QLabel's painting entirely, so the label's alignment, rich text and pixmap have no
// effect. A path is drawn without the mnemonic flag because an "&" in it belongs to the name;
// otherwise "&Open" shows an underlined O.
void TSysLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().color(QPalette::Window));
  p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
  if (FShowPath) {
    p.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft,
               fontMetrics().elidedText(text(), Qt::ElideMiddle, width()));
  } else {
    p.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextShowMnemonic, text());
  }
}

// ---------------------------------------------------------------------------------------------
// TNFComboBox

namespace {
// Clears the focus state in a copy of the option, as the one passed in is const, and leaves the
// rest to the standard delegate. An invalid index has no item data, so just the base colour is
// filled in.
class TNoFocusDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    QStyleOptionViewItem o(option);
    o.state &= ~QStyle::State_HasFocus;
    if (!index.isValid()) {
      painter->fillRect(o.rect, o.palette.base());
      return;
    }
    QStyledItemDelegate::paint(painter, o, index);
  }
};
}  // namespace

TNFComboBox::TNFComboBox(QWidget* parent) : QComboBox(parent) {
  // The delegate draws the items of the drop-down list, not the closed box. The combo box is its
  // parent and deletes it.
  setItemDelegate(new TNoFocusDelegate(this));
}

void TNFComboBox::paintEvent(QPaintEvent* event) {
  // True only while the base class paints the closed box, so code called from that painting can
  // ask DrawingCollapsed.
  FDrawingCollapsed = true;
  QComboBox::paintEvent(event);
  FDrawingCollapsed = false;
}

// ---------------------------------------------------------------------------------------------
// TExtTrackBar

TExtTrackBar::TExtTrackBar(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
  setTickPosition(QSlider::TicksBelow);
}

void TExtTrackBar::SetEnableSelection(bool value) {
  FEnableSelection = value;
  update();
}
void TExtTrackBar::SetSelStart(int value) {
  FSelStart = value;
  update();
}
void TExtTrackBar::SetSelEnd(int value) {
  FSelEnd = value;
  update();
}
bool TExtTrackBar::HasSelection() const { return FEnableSelection && (FSelStart != 0 || FSelEnd != 0); }

// The range is drawn after the slider, otherwise the groove would cover it; it therefore also lies
// over the handle where they meet.
void TExtTrackBar::paintEvent(QPaintEvent* event) {
  QSlider::paintEvent(event);
  if (!HasSelection()) return;
  QStyleOptionSlider opt;
  initStyleOption(&opt);
  const QRect groove = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
  const QRect handle = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
  const int span = orientation() == Qt::Horizontal ? groove.width() - handle.width()
                                                   : groove.height() - handle.height();
  // Gives the pixel at which the handle's centre stands for a value. The handle's near edge
  // travels over the groove less one handle length, so half a handle is added: with a groove from
  // 0 of width 210, a handle of 10 and a range of 0 to 100, value 25 gives 50 + 5 = 55.
  auto pos = [&](int v) {
    return QStyle::sliderPositionFromValue(minimum(), maximum(), v, span, opt.upsideDown) +
           (orientation() == Qt::Horizontal ? handle.width() / 2 + groove.left()
                                            : handle.height() / 2 + groove.top());
  };
  // Sorted by value, so SelStart 75 with SelEnd 25 marks the same range as 25 with 75.
  const int a = pos(std::min(FSelStart, FSelEnd)), b = pos(std::max(FSelStart, FSelEnd));
  QPainter p(this);
  const QColor c = palette().color(QPalette::Highlight);
  // Both corner points belong to the rectangle, so -2 to +1 makes a bar four pixels thick.
  if (orientation() == Qt::Horizontal)
    p.fillRect(QRect(QPoint(a, groove.center().y() - 2), QPoint(b, groove.center().y() + 1)), c);
  else
    p.fillRect(QRect(QPoint(groove.center().x() - 2, a), QPoint(groove.center().x() + 1, b)), c);
}

// ---------------------------------------------------------------------------------------------
// TChart3DPie

TChart3DPie::TChart3DPie(QWidget* parent) : QWidget(parent) { resize(135, 75); }

void TChart3DPie::SetValue(double value) {
  if (value < 0) return;
  FValue = value;
  update();
}
void TChart3DPie::SetMaximum(double value) {
  // Keeping the maximum at 1 or more means that Render can divide by it without a check.
  if (value < 1) return;
  FMaximum = value;
  repaint();
}
void TChart3DPie::SetDepth(int value) {
  if (value < 0) return;
  FDepth = value;
  update();
}

namespace {

// A pie as the system draws it: the ellipse in the box (x2, y2 exclusive), from the radial
// through `start` counter-clockwise to the radial through `end`; equal radials give the whole
// ellipse.
void DrawPie(QPainter& p, int x1, int y1, int x2, int y2, QPoint start, QPoint end) {
  // The last pixel of the box is x2 - 1: a width of 135 covers 0 to 134, with centre 67 and radius
  // 67. The lower limit of 0.5 on the radii avoids a division by zero for a box one pixel wide or
  // high.
  const double cx = (x1 + x2 - 1) / 2.0, cy = (y1 + y2 - 1) / 2.0;
  const double rx = std::max(0.5, (x2 - x1 - 1) / 2.0), ry = std::max(0.5, (y2 - y1 - 1) / 2.0);
  auto angle = [&](QPoint pt) {
    // Dividing by the radii turns the ellipse into a circle before the angle is taken. The sign of
    // y is reversed because it grows downwards on the screen while arcTo counts angles
    // counter-clockwise.
    return std::atan2(-(pt.y() - cy) / ry, (pt.x() - cx) / rx) * 180.0 / M_PI;
  };
  const double a0 = angle(start);
  double sweep = angle(end) - a0;
  while (sweep <= 0.0001) sweep += 360.0;
  // A sweep of almost nothing that the loop carried just past 360 comes back near zero here, and
  // the next line makes it a full turn, as for equal radials.
  if (sweep > 360.0) sweep -= 360.0;
  if (sweep < 0.0001) sweep = 360.0;
  QPainterPath path;
  path.moveTo(cx, cy);
  path.arcTo(QRectF(x1, y1, x2 - x1 - 1, y2 - y1 - 1), a0, sweep);
  path.closeSubpath();
  p.drawPath(path);
}

// Fills the area around (x, y) up to pixels of the border colour.
void FloodFill(QImage& image, int x, int y, QRgb border, QRgb fill) {
  if (!image.rect().contains(x, y)) return;
  // Filled pixels are not border pixels, so without this record neighbours would queue each other
  // again and again. Using four neighbours and no diagonals keeps the fill from slipping through
  // the corners of a one-pixel line.
  std::vector<bool> visited(std::size_t(image.width()) * std::size_t(image.height()), false);
  std::deque<QPoint> todo{QPoint(x, y)};
  while (!todo.empty()) {
    const QPoint pt = todo.front();
    todo.pop_front();
    if (!image.rect().contains(pt)) continue;
    const std::size_t at = std::size_t(pt.y()) * std::size_t(image.width()) + std::size_t(pt.x());
    if (visited[at]) continue;
    visited[at] = true;
    // Any colour but the border's is overwritten, and alpha is left out of the comparison. A gap
    // in the outline would let the fill run out, and a start point on the border fills nothing.
    if ((image.pixel(pt) & 0xFFFFFF) == (border & 0xFFFFFF)) continue;
    image.setPixel(pt, fill);
    todo.emplace_back(pt.x() + 1, pt.y());
    todo.emplace_back(pt.x() - 1, pt.y());
    todo.emplace_back(pt.x(), pt.y() + 1);
    todo.emplace_back(pt.x(), pt.y() - 1);
  }
}

}  // namespace

QImage TChart3DPie::Render(QSize size) const {
  const int W = size.width(), H = size.height(), D = FDepth;
  QImage image(size, QImage::Format_RGB32);
  image.fill(palette().color(QPalette::Window));
  if (W < 2 || H - D < 2) return image;
  // The used part starts at the left point and runs clockwise over the top, in whole degrees: 25
  // percent ends at the top, 50 at the right, 75 at the bottom. For 80 of 100 the angle is 270 -
  // 288 = -18 degrees; at 135 x 75 with depth 10 the end point is xE = -20 + 67 = 47, yE = 30 + 32
  // = 62.
  const double a = (270.0 - std::nearbyint(FValue / FMaximum * 360.0)) * M_PI / 180.0;
  const int xE = int(std::trunc(std::sin(a) * W * 0.5)) + W / 2;
  const int yE = int(std::trunc(std::cos(a) * (H - D) * 0.5)) + (H - D) / 2;
  const int cy = (H - D) / 2;
  const bool freePart = FValue < FMaximum;
  {
    QPainter p(&image);
    // FloodFill looks for the exact line colour, and smoothed edges would have mixed colours that
    // it runs through. The inner block also ends the painter before the pixels are changed
    // directly.
    p.setRenderHint(QPainter::Antialiasing, false);
    // The lower half of the bottom face, its middle line hidden, and the two side edges.
    p.setPen(LineColor);
    p.setBrush(FreeShadowColor);
    DrawPie(p, 0, D, W, H, QPoint(0, cy + D), QPoint(W, cy + D));
    p.setPen(FreeShadowColor);
    p.drawLine(1, cy + D, W - 2, cy + D);
    p.setPen(LineColor);
    p.drawLine(0, cy, 0, cy + D);
    p.drawLine(W - 1, cy, W - 1, cy + D);
    // The edge between used and free on the visible wall.
    if (yE > cy) p.drawLine(xE, yE, xE, yE + D);
    // The top face: used from the end point counter-clockwise to the left point, free the rest.
    p.setBrush(UsedColor);
    DrawPie(p, 0, 0, W, H - D, QPoint(xE, yE), QPoint(0, cy));
    // At Value 0 both end points coincide, so each call draws a whole ellipse and the free one
    // must come second to cover the used one.
    if (freePart) {
      p.setBrush(FreeColor);
      DrawPie(p, 0, 0, W, H - D, QPoint(0, cy), QPoint(xE, yE));
    }
  }
  // The side walls.
  const QRgb border = LineColor.rgb();
  // Past one half, the end point lies on the front edge and splits the visible wall, with free to
  // its left and used to its right. The fills start one pixel beside the dividing line at half
  // depth: (46, 67) and (48, 67) in the example of 80 out of 100.
  if (yE > cy) {
    if (freePart) FloodFill(image, xE - 1, yE + D / 2, border, FreeShadowColor.rgb());
    FloodFill(image, xE + 1, yE + D / 2, border, UsedShadowColor.rgb());
  } else {
    // Here the front wall has a single colour: free up to one half, used when the pie is full. The
    // start point is the middle of the wall, (67, 70) at 135 x 75 with depth 10.
    FloodFill(image, W / 2, H - D / 2, border,
              freePart ? FreeShadowColor.rgb() : UsedShadowColor.rgb());
  }
  return image;
}

void TChart3DPie::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.drawImage(0, 0, Render(size()));
}

// ---------------------------------------------------------------------------------------------
// TStatusPanelText

namespace {
constexpr int kPanelTextMargin = 3;  // on each side, as a sunken panel leaves it
}

TStatusPanelText::TStatusPanelText(int panelWidth, QWidget* parent) : QWidget(parent), FPanelWidth(panelWidth) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void TStatusPanelText::setText(const QString& text) {
  if (text == FText) return;
  FText = text;
  // The tip is first judged at the present width. updateGeometry then lets the layout give the
  // panel another width, and resizeEvent judges the tip again.
  UpdateToolTip();
  updateGeometry();
  update();
}

QString TStatusPanelText::ShownText() const {
  return fontMetrics().elidedText(FText, Qt::ElideRight, std::max(0, width() - 2 * kPanelTextMargin));
}

// With a panel width of 50, a text 80 pixels wide asks for 80 + 6 + 1 = 87, while one of 30 stays
// at 50.
QSize TStatusPanelText::sizeHint() const {
  const QFontMetrics m = fontMetrics();
  // The text's own width, measured as the elision measures it, and one pixel more.
  return QSize(std::max(FPanelWidth, m.horizontalAdvance(FText) + 2 * kPanelTextMargin + 1), m.height() + 2);
}

// Smaller than sizeHint for a long text, which allows the layout to squeeze the panel down to its
// panel width; the text is elided then.
QSize TStatusPanelText::minimumSizeHint() const { return QSize(FPanelWidth, fontMetrics().height() + 2); }

void TStatusPanelText::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect area = rect().adjusted(kPanelTextMargin, 0, -kPanelTextMargin, 0);
  style()->drawItemText(&painter, area, Qt::AlignLeft | Qt::AlignVCenter, palette(), isEnabled(), ShownText(),
                        QPalette::WindowText);
}

void TStatusPanelText::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  UpdateToolTip();
}

// ShownText equals the full text exactly when nothing was cut, and the empty tip then removes an
// earlier one.
void TStatusPanelText::UpdateToolTip() { setToolTip(ShownText() == FText ? QString() : FText); }
