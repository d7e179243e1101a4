// The authoring project and its ".vcp" files: round trips of both kinds as the file's bytes and
// the loader see them, the reader's defaults and bounds, and the project operations' limits.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>

#include "authoring/core/IniFiles32.h"
#include "authoring/core/MainFormServices.h"
#include "authoring/core/VerifyLog.h"
#include "authoring/core/VideoCD.h"
#include "authoring/core/tests/MpegFixture.h"
#include "tests/support/TestSupport.h"

namespace {

// Builds projects in a fresh temporary folder, changes them through the project operations, saves
// them and loads them into a second main window. What comes back is compared with the original
// object, the raw file bytes, the lines of the verify log and the message texts. Some tests write
// the project file by hand instead, to reach values and counts that the saving code would not
// produce. The verify log is shared state: loading adds lines to it, and the recording window
// copies and empties it when told to show it.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// A main window that records what it was told.
class TRecordingMainForm : public TMainFormServices {
 public:
  QStringList Messages;
  int LogShown = 0;
  QStringList ShownLog;
  // The title is dropped and the base class gives the answer, so a test sees the text while the
  // caller still gets the base class's default reply.
  int MessageBox(const QString& text, const QString&, int flags) override {
    Messages << text;
    return TMainFormServices::MessageBox(text, QString(), flags);
  }
  void ShowVerifyLog() override {
    ++LogShown;
    // The lines are copied before the shared log is cleared; in the other order ShownLog would be
    // empty. It holds the last showing, while LogShown counts them all.
    ShownLog = VerifyLog().Lines;
    VerifyLog().Clear();
  }
};

class ProjectFile : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = orv::test::MakeTempDir("vcp");
    // The log is reached through a free function and outlives a fixture, so lines left by an
    // earlier test would otherwise turn up in this one.
    VerifyLog().Clear();
    Main.Settings.TempFolder = Q(Dir);
    Main.Settings.ProjectFolder = Q(Dir);
  }
  // Writes a synthetic stream into the test's folder and returns its path. The same name
  // overwrites the earlier file. The default shape gives 8 packs of 2324 bytes and a 4-byte end
  // code, 18596 bytes in all.
  QString Mpeg(const std::string& name, const orv::test::TMpegShape& shape = {}) {
    const std::string path = Dir + "/" + name;
    orv::test::WriteFileBytes(path, orv::test::MakeMpeg(shape));
    return Q(path);
  }
  std::unique_ptr<TVideoCD> NewProject(std::uint8_t mode) {
    auto p = std::make_unique<TVideoCD>();
    p->WorkMode = mode;
    NewVideoProject(*p, Main.Settings);
    // Set after NewVideoProject, so nothing that call fills in can replace it. The album tests
    // call NewAlbumProject on the returned project as well.
    p->ProjectName = QStringLiteral("Holiday");
    return p;
  }
  std::string Dir;
  TRecordingMainForm Main;
};

TEST_F(ProjectFile, AVideoProjectRoundTripsEveryStoredFieldAndTheItemOrder) {
  auto p = NewProject(wmVideoCD2);
  p->SetAlbumname(QStringLiteral("An album name that is long"));
  // The text passed in has 26 characters and 17 are kept. The comparison after loading is
  // therefore between shortened names.
  EXPECT_EQ(p->Albumname.size(), 17);
  p->PublisherText = QStringLiteral("Me & You");
  p->VideoStandard = 1;
  p->VideoCDVersion = 1;
  p->NumOfVolsInAlbum = 3;
  p->AlbumSetSeqNum = 2;
  p->CDSize = 4;
  p->VideoCDISOTrackFixedSize = 7;
  p->CreateCDIDir = false;
  p->OutPutPath = QStringLiteral("/tmp/out");
  for (int i = 0; i < 9; ++i) p->MainMenuImages.Pictures[std::size_t(i)] = QStringLiteral("/pics/%1.png").arg(i);
  orv::test::TMpegShape junk;
  // A stream that starts 100 bytes into its file gives MpegStart a value other than zero, so a
  // lost field would show after loading.
  junk.LeadingJunk = 100;
  // The names are deliberately not in alphabetical order, so sorting anywhere on the way would be
  // noticed. The last one also covers an extension in capitals.
  for (const char* name : {"b.mpg", "a.mpg", "c.MPEG"})
    ASSERT_TRUE(AddVideoFile(Main, *p, Mpeg(name, std::string(name) == "a.mpg" ? junk : orv::test::TMpegShape{})))
        << name << "\n" << VerifyLog().Lines.join(QLatin1Char('\n')).toStdString();
  // The track count is the number of videos plus one: 3 videos give 4. The same sum is behind the
  // other NumTracks checks below.
  EXPECT_EQ(p->NumTracks, 4);
  EXPECT_TRUE(p->Videos[0]->VideoFileProcessed);
  EXPECT_EQ(p->Videos[1]->MpegStart, 100);
  // The standard comes from the stream's sequence header: the default shape has 352 x 288 pictures
  // and rate code 3, which is 25 pictures a second in MPEG.
  EXPECT_EQ(p->Videos[1]->ProcessedFileVideoStandard, QStringLiteral("PAL"));
  const QString file = Q(Dir + "/holiday.vcp");
  ASSERT_TRUE(SaveVideoProject(Main, *p, file, true));
  EXPECT_EQ(p->ProjectFileName, file);
  const std::string bytes = orv::test::ReadFileBytes(file.toStdString());
  // Item sections count from 0, so the third file added is Videoitem2. The search text spans the
  // section line and the key after it, which also fixes VideoRealFileName as the section's first
  // key.
  EXPECT_NE(bytes.find("[Videoitem2]\r\nVideoRealFileName=" + Dir + "/c.MPEG\r\n"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("[MainMenuPictures]\r\nUpperLeftPicture=/pics/0.png"), std::string::npos);
  // A reverse search limited to position 0 succeeds only when the text stands at the very start,
  // so the file must open with an empty line before its first section.
  EXPECT_EQ(bytes.rfind("\r\n[General]\r\nProgramName=ORV Reelmark\r\nProjectName=Holiday\r\nVersion=2.0\r\n", 0), 0u);

  // Loading into a separate window makes sure that the values compared below come from the file
  // and not from the project still in memory.
  TRecordingMainForm other;
  ASSERT_TRUE(LoadAlbumProject(other, file));
  ASSERT_TRUE(other.Project);
  const TVideoCD& q = *other.Project;
  EXPECT_EQ(other.LogShown, 0) << other.ShownLog.join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(q.ProjectName, p->ProjectName);
  EXPECT_EQ(q.Albumname, p->Albumname);
  EXPECT_EQ(q.PublisherText, p->PublisherText);
  EXPECT_EQ(q.VideoStandard, 1);
  EXPECT_EQ(q.VideoCDVersion, 1);
  EXPECT_EQ(q.NumOfVolsInAlbum, 3);
  EXPECT_EQ(q.AlbumSetSeqNum, 2);
  EXPECT_EQ(q.CDSize, 4);
  EXPECT_EQ(q.VideoCDISOTrackFixedSize, 7);
  EXPECT_FALSE(q.CreateCDIDir);
  // This flag was left alone while CreateCDIDir was turned off, so the two must be stored and read
  // separately.
  EXPECT_TRUE(q.CreateEXTDir);
  EXPECT_EQ(q.OutPutPath, p->OutPutPath);
  EXPECT_EQ(q.WorkMode, wmVideoCD2);
  EXPECT_EQ(q.MainMenuImages.Pictures, p->MainMenuImages.Pictures);
  EXPECT_EQ(q.NumTracks, 4);
  // Agrees with the fixed track size of 7 set above, taken in units of 1048576 bytes: 7340032.
  EXPECT_EQ(q.DataSize, 7 << 20);
  // An ASSERT, because the loop below indexes three videos and would run past the end of a shorter
  // list.
  ASSERT_EQ(q.Videos.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const TVideoObject &a = *p->Videos[i], &b = *q.Videos[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(b.VideoRealFileName, a.VideoRealFileName);
    EXPECT_EQ(b.VideoFileName, a.VideoFileName);
    EXPECT_EQ(b.VideoFileLocation, a.VideoFileLocation);
    EXPECT_EQ(b.VideoFileSize, a.VideoFileSize);
    EXPECT_EQ(b.VideoFileDateTime, a.VideoFileDateTime);
    EXPECT_TRUE(b.VideoFileProcessed);
    EXPECT_EQ(b.ProcessedRealFileName, a.ProcessedRealFileName);
    EXPECT_EQ(b.ProcessedFilename, a.ProcessedFilename);
    EXPECT_EQ(b.ProcessedFileLocation, a.ProcessedFileLocation);
    EXPECT_EQ(b.ProcessedFileSize, a.ProcessedFileSize);
    EXPECT_EQ(b.ProcessedFileModified, a.ProcessedFileModified);
    EXPECT_EQ(b.ProcessedFileVideoStandard, a.ProcessedFileVideoStandard);
    EXPECT_EQ(b.MpegStart, a.MpegStart);
    EXPECT_EQ(b.MpegEnd, a.MpegEnd);
    EXPECT_EQ(b.SectorCount, a.SectorCount);
    EXPECT_EQ(b.ListIndex, int(i));
  }
  EXPECT_EQ(q.Videos[2]->VideoFileType, QStringLiteral("MovieClip"));
  // Saved twice under one path: one recent-project entry.
  ASSERT_TRUE(SaveVideoProject(Main, *p, file, true));
  EXPECT_EQ(Main.Settings.ProjectList.size(), 1u);
}

TEST_F(ProjectFile, ItemSectionsAreReadAnyCaseKeysExactlyAndCountsAreBounded) {
  const QString a = Mpeg("a.mpg");
  const QString file = Q(Dir + "/x.vcp");
  // The section name is in capitals and must still be found, while the lower-case numtracks=7 must
  // not be taken for NumTracks. Two numbers are in hexadecimal: 0x1 reads as 1, and 0x10 is 16,
  // beyond the disc sizes. VideoFileSize is the real size of the file, since an item whose size
  // differs is left out.
  std::string text =
      "[General]\r\nProgramName=ORV Reelmark\r\nProjectType=VideoCD Project\r\nWorkMode=0\r\n"
      "[VideoCD]\r\nProjectName=Read\r\nnumtracks=7\r\nNumTracks=100000\r\nVideoStandard=0x1\r\nCDSize=0x10\r\n"
      "[VIDEOITEM0]\r\nVideoRealFileName=" + a.toStdString() + "\r\nVideoFileName=a.mpg\r\n"
      "VideoFileSize=" + std::to_string(QFileInfo(a).size()) + "\r\nVideoFileProcessed=0\r\n";
  orv::test::WriteFileBytes(file.toStdString(), text);
  TRecordingMainForm m;
  ASSERT_TRUE(LoadAlbumProject(m, file));
  const TVideoCD& p = *m.Project;
  EXPECT_EQ(p.ProjectName, QStringLiteral("Read"));
  EXPECT_EQ(p.VideoStandard, 1);
  EXPECT_EQ(p.CDSize, 5);  // bounded to the list of disc sizes
  // 100000 tracks are read as the 98 videos a disc can hold; only item 0 exists, the others are
  // missing files and stand in the log.
  ASSERT_EQ(p.Videos.size(), 1u);
  EXPECT_EQ(p.NumTracks, 2);
  EXPECT_EQ(m.LogShown, 1);
  // Counting in a string list matches whole entries. The 97 items without a section have no file
  // name, so each line ends right after the prefix: 98 less the one that exists.
  EXPECT_EQ(m.ShownLog.count(QStringLiteral("Could not find file ")), 97);
}

TEST_F(ProjectFile, ItemsThatChangedOrVanishedAreLeftOutWithTheirReasons) {
  auto p = NewProject(wmVideoCD1);
  const QString a = Mpeg("a.mpg"), b = Mpeg("b.mpg"), c = Mpeg("c.mpg"), d = Mpeg("d.mpg");
  for (const QString& f : {a, b, c, d}) ASSERT_TRUE(AddVideoFile(Main, *p, f));
  // d.mpg is the conversion of a source that stays.
  const QString source = Q(Dir + "/d.avi");
  orv::test::WriteFileBytes(source.toStdString(), "the source");
  // Only the source name changes; the processed file is still d.mpg. For the other three videos
  // the added file itself remains the source.
  p->Videos[3]->VideoRealFileName = source;
  const QString file = Q(Dir + "/x.vcp");
  ASSERT_TRUE(SaveVideoProject(Main, *p, file, true));
  // Nine packs make 20920 bytes against the 18596 stored in the project, so b.mpg is found but
  // fails the size check.
  orv::test::WriteFileBytes(b.toStdString(), orv::test::MakeMpeg({.Packs = 9}));
  QFile::remove(c);
  QFile::remove(d);
  TRecordingMainForm m;
  ASSERT_TRUE(LoadAlbumProject(m, file));
  // d.mpg's source stays: the video is kept, its source to be converted again (the converted
  // file is gone, as from a cleaned cache), and the log says so.
  ASSERT_EQ(m.Project->Videos.size(), 2u);
  EXPECT_EQ(m.Project->Videos[0]->VideoRealFileName, a);
  EXPECT_EQ(m.Project->Videos[1]->VideoRealFileName, source);
  EXPECT_FALSE(m.Project->Videos[1]->VideoFileProcessed);
  EXPECT_EQ(m.Project->Videos[1]->ConvertedFileGone, d);
  EXPECT_EQ(m.Project->Videos[1]->DiscFile(), source);
  // Two videos remain, plus one: the count follows what was loaded, not the four items in the
  // file.
  EXPECT_EQ(m.Project->NumTracks, 3);
  EXPECT_TRUE(m.ShownLog.contains(b + QStringLiteral(" has an invalid size"))) << m.ShownLog.join('\n').toStdString();
  EXPECT_TRUE(m.ShownLog.contains(QStringLiteral("Could not find file ") + c));
  EXPECT_TRUE(m.ShownLog.contains(NeedsConvertingAgainText(source, d))) << m.ShownLog.join('\n').toStdString();
  EXPECT_EQ(m.ShownLog.value(1), QStringLiteral("Loading project : Holiday"));
  // Each item left out, with its reasons and, for a conversion, its source where it is there.
  const std::vector<TLeftOutItem>& left = m.Project->LeftOut;
  // The video with the missing conversion is not among them, because it was kept.
  ASSERT_EQ(left.size(), 2u);
  // The number is the item's place in the file counted from 1, so the section numbered 1 is
  // reported as video 2.
  EXPECT_EQ(left[0].What, QStringLiteral("video 2 \"%1\"").arg(b));
  EXPECT_TRUE(left[0].Reasons.contains(b + QStringLiteral(" has an invalid size"))) << left[0].Reasons.join('\n').toStdString();
  EXPECT_EQ(left[0].SourceThere, QString());
  EXPECT_EQ(left[1].What, QStringLiteral("video 3 \"%1\"").arg(c));
  EXPECT_EQ(left[1].Reasons, QStringList{QStringLiteral("Could not find file ") + c});
}

// A picture the album builder cannot read is refused when it joins an album, named with why: a
// JPEG cut off in its data (which the decoder alone finishes in grey) as much as no picture at
// all. One that becomes so after it joined is left out when the project loads.
TEST_F(ProjectFile, PicturesTheAlbumBuilderCannotReadAreRefusedByName) {
  auto p = NewProject(wmPhotoAlbum);
  NewAlbumProject(*p, Main.Settings);
  p->NumberOfAlbumsOnDisk = 0;
  Main.Project = std::move(p);
  // The window now owns the project and p is empty. The reference stays good because moving the
  // pointer does not move the object.
  TVideoCD& project = *Main.Project;
  ASSERT_TRUE(AddAlbumNode(Main, project, false, QString()));
  QImage img(320, 240, QImage::Format_RGB32);
  img.fill(Qt::darkCyan);
  ASSERT_TRUE(img.save(Q(Dir + "/whole.jpg")));
  const std::string jpeg = orv::test::ReadFileBytes(Dir + "/whole.jpg");
  // All three names end in .jpg, so the outcome depends on the bytes. The cut row keeps the first
  // two thirds, so its beginning is still that of a real JPEG. An empty Reason means that the
  // picture must be accepted.
  struct Row {
    const char* Name;
    std::string Bytes;
    const char* Reason;  // "" taken
  } const rows[] = {
      {"whole.jpg", jpeg, ""},
      {"cut.jpg", jpeg.substr(0, jpeg.size() * 2 / 3), "the file ends before the picture does (it was cut off)"},
      {"text.jpg", "no picture at all", "cannot be read"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    const QString path = Q(Dir + "/" + row.Name);
    orv::test::WriteFileBytes(path.toStdString(), row.Bytes);
    // Albums are numbered from 1 in AddPictureToAlbum but from 0 in the vector, so album 1 is
    // Albums[0]. The size is noted first to show that a refusal leaves the album as it was.
    const std::size_t before = project.Albums[0]->Items.size();
    if (!*row.Reason) {
      EXPECT_TRUE(AddPictureToAlbum(Main, project, path, 1));
      continue;
    }
    // A plain try block is used because the message has to be checked too: it must hold both the
    // path and the reason.
    try {
      AddPictureToAlbum(Main, project, path, 1);
      ADD_FAILURE() << "taken";
    } catch (const EPictureError& e) {
      EXPECT_NE(std::string(e.what()).find(path.toStdString()), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(row.Reason), std::string::npos) << e.what();
    }
    EXPECT_EQ(project.Albums[0]->Items.size(), before);
  }
  // Cut off after it was saved in the project: left out as the project loads, named.
  ASSERT_TRUE(AddPictureToAlbum(Main, project, Q(Dir + "/whole.jpg"), 1));
  const QString file = Q(Dir + "/album.vcp");
  ASSERT_TRUE(SaveAlbumProject(Main, project, file, true));
  orv::test::WriteFileBytes(Dir + "/whole.jpg", jpeg.substr(0, jpeg.size() / 2));
  TRecordingMainForm m;
  ASSERT_TRUE(LoadAlbumProject(m, file));
  // The album itself survives even though it has lost all its pictures.
  ASSERT_EQ(m.Project->Albums.size(), 1u);
  EXPECT_TRUE(m.Project->Albums[0]->Items.empty());
  // The same file joined twice, once in the loop and once before saving, and each entry is
  // reported under its own number.
  ASSERT_EQ(m.Project->LeftOut.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(m.Project->LeftOut[i].What,
              QStringLiteral("picture %1 \"%2\" of the album \"New Album\"").arg(i + 1).arg(Q(Dir + "/whole.jpg")));
    EXPECT_TRUE(m.Project->LeftOut[i].Reasons.join(' ').contains(QStringLiteral("it was cut off")));
  }
  EXPECT_EQ(m.LogShown, 1);
}

TEST_F(ProjectFile, AFileNotOfOursOrMissingGetsItsMessageAndNothingLoads) {
  const QString foreign = Q(Dir + "/foreign.vcp");
  // The file is well formed; it is the program name that makes it foreign.
  orv::test::WriteFileBytes(foreign.toStdString(), "[General]\r\nProgramName=Other\r\n");
  TRecordingMainForm m;
  EXPECT_FALSE(LoadAlbumProject(m, foreign));
  EXPECT_FALSE(LoadAlbumProject(m, Q(Dir + "/none.vcp")));
  EXPECT_EQ(m.Messages, QStringList({foreign + QStringLiteral(" is not a valid Reelmark project file or may be corrupt."),
                                     Q(Dir + "/none.vcp") + QStringLiteral(" does not exist.")}));
  EXPECT_FALSE(m.Project);
}

TEST_F(ProjectFile, AnAlbumProjectRoundTripsWithItsFontsAndOverlays) {
  auto p = NewProject(wmPhotoAlbum);
  NewAlbumProject(*p, Main.Settings);
  // The colon and the slash could not stand in a file name, but must come back unchanged as part
  // of the project's name.
  p->ProjectName = QStringLiteral("Photos: 2026/1");
  p->ItemDisplayTime = 12;
  p->AspectRatio = true;
  p->ShadowWidth = 20;
  p->DiscTitleFont.Italic = true;
  // The count starts from zero, and after two albums are added, saved and loaded it must read 2.
  p->NumberOfAlbumsOnDisk = 0;
  Main.Project = std::move(p);
  TVideoCD& project = *Main.Project;
  QImage img(40, 30, QImage::Format_RGB888);
  img.fill(Qt::red);
  ASSERT_TRUE(img.save(Q(Dir + "/one.png")));
  ASSERT_TRUE(img.save(Q(Dir + "/two.jpg")));
  ASSERT_TRUE(AddAlbumNode(Main, project, false, QString()));
  ASSERT_TRUE(AddAlbumNode(Main, project, false, QString()));
  // Both albums were added without a name, so the second gets a number to keep it apart from the
  // first.
  EXPECT_EQ(project.Albums[1]->AlbumName, QStringLiteral("New Album (1)"));
  ASSERT_TRUE(AddPictureToAlbum(Main, project, Q(Dir + "/one.png"), 1));
  ASSERT_TRUE(AddPictureToAlbum(Main, project, Q(Dir + "/two.jpg"), 2));
  // This refusal is a plain false, unlike the exception for a picture that cannot be read.
  EXPECT_FALSE(AddPictureToAlbum(Main, project, Q(Dir + "/noextension"), 1));
  EXPECT_EQ(project.Albums[0]->Items[0]->PictureWidth, 40);
  // Five units of 348600 bytes, 1743000 in all, which agrees with one for the disc, two for the
  // albums and two for the pictures. 348600 is 150 sectors of 2324 bytes.
  EXPECT_EQ(project.TotalSize, 5 * 348600);
  // A reference into the project, so the overlay changes made through it are what gets saved.
  TImageObject& pic = *project.Albums[0]->Items[0];
  pic.OverlayText = {QStringLiteral("line one"), QStringLiteral("line two")};
  pic.OverlayPictureXPos = 33;
  pic.OverlayTextFont.Underline = true;
  const QString file = Q(Dir + "/album.vcp");
  ASSERT_TRUE(SaveAlbumProject(Main, project, file, true));
  TRecordingMainForm m;
  ASSERT_TRUE(LoadAlbumProject(m, file));
  const TVideoCD& q = *m.Project;
  EXPECT_EQ(q.WorkMode, wmPhotoAlbum);
  EXPECT_EQ(q.ProjectName, project.ProjectName);
  EXPECT_EQ(q.ItemDisplayTime, 12);
  EXPECT_TRUE(q.AspectRatio);
  EXPECT_EQ(q.ShadowWidth, 20);
  EXPECT_EQ(q.DiscTitleFont, project.DiscTitleFont);
  ASSERT_EQ(q.Albums.size(), 2u);
  EXPECT_EQ(q.NumberOfAlbumsOnDisk, 2);
  EXPECT_EQ(q.Albums[1]->AlbumName, QStringLiteral("New Album (1)"));
  ASSERT_EQ(q.Albums[0]->Items.size(), 1u);
  const TImageObject& r = *q.Albums[0]->Items[0];
  EXPECT_EQ(r.OverlayText, pic.OverlayText);
  EXPECT_EQ(r.OverlayPictureXPos, 33);
  EXPECT_EQ(r.OverlayTextFont, pic.OverlayTextFont);
  // The test never sets this position, so here a default has to survive the round trip.
  EXPECT_EQ(r.OverlayTextYPos, pic.OverlayTextYPos);
  EXPECT_EQ(q.Albums[1]->Items[0]->FileName, QStringLiteral("two.jpg"));
}

TEST_F(ProjectFile, AlbumDefaultsAndTheTreeLimit) {
  const QString file = Q(Dir + "/a.vcp");
  orv::test::WriteFileBytes(file.toStdString(),
                            "[General]\r\nProgramName=ORV Reelmark\r\nWorkMode=3\r\n[DiscTitle]\r\nDiscTitleFontName=Arial\r\n");
  TRecordingMainForm m;
  ASSERT_TRUE(LoadAlbumProject(m, file));
  EXPECT_TRUE(m.Project->Albums.empty());
  const TFontData& f = m.Project->DiscTitleFont;
  EXPECT_EQ(f.Name, QStringLiteral("Arial"));
  // The file gives only the font's name. Missing style keys are read as switched on, so all four
  // flags come out true.
  EXPECT_TRUE(f.Bold && f.Italic && f.Underline && f.StrikeOut);
  EXPECT_EQ(m.Project->ShadowWidth, 15);
  // A tree of 1980 nodes takes no further album.
  class TFullTree : public TRecordingMainForm {
    // Reporting a full tree reaches the limit without building 1980 nodes.
    int ProjectTreeCount() const override { return 1980; }
  } full;
  // Ownership passes to the window that reports the full tree; m holds no project from here on.
  full.Project = std::move(m.Project);
  EXPECT_EQ(AddAlbumNode(full, *full.Project, false, QString()), nullptr);
  EXPECT_EQ(full.Messages.value(0), QStringLiteral("The project contains now 1980 items and has reached the maximum "
                                                   "of items you can add to a photo album."));
}

// An album project whose pictures pass what the tree holds (the disc, its albums and pictures:
// 1980 items) loads what fits; every picture left out is named in the log, and an album that
// found no room is named with its count.
TEST_F(ProjectFile, PicturesBeyondTheTreeLimitAreNamedInTheLog) {
  const std::string picture = Dir + "/p.png";
  QImage image(8, 8, QImage::Format_RGB32);
  image.fill(Qt::blue);
  ASSERT_TRUE(image.save(Q(picture)));
  // The tree counts the disc as 1 and each album as 1. With 1978 pictures the first album brings
  // it to 1 + 1 + 1978 = 1980, so a second album has no room. With 1985 the same 1978 are loaded
  // and 7 are named as left out.
  struct Case {
    int first, second;        // pictures the file holds in album 1 and album 2
    int loadedFirst;          // album 1's pictures loaded
    int leftOutFirst;         // album 1's pictures named as left out
    bool secondLoaded;
  } const cases[] = {
      {1977, 0, 1977, 0, true},     // 1 + 1 + 1977 + 1: the tree is full, nothing left out
      {1978, 3, 1978, 0, false},    // album 2 finds no room
      {1985, 2, 1978, 7, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    std::string text = "[General]\r\nProgramName=ORV Reelmark\r\nWorkMode=3\r\nProjectName=Big\r\n"
                       "NumberOfAlbumsOnDisk=2\r\n";
    // Appends one album section to the text. Every entry names the same small picture, which is
    // enough because the limit goes by the number of entries and not by distinct files.
    const auto album = [&](int n, const char* name, int pictures) {
      text += "[Album" + std::to_string(n) + "]\r\nAlbumName=" + name + "\r\nNumberOfItemsInAlbum=" +
              std::to_string(pictures) + "\r\n";
      for (int i = 0; i < pictures; ++i) text += "File" + std::to_string(i) + "=" + picture + "\r\n";
    };
    album(1, "Summer", c.first);
    album(2, "Winter", c.second);
    const QString file = Q(Dir + "/big.vcp");
    orv::test::WriteFileBytes(file.toStdString(), text);
    TRecordingMainForm m;
    ASSERT_TRUE(LoadAlbumProject(m, file));
    const TVideoCD& p = *m.Project;
    ASSERT_GE(p.Albums.size(), 1u);
    EXPECT_EQ(static_cast<int>(p.Albums[0]->Items.size()), c.loadedFirst);
    EXPECT_EQ(p.Albums.size(), c.secondLoaded ? 2u : 1u);
    EXPECT_LE(m.ProjectTreeCount(), kMaxTreeNodes);
    const QString log = m.ShownLog.join(QLatin1Char('\n'));
    if (c.leftOutFirst > 0) {
      EXPECT_TRUE(m.ShownLog.contains(QStringLiteral("%1 picture(s) of the album \"Summer\" were not loaded: the album "
                                                     "project holds at most 1980 items:").arg(c.leftOutFirst)))
          << log.toStdString();
      // Each picture left out has its own line, two spaces and the path in native form. All paths
      // are equal here, so the count of that one line must be 7 in the last case.
      EXPECT_EQ(m.ShownLog.count(QStringLiteral("  ") + QDir::toNativeSeparators(Q(picture))), c.leftOutFirst);
    }
    if (!c.secondLoaded) {
      EXPECT_TRUE(m.ShownLog.contains(QStringLiteral("The album \"Winter\" and its %1 picture(s) were not loaded: the "
                                                     "album project holds at most 1980 items.").arg(c.second)))
          << log.toStdString();
    }
    if (c.secondLoaded) {
      // An exactly full tree is no cause for a report, so the log must stay unshown.
      EXPECT_EQ(m.LogShown, 0) << log.toStdString();
    }
  }
}

TEST(ProjectNames, SafeFileNamesAndWorkFolderNames) {
  // Dots, both slashes and the colon each become a hyphen, while spaces stay. An empty name stays
  // empty, unlike in WorkFolderName, which falls back to Project.
  EXPECT_EQ(MakeSafeFileName(QStringLiteral("a.b\\c/d:e f")), QStringLiteral("a-b-c-d-e f"));
  EXPECT_EQ(MakeSafeFileName(QString()), QString());
  // Separators and control characters turn into underscores and leading dots disappear. So
  // ../../etc first gives .._.._etc and then _.._etc, where the dots left inside no longer form a
  // parent folder. A name of dots alone has nothing left and becomes Project.
  const struct {
    const char* name;
    const char* folder;
  } cases[] = {{"Holiday", "Holiday"}, {"../../etc", "_.._etc"}, {"..", "Project"}, {".hidden", "hidden"},
               {"a\nb\x01", "a_b_"}, {"", "Project"}, {"x/y", "x_y"}};
  for (const auto& c : cases) EXPECT_EQ(WorkFolderName(QString::fromLatin1(c.name)), QString::fromLatin1(c.folder)) << c.name;
  // Long names are limited to 64 characters.
  EXPECT_EQ(WorkFolderName(QString(200, QLatin1Char('n'))).size(), 64);
}

TEST_F(ProjectFile, AnAlbumTakesNoVideoAndAVideoProjectNoMoreThan98) {
  auto album = NewProject(wmPhotoAlbum);
  // The stream is a valid one that a video project takes, so it is the album's work mode that
  // makes the call fail.
  EXPECT_FALSE(AddVideoFile(Main, *album, Mpeg("a.mpg")));
  auto p = NewProject(wmVideoCD1);
  const QString a = Mpeg("a.mpg");
  // Adding one file again and again is allowed, so a single stream is enough to fill the project.
  for (int i = 0; i < kMaxVideoItems; ++i) ASSERT_TRUE(AddVideoFile(Main, *p, a));
  EXPECT_FALSE(AddVideoFile(Main, *p, a));
  // 98 videos plus one give 99, the highest track number a CD can have. The refused video has not
  // changed the count.
  EXPECT_EQ(p->NumTracks, 99);
}

}  // namespace
