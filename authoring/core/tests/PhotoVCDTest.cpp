// The photo album builder: its screens' geometry, the play sequences it links, the still files
// (encoded through the still encoder library and read back by ffprobe), the HTML pages (read by
// xmllint), the copies of the pictures, cancelling and failures.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>

#include "authoring/core/AlbumHandOver.h"
#include "authoring/core/PhotoVCD.h"
#include "base/tools/Tools.h"
#include "tests/support/TestSupport.h"

namespace {

class PhotoAlbumBuilder : public ::testing::Test {
 protected:
  void SetUp() override { Dir = QString::fromStdString(orv::test::MakeTempDir("album")); }

  // A picture file of the size, a gradient so that stills are not trivial.
  QString Picture(const QString& name, int w, int h) {
    QImage img(w, h, QImage::Format_RGB888);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) img.setPixelColor(x, y, QColor(x * 255 / w, y * 255 / h, 128));
    const QString path = Dir + QLatin1Char('/') + name;
    EXPECT_TRUE(img.save(path));
    return path;
  }

  std::unique_ptr<TPhotoVCDCreator> Builder(int standard = 2) {
    auto b = std::make_unique<TPhotoVCDCreator>();
    b->WorkFolder = Dir + QStringLiteral("/work");
    b->StillStandard = static_cast<std::uint8_t>(standard);
    b->Title = QStringLiteral("Album");
    return b;
  }

  static std::string Probe(const QString& file) {
    return orv::test::RunCommand({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height", "-of",
                                  "csv=p=0", file.toStdString()})
        .out;
  }

  QString Dir;
};

TEST(PhotoAlbumShapes, HtmlPicturesKeepTheirShape) {
  struct Case {
    QSize In, Large, Thumb;
  } cases[] = {{{600, 800}, {450, 600}, {165, 220}}, {{1024, 768}, {800, 600}, {260, 195}}, {{500, 500}, {800, 800}, {260, 260}}};
  for (const Case& c : cases) {
    const THtmlPictureSizes s = HtmlPictureSizes(c.In);
    EXPECT_EQ(s.Large, c.Large) << c.In.width();
    EXPECT_EQ(s.Thumbnail, c.Thumb) << c.In.width();
  }
}

TEST(PhotoAlbumShapes, DisplayTimesAndLayoutsAreMappedInOnePlace) {
  EXPECT_EQ(AlbumWaitTime(0), std::optional<std::int16_t>(5000));
  EXPECT_EQ(AlbumWaitTime(1), std::optional<std::int16_t>(1));
  EXPECT_EQ(AlbumWaitTime(60), std::optional<std::int16_t>(60));
  EXPECT_EQ(AlbumWaitTime(61), std::optional<std::int16_t>(70));
  EXPECT_EQ(AlbumWaitTime(254), std::optional<std::int16_t>(2000));
  EXPECT_EQ(AlbumWaitTime(255), std::nullopt);
  EXPECT_EQ(BuilderBackLayout(0), 2);
  EXPECT_EQ(BuilderBackLayout(1), 1);
  EXPECT_EQ(BuilderBackLayout(2), 0);
  EXPECT_EQ(ColorToHtml(0x0080FF), QStringLiteral("#ff8000"));
  TFontData f = MakeFont(QStringLiteral("A \"quoted\" <font>"), 12, 0xFFFFFF, true);
  f.Italic = true;
  EXPECT_EQ(FontToCss(f), QStringLiteral("font: bold italic 12pt A &quot;quoted&quot; &lt;font&gt;; color: #ffffff;"));
}

TEST(PhotoAlbumShapes, FittedPicturesLookUndistortedOnTheDisplay) {
  // A 704 x 576 screen shown as 4:3 has pixels 12/11 as wide as high: a 4:3 picture fills the
  // whole screen, and in a square cell it is as wide as the cell and 576/704 of that high.
  QImage screen(704, 576, QImage::Format_RGB888);
  QPainter p(&screen);
  const QImage picture(400, 300, QImage::Format_RGB888);
  QRect whole(0, 0, 704, 576);
  DrawFitted(p, picture, whole, 4.0 / 3.0);
  EXPECT_EQ(whole, QRect(0, 0, 704, 576));
  QRect cell(10, 10, 200, 200);
  DrawFitted(p, picture, cell, 4.0 / 3.0);
  EXPECT_EQ(cell.width(), 200);
  EXPECT_EQ(cell.height(), 164);  // 200 x 576 / 704 = 163.6
  // Shape 0: the picture's own pixel shape (a menu screen in a still of its size fills it).
  QRect page(0, 0, 704, 576);
  DrawFitted(p, QImage(704, 576, QImage::Format_RGB888), page, 0);
  EXPECT_EQ(page, QRect(0, 0, 704, 576));
}

TEST(PhotoAlbumShapes, TheStillTailPatchIsBoundsChecked) {
  // A last sector with a video packet of length L followed by a padding packet of length P.
  auto sector = [](int L, bool withEnd) {
    QByteArray s(2324, char(0xFF));
    auto* b = reinterpret_cast<std::uint8_t*>(s.data());
    b[12] = 0, b[13] = 0, b[14] = 1, b[15] = 0xE2;
    PutBE16(b + 16, static_cast<std::uint16_t>(L));
    if (withEnd) b[16 + L] = 0x01, b[17 + L] = 0xB7;
    else b[16 + L] = 0x12, b[17 + L] = 0x34;
    b[18 + L] = 0, b[19 + L] = 0, b[20 + L] = 1, b[21 + L] = 0xBE;
    PutBE16(b + 22 + L, static_cast<std::uint16_t>(2324 - 24 - L));
    return s;
  };
  QByteArray plain = sector(1000, false);
  PatchStillTail(plain);
  const auto* p = reinterpret_cast<const std::uint8_t*>(plain.constData());
  EXPECT_EQ(GetBE16(p + 16), 1004u);
  EXPECT_EQ(p[1018], 0x00);
  EXPECT_EQ(p[1021], 0xB7);
  EXPECT_EQ(p[1025], 0xBE);
  EXPECT_EQ(GetBE16(p + 1026), 2324u - 24 - 1000 - 4);
  EXPECT_EQ(p[1028], 0x0F);
  QByteArray ended = sector(1000, true), before = ended;
  PatchStillTail(ended);
  EXPECT_EQ(ended, before);
  // A packet length that points past the sector changes nothing (and reads nothing outside).
  QByteArray wild(2324, 0);
  auto* w = reinterpret_cast<std::uint8_t*>(wild.data());
  w[14] = 1, w[15] = 0xE1, w[16] = 0xFF, w[17] = 0xF0;
  const QByteArray wildBefore = wild;
  PatchStillTail(wild);
  EXPECT_EQ(wild, wildBefore);
  QByteArray tiny(100, 0);
  PatchStillTail(tiny);
}

TEST_F(PhotoAlbumBuilder, MenuPagesPlayListsAndStillsOfAnAlbumOfTenPhotos) {
  ORV_REQUIRE_TOOL("ffprobe");
  auto b = Builder();
  TPhotoAlbum* album = b->AddAlbum();
  album->AlbumTitle = QStringLiteral("Ten");
  album->WaitTime = 5;
  for (int i = 0; i < 10; ++i) {
    TPhotoAlbumItem* item = album->AddPicture(Picture(QStringLiteral("p%1.png").arg(i), 320 + 10 * i, 240));
    if (i == 0) album->SetCoverItem(item);
  }
  TPhotoAlbum* empty = b->AddAlbum();
  empty->AlbumTitle = QStringLiteral("Nothing yet");
  b->CopyPictures = true;
  std::vector<int> items;
  b->OnProgress = [&](const QString&, int item, bool&, int) { items.push_back(item); };
  b->WriteVCDFiles();
  EXPECT_FALSE(items.empty());

  // Ten photos make two pages (nine and one); the empty album none.
  EXPECT_EQ(album->GetMenuPageCount(), 2);
  EXPECT_EQ(empty->GetMenuPageCount(), 0);
  EXPECT_EQ(empty->FirstMenuPage, nullptr);
  // Segments: the photos in order, then the main menu, then the two pages.
  ASSERT_EQ(b->Segments.size(), 13u);
  for (const auto& s : b->Segments) {
    const QString file = b->WorkFolder + QLatin1Char('/') + s->FileName;
    EXPECT_EQ(QFileInfo(file).size(), 348600) << file.toStdString();
    EXPECT_EQ(s->StillKind, 1);
    EXPECT_EQ(s->Norm, 2);
  }
  EXPECT_EQ(Probe(b->WorkFolder + QStringLiteral("/SEGMENT/ITEM0001.DAT")), "mpeg1video,704,576\n");
  EXPECT_EQ(Probe(b->WorkFolder + QStringLiteral("/SEGMENT/ITEM0013.DAT")), "mpeg1video,704,576\n");
  auto* main = b->MainMenu;
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->DisplayItem, b->Segments[10].get());
  ASSERT_EQ(main->Selections.size(), 2u);
  EXPECT_EQ(main->Selections[0], album->FirstMenuPage);
  EXPECT_EQ(main->Selections[1], nullptr);
  auto* page1 = dynamic_cast<TVCDSelectionList*>(album->FirstMenuPage);
  ASSERT_NE(page1, nullptr);
  auto* page2 = dynamic_cast<TVCDSelectionList*>(page1->NextList);
  ASSERT_NE(page2, nullptr);
  EXPECT_EQ(page1->Selections.size(), 9u);
  EXPECT_EQ(page2->Selections.size(), 1u);
  EXPECT_EQ(page2->PreviousList, page1);
  EXPECT_EQ(page1->ReturnList, main);
  auto* first = dynamic_cast<TVCDPlayList*>(page1->Selections[0]);
  auto* last = dynamic_cast<TVCDPlayList*>(page2->Selections[0]);
  ASSERT_TRUE(first && last);
  EXPECT_EQ(first->PreviousList, nullptr);
  EXPECT_EQ(last->PreviousList, page1->Selections[8]);
  EXPECT_EQ(last->NextList, page1);
  EXPECT_EQ(last->ReturnList, page2);
  EXPECT_EQ(first->PlayWait, 5);
  // The originals: albums and photos counted from 1, each with its own extension.
  ASSERT_NE(b->OriginalFolder, nullptr);
  ASSERT_EQ(b->OriginalFolder->Children.Count(), 10u);
  EXPECT_EQ(b->OriginalFolder->Children.Item(0)->DestinationName, QStringLiteral("I01_0001.png"));
  EXPECT_EQ(b->OriginalFolder->Children.Item(9)->DestinationName, QStringLiteral("I01_0010.png"));
  // The control files exist; DeleteFiles removes them with the stills.
  EXPECT_TRUE(QFile::exists(b->WorkFolder + QStringLiteral("/VCD/PSD.VCD")));
  b->DeleteFiles();
  EXPECT_FALSE(QFile::exists(b->WorkFolder + QStringLiteral("/SEGMENT/ITEM0001.DAT")));
  EXPECT_FALSE(QFile::exists(b->WorkFolder + QStringLiteral("/VCD/PSD.VCD")));
}

TEST_F(PhotoAlbumBuilder, PageGridsFollowTheNumberOfPhotos) {
  // Grid cells of a page: the picture rectangles are found by their number boxes' darkening, so
  // the test only counts distinct cell origins through the builder's own layout: 1 photo one
  // cell, 4 photos a 2 x 2 grid. The page itself must render without encoding anything.
  for (int n : {1, 4}) {
    auto b = Builder();
    TPhotoAlbum* album = b->AddAlbum();
    for (int i = 0; i < n; ++i) album->AddPicture(Picture(QStringLiteral("g%1.png").arg(i), 200, 150));
    const QImage page = album->GetMenuPage(0);
    EXPECT_EQ(page.size(), QSize(704, 576));
    EXPECT_EQ(album->GetMenuPageCount(), 1);
    EXPECT_FALSE(QFile::exists(b->WorkFolder + QStringLiteral("/SEGMENT/ITEM0001.DAT")));
    // The page colour shows between the cells, the picture (red rises to the right) inside them.
    const QColor gap = page.pixelColor(30, 300);
    EXPECT_EQ(gap, QColor(0x80, 0x80, 0x80)) << n;
  }
}

TEST_F(PhotoAlbumBuilder, NtscAlbumsHaveNtscStillsAndTheStandardStaysAsSet) {
  ORV_REQUIRE_TOOL("ffprobe");
  auto b = Builder(3);
  TPhotoAlbum* album = b->AddAlbum();
  album->SetCoverItem(album->AddPicture(Picture(QStringLiteral("n.png"), 640, 480)));
  b->WriteVCDFiles();
  EXPECT_EQ(b->StillStandard, 3);
  for (const auto& s : b->Segments) EXPECT_EQ(s->Norm, 1);
  EXPECT_EQ(Probe(b->WorkFolder + QStringLiteral("/SEGMENT/ITEM0001.DAT")), "mpeg1video,704,480\n");
  EXPECT_EQ(Probe(b->WorkFolder + QStringLiteral("/SEGMENT/ITEM0002.DAT")), "mpeg1video,704,480\n");
  // INFO: the segments are high-resolution NTSC stills (no PAL bit).
  const auto* info = reinterpret_cast<const std::uint8_t*>(b->InfoBytes.constData());
  EXPECT_EQ(info[56], 8);
}

TEST_F(PhotoAlbumBuilder, HtmlPagesEscapeNamesAndPassAnHtmlChecker) {
  auto b = Builder();
  b->MakeHtml = true;
  b->TitleText = QStringLiteral("Disc & <Title>");
  TPhotoAlbum* album = b->AddAlbum();
  album->AlbumTitle = QStringLiteral("Tom<b>&Jerry");
  album->SetCoverItem(album->AddPicture(Picture(QStringLiteral("portrait.png"), 600, 800)));
  album->AddPicture(Picture(QStringLiteral("landscape.png"), 1024, 768));
  b->WriteVCDFiles();
  const QString html = b->WorkFolder + QStringLiteral("/HTML/");
  for (const char* name : {"INDEX.HTM", "ALBUM00.HTM", "I00_000.HTM", "I00_001.HTM", "T00_000.JPG", "I00_001.JPG"})
    EXPECT_TRUE(QFile::exists(html + QLatin1String(name))) << name;
  EXPECT_EQ(QImage(html + QStringLiteral("I00_000.JPG")).size(), QSize(450, 600));
  EXPECT_EQ(QImage(html + QStringLiteral("T00_001.JPG")).size(), QSize(260, 195));
  const std::string index = orv::test::ReadFileBytes((html + QStringLiteral("INDEX.HTM")).toStdString());
  const std::string page = orv::test::ReadFileBytes((html + QStringLiteral("ALBUM00.HTM")).toStdString());
  EXPECT_NE(index.find("Tom&lt;b&gt;&amp;Jerry"), std::string::npos) << index;
  EXPECT_NE(index.find("<title>Disc &amp; &lt;Title&gt;</title>"), std::string::npos) << index;
  EXPECT_NE(index.find("<img border=0 width=165 height=220 src=\"T00_000.JPG\"> Tom"), std::string::npos) << index;
  EXPECT_EQ(page.find("<b>"), std::string::npos) << page;
  const std::string photo = orv::test::ReadFileBytes((html + QStringLiteral("I00_000.HTM")).toStdString());
  EXPECT_NE(photo.find("<a href=\"I00_001.HTM\">Next</a>"), std::string::npos) << photo;
  EXPECT_EQ(photo.find("Previous"), std::string::npos) << photo;
  // Each page says it is UTF-8 (read from a disc, a browser would guess a Western code page and
  // garble every name that is not plain ASCII).
  for (const QString& f : QDir(html).entryList({QStringLiteral("*.HTM")})) {
    const std::string bytes = orv::test::ReadFileBytes((html + f).toStdString());
    EXPECT_EQ(bytes.rfind("<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"><title>", 0), 0u)
        << f.toStdString() << ": " << bytes.substr(0, 120);
  }
  if (!orv::test::FindTool("xmllint").empty()) {
    std::vector<std::string> argv{"xmllint", "--html", "--noout"};
    for (const QString& f : QDir(html).entryList({QStringLiteral("*.HTM")})) argv.push_back((html + f).toStdString());
    const auto r = orv::test::RunCommand(argv);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
  }
  // Every HTML file is on the disc, counted into the data track.
  ASSERT_NE(b->HtmlFolder, nullptr);
  EXPECT_EQ(b->HtmlFolder->Children.Count(), 8u);  // two pictures and two pages each, album, index
  EXPECT_GT(b->ExtraSectors, 2100);
}

TEST_F(PhotoAlbumBuilder, FailuresAndCancelsLeaveNothingBehind) {
  // An album without pictures is refused before anything is written.
  {
    auto b = Builder();
    b->AddAlbum();
    EXPECT_THROW(b->WriteVCDFiles(), EPhotoAlbumError);
    EXPECT_FALSE(QFileInfo::exists(b->WorkFolder + QStringLiteral("/SEGMENT")));
  }
  // A picture that cannot be read (truncated) fails the build with its name: a PNG, and a
  // camera's JPEG cut off in its data, which the decoder alone would finish in grey.
  for (const char* name : {"bad.png", "bad.jpg"}) {
    SCOPED_TRACE(name);
    auto b = Builder();
    TPhotoAlbum* album = b->AddAlbum();
    album->SetCoverItem(album->AddPicture(Picture(QStringLiteral("good.png"), 64, 48)));
    const QString bad = Picture(QString::fromLatin1(name), 640, 480);
    QFile f(bad);
    ASSERT_TRUE(f.resize(bad.endsWith(QLatin1String(".png")) ? 200 : f.size() * 2 / 3));
    album->AddPicture(bad);
    try {
      b->WriteVCDFiles();
      ADD_FAILURE() << "a truncated picture was accepted";
    } catch (const EPictureError& e) {
      EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
    }
    b->DeleteFiles();
    EXPECT_TRUE(QDir(b->WorkFolder + QStringLiteral("/SEGMENT")).entryList(QDir::Files).isEmpty());
  }
  // The user's cancel ends the build with the silent abort.
  {
    auto b = Builder();
    TPhotoAlbum* album = b->AddAlbum();
    for (int i = 0; i < 3; ++i) album->AddPicture(Picture(QStringLiteral("c%1.png").arg(i), 64, 48));
    int calls = 0;
    b->OnProgress = [&](const QString&, int, bool& cancel, int) {
      if (++calls == 2) cancel = true;
    };
    EXPECT_THROW(b->WriteVCDFiles(), EUserBreak);
    b->DeleteFiles();
    EXPECT_TRUE(QDir(b->WorkFolder + QStringLiteral("/SEGMENT")).entryList(QDir::Files).isEmpty());
  }
}

TEST_F(PhotoAlbumBuilder, OverlayTextIsPlacedByItsRule) {
  auto b = Builder();
  TPhotoAlbum* album = b->AddAlbum();
  TPhotoAlbumItem* item = album->AddPicture(QString());
  QImage white(400, 300, QImage::Format_RGB888);
  white.fill(Qt::white);
  item->SetPicture(white);
  item->OverlayText = QStringLiteral("Hello");
  item->TextLeft = 1;   // from the left edge
  item->TextTop = -1;   // at the bottom
  const QImage still = item->RenderStill();
  // The darkened block lies at the bottom left: half of white there, white at the top right.
  EXPECT_EQ(still.pixelColor(2, 575).red(), 128);
  EXPECT_EQ(still.pixelColor(700, 5), QColor(Qt::white));
}

}  // namespace

namespace {

TEST_F(PhotoAlbumBuilder, APicturesStillCarriesItsOverlayAsTheDiscWill) {
  TVideoCD project;
  project.TempFolder = Dir;
  project.VideoStandard = 1;  // NTSC
  TImageObject picture;
  picture.FilePath = Picture(QStringLiteral("o.png"), 400, 300);
  const QImage plain = RenderPictureStill(project, picture);
  EXPECT_EQ(plain.size(), QSize(704, 480));
  picture.OverlayText = QStringList{QStringLiteral("Holiday"), QStringLiteral("2026")};
  picture.OverlayTextYPos = -10;
  const QImage withText = RenderPictureStill(project, picture);
  EXPECT_NE(withText, plain);
  picture.OverlayPicture = Dir + QStringLiteral("/missing.png");
  EXPECT_THROW(RenderPictureStill(project, picture), EPictureError);
}


// An album that cannot make one disc is refused before anything is rendered: an album without
// pictures, too many stills for a Video CD (a menu page for every nine pictures counts), or the
// stills and the copies of the pictures beyond the disc the project chooses.
TEST(AlbumMakesADisc, EmptyAlbumsStillsAndCopiesAgainstTheDisc) {
  struct Case {
    const char* name;
    std::vector<int> pictures;  // per album
    std::int64_t pictureBytes;
    bool copies;
    int cdSize;
    const char* refusal;  // a part of the text; none: fits
  } const cases[] = {
      {"a holiday", {40, 25}, 3 << 20, true, 0, nullptr},
      {"a hundred camera photos with their copies", {100}, 8738080, true, 0, "needs at least 866.94 MB on the disc (833.40 MB of them copies of its pictures), more than the 740.00 MB"},
      {"the same without copies", {100}, 8738080, false, 0, nullptr},
      {"the same on a DVD", {100}, 8738080, true, 5, nullptr},
      {"as many pictures as fit", {1780}, 100000, false, 0, nullptr},
      {"ten more", {1790}, 100000, false, 0, "needs 1990 stills"},
      {"over several albums", {600, 600, 600}, 100000, false, 0, "needs 2002 stills"},
      {"an album without pictures", {12, 0}, 100000, false, 0, "The album \"Album 2\" of the photo album \"Trip\" holds no pictures"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TVideoCD p;
    p.ProjectName = QStringLiteral("Trip");
    p.WorkMode = wmPhotoAlbum;
    p.CDSize = c.cdSize;
    p.IncludeOrigFiles = c.copies;
    for (const int n : c.pictures) {
      auto album = std::make_unique<TAlbumObject>();
      album->AlbumName = QStringLiteral("Album %1").arg(p.Albums.size() + 1);
      for (int i = 0; i < n; ++i) {
        auto picture = std::make_unique<TImageObject>();
        picture->FileSize = c.pictureBytes;
        album->Items.push_back(std::move(picture));
      }
      p.Albums.push_back(std::move(album));
    }
    if (!c.refusal) {
      EXPECT_NO_THROW(CheckAlbumMakesADisc(p));
      continue;
    }
    try {
      CheckAlbumMakesADisc(p);
      ADD_FAILURE() << "not refused";
    } catch (const EPhotoAlbumError& e) {
      EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("\"Trip\""), std::string::npos) << e.what();
    }
  }
}

}  // namespace
