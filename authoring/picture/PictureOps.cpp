/*
 * Reads, checks, edits and writes pictures. ReadPicture decodes a file and then refuses a JPEG
 * without its end marker; a TPictureReaderWarnings object alive around the read holds back the
 * decoder's messages in globals shared under gHeldLock, until they are released or dropped. The
 * editing operations leave their input alone and return a result, often the unchanged picture when
 * the arguments make no sense. ReduceColors and Convert256 share one median cut palette, and
 * Resample goes through a DIB with swapped channels. Hidden text is kept in the lowest bits of the
 * colour channels, behind a tag and a length.
 */
#include "authoring/picture/PictureOps.h"

#include <limits>

#include "platform/video/DIBmap.h"
#include "platform/video/Resample.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QLoggingCategory>
#include <QPainter>
#include <QSet>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

namespace orv::picture {

namespace {

// Whether a JPEG file ends before its end-of-image marker: a photo cut off while it was copied
// from a camera's card. The decoder fills the missing part with grey and only warns. Segments
// are walked by their lengths; inside scan data a 0xFF followed by 0 (a stuffed byte), a
// restart code or another 0xFF (fill) is data, any other code the next marker. Data after the
// marker (the trailers some phones append) is not looked at.
bool JpegCutOff(const unsigned char* p, qint64 n) {
  // Not a JPEG (by its start of image): nothing to judge.
  if (n < 2 || p[0] != 0xFF || p[1] != 0xD8) return false;
  // Starts just past the start-of-image marker.
  qint64 i = 2;
  for (;;) {
    while (i < n && p[i] != 0xFF) ++i;
    while (i < n && p[i] == 0xFF) ++i;
    // Running out of bytes anywhere before the end marker means the file was cut off.
    if (i >= n) return true;
    const unsigned char code = p[i++];
    if (code == 0xD9) return false;
    // These codes stand alone, with no length after them; reading one would jump to a wrong place.
    if (code == 0x01 || (code >= 0xD0 && code <= 0xD7)) continue;
    if (i + 2 > n) return true;
    // The length is big-endian and counts its own two bytes: 00 10 moves 16 bytes on from here.
    // Less than 2 is therefore impossible.
    const qint64 length = (qint64(p[i]) << 8) | p[i + 1];
    if (length < 2 || i + length > n) return true;
    i += length;
    // Only a start of scan is followed by data without a length; after other segments the next
    // marker follows directly.
    if (code != 0xDA) continue;
    for (;;) {
      while (i < n && p[i] != 0xFF) ++i;
      // A 0xFF as the very last byte has no code after it, so the file ends in the middle of
      // something.
      if (i + 1 >= n) return true;
      const unsigned char next = p[i + 1];
      // Stuffed bytes and restart codes are stepped over whole. On a real marker the loop ends
      // with i still at its 0xFF, where the outer loop picks it up; a progressive file comes
      // through here once per scan.
      if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) i += 2;
      else if (next == 0xFF) i += 1;
      else break;
    }
  }
}

bool JpegFileCutOff(const QString& path) {
  QFile file(path);
  // A file that cannot be opened is not called cut off; this check only judges bytes it has seen.
  if (!file.open(QIODevice::ReadOnly)) return false;
  const qint64 size = file.size();
  // Mapping spares a copy of the whole file in memory. The answer must be worked out before the
  // unmap, and where mapping fails the file is read instead.
  if (uchar* mapped = file.map(0, size)) {
    const bool cut = JpegCutOff(mapped, size);
    file.unmap(mapped);
    return cut;
  }
  const QByteArray bytes = file.readAll();
  return JpegCutOff(reinterpret_cast<const unsigned char*>(bytes.constData()), bytes.size());
}

}  // namespace

QImage ReadPicture(const QString& path, QString* error) {
  QImageReader reader(path);
  // A picture that would need more memory than this fails to read and takes the error path below.
  reader.setAllocationLimit(kReadLimitMB);
  // Applies the orientation stored in the file, so the pixels come out upright.
  reader.setAutoTransform(true);
  QImage img = reader.read();
  if (img.isNull()) {
    if (error) *error = reader.errorString();
    return img;
  }
  // A cut-off JPEG is refused as a cut-off PNG is, not shown half grey.
  const QString cut = PictureFileCutOff(path);
  // An empty text means the file is complete. The check comes after decoding, so a file the reader
  // rejects keeps the reader's own error.
  if (!cut.isEmpty()) {
    if (error) *error = cut;
    return QImage();
  }
  return img;
}

QString PictureFileCutOff(const QString& path) {
  return JpegFileCutOff(path) ? QStringLiteral("the file ends before the picture does (it was cut off)") : QString();
}

namespace {

// Holds copies of the texts, because the message context only lends its pointers for the length of
// the handler call.
struct THeldMessage {
  QtMsgType Type;
  QByteArray File, Function, Category;
  int Line;
  QString Text;
};

// Guards the four variables below, which the handler may reach from any thread that logs.
std::mutex gHeldLock;
bool gHolding = false;
std::thread::id gHoldingThread;  // only the reading thread's warnings are held
// The handler that was installed before; it gets whatever is not held.
QtMessageHandler gPassOn = nullptr;
std::vector<THeldMessage> gHeld;

void HoldReaderWarnings(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  // The comparison covers the 14 characters of the prefix, so subcategories of the image readers
  // match too.
  const bool reader = context.category != nullptr && std::strncmp(context.category, "qt.gui.imageio", 14) == 0;
  QtMessageHandler passOn = nullptr;
  {
    std::lock_guard<std::mutex> lock(gHeldLock);
    if (gHolding && reader && std::this_thread::get_id() == gHoldingThread) {
      // A null pointer becomes a null QByteArray, which lets PassOn hand on a null again.
      gHeld.push_back({type, QByteArray(context.file), QByteArray(context.function), QByteArray(context.category),
                       context.line, text});
      return;
    }
    // Only copied under the lock and called after it is let go: a handler that logs something
    // itself would come back here and block on the same mutex.
    passOn = gPassOn;
  }
  if (passOn) passOn(type, context, text);
}

void PassOn(const std::vector<THeldMessage>& held, QtMessageHandler to) {
  if (!to) return;
  for (const THeldMessage& m : held) {
    // The rebuilt context points into the held message, which outlives the call.
    const QMessageLogContext context(m.File.isNull() ? nullptr : m.File.constData(), m.Line,
                                     m.Function.isNull() ? nullptr : m.Function.constData(),
                                     m.Category.isNull() ? nullptr : m.Category.constData());
    to(m.Type, context, m.Text);
  }
}

}  // namespace

TPictureReaderWarnings::TPictureReaderWarnings() {
  std::lock_guard<std::mutex> lock(gHeldLock);
  // One inside another (a picture read while another is) holds what the outer one holds.
  if (gHolding) {
    // The inner object changes nothing and its destructor does nothing, so the outer one must live
    // longer.
    FInner = true;
    return;
  }
  // Installed while the lock is held: a thread that logs at this moment waits in the new handler
  // until gPassOn is set, and its message is not lost.
  gPassOn = qInstallMessageHandler(HoldReaderWarnings);
  gHolding = true;
  gHoldingThread = std::this_thread::get_id();
  gHeld.clear();
}

TPictureReaderWarnings::~TPictureReaderWarnings() {
  if (FInner) return;
  QtMessageHandler before = nullptr;
  {
    std::lock_guard<std::mutex> lock(gHeldLock);
    gHolding = false;
    // Warnings that were not released by now are dropped.
    gHeld.clear();
    // gPassOn itself stays set, so a message that enters the handler before it is replaced below
    // still gets through.
    before = gPassOn;
  }
  qInstallMessageHandler(before);
}

void TPictureReaderWarnings::Release() {
  // What is held is the outer one's to let through or drop (another thread's messages were never
  // held by this one).
  if (FInner) return;
  std::vector<THeldMessage> held;
  QtMessageHandler to = nullptr;
  {
    std::lock_guard<std::mutex> lock(gHeldLock);
    // Taking the list out empties the shared one, so a second Release repeats nothing. Holding
    // goes on, and later warnings are collected anew.
    held.swap(gHeld);
    to = gPassOn;
  }
  // Called without the lock, for the same reason as in HoldReaderWarnings.
  PassOn(held, to);
}

QStringList WritableExtensions() {
  QStringList out;
  // Upper case with a leading dot, the form SavePathFor compares with.
  for (const QByteArray& f : QImageWriter::supportedImageFormats()) out << QLatin1Char('.') + QString::fromLatin1(f).toUpper();
  return out;
}

QString SavePathFor(const QString& path) {
  const QFileInfo fi(path);
  const QString ext = QLatin1Char('.') + fi.suffix().toUpper();
  if (!fi.suffix().isEmpty() && WritableExtensions().contains(ext)) return path;
  // Cuts the unknown extension and its dot: "photo.xyz" becomes "photo.JPG". Only the part after
  // the last dot counts, so "a.b.xyz" becomes "a.b.JPG".
  const QString base = fi.suffix().isEmpty() ? path : path.left(path.size() - fi.suffix().size() - 1);
  return base + QStringLiteral(".JPG");
}

bool WritePicture(const QImage& picture, const QString& path, QString* error) {
  QImageWriter writer(path);
  if (QFileInfo(path).suffix().compare(QStringLiteral("jpg"), Qt::CaseInsensitive) == 0 ||
      QFileInfo(path).suffix().compare(QStringLiteral("jpeg"), Qt::CaseInsensitive) == 0)
    writer.setQuality(90);
  // JPEG keeps no alpha channel and no palette of fewer colours: such pictures go as RGB.
  const bool jpeg = writer.format() == "jpg" || writer.format() == "jpeg";
  const bool ok = writer.write(jpeg ? picture.convertToFormat(QImage::Format_RGB888) : picture);
  if (!ok && error) *error = writer.errorString();
  return ok;
}

QImage Crop(const QImage& picture, const QRect& r) {
  // A rectangle that sticks out is trimmed: (90, 70) with 30 x 30 on a 100 x 80 picture leaves 10
  // x 10. One that misses the picture returns it whole.
  const QRect c = r.intersected(picture.rect());
  if (c.isEmpty()) return picture;
  return picture.copy(c);
}

QImage FlipHorizontal(const QImage& picture) { return picture.mirrored(true, false); }
QImage FlipVertical(const QImage& picture) { return picture.mirrored(false, true); }

QImage Negative(const QImage& picture) {
  // Converting first makes the inversion work on plain colour values and not on palette indexes;
  // InvertRgb then leaves alpha as it is.
  QImage out = picture.convertToFormat(picture.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  out.invertPixels(QImage::InvertRgb);
  return out;
}

int CountColors(const QImage& picture) {
  const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
  std::vector<std::uint32_t> all;
  all.reserve(std::size_t(rgb.width()) * rgb.height());
  for (int y = 0; y < rgb.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
    // Masks off the top byte, which is no part of the colour, so that equal colours compare equal.
    for (int x = 0; x < rgb.width(); ++x) all.push_back(line[x] & 0xFFFFFF);
  }
  // std::unique only drops neighbours that are equal, so the colours must be sorted first. The
  // list takes four bytes per pixel.
  std::sort(all.begin(), all.end());
  return static_cast<int>(std::unique(all.begin(), all.end()) - all.begin());
}

namespace {

// Median cut: boxes of colours split at the median of their widest channel until there are
// `colors` boxes; each box's colour is its mean.
std::vector<QRgb> MedianCutPalette(const QImage& rgb, int colors) {
  // A copy of all pixels, since the splitting below reorders them. Repeated colours stay in, so
  // common colours weigh more.
  std::vector<QRgb> pixels;
  pixels.reserve(std::size_t(rgb.width()) * rgb.height());
  for (int y = 0; y < rgb.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
    pixels.insert(pixels.end(), line, line + rgb.width());
  }
  // A half-open range of the pixel list. Together the boxes cover the list without gaps or
  // overlaps.
  struct TBox {
    std::size_t Begin, End;
  };
  // Returns the widest spread of a box and the channel that has it; on a tie the earlier of red,
  // green, blue wins.
  auto range = [&](const TBox& b, int& channel) {
    int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
    for (std::size_t i = b.Begin; i < b.End; ++i) {
      const int v[3] = {qRed(pixels[i]), qGreen(pixels[i]), qBlue(pixels[i])};
      for (int c = 0; c < 3; ++c) {
        lo[c] = std::min(lo[c], v[c]);
        hi[c] = std::max(hi[c], v[c]);
      }
    }
    channel = 0;
    for (int c = 1; c < 3; ++c)
      if (hi[c] - lo[c] > hi[channel] - lo[channel]) channel = c;
    return hi[channel] - lo[channel];
  };
  std::vector<TBox> boxes{{0, pixels.size()}};
  while (int(boxes.size()) < colors) {
    int best = -1, bestRange = 0, bestChannel = 0;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      int ch = 0;
      // A box of one pixel cannot be split and counts as having no spread.
      const int r = boxes[i].End - boxes[i].Begin > 1 ? range(boxes[i], ch) : 0;
      if (r > bestRange) {
        best = int(i);
        bestRange = r;
        bestChannel = ch;
      }
    }
    // No box has two different colours left, so the palette ends up smaller than asked for.
    if (best < 0) break;
    TBox b = boxes[std::size_t(best)];
    auto key = [bestChannel](QRgb p) { return bestChannel == 0 ? qRed(p) : bestChannel == 1 ? qGreen(p) : qBlue(p); };
    // The chosen box has at least two pixels, so both halves get at least one.
    const std::size_t mid = b.Begin + (b.End - b.Begin) / 2;
    // Only the split matters, not a full order: nth_element puts nothing greater before mid and
    // nothing smaller after it, faster than sorting. Pixels equal to the median can land on both
    // sides.
    std::nth_element(pixels.begin() + std::ptrdiff_t(b.Begin), pixels.begin() + std::ptrdiff_t(mid),
                     pixels.begin() + std::ptrdiff_t(b.End), [&](QRgb x, QRgb y) { return key(x) < key(y); });
    boxes[std::size_t(best)] = {b.Begin, mid};
    boxes.push_back({mid, b.End});
  }
  std::vector<QRgb> palette;
  for (const TBox& b : boxes) {
    if (b.End == b.Begin) continue;
    // 64 bits, because 255 times some 17 million pixels no longer fits in 32.
    std::uint64_t s[3] = {0, 0, 0};
    for (std::size_t i = b.Begin; i < b.End; ++i) {
      s[0] += qRed(pixels[i]);
      s[1] += qGreen(pixels[i]);
      s[2] += qBlue(pixels[i]);
    }
    const std::uint64_t n = b.End - b.Begin;
    // Adding n / 2 rounds the mean to nearest: a sum of 11 over 4 pixels gives 13 / 4 = 3, not 2.
    palette.push_back(qRgb(int((s[0] + n / 2) / n), int((s[1] + n / 2) / n), int((s[2] + n / 2) / n)));
  }
  return palette;
}

}  // namespace

QImage ReduceColors(const QImage& picture, int colors) {
  // Zero or less means no reduction.
  if (colors <= 0 || picture.isNull()) return picture;
  // A palette holds at most 256 colours, so more than that means true colour. A request for 1 is
  // raised to 2 below.
  if (colors > 256) return ConvertTrueColor(picture);
  colors = std::max(colors, 2);
  const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
  // Few enough colours already: a palette could only move them.
  if (CountColors(rgb) <= colors) return rgb;
  const std::vector<QRgb> p = MedianCutPalette(rgb, colors);
  // Going through an indexed image sets each pixel to a palette colour, without spreading the
  // error to its neighbours; the way back gives direct colours again.
  return rgb.convertToFormat(QImage::Format_Indexed8, QList<QRgb>(p.begin(), p.end()), Qt::ThresholdDither)
      .convertToFormat(QImage::Format_RGB32);
}

QImage GrayScale(const QImage& picture) { return picture.convertToFormat(QImage::Format_Grayscale8).convertToFormat(QImage::Format_RGB32); }

QImage BlackAndWhite(const QImage& picture, int threshold) {
  QImage g = picture.convertToFormat(QImage::Format_Grayscale8);
  for (int y = 0; y < g.height(); ++y) {
    uchar* line = g.scanLine(y);
    // Grey equal to the threshold turns white: at 128, 128 is white and 127 black. A threshold of
    // 0 makes everything white, 256 everything black.
    for (int x = 0; x < g.width(); ++x) line[x] = line[x] >= threshold ? 255 : 0;
  }
  return g.convertToFormat(QImage::Format_RGB32);
}

QImage Convert256(const QImage& picture) {
  const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
  // With at most 256 colours no median cut is needed. Unlike ReduceColors, the result stays
  // indexed.
  if (CountColors(rgb) <= 256) return rgb.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
  const std::vector<QRgb> p = MedianCutPalette(rgb, 256);
  return rgb.convertToFormat(QImage::Format_Indexed8, QList<QRgb>(p.begin(), p.end()), Qt::ThresholdDither);
}

QImage ConvertTrueColor(const QImage& picture) { return picture.convertToFormat(QImage::Format_RGB888); }

QImage Rotate(const QImage& picture, double angle, bool antialias, const QColor& background) {
  if (picture.isNull()) return picture;
  const double a = std::fmod(angle, 360.0);
  // Quarter turns are exact (Qt turns clockwise for positive angles; ours turn counter-clockwise).
  if (std::fabs(std::fmod(a, 90.0)) < 1e-9) {
    // Brings the turn into 0 to 3, also for negative angles: -90 gives -1, then 3, which is the
    // same position.
    const int quarters = ((int(std::lround(a / 90.0)) % 4) + 4) % 4;
    if (quarters == 0) return picture;
    return picture.transformed(QTransform().rotate(-90.0 * quarters), Qt::FastTransformation);
  }
  QTransform t;
  t.rotate(-a);
  // Rounded outwards so that no corner is cut: a 100 x 100 picture turned by 45 degrees needs
  // 141.4 and gets 142 x 142.
  const QRect bounds = t.mapRect(QRectF(picture.rect())).toAlignedRect();
  QImage out(bounds.size(), picture.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  out.fill(background);
  QPainter p(&out);
  p.setRenderHint(QPainter::Antialiasing, antialias);
  p.setRenderHint(QPainter::SmoothPixmapTransform, antialias);
  // The origin moves to the middle of the output, the axes turn, and the picture is drawn centred
  // on the origin. In this order it turns about its own middle.
  p.translate(out.width() / 2.0, out.height() / 2.0);
  p.rotate(-a);
  p.drawImage(QPointF(-picture.width() / 2.0, -picture.height() / 2.0), picture);
  p.end();
  return out;
}

QImage Merge(const QImage& picture, const QImage& other, int percent) {
  if (picture.isNull() || other.isNull()) return picture;
  percent = std::clamp(percent, 0, 100);
  QImage out = picture.convertToFormat(QImage::Format_RGB32);
  QPainter p(&out);
  // The percentage is the share of the other picture. Where that one is opaque, 25 percent of 200
  // over 100 gives 125.
  p.setOpacity(percent / 100.0);
  p.setRenderHint(QPainter::SmoothPixmapTransform, true);
  // The other picture is stretched to this one's size; its proportions are not kept.
  p.drawImage(out.rect(), other);
  p.end();
  return out;
}

QImage CanvasSize(const QImage& picture, QSize size, const QColor& background) {
  if (size.width() < 1 || size.height() < 1 || picture.isNull()) return picture;
  QImage out(size, picture.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  out.fill(background);
  QPainter p(&out);
  // Pixels are not scaled and stay at the top left: a smaller canvas cuts off the right and
  // bottom, a larger one shows the background there.
  p.drawImage(QPoint(0, 0), picture);
  p.end();
  return out;
}

QStringList FilterNames() {
  // The position in this list is the filter number Resample takes, so the order must follow the
  // resampling table.
  return {QStringLiteral("None"), QStringLiteral("Triangle"), QStringLiteral("Hermite"), QStringLiteral("Bell"),
          QStringLiteral("BSpline"), QStringLiteral("Lanczos3"), QStringLiteral("Mitchell")};
}

QImage Resample(const QImage& picture, QSize size, int filter) {
  if (picture.isNull() || picture.width() <= 0 || picture.height() <= 0) return picture;
  int w = size.width(), h = size.height();
  // A side of -1 follows from the other by the proportions: 400 x 300 with height 150 gives width
  // 200. At least 1, so a very thin picture does not vanish. If both are -1 neither can be worked
  // out and the picture is returned unchanged.
  if (w == -1 && h > 0) w = std::max(1, int(std::lround(double(h) * picture.width() / picture.height())));
  if (h == -1 && w > 0) h = std::max(1, int(std::lround(double(w) * picture.height() / picture.width())));
  if (w <= 0 || h <= 0) return picture;
  // Also keeps the filter number in range for the table lookup below.
  if (filter <= 0 || filter > 6) return picture.scaled(w, h, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  // The filters of the table after "Box" (the editor's list has "None" in its place).
  const TResampleFilter& f = ResampleFilters[std::size_t(filter)];
  const QImage src = picture.convertToFormat(QImage::Format_RGB888);
  TDIBMap in, out;
  in.SetDibWidth(src.width());
  in.SetDibHeight(src.height());
  for (int y = 0; y < src.height(); ++y) {
    const uchar* s = src.constScanLine(y);
    std::uint8_t* d = in.DibScanLine(y);
    for (int x = 0; x < src.width(); ++x) {
      // RGB888 stores red first and the DIB blue first, so the outer bytes change places here and
      // again on the way back.
      d[3 * x] = s[3 * x + 2];
      d[3 * x + 1] = s[3 * x + 1];
      d[3 * x + 2] = s[3 * x];
    }
  }
  // The output size has to be set before resampling, as it tells ResampleDIB what to fill.
  out.SetDibWidth(w);
  out.SetDibHeight(h);
  ResampleDIB(in, out, f.Filter, f.Width);
  QImage result(w, h, QImage::Format_RGB888);
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* s = out.DibScanLine(y);
    uchar* d = result.scanLine(y);
    for (int x = 0; x < w; ++x) {
      d[3 * x] = s[3 * x + 2];
      d[3 * x + 1] = s[3 * x + 1];
      d[3 * x + 2] = s[3 * x];
    }
  }
  return result;
}

QImage Clear(const QImage& picture, const QColor& background) {
  // Only the size of the picture is used.
  QImage out(picture.size(), QImage::Format_RGB32);
  out.fill(background);
  return out;
}

THistogram Histogram(const QImage& picture) {
  THistogram h;
  const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
  for (int y = 0; y < rgb.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
    for (int x = 0; x < rgb.width(); ++x) {
      const QRgb p = line[x];
      ++h.Red[std::size_t(qRed(p))];
      ++h.Green[std::size_t(qGreen(p))];
      ++h.Blue[std::size_t(qBlue(p))];
      // Counted by qGray's weighted grey; Equalize looks its pixels up by the same measure.
      ++h.Gray[std::size_t(qGray(p))];
    }
  }
  return h;
}

QImage MagicWand(const QImage& picture, QPoint seed, int tolerance) {
  QImage mask(picture.size(), QImage::Format_Grayscale8);
  mask.fill(0);
  // A seed outside the picture selects nothing: the mask stays all 0.
  if (!picture.rect().contains(seed)) return mask;
  const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
  const QRgb s = rgb.pixel(seed);
  auto near = [&](QRgb p) {
    // Compared with the seed and not with the neighbour, channel by channel, so a gradual blend
    // cannot carry the selection away. With a seed of 100 and tolerance 10, channels from 90 to
    // 110 match.
    return std::abs(qRed(p) - qRed(s)) <= tolerance && std::abs(qGreen(p) - qGreen(s)) <= tolerance &&
           std::abs(qBlue(p) - qBlue(s)) <= tolerance;
  };
  std::queue<QPoint> todo;
  todo.push(seed);
  mask.scanLine(seed.y())[seed.x()] = 255;
  while (!todo.empty()) {
    const QPoint p = todo.front();
    todo.pop();
    // Four neighbours only: areas that touch just at a corner are not joined.
    for (const QPoint d : {QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1)}) {
      const QPoint q = p + d;
      if (!rgb.rect().contains(q) || mask.constScanLine(q.y())[q.x()]) continue;
      if (!near(rgb.pixel(q))) continue;
      // The mask also serves as the list of visited pixels. Marking before queueing means a pixel
      // enters the queue at most once.
      mask.scanLine(q.y())[q.x()] = 255;
      todo.push(q);
    }
  }
  return mask;
}

void TEditedPicture::SaveUndo() {
  // Stores the present state, so this has to be called before a change. Past the depth limit the
  // oldest state goes.
  FUndo.push_back(Picture);
  if (FUndo.size() > kUndoDepth) FUndo.erase(FUndo.begin());
}

bool TEditedPicture::Undo() {
  if (FUndo.empty()) return false;
  // The current picture is overwritten and not kept, so an undo cannot itself be undone.
  Picture = FUndo.back();
  FUndo.pop_back();
  return true;
}

namespace {

constexpr char kHiddenTag[4] = {'O', 'R', 'V', 'H'};
// Four bytes of tag and four of length; the text starts at byte 8.
constexpr int kHiddenHeader = 8;  // tag and length

// The bit stream of hidden text over the pixels' channels.
class THiddenBits {
 public:
  // Keeps a reference, so the picture must outlive this object. It must be in a 32-bit format, as
  // HiddenTextCanvas makes it, because the rows are read as QRgb.
  explicit THiddenBits(QImage& picture) : FPicture(picture) {}
  qint64 Bits() const { return qint64(FPicture.width()) * FPicture.height() * 3; }
  // Bit n is the lowest bit of channel n % 3 (red, green, blue) of pixel n / 3, counted row by
  // row. n is not checked and must be below Bits().
  int Get(qint64 n) const {
    const QRgb px = Pixel(n);
    return qChannel(px, n) & 1;
  }
  void Set(qint64 n, int bit) {
    const qint64 pixel = n / 3;
    QRgb* line = reinterpret_cast<QRgb*>(FPicture.scanLine(int(pixel / FPicture.width())));
    QRgb& px = line[pixel % FPicture.width()];
    int r = qRed(px), g = qGreen(px), b = qBlue(px);
    int& c = n % 3 == 0 ? r : n % 3 == 1 ? g : b;
    // Replaces the lowest bit only, so a channel changes by at most 1: 201 with bit 0 becomes 200.
    c = (c & ~1) | (bit & 1);
    px = qRgba(r, g, b, qAlpha(px));
  }
  int GetByte(qint64 index) const {
    int v = 0;
    // The lowest bit of a byte comes first, as SetByte writes it. Byte 1 covers bits 8 to 15 and
    // so begins in the blue of pixel 2.
    for (int i = 0; i < 8; ++i) v |= Get(index * 8 + i) << i;
    return v;
  }
  void SetByte(qint64 index, int v) {
    for (int i = 0; i < 8; ++i) Set(index * 8 + i, (v >> i) & 1);
  }

 private:
  QRgb Pixel(qint64 n) const {
    const qint64 pixel = n / 3;
    const QRgb* line = reinterpret_cast<const QRgb*>(FPicture.constScanLine(int(pixel / FPicture.width())));
    // With a width of 10, bit 35 belongs to pixel 11: row 1, column 1.
    return line[pixel % FPicture.width()];
  }
  static int qChannel(QRgb px, qint64 n) { return n % 3 == 0 ? qRed(px) : n % 3 == 1 ? qGreen(px) : qBlue(px); }
  QImage& FPicture;
};

QImage HiddenTextCanvas(const QImage& picture) {
  // ARGB32 keeps colours unmultiplied by alpha; a premultiplied format could alter the low bits
  // that carry the text.
  return picture.convertToFormat(picture.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
}

}  // namespace

int HiddenTextSpace(const QImage& picture) {
  if (picture.isNull()) return 0;
  // Three bits per pixel, less the header: 100 x 100 gives 30000 / 8 - 8 = 3742 bytes. A tiny
  // picture comes out negative and is clamped to 0.
  const qint64 bytes = qint64(picture.width()) * picture.height() * 3 / 8 - kHiddenHeader;
  return int(std::clamp<qint64>(bytes, 0, std::numeric_limits<int>::max()));
}

QImage WriteHiddenText(const QImage& picture, const QByteArray& text) {
  // A null result tells the caller that the text is too long or there is no picture.
  if (picture.isNull() || text.size() > HiddenTextSpace(picture)) return QImage();
  QImage out = HiddenTextCanvas(picture);
  THiddenBits bits(out);
  for (int i = 0; i < 4; ++i) bits.SetByte(i, static_cast<unsigned char>(kHiddenTag[i]));
  const quint32 length = static_cast<quint32>(text.size());
  // The length is stored lowest byte first: 300 becomes 2C 01 00 00.
  for (int i = 0; i < 4; ++i) bits.SetByte(4 + i, int((length >> (8 * i)) & 0xFF));
  for (qsizetype i = 0; i < text.size(); ++i) bits.SetByte(kHiddenHeader + i, static_cast<unsigned char>(text[i]));
  // The text survives only where the pixels are kept exactly; lossy saving such as JPEG disturbs
  // the lowest bits.
  return out;
}

QByteArray ReadHiddenText(const QImage& picture) {
  // The picture must have room for the header before any of it is read.
  if (picture.isNull() || qint64(picture.width()) * picture.height() * 3 / 8 < kHiddenHeader) return QByteArray();
  QImage canvas = HiddenTextCanvas(picture);
  THiddenBits bits(canvas);
  // Without the tag the picture counts as having no text. The empty result is the same as for a
  // stored text of length 0.
  for (int i = 0; i < 4; ++i)
    if (bits.GetByte(i) != static_cast<unsigned char>(kHiddenTag[i])) return QByteArray();
  quint32 length = 0;
  for (int i = 0; i < 4; ++i) length |= quint32(bits.GetByte(4 + i)) << (8 * i);
  // Any pixels can yield any length, so it is checked against the space before memory is taken and
  // bytes are read.
  if (length > quint32(HiddenTextSpace(picture))) return QByteArray();
  QByteArray text(qsizetype(length), '\0');
  for (quint32 i = 0; i < length; ++i) text[qsizetype(i)] = char(bits.GetByte(kHiddenHeader + i));
  return text;
}

}  // namespace orv::picture
