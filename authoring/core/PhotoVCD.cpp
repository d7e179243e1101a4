/*
 * Turns photo albums into the stills, menus and optional web pages of a Video CD. WriteVCDFiles
 * drives the work: it renders the main menu, then lets each album build its menu pages and play
 * lists, writes the HTML pages if wanted, and hands over to the base class. While EncodeOnLoad is
 * set, loading a photo to draw it on a menu also encodes its still, so rendering the menus is what
 * produces the photo segments. The encoder's callbacks share one global, gStill, so stills are
 * encoded one at a time. Paths written are collected in WrittenFiles for DeleteFiles.
 */
#include "authoring/core/PhotoVCD.h"

#include "authoring/core/DiskUtil.h"
#include "authoring/picture/PictureOps.h"
#include "base/tools/Tools.h"
#include "platform/video/a2vIntf.h"
#include "platform/win/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>

// The HTML pages are written in UTF-8: said in each, a browser reading them from the disc shows
// the album's names as they are (it would guess a Western code page).
#define ORV_HTML_CHARSET "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"

namespace {

// The encoder reports its output in sectors of this size, and PatchStillTail steps through the
// stream by it.
constexpr int kStillSectorBytes = 2324;
// The least length of a still file: EncodeStill fills a shorter stream with zeros up to it and
// keeps a longer one whole.
constexpr qint64 kStillFileBytes = 150 * kStillSectorBytes;  // 348,600

// A new QImage holds undefined pixels, so the fill is needed. RGB888 is the format DarkenRect and
// DrawDropShadow edit in place, which spares them a conversion.
QImage NewScreen(QSize size, const QColor& fill) {
  QImage img(size, QImage::Format_RGB888);
  img.fill(fill);
  return img;
}

// Reads a picture or throws EPictureError, so callers need no test for a null image. The second
// argument names the picture's role in the message.
QImage ReadOrRaise(const QString& path, const char* what) {
  // What the reader prints on its own of a picture that is then refused names no file: it is
  // dropped, and the refusal names the picture.
  orv::picture::TPictureReaderWarnings readerWarnings;
  QString error;
  QImage img = orv::picture::ReadPicture(path, &error);
  if (img.isNull())
    throw EPictureError(QStringLiteral("The %1 \"%2\" cannot be read: %3")
                            .arg(QString::fromLatin1(what), QDir::toNativeSeparators(path), error)
                            .toStdString());
  readerWarnings.Release();
  return img;
}

// The picture drawn with the colour as transparent (none: opaque).
QImage WithTransparentColor(const QImage& picture, std::int32_t color) {
  if (color == kNoTransparentColor) return picture;
  QImage argb = picture.convertToFormat(QImage::Format_ARGB32);
  // QColor::rgb() sets the alpha byte; masking it off here and in the loop compares the colour
  // alone. Only exact matches become transparent, so a pixel one shade away stays opaque.
  const QRgb key = ColorFromStored(color).rgb() & 0xFFFFFF;
  for (int y = 0; y < argb.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(argb.scanLine(y));
    for (int x = 0; x < argb.width(); ++x)
      if ((line[x] & 0xFFFFFF) == key) line[x] = 0;
  }
  return argb;
}

// The background picture by layout: 0 natural size centred, 1 fitted keeping its shape,
// 2 stretched over the screen.
void DrawBackground(QPainter& p, const QImage& back, int layout, QSize screen) {
  if (back.isNull()) return;
  QRect r(QPoint(0, 0), screen);
  if (layout == 0) {
    // A picture larger than the screen gets a negative offset and shows its middle: 800 pixels
    // wide on 704 starts at -48.
    p.drawImage(QPoint((screen.width() - back.width()) / 2, (screen.height() - back.height()) / 2), back);
  } else if (layout == 1) {
    DrawFitted(p, back, r, 0);
  } else {
    p.drawImage(r, back);
  }
}

// The position of a block of size (w, h) on a screen by the overlay rule: 0 centred, positive
// from the left/top (1 is the edge), negative from the right/bottom.
int PlaceBy(int rule, int screenSide, int blockSide) {
  // With a screen side of 704 and a block of 100, rule 0 gives 302, rule 11 gives 10 and rule -10
  // gives 594.
  if (rule == 0) return (screenSide - blockSide) / 2;
  if (rule > 0) return rule - 1;
  return screenSide + rule - blockSide;
}

// The number box: a darkened box of the numbers font's digit size at the picture's top-left
// corner, and the number in it.
void DrawNumberBox(QImage& screen, const QRect& picture, const TFontData& font, int number) {
  const QFont f = FontForDrawing(font);
  const QFontMetrics fm(f);
  // The box is measured for a single digit. The text rectangle below is 20 pixels wider, so a
  // number of two digits has room beyond the darkened part.
  QRect box(picture.left() + 1, picture.top() + 1, fm.horizontalAdvance(QLatin1Char('8')), fm.height());
  box.adjust(-2, -2, 2, 2);
  // Darkening comes before the painter is opened, because DarkenRect may replace the image's pixel
  // buffer, which must not happen under an active painter.
  DarkenRect(screen, box, 0.5);
  QPainter p(&screen);
  p.setFont(f);
  p.setPen(ColorFromStored(font.Color));
  p.drawText(QRect(box.left() + 2, box.top() + 2, box.width() + 20, box.height() + 4), Qt::AlignLeft | Qt::AlignTop,
             QString::number(number));
}

void WriteBytes(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  // A short write counts as a failure, and the explicit flush brings out errors that buffering
  // would otherwise hide until the file is closed.
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size() || !f.flush())
    throw EPhotoAlbumError(QStringLiteral("The file \"%1\" could not be written: %2")
                               .arg(QDir::toNativeSeparators(path), f.errorString())
                               .toStdString());
}

// Rounds up to whole sectors of 2048 bytes: 0 bytes give 0, 1 and 2048 give 1, 2049 give 2.
std::int32_t SectorsOf(qint64 bytes) { return static_cast<std::int32_t>((bytes + 2047) / 2048); }

// The still being encoded, for the encoder's callbacks (they take no arguments).
struct TStillRun {
  // The pointers are borrowed from the locals of EncodeStill and are valid only while the encoder
  // runs there.
  const QByteArray* Frame = nullptr;
  QByteArray* Output = nullptr;
  TEncoderParams* Params = nullptr;
};
TStillRun gStill;

// Hands over the same frame at each call, so the picture stands still for the whole duration.
std::int32_t StillFrameCallback() {
  gStill.Params->FrameData = gStill.Frame->constData();
  return kEncoderFrameDelivered;
}

// Appends what the encoder has just delivered. The cast widens the sector count before the
// multiplication. The answer is to go on in every case, so a cancel takes effect between stills,
// not within one.
std::int32_t StillOutputCallback() {
  gStill.Output->append(reinterpret_cast<const char*>(gStill.Params->OutputBuffer),
                        qsizetype(gStill.Params->OutputSectors) * kStillSectorBytes);
  return kEncoderContinue;
}

// The packed frame the encoder takes: a 40-byte header and the rows bottom-up, blue-green-red.
QByteArray PackedFrame(const QImage& screen) {
  const QImage rgb = screen.convertToFormat(QImage::Format_RGB888);
  const int w = rgb.width(), h = rgb.height();
  QByteArray frame(40 + qsizetype(w) * h * 3, 0);
  auto* b = reinterpret_cast<std::uint8_t*>(frame.data());
  auto put32 = [&](int at, std::uint32_t v) { std::memcpy(b + at, &v, 4); };
  // The fields lie where a Windows bitmap information header has them: header size, width, height,
  // one plane, 24 bits per pixel and the size of the pixel data. The rest stays zero.
  put32(0, 40);
  put32(4, static_cast<std::uint32_t>(w));
  put32(8, static_cast<std::uint32_t>(h));
  b[12] = 1;
  b[14] = 24;
  put32(20, static_cast<std::uint32_t>(w * h * 3));
  // Rows are packed without padding. Bitmap rows are normally aligned to 4 bytes, which the still
  // widths meet anyway: 352 pixels take 1056 bytes and 704 take 2112. Another width might need
  // padding here.
  for (int y = 0; y < h; ++y) {
    // The first row stored is the picture's lowest. The source is fetched line by line because
    // QImage may pad its own rows.
    const std::uint8_t* src = rgb.constScanLine(h - 1 - y);
    std::uint8_t* dst = b + 40 + std::size_t(y) * w * 3;
    for (int x = 0; x < w; ++x) {
      dst[3 * x] = src[3 * x + 2];
      dst[3 * x + 1] = src[3 * x + 1];
      dst[3 * x + 2] = src[3 * x];
    }
  }
  return frame;
}

}  // namespace

// ---- Shared routines ----

QColor ColorFromStored(std::int32_t color) { return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF); }

// The stored colour has red in its lowest byte, the reverse of HTML order: 0x0000FF becomes
// "#ff0000". Each part is padded to two digits, so black is "#000000".
QString ColorToHtml(std::int32_t color) {
  return QStringLiteral("#%1%2%3")
      .arg(color & 0xFF, 2, 16, QLatin1Char('0'))
      .arg((color >> 8) & 0xFF, 2, 16, QLatin1Char('0'))
      .arg((color >> 16) & 0xFF, 2, 16, QLatin1Char('0'));
}

// Converts pixels at 96 per inch to points: a Height of 20 gives 15, and 9 gives 6.75, rounded to
// 7. The sign of Height is ignored and the result is at least 1.
int FontPoints(const TFontData& font) {
  const int pixels = std::abs(font.Height);
  return std::max(1, static_cast<int>(std::lround(pixels * 72.0 / 96.0)));
}

// CSS requires weight and style before the size, and the size before the family. The result is
// placed in a quoted style attribute, hence the escaped name. Name and colour are filled in by one
// call, so a percent sign in the name is not taken for a placeholder.
QString FontToCss(const TFontData& font) {
  QString css = QStringLiteral("font: ");
  if (font.Bold) css += QStringLiteral("bold ");
  if (font.Italic) css += QStringLiteral("italic ");
  return css + QStringLiteral("%1pt %2; color: %3;").arg(FontPoints(font)).arg(HtmlEscape(font.Name), ColorToHtml(font.Color));
}

QFont FontForDrawing(const TFontData& font) {
  QFont f(font.Name);
  // Sizes are set in pixels, so that the text on a still does not depend on the resolution of the
  // screen in use. Qt rejects a pixel size of zero, hence the minimum.
  f.setPixelSize(std::max(1, std::abs(font.Height)));
  f.setBold(font.Bold);
  f.setItalic(font.Italic);
  f.setUnderline(font.Underline);
  f.setStrikeOut(font.StrikeOut);
  return f;
}

QString HtmlEscape(const QString& text) { return text.toHtmlEscaped(); }

// Must agree with the choice in EncodeStill and AddPicture: 2 and up are the large stills, 1 and 3
// the NTSC ones with 240 or 480 lines. Values outside the list get the large PAL size.
QSize StillSize(int standard) {
  switch (standard) {
    case 0:
      return {352, 288};
    case 1:
      return {352, 240};
    case 3:
      return {704, 480};
    default:
      return {704, 576};
  }
}

// Fits the picture into r, centred, and shrinks r to the rectangle actually drawn; callers use it
// afterwards to place shadows, number boxes and text. Example: a 4:3 picture on a 704 by 576
// screen with x = 4/3 has a shape of 1.222 in pixels and fills the screen. With x = 0 its shape
// stays 1.333, giving 704 by 528 with 24 rows free above and below.
void DrawFitted(QPainter& painter, const QImage& picture, QRect& r, double x) {
  const int rw = r.width(), rh = r.height();
  // The screen's pixels are as wide as a display of shape x makes them; the picture keeps its
  // own shape on that display in any rectangle of the screen (x = 0: square pixels).
  const QPaintDevice* device = painter.device();
  const double screenShape = device && device->height() > 0 ? double(device->width()) / device->height() : 1.0;
  const double pixelShape = x == 0 ? 1.0 : x / screenShape;
  const double a = picture.width() > 0 && picture.height() > 0 ? double(picture.width()) / picture.height() : 0.0;
  const double shape = a / pixelShape;  // the drawn rectangle's width by its height, in pixels
  int w = rw, h = rh;
  // A picture without a size has shape 0: r ends with no width and nothing is drawn.
  if (shape <= 0) {
    w = 0;
  } else if (rh > 0 && double(rw) / rh > shape) {
    w = static_cast<int>(std::lround(rh * shape));
  } else {
    h = static_cast<int>(std::lround(rw / shape));
  }
  r = QRect(r.left() + (rw - w) / 2, r.top() + (rh - h) / 2, w, h);
  if (w <= 0 || h <= 0 || picture.isNull()) return;
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  painter.drawImage(r, picture);
}

// Multiplies each colour byte in the rectangle by the factor, which must lie between 0 and 1 since
// the result is stored in a byte. No painter may be open on the bitmap, as its buffer can be
// replaced.
void DarkenRect(QImage& bitmap, QRect r, double factor) {
  // Clipping keeps the writes below within the rows, so callers may pass a rectangle that reaches
  // past the edge.
  r = r.intersected(bitmap.rect());
  if (r.isEmpty()) return;
  if (bitmap.format() != QImage::Format_RGB888) bitmap = bitmap.convertToFormat(QImage::Format_RGB888);
  for (int y = r.top(); y <= r.bottom(); ++y) {
    std::uint8_t* line = bitmap.scanLine(y);
    for (int i = r.left() * 3; i < (r.right() + 1) * 3; ++i) line[i] = static_cast<std::uint8_t>(std::lround(line[i] * factor));
  }
}

// Darkens a band of about s pixels to the right of r and one below it, both shifted as if lit from
// the upper left. Existing pixels are multiplied, so a background shows through. The factor g
// starts dark at 0.2 beside the picture and rises to 1, no change. No painter may be open on the
// bitmap.
void DrawDropShadow(QImage& bitmap, const QRect& r, int s, double step) {
  if (bitmap.isNull() || s <= 0) return;
  if (bitmap.format() != QImage::Format_RGB888) bitmap = bitmap.convertToFormat(QImage::Format_RGB888);
  const int W = bitmap.width(), H = bitmap.height();
  // Both are the first coordinates past the rectangle, unlike QRect::right() and bottom(), which
  // are the last inside it.
  const int right = r.left() + r.width(), bottom = r.top() + r.height();
  const int c = std::clamp(right, 0, W - 1), t = std::clamp(r.top(), 0, H - 1), d = std::clamp(c + s, 0, W - 1);
  // Right band, one byte column at a time, its top edge slanted.
  double g = 0.2;
  // The factor g grows by step at each byte, three times a pixel. With step 0.03 that is 0.09 a
  // pixel, so the shadow has faded out after about 9 pixels.
  for (int b = c * 3; b <= d * 3 + 2 && b < W * 3; ++b) {
    const int k = b / 3;
    // The column starts lighter at its top and gets darker downwards until it reaches g, which
    // softens the upper end: with g at 0.2 it begins at 0.5.
    double m = std::min(1.0, 2.5 * g);
    // Each pixel column further right starts and ends one row lower, which makes the slant. When
    // nothing is clamped, the bottom band begins just below this diagonal, so the corner is not
    // darkened twice.
    for (int y = t + (k - c); y <= bottom + (k - c) && y < H; ++y) {
      if (y < 0) continue;
      if (m < g) m = g;
      std::uint8_t* px = bitmap.scanLine(y) + b;
      *px = static_cast<std::uint8_t>(std::lround(*px * m));
      if (y % 3 == 0) m -= 2 * step;
    }
    g = std::min(1.0, g + step);
  }
  // Bottom band, row by row, its left edge slanted.
  g = 0.2;
  for (int y = std::max(bottom, 0); y <= bottom + s && y < H; ++y) {
    // Each row down starts one pixel further right, matching the slant of the right band.
    const int start = (r.left() + y - bottom) * 3;
    const int count = (c - r.left()) * 3;
    // Along a row the factor falls from 1 by one step a pixel until it reaches g, so the left end
    // fades in.
    double h = 1.0;
    std::uint8_t* line = bitmap.scanLine(y);
    for (int i = 0; i < count; ++i) {
      const int at = start + i;
      if (at < 0 || at >= W * 3) continue;
      if (h < g) h = g;
      line[at] = static_cast<std::uint8_t>(std::lround(line[at] * h));
      if (i % 3 == 0) h -= step;
    }
    // A row counts as one pixel, hence three steps, the same rate at which the right band fades.
    g = std::min(1.0, g + 3 * step);
  }
}

// The longer side is fixed and the other follows the shape: 1600 by 1200 gives 800 by 600 and 260
// by 195, while 1200 by 1600 gives 450 by 600 and 165 by 220. Square pictures take the landscape
// branch, and small ones are enlarged. An empty picture returns the default sizes.
THtmlPictureSizes HtmlPictureSizes(QSize picture) {
  THtmlPictureSizes s;
  if (picture.width() <= 0 || picture.height() <= 0) return s;
  const double a = double(picture.width()) / picture.height();
  if (picture.width() < picture.height()) {
    s.Large = QSize(static_cast<int>(std::lround(a * 600)), 600);
    s.Thumbnail = QSize(static_cast<int>(std::lround(a * 220)), 220);
  } else {
    s.Large = QSize(800, static_cast<int>(std::lround(800 / a)));
    s.Thumbnail = QSize(260, static_cast<int>(std::lround(260 / a)));
  }
  // A very flat or narrow picture could round to zero: 10000 by 5 gives a large height of 0.4. One
  // pixel is the least.
  s.Large = s.Large.expandedTo(QSize(1, 1));
  s.Thumbnail = s.Thumbnail.expandedTo(QSize(1, 1));
  return s;
}

// Values up to 60 stand for themselves, and above that each step adds 10: 61 gives 70 and 254
// gives 2000. Negative values and those from 255 up have no result.
std::optional<std::int16_t> AlbumWaitTime(std::int32_t t) {
  if (t == 0) return std::int16_t(5000);
  if (t >= 1 && t <= 60) return std::int16_t(t);
  if (t >= 61 && t <= 254) return std::int16_t(60 + 10 * (t - 60));
  return std::nullopt;
}

// The stored numbers differ from those of DrawBackground: stored 0 means stretched, 2 means
// natural size, and anything else means fitted.
std::uint8_t BuilderBackLayout(std::int32_t stored) {
  switch (stored) {
    case 0:
      return 2;
    case 2:
      return 0;
    default:
      return 1;
  }
}

// Patches the tail of a still stream: the last video packet of each still stream (0xE1, 0xE2)
// among the last three sectors gets a sequence end code when it lacks one, taken from the padding
// packet after it. Sectors whose packets do not fit the pattern are left alone.
void PatchStillTail(QByteArray& data) {
  const qsizetype sectors = data.size() / kStillSectorBytes;
  if (sectors < 1) return;
  auto* all = reinterpret_cast<std::uint8_t*>(data.data());
  bool seen[2] = {false, false};
  // Runs backwards from the last sector, so the first packet met of each stream is its last one.
  for (qsizetype k = 0; k < std::min<qsizetype>(3, sectors); ++k) {
    std::uint8_t* s = all + (sectors - 1 - k) * kStillSectorBytes;
    if (s[14] != 0x01 || (s[15] != 0xE1 && s[15] != 0xE2)) continue;
    const int stream = s[15] == 0xE2 ? 1 : 0;
    if (seen[stream]) continue;
    // Marked before the checks below: when the last packet cannot be patched, an earlier one must
    // not be patched in its place.
    seen[stream] = true;
    // L counts the bytes after the length field, so the packet's data ends at offset 17 + L and
    // the next packet starts at 18 + L.
    const int L = int(GetBE16(s + 16));
    // The packet, the end code and the padding packet's new header must lie in the sector.
    if (29 + L > kStillSectorBytes) continue;
    if (s[16 + L] == 0x01 && s[17 + L] == 0xB7) continue;
    const int P = int(GetBE16(s + 22 + L));
    if (P < 4) continue;
    // The four bytes move from the padding to the video packet, so the sector stays exactly
    // filled: lengths of 2000 and 300 become 2004 and 296. The padding header is written anew four
    // bytes later.
    PutBE16(s + 16, static_cast<std::uint16_t>(L + 4));
    s[18 + L] = 0x00;
    s[19 + L] = 0x00;
    s[20 + L] = 0x01;
    s[21 + L] = 0xB7;
    s[22 + L] = 0x00;
    s[23 + L] = 0x00;
    s[24 + L] = 0x01;
    s[25 + L] = 0xBE;
    PutBE16(s + 26 + L, static_cast<std::uint16_t>(P - 4));
    s[28 + L] = 0x0F;
  }
}

// ---- TPhotoAlbumItem ----

TPhotoAlbumItem::TPhotoAlbumItem() : TextFont(MakeFont(QStringLiteral("Arial"), 20, 0xFFFFFF, true)) {}
TPhotoAlbumItem::~TPhotoAlbumItem() = default;

// Usable only once AddPicture has set OwnerAlbum; encoding and rendering both go through it.
TPhotoVCDCreator& TPhotoAlbumItem::Builder() const { return *OwnerAlbum->OwnerBuilder; }

// Gives the item an image without a file, as the menu stills need; LoadPicture then has nothing to
// read.
void TPhotoAlbumItem::SetPicture(const QImage& picture) { LoadedPicture = std::make_unique<QImage>(picture); }

void TPhotoAlbumItem::LoadPicture() {
  if (!LoadedPicture) LoadedPicture = std::make_unique<QImage>(ReadOrRaise(PictureFile, "picture"));
  // The Encoded mark keeps a photo from being encoded twice, as it is loaded again when it is both
  // a cover and on a menu page. If encoding throws, the mark stays unset.
  if (Builder().EncodeOnLoad && !Encoded) {
    EncodeStill();
    Encoded = true;
  }
}

// Callers free each photo once it is drawn, so a large album does not keep all its pictures in
// memory. The Encoded mark stays.
void TPhotoAlbumItem::FreePicture() { LoadedPicture.reset(); }

QImage TPhotoAlbumItem::RenderStill() const {
  const TPhotoVCDCreator& b = Builder();
  const QSize size = b.StillPictureSize();
  QImage still = NewScreen(size, Qt::black);
  QRect photo(QPoint(0, 0), size);
  // The margin is left for photos only, since menu pages are drawn with the same 50 and 30 pixels
  // already: 704 by 576 leaves 604 by 516.
  if (b.Overscan && !IsMenuStill) photo.adjust(50, 30, -50, -30);
  {
    QPainter p(&still);
    // A menu still was rendered at screen size with the aspect applied to its pictures; applying
    // it again would distort it, hence 0. After the call, photo is the rectangle the picture
    // really covers.
    if (LoadedPicture) DrawFitted(p, *LoadedPicture, photo, IsMenuStill ? 0.0 : b.AspectFactor);
  }
  if (!OverlayText.isEmpty()) {
    const QFont f = FontForDrawing(TextFont);
    const int align = TextAlignment == 1 ? Qt::AlignRight : TextAlignment == 2 ? Qt::AlignHCenter : Qt::AlignLeft;
    const int flags = Qt::TextWordWrap | Qt::AlignTop | align;
    QRect measured;
    {
      QPainter p(&still);
      p.setFont(f);
      QRect area(photo.left(), photo.top(), std::max(1, photo.width()), std::max(1, size.height() - photo.top()));
      measured = p.boundingRect(area, flags, OverlayText);
    }
    // The block's size counts from the still's origin, the margin included.
    const int bw = measured.right() + 1, bh = measured.bottom() + 1;
    const QRect block(PlaceBy(TextLeft, size.width(), bw), PlaceBy(TextTop, size.height(), bh), bw, bh);
    DarkenRect(still, block.adjusted(-5, -5, 5, 5), 0.5);
    QPainter p(&still);
    p.setFont(f);
    p.setPen(ColorFromStored(TextFont.Color));
    p.drawText(block, flags, OverlayText);
  }
  if (!OverlayPicture.isEmpty()) {
    const QImage over = ReadOrRaise(OverlayPicture, "overlay picture");
    QRect r;
    // When stretched, the overlay covers the photo, and the two offsets widen it on both sides, or
    // shrink it when negative. Otherwise it keeps its own size and is placed on the whole screen.
    if (StretchOverlay)
      r = photo.adjusted(-OverlayLeft, -OverlayTop, OverlayLeft, OverlayTop);
    else
      r = QRect(PlaceBy(OverlayLeft, size.width(), over.width()), PlaceBy(OverlayTop, size.height(), over.height()),
                over.width(), over.height());
    QPainter p(&still);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.drawImage(r, WithTransparentColor(over, OverlayTransparentColor));
  }
  return still;
}

// Renders the still, encodes it and writes it to the work folder. It needs LoadedPicture for
// anything but a black background, and throws EPhotoAlbumError when the folder, the encoder or the
// file fails.
void TPhotoAlbumItem::EncodeStill() {
  TPhotoVCDCreator& b = Builder();
  const int standard = b.StillStandard;
  StillKind = standard >= 2 ? 1 : 0;
  Norm = standard == 1 || standard == 3 ? 1 : 2;
  const QImage still = RenderStill();
  const QString path = JoinPath(b.WorkFolder, FileName);
  ForceFolder(QFileInfo(path).absolutePath());
  if (!FolderExists(QFileInfo(path).absolutePath()))
    throw EPhotoAlbumError(
        QStringLiteral("The folder \"%1\" could not be created.").arg(QDir::toNativeSeparators(QFileInfo(path).absolutePath())).toStdString());

  // The frame, the stream and the parameters must outlive the encoder's run, because the callbacks
  // reach them through gStill.
  const QByteArray frame = PackedFrame(still);
  QByteArray stream;
  TEncoderParams params{};
  InitEncoderParams(params);
  params.OnVideoFrame = StillFrameCallback;
  params.OnAudioBlock = nullptr;
  params.OnOutput = StillOutputCallback;
  params.Duration = 2.0;
  params.StillPicture = 1;
  params.VideoNorm = Norm == 1 ? kVideoNormNtsc : kVideoNormPal;
  params.HasAudio = 0;
  gStill = {&frame, &stream, &params};
  std::string error;
  // Starts as failed, so an encoder that cannot be loaded ends in the same throw as one that
  // stops.
  std::int32_t result = orv::video::kEncodeFailed;
  if (!LoadEncoder(3)) {
    error = EncoderLoadError();
  } else {
    result = EncodeWithBoundEncoder(params, &error);
  }
  // Cleared and freed before the result is tested, so the throw leaves neither stale pointers nor
  // unreleased parameters.
  gStill = {};
  FreeEncoderParams(params);
  if (result != orv::video::kEncodeFinished)
    throw EPhotoAlbumError("The still of \"" + QDir::toNativeSeparators(PictureFile.isEmpty() ? FileName : PictureFile).toStdString() +
                           "\" could not be encoded: " + (error.empty() ? std::string("the encoder stopped") : error));
  // The patch must come before the zero filling: it looks at the last three sectors, which would
  // otherwise be filler.
  PatchStillTail(stream);
  if (stream.size() < kStillFileBytes) stream.append(QByteArray(kStillFileBytes - stream.size(), '\0'));
  WriteBytes(path, stream);
  b.WrittenFiles.push_back(path);
}

// ---- TPhotoAlbum ----

TPhotoAlbum::TPhotoAlbum(TPhotoVCDCreator& builder)
    : NumbersFont(MakeFont(QStringLiteral("Verdana"), 20, 0xFFFFFF, true)),
      OwnerBuilder(&builder),
      TitleFont(MakeFont(QStringLiteral("Verdana"), 9, 0x000000, true)) {}

TPhotoAlbum::~TPhotoAlbum() = default;

// The item is created through the builder's segment list, and Photos keeps a plain pointer to it.
// The cast relies on the factory passed here making a TPhotoAlbumItem. Menu stills come this way
// too, with an empty file name.
TPhotoAlbumItem* TPhotoAlbum::AddPicture(const QString& fileName) {
  auto* item = static_cast<TPhotoAlbumItem*>(OwnerBuilder->AddSegment([] { return std::make_unique<TPhotoAlbumItem>(); }));
  item->OwnerAlbum = this;
  item->PictureFile = fileName;
  const int standard = OwnerBuilder->StillStandard;
  item->StillKind = standard >= 2 ? 1 : 0;
  item->Norm = standard == 1 || standard == 3 ? 1 : 2;
  Photos.push_back(item);
  return item;
}

// Renders a page at its first request and keeps it. The reference holds until RenderMenuPage is
// called with a negative index, which discards the pages.
const QImage& TPhotoAlbum::GetMenuPage(int index) {
  if (MenuPages.empty()) RenderMenuPage(-1);
  if (index < 0 || index >= GetMenuPageCount())
    throw EPhotoAlbumError("The album \"" + AlbumTitle.toStdString() + "\" has no menu page " + std::to_string(index + 1) + ".");
  if (!MenuPages[std::size_t(index)]) RenderMenuPage(index);
  return *MenuPages[std::size_t(index)];
}

void TPhotoAlbum::RenderMenuPage(int index) {
  const int items = ItemCount();
  if (index < 0) {
    // Nine photos to a page, rounded up: 0 photos give no page, 9 give one and 10 give two.
    MenuPages.assign(std::size_t((items + 8) / 9), std::nullopt);
    return;
  }
  if (MenuPages.empty()) RenderMenuPage(-1);
  if (index >= GetMenuPageCount()) return;
  TPhotoVCDCreator& b = *OwnerBuilder;
  const QImage next = NextPicture.isEmpty() ? QImage() : ReadOrRaise(NextPicture, "navigation picture");
  const QImage prev = PreviousPicture.isEmpty() ? QImage() : ReadOrRaise(PreviousPicture, "navigation picture");
  const QImage back = PageBackPicture.isEmpty() ? QImage() : ReadOrRaise(PageBackPicture, "background picture");
  const QSize size = b.StillPictureSize();
  QImage page = NewScreen(size, ColorFromStored(PageColor));
  QRect content(QPoint(0, 0), size);
  content.adjust(50, 30, -50, -30);
  {
    QPainter p(&page);
    DrawBackground(p, back, PageBackLayout, size);
    const QFont tf = FontForDrawing(TitleFont);
    p.setFont(tf);
    p.setPen(ColorFromStored(TitleFont.Color));
    p.drawText(content, Qt::AlignLeft | Qt::AlignTop, AlbumTitle);
    content.setTop(content.top() + QFontMetrics(tf).height() + 10);
    // Room for the taller of the two navigation pictures is kept on every page, even where only
    // one is drawn; a null picture has height 0.
    content.setBottom(content.bottom() - std::max(next.height(), prev.height()));
    if (index > 0 && !prev.isNull())
      p.drawImage(QPoint(content.left(), content.bottom() + 1), WithTransparentColor(prev, TransparentColor));
    if (index < GetMenuPageCount() - 1 && !next.isNull())
      p.drawImage(QPoint(content.right() + 1 - next.width(), content.bottom() + 1), WithTransparentColor(next, TransparentColor));
  }
  const int first = index * 9;
  const int n = std::min(9, items - first);
  // The grid follows the number of photos: 4 stand two by two, 5 and 6 take two rows of three
  // columns, 7 to 9 take three.
  const int cols = n <= 1 ? 1 : n == 2 ? 2 : n == 3 ? 3 : n == 4 ? 2 : 3;
  const int rows = n <= 3 ? 1 : n <= 6 ? 2 : 3;
  const int cellH = content.height() / rows, cellW = content.width() / cols;
  const int shadow = b.ShadowSize;
  // The step shrinks as the shadow grows, so that the fade keeps its proportion: 0.03 for 15
  // pixels, 0.015 for 30.
  const double step = shadow > 0 ? 0.03 / (shadow / 15.0) : 0.03;
  for (int k = 0; k < n; ++k) {
    const int i = first + k;
    TPhotoAlbumItem* item = Photos[std::size_t(i)];
    const QString text = QStringLiteral("Creating Menu Screen: %1 (Item %2/%3)").arg(AlbumTitle);
    // When a disc is built, progress counts through the whole album; for a single page it counts
    // that page's photos.
    if (b.EncodeOnLoad)
      b.DoProgress(text.arg(i + 1).arg(items), i + 1, b.CancelRequested, items);
    else
      b.DoProgress(text.arg(k + 1).arg(n), k + 1, b.CancelRequested, n);
    if (b.CancelRequested) RaiseUserBreak();
    // This also encodes the photo's own still while EncodeOnLoad is set.
    item->LoadPicture();
    // Cells run left to right, then down a row; each is shrunk by 2 on every side.
    const QRect cell = QRect(content.left() + (k % cols) * cellW, content.top() + (k / cols) * cellH, cellW, cellH).adjusted(2, 2, -2, -2);
    // The shadow falls to the right and below, so its size is taken off the cell first.
    QRect r(cell.left(), cell.top(), std::max(1, cell.width() - shadow), std::max(1, cell.height() - shadow));
    {
      QPainter p(&page);
      DrawFitted(p, *item->LoadedPicture, r, b.AspectFactor);
    }
    DrawDropShadow(page, r, shadow, step);
    // The number restarts at 1 on each page and matches the order in which BuildMenus adds the
    // selections.
    DrawNumberBox(page, r, NumbersFont, k + 1);
    item->FreePicture();
  }
  // Stored only when complete: after a cancel or an unreadable photo the page stays empty and is
  // rendered anew next time.
  MenuPages[std::size_t(index)] = page;
}

// Makes one selection list for each menu page and one play list for each photo, and links them.
// MainMenu must exist already, as every page returns to it.
void TPhotoAlbum::BuildMenus() {
  TPhotoVCDCreator& b = *OwnerBuilder;
  // Drops pages kept from an earlier preview. Were they reused, their photos would not be loaded,
  // and so not encoded.
  RenderMenuPage(-1);
  b.DoProgress(QString(), 0, b.CancelRequested, ItemCount());
  TVCDSelectionList* previousPage = nullptr;
  TVCDPlayList* previousPhoto = nullptr;
  FirstMenuPage = nullptr;
  for (int page = 0; page < GetMenuPageCount(); ++page) {
    if (b.CancelRequested) RaiseUserBreak();
    auto sel = std::make_unique<TVCDSelectionList>();
    TVCDSelectionList* s = sel.get();
    s->BaseSelection = 1;
    s->PreviousList = previousPage;
    s->ReturnList = b.MainMenu;
    // A page that times out leads back to itself, so it stays on the screen.
    s->TimeoutList = s;
    s->SetTimeout(60);
    b.Sequences.push_back(std::move(sel));
    if (!FirstMenuPage) FirstMenuPage = s;
    if (previousPage) previousPage->NextList = s;
    TPhotoAlbumItem* still = b.MenuAlbum->AddPicture(QString());
    still->IsMenuStill = true;
    // Rendering the page loads and encodes its photos, so their stills are written before the
    // page's own.
    still->SetPicture(GetMenuPage(page));
    still->EncodeStill();
    still->Encoded = true;
    still->FreePicture();
    s->DisplayItem = still;
    for (int j = page * 9; j < std::min(ItemCount(), page * 9 + 9); ++j) {
      auto list = std::make_unique<TVCDPlayList>();
      TVCDPlayList* pl = list.get();
      pl->PlayItems = {Photos[std::size_t(j)]};
      // The chain of photos runs on across pages: with 10 photos, the tenth has the ninth as its
      // previous, though it returns to page two.
      pl->PreviousList = previousPhoto;
      pl->ReturnList = s;
      // A negative time waits for a key.
      if (WaitTime < 0) pl->PlayWait = 255;
      else pl->SetWaitTime(WaitTime);
      if (!s->DefaultList) s->DefaultList = pl;
      if (previousPhoto) previousPhoto->NextList = pl;
      b.Sequences.push_back(std::move(list));
      // The last photo leads to the first menu page, which closes the round.
      if (j == ItemCount() - 1) pl->NextList = FirstMenuPage;
      s->Selections.push_back(pl);
      previousPhoto = pl;
    }
    previousPage = s;
  }
}

// Writes two JPEGs and a page for each photo, then the album's own page. HtmlFolder must be set
// before, as WriteHtml does. The number a counts from 0, so the first photo of the first album
// gives T00_000.JPG and I00_000.HTM. coverText returns the cover's image tag, or stays empty
// without a cover.
void TPhotoAlbum::WriteHtmlPages(const QString& folder, int a, QString& coverText) {
  TPhotoVCDCreator& b = *OwnerBuilder;
  coverText.clear();
  const QString title = HtmlEscape(AlbumTitle);
  auto name = [](const char* pattern, int album, int item) {
    return QString::asprintf(pattern, album, item);
  };
  QString album = QStringLiteral("<html><head>" ORV_HTML_CHARSET "<title>%1</title></head><body style=\"%2 background-color: %3;\"><h1 style=\"%4\">%5</h1>")
                      .arg(title, FontToCss(NumbersFont), ColorToHtml(PageColor), FontToCss(TitleFont), title);
  album += QStringLiteral("<div align=center><table border=0 width=798><tr>");
  const int count = ItemCount();
  // Each file is recorded three times: for deletion, for the disc's HTML folder and for the
  // sectors the disc needs.
  auto add = [&](const QString& fileName, const QByteArray& bytes) {
    const QString path = JoinPath(folder, fileName);
    WriteBytes(path, bytes);
    b.WrittenFiles.push_back(path);
    b.HtmlFolder->Children.AddFile(path);
    b.ExtraSectors += SectorsOf(bytes.size());
  };
  auto addPicture = [&](const QString& fileName, const QImage& picture) {
    const QString path = JoinPath(folder, fileName);
    QString error;
    if (!orv::picture::WritePicture(picture, path, &error))
      throw EPhotoAlbumError(QStringLiteral("The picture \"%1\" could not be written: %2").arg(QDir::toNativeSeparators(path), error).toStdString());
    b.WrittenFiles.push_back(path);
    b.HtmlFolder->Children.AddFile(path);
    // The size is read back from the file, since it is known only after compression.
    b.ExtraSectors += SectorsOf(QFileInfo(path).size());
  };
  for (int i = 0; i < count; ++i) {
    const int n = i + 1;
    b.DoProgress(QStringLiteral("Preparing HTML Album: %1 (Item %2/%3)").arg(AlbumTitle).arg(n).arg(count), n, b.CancelRequested, count);
    TPhotoAlbumItem* item = Photos[std::size_t(i)];
    item->LoadPicture();
    const THtmlPictureSizes sz = HtmlPictureSizes(item->LoadedPicture->size());
    const QString thumb = name("T%.2d_%.3d.JPG", a, i), large = name("I%.2d_%.3d.JPG", a, i);
    addPicture(thumb, item->LoadedPicture->scaled(sz.Thumbnail, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                          .convertToFormat(QImage::Format_RGB888));
    addPicture(large, item->LoadedPicture->scaled(sz.Large, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                          .convertToFormat(QImage::Format_RGB888));
    item->FreePicture();
    if (item == CoverItem)
      coverText = QStringLiteral("<img border=0 width=%1 height=%2 src=\"%3\">").arg(sz.Thumbnail.width()).arg(sz.Thumbnail.height()).arg(thumb);
    album += QStringLiteral("<td width=266 align=center valign=center><a href=\"%1\"><img border=0 width=%2 height=%3 src=\"%4\"></a></td>")
                 .arg(name("I%.2d_%.3d.HTM", a, i))
                 .arg(sz.Thumbnail.width())
                 .arg(sz.Thumbnail.height())
                 .arg(thumb);
    // Three thumbnails to a row.
    if (n % 3 == 0) album += QStringLiteral("</tr><tr>");
    QString photo = QStringLiteral("<html><head>" ORV_HTML_CHARSET "<title>%1</title></head><body style=\"%2 background-color: %3;\">")
                        .arg(title, FontToCss(NumbersFont), ColorToHtml(PageColor));
    photo += QStringLiteral("<p align=center>");
    if (i > 0) photo += QStringLiteral("<a href=\"%1\">%2</a>").arg(name("I%.2d_%.3d.HTM", a, i - 1), HtmlEscape(b.TextPrevious));
    if (i > 0 && i < count - 1) photo += QStringLiteral(" | ");
    if (i < count - 1) photo += QStringLiteral("<a href=\"%1\">%2</a>").arg(name("I%.2d_%.3d.HTM", a, i + 1), HtmlEscape(b.TextNext));
    photo += QStringLiteral("</p>");
    photo += QStringLiteral("<div align=center><img src=\"%1\" width=%2 height=%3></div>").arg(large).arg(sz.Large.width()).arg(sz.Large.height());
    photo += QStringLiteral("<p align=center><a href=\"%1\">%2</a></p></body></html>").arg(QString::asprintf("ALBUM%.2d.HTM", a), HtmlEscape(b.TextReturn));
    add(name("I%.2d_%.3d.HTM", a, i), photo.toUtf8());
    if (b.CancelRequested) RaiseUserBreak();
  }
  album += QStringLiteral("</tr></table></div>");
  album += QStringLiteral("<p align=center><a href=\"INDEX.HTM\">%1</a></p></body></html>").arg(HtmlEscape(b.TextReturn));
  add(QString::asprintf("ALBUM%.2d.HTM", a), album.toUtf8());
}

// ---- TPhotoVCDCreator ----

TPhotoVCDCreator::TPhotoVCDCreator()
    : FooterTextFont(MakeFont(QStringLiteral("Verdana"), 12, 0x000000)),
      AlbumListFont(MakeFont(QStringLiteral("Verdana"), 12, 0xFFFFFF)),
      MenuAlbum(std::make_unique<TPhotoAlbum>(*this)),
      LinkFont(MakeFont(QStringLiteral("Verdana"), 12, 0x000000)),
      TitleTextFont(MakeFont(QStringLiteral("Verdana"), 24, 0x000000)) {
  ResourceFolder = JoinPath(QString::fromStdString(orv::paths::ProgramDataDir()), QStringLiteral("album"));
}

TPhotoVCDCreator::~TPhotoVCDCreator() = default;

// The pointer stays valid when more albums are added, because the list holds each album by its own
// allocation.
TPhotoAlbum* TPhotoVCDCreator::AddAlbum() {
  PhotoAlbums.push_back(std::make_unique<TPhotoAlbum>(*this));
  return PhotoAlbums.back().get();
}

// The handler sets cancel through the reference; callers test it afterwards and raise the break
// themselves. Without a handler it is left unchanged.
void TPhotoVCDCreator::DoProgress(const QString& text, int item, bool& cancel, int count) {
  if (OnProgress) OnProgress(text, item, cancel, count);
}

const QImage& TPhotoVCDCreator::GetMainMenuBitmap() {
  if (!MainMenuBitmap) RenderMainMenu();
  return *MainMenuBitmap;
}

// IsMenuStill and the picture must be set before encoding, because RenderStill reads both.
TPhotoAlbumItem* TPhotoVCDCreator::MakeMenuStill(const QImage& screen) {
  TPhotoAlbumItem* still = MenuAlbum->AddPicture(QString());
  still->IsMenuStill = true;
  still->SetPicture(screen);
  still->EncodeStill();
  still->Encoded = true;
  still->FreePicture();
  return still;
}

void TPhotoVCDCreator::RenderMainMenu() {
  const QSize size = StillPictureSize();
  const QImage back = MenuBackPicture.isEmpty() ? QImage() : ReadOrRaise(MenuBackPicture, "background picture");
  QImage menu = NewScreen(size, ColorFromStored(MenuBackColor));
  QRect content(QPoint(0, 0), size);
  content.adjust(50, 30, -50, -30);
  // bottom is the first row below the area; top and bottom then close in as title, footer and list
  // take their space.
  int top = content.top(), bottom = content.bottom() + 1;
  {
    QPainter p(&menu);
    DrawBackground(p, back, MenuBackLayout, size);
    const QFont tf = FontForDrawing(TitleTextFont);
    p.setFont(tf);
    p.setPen(ColorFromStored(TitleTextFont.Color));
    p.drawText(QRect(content.left(), top, content.width(), bottom - top), Qt::AlignLeft | Qt::AlignTop, TitleText);
    top += QFontMetrics(tf).height() + 10;
    const QFont ff = FontForDrawing(FooterTextFont);
    const int fh = QFontMetrics(ff).height();
    p.setFont(ff);
    p.setPen(ColorFromStored(FooterTextFont.Color));
    p.drawText(QRect(content.left(), bottom - fh, content.width(), fh), Qt::AlignLeft | Qt::AlignTop, FooterText);
    bottom -= fh;
    const QFont lf = FontForDrawing(AlbumListFont);
    p.setFont(lf);
    p.setPen(ColorFromStored(AlbumListFont.Color));
    top += 20;
    const int lineStep = QFontMetrics(lf).boundingRect(QStringLiteral("1")).height() + 4;
    for (int i = 0; i < AlbumCount(); ++i) {
      p.drawText(QRect(content.left(), top, content.width(), lineStep + 20), Qt::AlignLeft | Qt::AlignTop,
                 QStringLiteral("%1. %2").arg(i + 1).arg(GetAlbum(i)->AlbumTitle));
      top += std::max(QFontMetrics(lf).height(), lineStep);
    }
  }
  int q = 0;
  for (const auto& a : PhotoAlbums)
    if (a->CoverItem) ++q;
  // At most ten covers are shown, in two rows of five; further albums appear in the list only.
  q = std::min(q, 10);
  if (q > 0) {
    int cellW, cellH, cellTop;
    const int cw = content.width();
    if (q <= 5) {
      cellW = cw / q;
      cellH = cellW;
      // Cells are square unless the list leaves too little height; then they are flattened to fit
      // what remains.
      if (bottom - cellH < top) {
        cellH = bottom - top;
        cellTop = top;
      } else {
        cellTop = bottom - cellH;
      }
    } else {
      cellW = cw / 5;
      cellH = cellW;
      if (bottom - 2 * cellH < top) cellH = (bottom - top) / 2;
      cellTop = bottom - 2 * cellH;
    }
    // A long album list can use up all the space, which would make the height zero or negative.
    cellH = std::max(cellH, 1);
    const int shadow = ShadowSize;
    const double step = shadow > 0 ? 0.03 / (shadow / 15.0) : 0.03;
    int drawn = 0;
    QPoint cell(content.left(), cellTop);
    for (int j = 0; j < AlbumCount() && drawn < q; ++j) {
      DoProgress(QStringLiteral("Preparing main menu..."), j + 1, CancelRequested, AlbumCount());
      if (CancelRequested) RaiseUserBreak();
      TPhotoAlbumItem* cover = GetAlbum(j)->CoverItem;
      if (!cover) continue;
      cover->LoadPicture();
      QRect r(cell.x(), cell.y(), std::max(1, cellW - shadow - 3), std::max(1, cellH - shadow - 3));
      {
        QPainter p(&menu);
        DrawFitted(p, *cover->LoadedPicture, r, AspectFactor);
      }
      DrawDropShadow(menu, r, shadow, step);
      // The number is the album's place in the list, not the count of covers drawn: if the second
      // album has no cover, the boxes read 1 and 3.
      DrawNumberBox(menu, r, GetAlbum(j)->NumbersFont, j + 1);
      cover->FreePicture();
      ++drawn;
      if (drawn == 5) cell = QPoint(content.left(), cellTop + cellH);
      else cell.rx() += cellW;
    }
  }
  MainMenuBitmap = menu;
}

// Counts one still for each photo and one for each menu page of nine: 10 photos make 12 stills, so
// 4,627,360 bytes. HTML pages and copied originals are not included.
std::int64_t TPhotoVCDCreator::EstimatedBytes() const {
  std::int64_t stills = 0;
  for (const auto& a : PhotoAlbums) stills += a->ItemCount() + (a->ItemCount() + 8) / 9;
  return 393760 + 352800 * stills;
}

// An empty argument means the work folder. The album pages are written before the index is
// finished, since each returns the cover tag that the index shows.
void TPhotoVCDCreator::WriteHtml(const QString& folderArg) {
  const QString folder = folderArg.isEmpty() ? WorkFolder : folderArg;
  ForceFolder(folder);
  if (!FolderExists(folder))
    throw EPhotoAlbumError(QStringLiteral("The folder \"%1\" could not be created.").arg(QDir::toNativeSeparators(folder)).toStdString());
  if (!HtmlFolder) HtmlFolder = RootFolder.Children.AddFolder(QStringLiteral("HTML"));
  const QString title = HtmlEscape(TitleText);
  QString index = QStringLiteral("<html><head>" ORV_HTML_CHARSET "<title>%1</title></head><body style=\"%2 background-color: %3;\"><h1 style=\"%4\">%5</h1><ul>")
                      .arg(title, FontToCss(AlbumListFont), ColorToHtml(MenuBackColor), FontToCss(TitleTextFont), title);
  for (int i = 0; i < AlbumCount(); ++i) {
    QString cover;
    GetAlbum(i)->WriteHtmlPages(folder, i, cover);
    index += QStringLiteral("<li><a href=\"%1\">%2%3</a></li>")
                 .arg(QString::asprintf("ALBUM%.2d.HTM", i), cover.isEmpty() ? QString() : cover + QLatin1Char(' '),
                      HtmlEscape(GetAlbum(i)->AlbumTitle));
  }
  index += QStringLiteral("</ul></body></html>");
  const QString path = JoinPath(folder, QStringLiteral("INDEX.HTM"));
  const QByteArray bytes = index.toUtf8();
  WriteBytes(path, bytes);
  WrittenFiles.push_back(path);
  HtmlFolder->Children.AddFile(path);
  ExtraSectors += SectorsOf(bytes.size());
}

void TPhotoVCDCreator::WriteVCDFiles() {
  CancelRequested = false;
  int photos = 0;
  for (const auto& a : PhotoAlbums) photos += a->ItemCount();
  if (photos == 0) throw EPhotoAlbumError("The photo album holds no pictures to put on a disc.");
  ForceFolder(WorkFolder);
  if (!FolderExists(WorkFolder))
    throw EPhotoAlbumError(QStringLiteral("The folder \"%1\" could not be created.").arg(QDir::toNativeSeparators(WorkFolder)).toStdString());
  const std::int64_t free = GetDiskFree(WorkFolder);
  // A negative answer does not count as too little space, so the work goes on.
  if (free >= 0 && free < EstimatedBytes())
    throw EPhotoAlbumError(QStringLiteral("The album needs about %1 in \"%2\", which has %3 free.")
                               .arg(FormatByteSize(EstimatedBytes()), QDir::toNativeSeparators(WorkFolder), FormatByteSize(free))
                               .toStdString());
  const QString blank = JoinPath(ResourceFolder, QStringLiteral("blank.mpg"));
  // Checked before any encoding, so that a missing file is reported before the long work starts.
  if (!QFileInfo(blank).isFile())
    throw EPhotoAlbumError(QStringLiteral("The file \"%1\" that every album disc carries as its MPEG track is missing.")
                               .arg(QDir::toNativeSeparators(blank))
                               .toStdString());
  TVCDEntry* entry = AddEntry();
  entry->SourceFile = blank;
  entry->Norm = 2;
  if (CopyPictures && !OriginalFolder) OriginalFolder = RootFolder.Children.AddFolder(QStringLiteral("ORIGINAL"));
  std::int32_t copied = 0;
  // Must be on before the main menu is rendered, since the covers loaded there are encoded on the
  // way.
  EncodeOnLoad = true;
  try {
    // Called directly, not through GetMainMenuBitmap, which could return an older picture and
    // leave the covers unloaded.
    RenderMainMenu();
    auto main = std::make_unique<TVCDSelectionList>();
    // Set before the albums are built, because their menu pages take it as their return list.
    MainMenu = main.get();
    MainMenu->BaseSelection = 1;
    Sequences.push_back(std::move(main));
    MainMenu->DisplayItem = MakeMenuStill(GetMainMenuBitmap());
    for (int i = 0; i < AlbumCount(); ++i) {
      TPhotoAlbum* album = GetAlbum(i);
      album->BuildMenus();
      MainMenu->Selections.push_back(album->FirstMenuPage);
      if (i == 0) {
        MainMenu->DefaultList = album->FirstMenuPage;
        MainMenu->TimeoutList = album->FirstMenuPage;
        MainMenu->SetTimeout(60);
      }
      if (CopyPictures) {
        for (int j = 0; j < album->ItemCount(); ++j) {
          const QString file = album->GetItem(j)->PictureFile;
          TVCDFSFile* f = OriginalFolder->Children.AddFile(file);
          const QString ext = QFileInfo(file).suffix().isEmpty() ? QString() : QLatin1Char('.') + QFileInfo(file).suffix();
          // Copies are numbered from 1, unlike the HTML files: the third picture of the first
          // album becomes I01_0003 with its own extension.
          f->DestinationName = QString::asprintf("I%.2d_%.4d", i + 1, j + 1) + ext;
          copied += SectorsOf(QFileInfo(file).size());
        }
      }
    }
  } catch (...) {
    // A failure or a cancel must not leave the flag on, or a later preview would encode stills
    // while it draws.
    EncodeOnLoad = false;
    UnloadEncoder();
    throw;
  }
  EncodeOnLoad = false;
  // This assigns, while WriteHtml adds to the value, so it has to come first.
  ExtraSectors = copied + 2100;
  if (MakeHtml) {
    HtmlFolder = RootFolder.Children.AddFolder(QStringLiteral("HTML"));
    try {
      WriteHtml(JoinPath(WorkFolder, QStringLiteral("HTML")));
    } catch (...) {
      UnloadEncoder();
      throw;
    }
  }
  UnloadEncoder();
  // Comes last, when the segments, sequences, folders and extra sectors are complete.
  TVCDCreator::WriteVCDFiles();
}

void TPhotoVCDCreator::DeleteFiles() {
  // Goes by the segment names as well, since a still whose writing failed halfway is not in
  // WrittenFiles.
  for (const auto& s : Segments) DeleteFile(JoinPath(WorkFolder, s->FileName));
  for (const QString& f : WrittenFiles) DeleteFile(f);
  WrittenFiles.clear();
  TVCDCreator::DeleteFiles();
}
