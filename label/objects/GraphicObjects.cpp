/*
 * Holds the objects of a label, paints them, lets dialogs edit them and stores them as binary
 * records. Positions and sizes are kept in hundredths of a centimetre; the View of the owning list
 * converts them to device pixels for painting, hit tests and handles. An object enters its list
 * when constructed and leaves it when destroyed, and the list deletes what it still holds. Changes
 * are reported through the list's OnInvalidate callback, which leads to a later Paint. Editing
 * goes through abstract form interfaces, so a dialog factory must be set before EditProperties is
 * called. While loading, the list's Version tells each object which fields its record has.
 */
#include "label/objects/GraphicObjects.h"

#include <QBuffer>
#include <QFontMetrics>
#include <QImageReader>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "base/textcodec/TextCodec.h"

namespace {

// A static inside a function is built at its first use, so the factory can be set even while other
// static objects are still being initialised.
TPropFormFactory& Factory() {
  static TPropFormFactory factory;
  return factory;
}

constexpr char kListMagic[3] = {'G', 'R', 'L'};
constexpr std::size_t kFaceNameBytes = 31;
// The smallest object record: class index and the four base values.
constexpr std::size_t kMinObjectBytes = 4 + 16;

// Style is an index into the table, and a value past its end draws solid instead of reading beyond
// it. The width is at least 1, since Qt treats width 0 as a special hairline pen.
QPen QtPen(const TLabelPen& pen) {
  static constexpr Qt::PenStyle kStyles[] = {Qt::SolidLine, Qt::DashLine, Qt::DotLine, Qt::DashDotLine,
                                             Qt::DashDotDotLine, Qt::NoPen, Qt::SolidLine};
  QPen p(ColorFromWin(pen.Color));
  p.setWidth(std::max(1, pen.Width));
  p.setStyle(pen.Style < std::size(kStyles) ? kStyles[pen.Style] : Qt::SolidLine);
  return p;
}

// Brush styles index this table, 0 being solid and 1 clear; unknown values draw solid.
QBrush QtBrush(const TLabelBrush& brush) {
  static constexpr Qt::BrushStyle kStyles[] = {Qt::SolidPattern, Qt::NoBrush,     Qt::HorPattern,
                                               Qt::VerPattern,   Qt::FDiagPattern, Qt::BDiagPattern,
                                               Qt::CrossPattern, Qt::DiagCrossPattern};
  return QBrush(ColorFromWin(brush.Color), brush.Style < std::size(kStyles) ? kStyles[brush.Style] : Qt::SolidPattern);
}

QPen DottedPen() { return QPen(Qt::black, 1, Qt::DotLine); }

}  // namespace

// Halves go to the even neighbour under the default rounding mode: 2.5 gives 2 and 3.5 gives 4.
std::int32_t RoundEven(double v) { return static_cast<std::int32_t>(std::nearbyint(v)); }

// The low byte is red, then green, then blue, so 0x00FF0000 is blue. A top byte of 0x80 marks a
// system colour, whose index is in the low byte.
QColor ColorFromWin(std::int32_t color) {
  const auto u = static_cast<std::uint32_t>(color);
  if ((u & 0xFF000000u) == 0x80000000u) {
    // System colours: the few a label uses; others draw as window text.
    switch (u & 0xFF) {
      case 5: return QColor(Qt::white);            // window
      case 12: return QColor(0xAB, 0xAB, 0xAB);    // application work space
      case 15: return QColor(0xF0, 0xF0, 0xF0);    // button face
      case 16: return QColor(0xA0, 0xA0, 0xA0);    // button shadow
      case 20: return QColor(Qt::white);           // highlight
      default: return QColor(Qt::black);
    }
  }
  return QColor(static_cast<int>(u & 0xFF), static_cast<int>((u >> 8) & 0xFF), static_cast<int>((u >> 16) & 0xFF));
}

// Alpha is dropped and the top byte stays 0, so the result is never taken for a system colour.
std::int32_t ColorToWin(const QColor& c) {
  return static_cast<std::int32_t>(std::uint32_t(c.red()) | (std::uint32_t(c.green()) << 8) | (std::uint32_t(c.blue()) << 16));
}

// ---- records ----

void TLabelFont::Write(TLabelWriter& w) const {
  // The record is always 44 bytes: 4 + 4 for colour and size, 1 + 1 for pitch and style, 1 for the
  // name length, 31 for the name and 2 of padding. Read must consume exactly as many.
  w.WriteI32(Color);
  w.WriteI32(Size);
  w.WriteU8(Pitch);
  w.WriteU8(Style);
  // A continuation byte at the cut means that a character would be split, so n moves back to that
  // character's first byte. With 30 ASCII letters followed by a two-byte "ü", n goes from 31 to 30
  // and the "ü" is left out whole.
  std::size_t n = std::min(Name.size(), kFaceNameBytes);
  // A longer name is cut, at a character boundary when it is UTF-8.
  if (n < Name.size() && orv::text::IsValidUtf8(Name))
    while (n > 0 && (static_cast<unsigned char>(Name[n]) & 0xC0) == 0x80) --n;
  w.WriteU8(static_cast<std::uint8_t>(n));
  w.WriteBytes(Name.data(), n);
  w.WriteZeros(kFaceNameBytes - n + 2);
}

TLabelFont TLabelFont::Read(TLabelReader& r) {
  TLabelFont f;
  f.Color = r.ReadI32();
  f.Size = r.ReadI32();
  f.Pitch = r.ReadU8();
  f.Style = r.ReadU8();
  const std::size_t n = r.ReadU8();
  // The length byte can hold up to 255 but the field has 31 bytes, so a larger value means a
  // damaged record.
  if (n > kFaceNameBytes) throw EGraphicListError();
  // The whole field is read whatever the length, to keep the reader aligned with the next field.
  f.Name = r.ReadString(kFaceNameBytes).substr(0, n);
  r.Skip(2);
  return f;
}

// The size is scaled and rounded to whole points first, then turned into pixels: 12 points at 96
// pixels per inch give 16. Qt rejects a pixel size of 0 or less, hence the minimum of 1.
QFont TLabelFont::ToQFont(double fontScale, int pixelsPerInch) const {
  QFont f(orv::text::TextFromFile(Name));
  const std::int32_t points = RoundEven(Size * fontScale);
  f.setPixelSize(std::max(1, RoundEven(points * pixelsPerInch / 72.0)));
  f.setBold(Style & fsBold);
  f.setItalic(Style & fsItalic);
  f.setUnderline(Style & fsUnderline);
  f.setStrikeOut(Style & fsStrikeOut);
  if (Pitch == 2) f.setFixedPitch(true);
  return f;
}

void TLabelBrush::Write(TLabelWriter& w) const {
  w.WriteI32(Color);
  w.WriteU8(Style);
  w.WriteZeros(3);
}

TLabelBrush TLabelBrush::Read(TLabelReader& r) {
  TLabelBrush b;
  b.Color = r.ReadI32();
  b.Style = r.ReadU8();
  r.Skip(3);
  return b;
}

void TLabelPen::Write(TLabelWriter& w) const {
  w.WriteI32(Color);
  w.WriteI32(Width);
  w.WriteU8(Style);
  w.WriteU8(Mode);
  w.WriteZeros(2);
}

TLabelPen TLabelPen::Read(TLabelReader& r) {
  TLabelPen p;
  p.Color = r.ReadI32();
  p.Width = r.ReadI32();
  p.Style = r.ReadU8();
  p.Mode = r.ReadU8();
  r.Skip(2);
  return p;
}

void SetPropFormFactory(TPropFormFactory factory) { Factory() = std::move(factory); }

// ---- TGraphicObject ----

TGraphicObject::TGraphicObject(TGraphicObjectList* list) : FList(list) {
  if (FList) FList->Add(this);
}

TGraphicObject::~TGraphicObject() {
  if (FList) FList->Remove(this);
}

// An object without a list uses a default conversion, so callers need no null check.
const TLabelConversion& TGraphicObject::View() const {
  static const TLabelConversion kScreen;
  return FList ? FList->View : kScreen;
}

// Objects with a negative class index, such as split texts, get the dialog of class 1, the plain
// text.
std::unique_ptr<IGraphicPropForm> TGraphicObject::CreatePropForm() const {
  if (!Factory()) throw Exception("No property dialogs are installed.");
  return Factory()(ClassIndex() < 0 ? 1 : ClassIndex());
}

void TGraphicObject::ShowInForm(IGraphicPropForm& form) const {
  form.SetSizeAndPosition(FLeft / 100.0, FTop / 100.0, FWidth / 100.0, FHeight / 100.0);
}

void TGraphicObject::ApplyForm(const IGraphicPropForm& form) {
  SetBounds(RoundEven(form.LeftValue() * 100), RoundEven(form.TopValue() * 100), RoundEven(form.WidthValue() * 100),
            RoundEven(form.HeightValue() * 100));
}

// The object is changed only after the dialog was accepted. ShowInForm and ApplyForm are virtual,
// so each class exchanges its own fields with the same form.
bool TGraphicObject::EditProperties() {
  std::unique_ptr<IGraphicPropForm> form = CreatePropForm();
  ShowInForm(*form);
  if (!form->Execute()) return false;
  ApplyForm(*form);
  return true;
}

void TGraphicObject::WriteBase(TLabelWriter& w) const {
  w.WriteI32(FLeft);
  w.WriteI32(FTop);
  w.WriteI32(FWidth);
  w.WriteI32(FHeight);
}

void TGraphicObject::ReadBase(TLabelReader& r) {
  FLeft = r.ReadI32();
  FTop = r.ReadI32();
  FWidth = r.ReadI32();
  FHeight = r.ReadI32();
}

void TGraphicObject::WriteToStream(TLabelWriter& w) const { WriteBase(w); }
void TGraphicObject::ReadFromStream(TLabelReader& r) { ReadBase(r); }

// The listener is told first, while the object is still whole and in its list, and the area is
// invalidated while the bounds can still be read. The destructor then takes the object out of the
// list; the caller must not touch it afterwards.
void TGraphicObject::Delete() {
  if (FList && FList->OnObjectDeleting) FList->OnObjectDeleting(this);
  Invalidate();
  delete this;
}

void TGraphicObject::SendToBack() {
  if (!FList || FList->Count() == 0) return;
  FList->Move(this, false);
  Invalidate();
}

void TGraphicObject::BringToFront() {
  if (!FList || FList->Count() == 0) return;
  FList->Move(this, true);
  Invalidate();
}

// Invalidating before and after the change covers both the old place, which must be cleared, and
// the new one.
void TGraphicObject::SetBounds(std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height) {
  Invalidate();
  FLeft = left;
  FTop = top;
  FWidth = width;
  FHeight = height;
  BoundsChanged();
  Invalidate();
}

// The offset is added in label units before scaling. Width and height are rounded on their own,
// not as differences of edges, so moving an object never changes its size in pixels.
QRect TGraphicObject::GetScreenRect() const {
  const TLabelConversion& v = View();
  const int x = RoundEven((FLeft + v.ox) * v.sx);
  const int y = RoundEven((FTop + v.oy) * v.sy);
  return QRect(x, y, RoundEven(FWidth * v.sx), RoundEven(FHeight * v.sy));
}

// The inverse of GetScreenRect. The way through whole pixels rounds, so the bounds may come back
// slightly different from before.
void TGraphicObject::SetScreenRect(const QRect& r) {
  const TLabelConversion& v = View();
  Invalidate();
  SetBounds(RoundEven(r.x() / v.sx) - v.ox, RoundEven(r.y() / v.sy) - v.oy, RoundEven(r.width() / v.sx),
            RoundEven(r.height() / v.sy));
  Invalidate();
}

// The right and bottom edges are outside, so a box without width or height is never hit.
bool TGraphicObject::HitTest(const QPoint& p) const {
  const QRect r = GetScreenRect();
  return p.x() >= r.x() && p.y() >= r.y() && p.x() < r.x() + r.width() && p.y() < r.y() + r.height();
}

// Handles 1 to 4 are the corners, 5 and 6 the middles of the bottom and top edges, 7 and 8 those
// of the left and right. Each is a 6 pixel square inside the box: with L = 10 and W = 100, handle
// 5 starts at 10 + 47 = 57.
QRect TGraphicObject::HandleRect(int handle) const {
  const QRect s = GetScreenRect();
  const int L = s.x(), T = s.y(), R = s.x() + s.width(), B = s.y() + s.height();
  const int W = R - L, H = B - T;
  switch (handle) {
    case 1: return QRect(L, T, 6, 6);
    case 2: return QRect(R - 6, T, 6, 6);
    case 3: return QRect(L, B - 6, 6, 6);
    case 4: return QRect(R - 6, B - 6, 6, 6);
    case 5: return QRect(L + (W - 6) / 2, B - 6, 6, 6);
    case 6: return QRect(L + (W - 6) / 2, T, 6, 6);
    case 7: return QRect(L, T + (H - 6) / 2, 6, 6);
    case 8: return QRect(R - 6, T + (H - 6) / 2, 6, 6);
    default: return QRect();
  }
}

namespace {
// On a small box the handles overlap, and the first one in this order wins the hit test.
constexpr int kHandleOrder[] = {1, 6, 5, 7, 8, 2, 4, 3};
}

// Returns 9 when the point is on no handle.
int TGraphicObject::HandleAt(const QPoint& p) const {
  for (int h : kHandleOrder) {
    const QRect r = HandleRect(h);
    if (p.x() >= r.x() && p.y() >= r.y() && p.x() < r.x() + 6 && p.y() < r.y() + 6) return h;
  }
  return 9;
}

// Inverting the pixels keeps the handles visible on any background, and drawing them a second time
// at the same place removes them again.
void TGraphicObject::DrawHandles() {
  QPainter* p = View().Canvas;
  if (!p) return;
  p->save();
  p->setCompositionMode(QPainter::RasterOp_NotDestination);
  p->setPen(QPen(Qt::black, 1));
  p->setBrush(Qt::NoBrush);
  // A 1 pixel outline covers one pixel more than its rectangle each way; the adjustment keeps it
  // within the 6 pixels that HandleAt tests.
  for (int h : kHandleOrder) p->drawRect(HandleRect(h).adjusted(0, 0, -1, -1));
  p->restore();
}

void TGraphicObject::Invalidate() const {
  if (!FList || !FList->OnInvalidate) return;
  const TLabelConversion& v = View();
  const QRect s = GetScreenRect();
  const QRect area(s.x(), s.y(), RoundEven((FWidth + v.ox) * v.sx), RoundEven((FHeight + v.oy) * v.sy));
  FList->OnInvalidate(area.adjusted(-1, -1, 1, 1).translated(v.Origin));
}

// ---- TGraphicText ----

TGraphicText::TGraphicText(TGraphicObjectList* list) : TGraphicObject(list) {
  FHeight = 100;
}

QString TGraphicText::DisplayText() const { return orv::text::TextFromFile(FText); }

QFont TGraphicText::ScaledFont() const { return FFont.ToQFont(View().FontScale, View().PixelsPerInchY); }

void TGraphicText::ShowInForm(IGraphicPropForm& form) const {
  TGraphicObject::ShowInForm(form);
  auto& f = dynamic_cast<ITextPropForm&>(form);
  f.SetText(FText);
  f.SetLabelFont(FFont);
}

// SetText comes first and fits the box with the old font, then the height is scaled by the ratio
// of the sizes: 100 becomes 200 when 12 points become 24. FFont must be assigned after that, or
// both sizes would be equal and the scaling skipped. The size tests also keep a zero out of the
// division.
void TGraphicText::ApplyTextForm(const ITextPropForm& f) {
  TGraphicObject::ApplyForm(f);
  SetText(f.Text());
  const TLabelFont font = f.LabelFont();
  // The box follows the new size: it shrinks for a smaller font and grows for a larger one.
  if (font.Size != FFont.Size && font.Size > 0 && FFont.Size > 0)
    SetHeight(RoundEven(FHeight * static_cast<double>(font.Size) / FFont.Size));
  FFont = font;
  Edited = 1;
  Invalidate();
}

void TGraphicText::ApplyForm(const IGraphicPropForm& form) { ApplyTextForm(dynamic_cast<const ITextPropForm&>(form)); }

void TGraphicText::SetText(const std::string& bytes) {
  FText = bytes;
  FitToText();
  Invalidate();
}

void TGraphicText::SetFont(const TLabelFont& font) {
  FFont = font;
  FitToText();
  Invalidate();
}

void TGraphicText::SetAngle(std::int32_t degrees) {
  if (degrees == FAngle) return;
  FAngle = degrees;
  Invalidate();
}

void TGraphicText::SetAlignment(std::uint8_t alignment) {
  if (alignment == FAlignment) return;
  FAlignment = alignment;
  Invalidate();
}

// Only level text sets its own box; a turned one keeps the bounds it was given. The text is
// measured in pixels with the view's font and converted back to label units.
void TGraphicText::FitToText() {
  if (FAngle != 0) return;
  const QFontMetrics fm(ScaledFont());
  const int w = fm.horizontalAdvance(DisplayText());
  const int h = fm.height();
  if (h <= 0) return;
  // Only the size follows the text: converting the position back from pixels would move the
  // object by a rounding step at every change of its text.
  const TLabelConversion& v = View();
  // Ten pixels are added as a margin: 190 pixels of text at a scale of 0.5 give (190 + 10) / 0.5 =
  // 400 units.
  const std::int32_t width = ClassIndex() < 0 ? FWidth : RoundEven((w + 10) / v.sx);  // a split text keeps its width
  SetBounds(FLeft, FTop, width, RoundEven(h / v.sy));
}

void TGraphicText::PaintTextIn(QPainter& p, const QRect& rect, const QString& text, std::uint8_t alignment,
                               std::int32_t angle) const {
  const QFont font = ScaledFont();
  const QFontMetrics fm(font);
  const int w = fm.horizontalAdvance(text);
  const int h = fm.height();
  QRect r = rect;
  if (angle == 270) r.setRight(r.right() + w);
  // A level line keeps its whole height: a box set lower than the font (or rounded so on
  // another device) would cut descenders and full stops at the baseline.
  if (angle == 0 && r.height() < h) r.setHeight(h);
  int x = r.x();
  // Alignment 1 is right and 2 centred; other values leave the text at the left edge.
  if (alignment == 1) x = r.x() + r.width() - w;
  else if (alignment == 2) x = r.x() + (r.width() - w) / 2;
  // From 90 to 180 degrees the text extends upwards from its origin, so it starts one line height
  // above the bottom of the box.
  const int y = (angle >= 90 && angle <= 180) ? r.y() + r.height() - h : r.y();
  p.save();
  p.setClipRect(r, Qt::IntersectClip);
  p.setFont(font);
  p.setPen(ColorFromWin(FFont.Color));
  p.translate(x, y);
  // Label angles grow counter-clockwise while Qt turns clockwise, hence the minus sign.
  p.rotate(-angle);
  p.drawText(QRect(0, 0, w + 1, h), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
  p.restore();
}

void TGraphicText::Paint() {
  QPainter* p = View().Canvas;
  if (!p) return;
  PaintTextIn(*p, GetScreenRect(), DisplayText(), FAlignment, FAngle);
}

// The length is stored in 16 bits, so a longer text is refused rather than cut silently. ReadText
// must follow the same field order.
void TGraphicText::WriteText(TLabelWriter& w) const {
  WriteBase(w);
  FFont.Write(w);
  if (FText.size() > 0xFFFF)
    throw Exception("A text of " + std::to_string(FText.size()) + " bytes is too long for a label (at most 65535).");
  w.WriteU16(static_cast<std::uint16_t>(FText.size()));
  w.WriteBytes(FText.data(), FText.size());
  w.WriteU8(FAlignment);
  w.WriteI32(FAngle);
  w.WriteI32(BoundField);
}

void TGraphicText::ReadText(TLabelReader& r) {
  ReadBase(r);
  FFont = TLabelFont::Read(r);
  const std::size_t n = r.ReadU16();
  FText = r.ReadString(n);
  FAlignment = r.ReadU8();
  FAngle = r.ReadI32();
  BoundField = r.ReadI32();
}

void TGraphicText::WriteToStream(TLabelWriter& w) const { WriteText(w); }
void TGraphicText::ReadFromStream(TLabelReader& r) { ReadText(r); }

// ---- TSplitGraphicText ----

void TSplitGraphicText::Paint() {
  QPainter* p = View().Canvas;
  if (!p) return;
  const QRect rect = GetScreenRect();
  const QString right = orv::text::TextFromFile(FRightText);
  // A turned split text turns only its left part; the right one stays level and right-aligned.
  if (FAngle != 0) {
    TGraphicText::Paint();
    PaintTextIn(*p, rect, right, 1, 0);
    return;
  }
  const QFontMetrics fm(ScaledFont());
  // The left text ends before the right one with a gap of two blanks; a longer one is cut with
  // an ellipsis rather than written over the right text.
  QRect left = rect;
  // With a right text of 80 pixels and blanks of 4, the left part ends 88 pixels before the right
  // edge. The remaining width can fall below zero when the right text fills the box, hence the max
  // below.
  if (!right.isEmpty()) left.setRight(rect.right() - fm.horizontalAdvance(right) - 2 * fm.horizontalAdvance(QLatin1Char(' ')));
  const QString text = fm.elidedText(DisplayText(), Qt::ElideRight, std::max(0, left.width()));
  PaintTextIn(*p, left, text, FAlignment, 0);
  PaintTextIn(*p, rect, right, 1, 0);
}

void TSplitGraphicText::SetRightText(const std::string& bytes) {
  if (bytes == FRightText) return;
  FRightText = bytes;
  Invalidate();
}

// ---- TGraphicRoundText ----

TGraphicRoundText::TGraphicRoundText(TGraphicObjectList* list) : TGraphicText(list) {}

// The box defines the circle here, so unlike the plain text it is not fitted to the new text.
void TGraphicRoundText::SetText(const std::string& bytes) {
  FText = bytes;
  Invalidate();
}

void TGraphicRoundText::ShowInForm(IGraphicPropForm& form) const {
  TGraphicText::ShowInForm(form);
  auto& f = dynamic_cast<IRoundTextPropForm&>(form);
  f.SetWheel(-StartAngle);
  f.SetClockwise(ClockWise != 0);
}

// This does not go through ApplyTextForm, because a new font size must not scale the box and with
// it the circle. The wheel value is negated back: -90 becomes a start angle of 90.
void TGraphicRoundText::ApplyForm(const IGraphicPropForm& form) {
  const auto& f = dynamic_cast<const IRoundTextPropForm&>(form);
  TGraphicObject::ApplyForm(f);
  SetText(f.Text());
  StartAngle = -f.Wheel();
  ClockWise = f.Clockwise() ? 1 : 0;
  FFont = f.LabelFont();
  Edited = 1;
  Invalidate();
}

void TGraphicRoundText::Paint() {
  QPainter* p = View().Canvas;
  if (!p) return;
  const QRect r = GetScreenRect();
  const int cx = r.x() + r.width() / 2;
  const int cy = r.y() + r.height() / 2;
  int R = (r.height() <= r.width()) ? std::abs(r.height()) / 2 : std::abs(r.width()) / 2;
  // Radius keeps the circle as drawn, before R is reduced for counter-clockwise text.
  Radius = R;
  p->save();
  p->setBrush(Qt::NoBrush);
  p->setPen(DottedPen());
  p->drawEllipse(QRect(cx - R, cy - R, 2 * R, 2 * R));
  const QFont font = ScaledFont();
  const QFontMetrics fm(font);
  const int hW = fm.height();  // the height of "W" on the canvas
  // Counter-clockwise characters stand with their tops towards the centre and reach outwards from
  // R. Taking off one line height makes them end at the drawn circle.
  if (!ClockWise) R -= hW;
  const QString text = DisplayText();
  // Characters are spaced along the circle one line height further in, where clockwise ones have
  // their feet. This value divides below, so it must be positive.
  const int divisor = R - hW;
  if (divisor <= 0) {
    // Too small a circle to set characters along it: the text is drawn straight in the box.
    p->restore();
    // The painter was restored just before, so the dotted pen is gone and the painter's state is
    // balanced when this returns.
    PaintTextIn(*p, r, text, FAlignment, 0);
    return;
  }
  p->setFont(font);
  p->setPen(ColorFromWin(FFont.Color));
  // Start angle 90 gives a = 0, the top of the circle; 0 is its right side and 180 its left.
  double a = (StartAngle - 90) * std::numbers::pi / 180;
  for (const QChar c : text) {
    const QString s(c);
    const int w = fm.horizontalAdvance(s);
    // The angle in radians a character takes up: with R = 200 and a line height of 20, the divisor
    // is 180 and a character 18 pixels wide advances by 0.1.
    const double d = static_cast<double>(w) / divisor;
    const int x = cx - RoundEven(std::sin(a) * R);
    const int y = cy - RoundEven(std::cos(a) * R);
    // Clockwise text runs along the outside with its tops outwards; counter-clockwise text is
    // turned half round, so that it reads along the inside from left to right.
    const int escapement = RoundEven(a * 1800 / std::numbers::pi - (ClockWise ? 0 : 1800));
    // Each character has its own translation and rotation, which must be undone before the next
    // one is placed from the centre.
    p->save();
    p->translate(x, y);
    p->rotate(-escapement / 10.0);
    p->drawText(QRect(0, 0, w + 1, fm.height()), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, s);
    p->restore();
    a = ClockWise ? a - d : a + d;
  }
  p->restore();
}

void TGraphicRoundText::WriteToStream(TLabelWriter& w) const {
  WriteText(w);
  w.WriteI32(StartAngle);
  w.WriteU8(ClockWise);
  w.WriteU8(0);
}

void TGraphicRoundText::ReadFromStream(TLabelReader& r) {
  ReadText(r);
  // Only version 3 records carry these six bytes. In an older stream they would be the start of
  // the next object, so the angle and direction keep the values of a new object.
  if (List() && List()->Version == 3) {
    StartAngle = r.ReadI32();
    ClockWise = r.ReadU8();
    r.Skip(1);
  }
}

// ---- TGraphicShape ----

TGraphicShape::TGraphicShape(TGraphicObjectList* list) : TGraphicObject(list) {}

void TGraphicShape::SetKind(std::uint8_t kind) {
  if (kind == FKind) return;
  FKind = kind;
  Invalidate();
}

void TGraphicShape::ShowInForm(IGraphicPropForm& form) const {
  TGraphicObject::ShowInForm(form);
  auto& f = dynamic_cast<IShapePropForm&>(form);
  f.SetLabelBrush(Brush);
  f.SetLabelPen(Pen);
  // The line kinds 3 and 4 have no preview of their own and are shown as kind 0, the rectangle.
  f.SetPreviewKind(FKind <= 2 ? FKind : 0);
}

void TGraphicShape::ApplyForm(const IGraphicPropForm& form) {
  const auto& f = dynamic_cast<const IShapePropForm&>(form);
  TGraphicObject::ApplyForm(f);
  Brush = f.LabelBrush();
  Pen = f.LabelPen();
  Invalidate();
}

// Kinds 0 to 2 fill the box as rectangle, rounded rectangle and ellipse. Kind 3 is a vertical line
// along the left edge and 4 a horizontal one along the top; other kinds draw nothing. Pen mode 3
// inverts what lies beneath.
void TGraphicShape::Paint() {
  QPainter* p = View().Canvas;
  if (!p) return;
  const QRect r = GetScreenRect();
  p->save();
  if (Pen.Mode == 3) p->setCompositionMode(QPainter::RasterOp_NotDestination);
  p->setPen(QtPen(Pen));
  p->setBrush(QtBrush(Brush));
  // One pixel less each way, so that a 1 pixel outline stays inside the box.
  const QRectF box(r.x(), r.y(), r.width() - 1, r.height() - 1);
  switch (FKind) {
    case 0: p->drawRect(box); break;
    case 1: p->drawRoundedRect(box, 1, 1); break;
    case 2: p->drawEllipse(box); break;
    case 3: p->drawLine(QPoint(r.x(), r.y()), QPoint(r.x(), r.y() + r.height())); break;
    case 4: p->drawLine(QPoint(r.x(), r.y()), QPoint(r.x() + r.width(), r.y())); break;
    default: break;
  }
  p->restore();
}

void TGraphicShape::WriteToStream(TLabelWriter& w) const {
  WriteBase(w);
  w.WriteU8(FKind);
  Brush.Write(w);
  Pen.Write(w);
}

void TGraphicShape::ReadFromStream(TLabelReader& r) {
  ReadBase(r);
  FKind = r.ReadU8();
  Brush = TLabelBrush::Read(r);
  Pen = TLabelPen::Read(r);
}

// ---- TGraphicImage ----

TGraphicImage::TGraphicImage(TGraphicObjectList* list) : TGraphicObject(list) {}

// The decoded picture belongs to the old bytes, so it must be marked stale whenever FBitmap
// changes.
void TGraphicImage::SetBitmap(std::vector<std::uint8_t> bmp) {
  FBitmap = std::move(bmp);
  FAssigned = true;
  FDecodedValid = false;
  Invalidate();
}

void TGraphicImage::ClearPicture() {
  FBitmap.clear();
  FAssigned = false;
  FDecodedValid = false;
  Invalidate();
}

// The conversion to 24-bit RGB gives pictures of different formats one common form and drops their
// transparency.
std::vector<std::uint8_t> BitmapFileOf(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (!image.convertToFormat(QImage::Format_RGB888).save(&buffer, "BMP"))
    throw Exception("The picture could not be converted to a bitmap.");
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// SetBitmap comes last, so a file that cannot be read leaves the current picture in place.
void TGraphicImage::LoadPictureFile(const std::string& path) {
  QImageReader reader(QString::fromStdString(path));
  const QImage image = reader.read();
  if (image.isNull())
    throw Exception("The picture \"" + path + "\" could not be read: " + reader.errorString().toStdString());
  SetBitmap(BitmapFileOf(image));
}

// The bytes are decoded at the first request and then kept. A failed decoding is remembered too,
// as a null image, so it is not repeated at every paint; Paint then draws a dotted frame.
QImage TGraphicImage::Image() const {
  if (!FDecodedValid) {
    FDecoded = FBitmap.empty() ? QImage()
                               : QImage::fromData(reinterpret_cast<const uchar*>(FBitmap.data()),
                                                  static_cast<int>(FBitmap.size()), "BMP");
    FDecodedValid = true;
  }
  return FDecoded;
}

void TGraphicImage::ShowInForm(IGraphicPropForm& form) const {
  TGraphicObject::ShowInForm(form);
  dynamic_cast<IImagePropForm&>(form).SetPicture(FAssigned, FBitmap);
}

void TGraphicImage::ApplyForm(const IGraphicPropForm& form) {
  const auto& f = dynamic_cast<const IImagePropForm&>(form);
  TGraphicObject::ApplyForm(f);
  if (f.PictureAssigned()) SetBitmap(f.Picture());
  else ClearPicture();
}

void TGraphicImage::Paint() {
  QPainter* p = View().Canvas;
  if (!p) return;
  const QRect r = GetScreenRect();
  const QImage image = Image();
  if (!image.isNull()) {
    p->drawImage(r, image);
    return;
  }
  p->save();
  p->setBrush(Qt::NoBrush);
  p->setPen(DottedPen());
  p->drawRect(r.adjusted(0, 0, -1, -1));
  p->restore();
}

void TGraphicImage::WriteToStream(TLabelWriter& w) const {
  WriteBase(w);
  w.WriteU8(0);
  // The flag means "empty": 1 ends the record here, 0 is followed by the size and the bytes.
  w.WriteU8(FAssigned ? 0 : 1);
  if (FAssigned) {
    w.WriteI32(static_cast<std::int32_t>(FBitmap.size()));
    w.WriteBytes(FBitmap.data(), FBitmap.size());
  }
}

void TGraphicImage::ReadFromStream(TLabelReader& r) {
  ReadBase(r);
  r.Skip(1);
  // Streams before version 2 have no such flag, and their records always go on with a size.
  // Reading a byte there would shift everything after it.
  const bool empty = List() && List()->Version >= 2 ? r.ReadU8() != 0 : false;
  if (empty) {
    FAssigned = false;
    FBitmap.clear();
  } else {
    const std::int32_t n = r.ReadI32();
    if (n < 0) throw EGraphicListError();
    FBitmap = r.ReadVector(static_cast<std::size_t>(n));
    FAssigned = true;
  }
  FDecodedValid = false;
}

// ---- TGraphicObjectList ----

TGraphicObject* CreateGraphicObject(int classIndex, TGraphicObjectList* list) {
  // These numbers are stored in files and must match each class's ClassIndex. Changing one would
  // make existing labels load as other objects.
  switch (classIndex) {
    case 0: return new TGraphicObject(list);
    case 1: return new TGraphicText(list);
    case 2: return new TGraphicImage(list);
    case 3: return new TGraphicShape(list);
    case 4: return new TGraphicRoundText(list);
    default: throw EGraphicListError();
  }
}

TGraphicObjectList::~TGraphicObjectList() {
  std::vector<TGraphicObject*> items;
  // The list is emptied and each object's FList cleared before the delete, so the destructors do
  // not call Remove on a list that is being destroyed.
  items.swap(FItems);
  for (TGraphicObject* obj : items) {
    obj->FList = nullptr;
    delete obj;
  }
}

int TGraphicObjectList::IndexOf(const TGraphicObject* obj) const {
  const auto it = std::find(FItems.begin(), FItems.end(), obj);
  return it == FItems.end() ? -1 : static_cast<int>(it - FItems.begin());
}

void TGraphicObjectList::Remove(TGraphicObject* obj) {
  const auto it = std::find(FItems.begin(), FItems.end(), obj);
  if (it != FItems.end()) FItems.erase(it);
}

// The front is the end of the vector, because PaintAll paints in list order and later objects
// cover earlier ones.
void TGraphicObjectList::Move(TGraphicObject* obj, bool toFront) {
  const auto it = std::find(FItems.begin(), FItems.end(), obj);
  if (it == FItems.end()) return;
  FItems.erase(it);
  if (toFront) FItems.push_back(obj);
  else FItems.insert(FItems.begin(), obj);
}

void TGraphicObjectList::PaintAll() {
  for (std::size_t i = 0; i < FItems.size(); ++i) {
    TGraphicObject* obj = FItems[i];
    std::uint8_t flags = obj->Flags;
    // Subsidiary objects are normally skipped. When the view asks for them, clearing the bit in
    // this copy lets them pass, while the object's own flags stay as they are.
    if (View.SubsidiaryLines) flags &= ~TGraphicObject::gfSubsidiary;
    if ((flags & TGraphicObject::gfVisible) && !(flags & TGraphicObject::gfSubsidiary)) obj->Paint();
  }
}

void TGraphicObjectList::SaveToStream(TLabelWriter& w) const {
  w.WriteBytes(kListMagic, 3);
  w.WriteU16(kMaxVersion);
  // Some objects are skipped below, so the count written here is only a placeholder until the
  // number of records is known. Of five objects, one a split text and one subsidiary, three are
  // written and the count is patched to 3.
  const std::size_t countAt = w.Position();
  w.WriteI32(Count());
  std::int32_t written = 0;
  for (const TGraphicObject* obj : FItems) {
    if (obj->ClassIndex() < 0) continue;
    if (obj->Flags & (TGraphicObject::gfSubsidiary | TGraphicObject::gfNotStored)) continue;
    w.WriteI32(obj->ClassIndex());
    obj->WriteToStream(w);
    ++written;
  }
  w.PatchI32(countAt, written);
}

void TGraphicObjectList::LoadFromStream(TLabelReader& r) {
  char magic[3];
  r.ReadBytes(magic, 3);
  const std::uint16_t version = r.ReadU16();
  if (std::memcmp(magic, kListMagic, 3) != 0 || version > kMaxVersion) throw EGraphicListError();
  const std::int32_t count = r.ReadI32();
  // Each record takes at least 20 bytes, so 100 remaining bytes allow a count of 5 at most. A
  // damaged count is refused before any object is made.
  if (count < 0 || static_cast<std::size_t>(count) > r.Remaining() / kMinObjectBytes) throw EGraphicListError();
  // Read into a scratch list that knows the stream's version; only a whole list is appended.
  TGraphicObjectList scratch;
  scratch.Version = version;
  for (std::int32_t i = 0; i < count; ++i) {
    // The constructor hands the object to the scratch list at once, so if a read throws, that
    // list's destructor deletes everything made so far.
    TGraphicObject* obj = CreateGraphicObject(r.ReadI32(), &scratch);
    obj->ReadFromStream(r);
  }
  TakeAll(scratch);
}

// Moves ownership without copying. The objects are appended above those already here, and from
// then on use this list's view and callbacks.
void TGraphicObjectList::TakeAll(TGraphicObjectList& from) {
  Version = from.Version;
  for (TGraphicObject* obj : from.FItems) {
    obj->FList = this;
    FItems.push_back(obj);
  }
  // Without this the source list would delete, in its destructor, objects that now belong to this
  // one.
  from.FItems.clear();
}
