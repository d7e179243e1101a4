// The picture library: each operation on small pictures whose result is known, saving under a
// writable extension, reading broken files, and the undo states of an edited picture.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QLoggingCategory>

#include <cstdlib>
#include <thread>

#include "authoring/picture/PictureOps.h"
#include "tests/support/TestSupport.h"

using namespace orv::picture;

namespace {

// Left half red, right half blue, a green pixel at the top left.
QImage Sample(int w = 8, int h = 4) {
  QImage img(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.setPixel(x, y, x < w / 2 ? qRgb(255, 0, 0) : qRgb(0, 0, 255));
  img.setPixel(0, 0, qRgb(0, 255, 0));
  return img;
}

TEST(PictureOps, GeometryOperations) {
  const QImage s = Sample();
  EXPECT_EQ(Crop(s, QRect(1, 1, 3, 2)).size(), QSize(3, 2));
  EXPECT_EQ(Crop(s, QRect(6, 2, 10, 10)).size(), QSize(2, 2));  // clipped to the picture
  EXPECT_EQ(Crop(s, QRect()).size(), s.size());
  EXPECT_EQ(FlipHorizontal(s).pixel(7, 0), qRgb(0, 255, 0));
  EXPECT_EQ(FlipVertical(s).pixel(0, 3), qRgb(0, 255, 0));
  const QImage canvas = CanvasSize(s, QSize(10, 6), Qt::white);
  EXPECT_EQ(canvas.size(), QSize(10, 6));
  EXPECT_EQ(canvas.pixel(0, 0), qRgb(0, 255, 0));
  EXPECT_EQ(canvas.pixel(9, 5), qRgb(255, 255, 255));
  EXPECT_EQ(CanvasSize(s, QSize(0, 6)).size(), s.size());
}

TEST(PictureOps, RotationTurnsQuartersExactlyAndOtherAnglesOntoALargerCanvas) {
  const QImage s = Sample(640, 480);
  const QImage q = Rotate(s, 90, false);
  EXPECT_EQ(q.size(), QSize(480, 640));
  // Counter-clockwise: the top-left corner goes to the bottom left.
  EXPECT_EQ(q.pixel(0, 639), qRgb(0, 255, 0));
  EXPECT_EQ(Rotate(s, -90, true).size(), QSize(480, 640));
  EXPECT_EQ(Rotate(s, 180, false).pixel(639, 479), qRgb(0, 255, 0));
  EXPECT_EQ(Rotate(s, 360, false), s);
  const QImage r = Rotate(s, 45, true, Qt::black);
  EXPECT_NEAR(r.width(), (640 + 480) * 0.7071, 3);
  EXPECT_EQ(r.pixel(0, 0), qRgb(0, 0, 0));
  // Antialiasing blends the edge: a pixel between red and black exists only with it.
  auto hasBlend = [](const QImage& img) {
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) {
        const QRgb p = img.pixel(x, y);
        if (qRed(p) > 40 && qRed(p) < 215 && qGreen(p) == 0 && qBlue(p) == 0) return true;
      }
    return false;
  };
  EXPECT_TRUE(hasBlend(r));
  EXPECT_FALSE(hasBlend(Rotate(s, 45, false, Qt::black)));
}

TEST(PictureOps, ColourOperations) {
  const QImage s = Sample();
  EXPECT_EQ(CountColors(s), 3);
  EXPECT_EQ(Negative(s).pixel(0, 0), qRgb(255, 0, 255));
  EXPECT_EQ(Negative(s).pixel(7, 3), qRgb(255, 255, 0));
  const QImage g = GrayScale(s);
  EXPECT_EQ(qRed(g.pixel(1, 1)), qGreen(g.pixel(1, 1)));
  const QImage bw = BlackAndWhite(s, 128);
  for (int y = 0; y < bw.height(); ++y)
    for (int x = 0; x < bw.width(); ++x) EXPECT_TRUE(bw.pixel(x, y) == qRgb(0, 0, 0) || bw.pixel(x, y) == qRgb(255, 255, 255));
  EXPECT_EQ(bw.pixel(0, 0), qRgb(255, 255, 255));  // green is light
  // A gradient of 256 greys reduced to 4 colours has at most 4.
  QImage grad(256, 1, QImage::Format_RGB32);
  for (int x = 0; x < 256; ++x) grad.setPixel(x, 0, qRgb(x, x, x));
  EXPECT_EQ(CountColors(grad), 256);
  EXPECT_LE(CountColors(ReduceColors(grad, 4)), 4);
  EXPECT_GE(CountColors(ReduceColors(grad, 4)), 2);
  EXPECT_EQ(ReduceColors(grad, 0), grad);  // not a number: unchanged
  EXPECT_EQ(Convert256(grad).format(), QImage::Format_Indexed8);
  EXPECT_EQ(ConvertTrueColor(Convert256(grad)).format(), QImage::Format_RGB888);
  const THistogram h = Histogram(s);
  EXPECT_EQ(h.Red[255], 15);
  EXPECT_EQ(h.Blue[255], 16);
  EXPECT_EQ(h.Green[255], 1);
  EXPECT_EQ(Clear(s, Qt::white).pixel(3, 3), qRgb(255, 255, 255));
}

TEST(PictureOps, MergeMixesTheSecondPictureIn) {
  QImage black(4, 4, QImage::Format_RGB32), white(8, 8, QImage::Format_RGB32);
  black.fill(Qt::black);
  white.fill(Qt::white);
  EXPECT_EQ(Merge(black, white, 0).pixel(1, 1), qRgb(0, 0, 0));
  EXPECT_EQ(Merge(black, white, 100).pixel(1, 1), qRgb(255, 255, 255));
  EXPECT_NEAR(qRed(Merge(black, white, 50).pixel(1, 1)), 128, 2);
  EXPECT_EQ(Merge(black, white, 50).size(), black.size());
}

TEST(PictureOps, ResamplingUsesTheFiltersAndKeepsTheShapeOnlyWithSizes) {
  const QImage s = Sample(64, 48);
  for (int f = 0; f <= 6; ++f) EXPECT_EQ(Resample(s, QSize(32, 24), f).size(), QSize(32, 24)) << f;
  EXPECT_EQ(Resample(s, QSize(32, -1), 1).size(), QSize(32, 24));
  EXPECT_EQ(Resample(s, QSize(-1, 96), 5).size(), QSize(128, 96));
  EXPECT_EQ(Resample(s, QSize(0, 10), 1).size(), s.size());
  EXPECT_TRUE(Resample(QImage(), QSize(-1, 10), 1).isNull());
  // A filter keeps a flat area flat: the middle of the red half stays red.
  const QImage big = Resample(s, QSize(128, 96), 6);
  EXPECT_EQ(big.pixelColor(20, 50), QColor(255, 0, 0));
  EXPECT_EQ(FilterNames().size(), 7);
}

TEST(PictureOps, TheMagicWandTakesConnectedPixelsOfTheSeedsColour) {
  const QImage s = Sample();
  const QImage mask = MagicWand(s, QPoint(1, 1), 10);
  int in = 0;
  for (int y = 0; y < mask.height(); ++y)
    for (int x = 0; x < mask.width(); ++x) in += mask.constScanLine(y)[x] ? 1 : 0;
  EXPECT_EQ(in, 15);  // the red half without the green pixel
  EXPECT_EQ(MagicWand(s, QPoint(100, 1), 10).constScanLine(0)[0], 0);
}

TEST(PictureOps, SavingFallsBackToJpegForFormatsThatCannotBeWritten) {
  const QString dir = QString::fromStdString(orv::test::MakeTempDir("pictures"));
  EXPECT_TRUE(WritableExtensions().contains(QStringLiteral(".PNG")));
  EXPECT_TRUE(WritableExtensions().contains(QStringLiteral(".JPG")));
  EXPECT_FALSE(WritableExtensions().contains(QStringLiteral(".PCD")));
  EXPECT_EQ(SavePathFor(dir + QStringLiteral("/a.png")), dir + QStringLiteral("/a.png"));
  EXPECT_EQ(SavePathFor(dir + QStringLiteral("/photo.pcd")), dir + QStringLiteral("/photo.JPG"));
  EXPECT_EQ(SavePathFor(dir + QStringLiteral("/noext")), dir + QStringLiteral("/noext.JPG"));
  // A 640 x 480 picture turned by 90 degrees and saved is a 480 x 640 file.
  const QString path = dir + QStringLiteral("/turn.jpg");
  ASSERT_TRUE(WritePicture(Sample(640, 480), path));
  TEditedPicture edit(ReadPicture(path));
  edit.Apply([](const QImage& p) { return Rotate(p, 90, true); });
  ASSERT_TRUE(WritePicture(edit.Picture, SavePathFor(path)));
  EXPECT_EQ(QImageReader(path).size(), QSize(480, 640));
}

TEST(PictureOps, BrokenAndMissingFilesAreNotPictures) {
  const QString dir = QString::fromStdString(orv::test::MakeTempDir("broken"));
  const QString truncated = dir + QStringLiteral("/t.png");
  ASSERT_TRUE(WritePicture(Sample(300, 300), truncated));
  QFile f(truncated);
  ASSERT_TRUE(f.resize(100));
  QString error;
  EXPECT_TRUE(ReadPicture(truncated, &error).isNull());
  EXPECT_FALSE(error.isEmpty());
  EXPECT_TRUE(ReadPicture(dir + QStringLiteral("/missing.jpg"), &error).isNull());
  orv::test::WriteFileBytes((dir + QStringLiteral("/text.jpg")).toStdString(), "not a picture at all");
  EXPECT_TRUE(ReadPicture(dir + QStringLiteral("/text.jpg")).isNull());
}

// A JPEG cut off anywhere before its end is refused (the decoder alone would fill the rest with
// grey); whole ones read, baseline and progressive, with data after their end as phones append.
TEST(PictureOps, ACutOffJpegIsNotAPicture) {
  const QString dir = QString::fromStdString(orv::test::MakeTempDir("cutjpeg"));
  QImage photo(640, 480, QImage::Format_RGB32);
  for (int y = 0; y < photo.height(); ++y)
    for (int x = 0; x < photo.width(); ++x) photo.setPixel(x, y, qRgb(x % 256, y % 256, (x * y) % 256));
  QByteArray baseline, progressive;
  for (bool p : {false, true}) {
    const QString file = dir + (p ? QStringLiteral("/p.jpg") : QStringLiteral("/b.jpg"));
    QImageWriter writer(file, "jpeg");
    writer.setProgressiveScanWrite(p);
    ASSERT_TRUE(writer.write(photo));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    (p ? progressive : baseline) = f.readAll();
  }
  const struct {
    const char* name;
    QByteArray bytes;
    bool read;
  } cases[] = {
      {"whole", baseline, true},
      {"progressive", progressive, true},
      {"a phone's trailer after the end", baseline + QByteArray("\xFF\xD8trailer\0\xFF", 11), true},
      {"cut in the scan data", baseline.left(baseline.size() * 2 / 3), false},
      {"cut before the end marker", baseline.left(baseline.size() - 2), false},
      {"progressive cut between scans", progressive.left(progressive.size() / 2), false},
      {"cut in the header", baseline.left(300), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString file = dir + QStringLiteral("/case.jpg");
    orv::test::WriteFileBytes(file.toStdString(), c.bytes.toStdString());
    QString error;
    const QImage read = ReadPicture(file, &error);
    EXPECT_EQ(!read.isNull(), c.read) << error.toStdString();
    if (c.read) EXPECT_EQ(read.size(), photo.size());
    else EXPECT_FALSE(error.isEmpty());
  }
}

// What Qt's picture readers print on their own names no file: held while a picture is read,
// let through when the picture is then taken, dropped when the caller refuses it by name.
// Other messages, and those of other threads, pass at once.
QStringList gSeen;
void Record(QtMsgType, const QMessageLogContext& context, const QString& text) {
  gSeen << QString::fromLatin1(context.category ? context.category : "") + QStringLiteral(": ") + text;
}

TEST(PictureOps, TheReadersOwnWarningsWaitForTheCallersVerdict) {
  const QLoggingCategory reader("qt.gui.imageio.jpeg");
  gSeen.clear();
  const QtMessageHandler before = qInstallMessageHandler(Record);
  {
    TPictureReaderWarnings held;
    qCWarning(reader, "Corrupt JPEG data: premature end of data segment");
    qWarning("something else");
    std::thread([&reader] { qCWarning(reader, "from another thread"); }).join();
    EXPECT_EQ(gSeen, (QStringList{QStringLiteral("default: something else"),
                                  QStringLiteral("qt.gui.imageio.jpeg: from another thread")}));
    held.Release();  // the picture was taken
    EXPECT_EQ(gSeen.value(2), QStringLiteral("qt.gui.imageio.jpeg: Corrupt JPEG data: premature end of data segment"));
    qCWarning(reader, "of a picture then refused by name");
  }
  EXPECT_EQ(gSeen.size(), 3);
  // Afterwards the handler before is back.
  qCWarning(reader, "after");
  EXPECT_EQ(gSeen.value(3), QStringLiteral("qt.gui.imageio.jpeg: after"));
  qInstallMessageHandler(before);
}

TEST(PictureOps, UndoReturnsToEachSavedState) {
  TEditedPicture e(Sample());
  EXPECT_FALSE(e.CanUndo());
  e.Apply(Negative);
  e.Apply(FlipHorizontal);
  EXPECT_TRUE(e.CanUndo());
  EXPECT_TRUE(e.Undo());
  EXPECT_EQ(e.Picture.pixel(0, 0), qRgb(255, 0, 255));
  EXPECT_TRUE(e.Undo());
  EXPECT_EQ(e.Picture.pixel(0, 0), qRgb(0, 255, 0));
  EXPECT_FALSE(e.Undo());
  for (int i = 0; i < 40; ++i) e.SaveUndo();
  int undos = 0;
  while (e.Undo()) ++undos;
  EXPECT_EQ(undos, int(TEditedPicture::kUndoDepth));
}

}  // namespace

#include "authoring/picture/Effects.h"

namespace {

TEST(PictureEffects, TwelvePagesEachKeepingThePictureWithItsDefaults) {
  const auto& all = Effects();
  ASSERT_EQ(all.size(), 12u);
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].Page, 2 << i) << all[i].Name.toStdString();
    std::vector<int> defaults;
    for (const auto& p : all[i].Parameters) defaults.push_back(p.Default);
    EXPECT_EQ(all[i].Apply(Sample(16, 12), defaults).size(), QSize(16, 12)) << all[i].Name.toStdString();
  }
  EXPECT_EQ(EffectOfPage(8192), nullptr);
  EXPECT_EQ(EffectOfPage(16)->Name, QStringLiteral("RGB"));
}

TEST(PictureEffects, EffectsChangeWhatTheyName) {
  QImage grey(9, 9, QImage::Format_RGB32);
  grey.fill(qRgb(100, 100, 100));
  EXPECT_EQ(EffectOfPage(16)->Apply(grey, {255, 0, -255}).pixel(4, 4), qRgb(255, 100, 0));
  EXPECT_EQ(EffectOfPage(2)->Apply(grey, {0, 20}).pixel(4, 4), qRgb(151, 151, 151));
  // Identity settings: no wave, no magnification.
  const QImage s = Sample(32, 24);
  EXPECT_EQ(EffectOfPage(512)->Apply(s, {0, 40}), s.convertToFormat(QImage::Format_RGB32));
  EXPECT_EQ(EffectOfPage(256)->Apply(s, {60, 0}), s.convertToFormat(QImage::Format_RGB32));
  // Dilating one white pixel makes a 3 x 3 square; eroding it removes it.
  QImage dot(9, 9, QImage::Format_RGB32);
  dot.fill(Qt::black);
  dot.setPixel(4, 4, qRgb(255, 255, 255));
  const QImage grown = EffectOfPage(1024)->Apply(dot, {0, 1});
  EXPECT_EQ(grown.pixel(3, 3), qRgb(255, 255, 255));
  EXPECT_EQ(grown.pixel(2, 2), qRgb(0, 0, 0));
  EXPECT_EQ(EffectOfPage(1024)->Apply(dot, {1, 1}).pixel(4, 4), qRgb(0, 0, 0));
  // Equalising a dull two-tone picture spreads its tones.
  QImage dull(10, 1, QImage::Format_RGB32);
  for (int x = 0; x < 10; ++x) dull.setPixel(x, 0, x < 5 ? qRgb(100, 100, 100) : qRgb(110, 110, 110));
  const QImage eq = EffectOfPage(64)->Apply(dull, {100});
  EXPECT_GT(qRed(eq.pixel(9, 0)) - qRed(eq.pixel(0, 0)), 100);
  EXPECT_EQ(EffectOfPage(2048)->Apply(Sample(40, 20), {90, 0}).size(), QSize(20, 40));
  // The Fourier filter keeping every frequency gives the picture back; a low pass keeps a flat
  // picture flat and smooths a fine stripe pattern to its mean.
  const QImage odd = Sample(30, 20).convertToFormat(QImage::Format_RGB32);
  const QImage same = EffectOfPage(4096)->Apply(odd, {0, 100});
  for (const QPoint p : {QPoint(0, 0), QPoint(10, 5), QPoint(29, 19)}) {
    EXPECT_NEAR(qRed(same.pixel(p)), qRed(odd.pixel(p)), 1);
    EXPECT_NEAR(qBlue(same.pixel(p)), qBlue(odd.pixel(p)), 1);
  }
  QImage stripes(32, 32, QImage::Format_RGB32);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) stripes.setPixel(x, y, x % 2 ? qRgb(200, 200, 200) : qRgb(0, 0, 0));
  EXPECT_NEAR(qRed(EffectOfPage(4096)->Apply(stripes, {0, 10}).pixel(7, 7)), 100, 2);
}

}  // namespace

// Hidden text in the pixels' lowest bits: it reads back from the picture and from a PNG file
// written of it, changes no channel by more than one step, and is refused when it does not fit;
// a picture without it, a JPEG file written of it, and one too small for the tag hold none.
TEST(PictureOps, HiddenTextSurvivesLosslessFilesOnly) {
  QImage picture(40, 30, QImage::Format_RGB32);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) picture.setPixel(x, y, qRgb(x * 6, y * 8, (x + y) * 3));
  EXPECT_EQ(orv::picture::HiddenTextSpace(picture), 40 * 30 * 3 / 8 - 8);
  EXPECT_TRUE(orv::picture::ReadHiddenText(picture).isEmpty());
  const QByteArray text = QStringLiteral("Grandma's garden, 1987\nsecond line \u00e9").toUtf8();
  const QImage hidden = orv::picture::WriteHiddenText(picture, text);
  ASSERT_FALSE(hidden.isNull());
  EXPECT_EQ(orv::picture::ReadHiddenText(hidden), text);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      const QRgb a = picture.pixel(x, y), b = hidden.pixel(x, y);
      EXPECT_LE(std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)), 3);
    }
  const QString dir = QString::fromStdString(orv::test::MakeTempDir("hidden"));
  ASSERT_TRUE(hidden.save(dir + QStringLiteral("/h.png")));
  EXPECT_EQ(orv::picture::ReadHiddenText(QImage(dir + QStringLiteral("/h.png"))), text);
  ASSERT_TRUE(hidden.save(dir + QStringLiteral("/h.jpg"), nullptr, 90));
  EXPECT_NE(orv::picture::ReadHiddenText(QImage(dir + QStringLiteral("/h.jpg"))), text);
  // The whole space fits; one byte more does not.
  const int space = orv::picture::HiddenTextSpace(picture);
  EXPECT_EQ(orv::picture::ReadHiddenText(orv::picture::WriteHiddenText(picture, QByteArray(space, 'x'))),
            QByteArray(space, 'x'));
  EXPECT_TRUE(orv::picture::WriteHiddenText(picture, QByteArray(space + 1, 'x')).isNull());
  EXPECT_EQ(orv::picture::HiddenTextSpace(QImage(2, 2, QImage::Format_RGB32)), 0);
  EXPECT_TRUE(orv::picture::ReadHiddenText(QImage(2, 2, QImage::Format_RGB32)).isEmpty());
}

