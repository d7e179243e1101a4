// The conversion wizard offscreen, driven through its buttons as a user drives it, on a stand-in
// source and encoder: set-up of both wizards, the selection list's states, a run to the finish
// page, a cancel from the progress page, and the shut-down after a successful run only.
#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QImage>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include "authoring/convert/tests/ConvertFakes.h"
#include "authoring/convert/ui/uDSConvForm.h"
#include "authoring/core/MainFormServices.h"
#include "authoring/core/VideoCD.h"
#include "project/jobs/ui/AutoShutDown.h"
#include "platform/video/DIBmap.h"
#include "platform/video/a2vIntf.h"
#include "tests/support/TestSupport.h"
#include "ui_uDSConvForm.h"

namespace {

using orv::test::TFakeEncoder;
using orv::test::TFakeSource;

class TRecordingMain : public TMainFormServices {
 public:
  int MessageBox(const QString& text, const QString& caption, int flags) override {
    Boxes << caption + QStringLiteral(": ") + text;
    return (flags & 0xF) == mbOKCancel ? Answer : idOK;
  }
  void RefreshVideoList() override { ++Refreshed; }
  QStringList Boxes;
  int Answer = idCancel;
  int Refreshed = 0;
};

class Wizard : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = QString::fromStdString(orv::test::MakeTempDir("wizard"));
    Main.Project = std::make_unique<TVideoCD>();
    Main.Project->TempFolder = Dir + QStringLiteral("/temp");
    orv::convert::ConversionCancelled = false;
    TDirectShowConvertForm::ShutDownHook = nullptr;
  }
  void TearDown() override { TDirectShowConvertForm::ShutDownHook = nullptr; }
  TVideoObject& AddItem(const QString& name, bool processed = false, bool marked = false) {
    const QString path = Dir + QLatin1Char('/') + name;
    orv::test::WriteFileBytes(path.toStdString(), "source");
    auto v = std::make_unique<TVideoObject>();
    v->VideoRealFileName = path;
    v->VideoFileSize = 6;
    v->VideoFileProcessed = processed;
    v->ConversionMark = marked;
    v->ListIndex = static_cast<std::int32_t>(Main.Project->Videos.size());
    Main.Project->Videos.push_back(std::move(v));
    return *Main.Project->Videos.back();
  }
  // The stand-in sources: `frames` pictures, sound as long as they (or Sound sample frames), a
  // stated length (Stated) where the file is cut short.
  std::unique_ptr<TDirectShowConvertForm> Make(int frames = 8) {
    auto opener = [frames, this](const QString&) -> std::unique_ptr<orv::convert::IFrameSource> {
      auto source = std::make_unique<TFakeSource>(352, 288, frames, 25, Sound);
      source->Stated = Stated;
      return source;
    };
    auto form = std::make_unique<TDirectShowConvertForm>(Main, Encoder, opener);
    ConvertWizardInstance = form.get();
    return form;
  }
  QStringList TempFiles() const { return QDir(Main.Project->TempFolder).entryList(QDir::Files | QDir::Hidden); }

  QString Dir;
  TRecordingMain Main;
  TFakeEncoder Encoder;
  std::int32_t Sound = -1;
  double Stated = 0;
};

TEST_F(Wizard, AMissingEncoderIsToldAndTheWizardStillOpens) {
  Encoder.Loaded = false;
  auto form = Make();
  form->SetupSingleFile();
  ASSERT_EQ(Main.Boxes.size(), 1);
  EXPECT_EQ(Main.Boxes[0], QStringLiteral("Reelmark: The following DLL named libavi2vcd.so was not found or could not be "
                                          "loaded.\nThe conversion options will not be available"));
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Conversion wizard"));
  EXPECT_EQ(form->ui()->nbMainWizardSelector->currentIndex(), 0);
  EXPECT_EQ(form->ui()->nbConvSingleFile->currentIndex(), 1);
  EXPECT_EQ(form->ui()->nbStepsConvSingleFile->currentIndex(), 0);
  EXPECT_EQ(form->WorkMode(), TDirectShowConvertForm::wmConverting);
  EXPECT_EQ(form->ConvMode(), TDirectShowConvertForm::cmSingleFile);
  // Running without an encoder fails with the reason, and nothing is written.
  AddItem(QStringLiteral("clip.avi"), false, true);
  form->show();
  QTest::mouseClick(form->ui()->btnStepsNextConvSingleFile, Qt::LeftButton);
  EXPECT_TRUE(form->ui()->reFinishConvSingleFile->toPlainText().contains(QStringLiteral("Conversion of clip.avi failed.")));
  EXPECT_TRUE(TempFiles().isEmpty());
}

TEST_F(Wizard, TheSingleFileWizardConvertsTheMarkedVideo) {
  AddItem(QStringLiteral("a.avi"));
  TVideoObject& b = AddItem(QStringLiteral("clip.avi"), false, true);
  auto form = Make();
  form->SetupSingleFile();
  form->show();
  form->ui()->rbSingleFileManual->click();
  EXPECT_TRUE(form->ui()->tbQualityConvSingleFile->isEnabled());
  EXPECT_FALSE(form->ui()->rbSingleFileAutomatic->isChecked());
  form->ui()->rbSingleFileAutomatic->click();
  EXPECT_FALSE(form->ui()->tbQualityConvSingleFile->isEnabled());
  QTest::mouseClick(form->ui()->btnStepsNextConvSingleFile, Qt::LeftButton);
  EXPECT_EQ(form->ui()->reFinishConvSingleFile->toPlainText(), QStringLiteral("\nConversion of clip.avi succesfully finished.\n"));
  EXPECT_EQ(form->ui()->nbConvSingleFile->currentIndex(), 2);
  EXPECT_TRUE(b.VideoFileProcessed);
  EXPECT_FALSE(b.ConversionMark);
  EXPECT_FALSE(Main.Project->Videos[0]->VideoFileProcessed);
  EXPECT_EQ(TempFiles(), QStringList{QStringLiteral("clip.MPG")});
  EXPECT_GE(Main.Refreshed, 1);
  QTest::mouseClick(form->ui()->btnCancelFinishConvSingleFile, Qt::LeftButton);
  EXPECT_FALSE(form->isVisible());
  // Again, with no video marked: the finish page says so.
  form->SetupSingleFile();
  form->show();
  QTest::mouseClick(form->ui()->btnStepsNextConvSingleFile, Qt::LeftButton);
  EXPECT_EQ(form->ui()->reFinishConvSingleFile->toPlainText(), QStringLiteral("\nNo file was selected for conversion.\n"));
}

// A file converted all the same, and what the user should know of it, on the finish page below
// the result: a source cut short, sound that goes on after the pictures.
TEST_F(Wizard, TheFinishPageTellsWhatAConversionLeftOut) {
  AddItem(QStringLiteral("clip.webm"), false, true);
  Sound = 44100;  // 1 s of sound to the 8 pictures' 0.32 s
  Stated = 6;
  auto form = Make();
  form->SetupSingleFile();
  form->show();
  QTest::mouseClick(form->ui()->btnStepsNextConvSingleFile, Qt::LeftButton);
  EXPECT_EQ(form->ui()->reFinishConvSingleFile->toPlainText(),
            QStringLiteral("\nConversion of clip.webm succesfully finished.\n\n"
                           "clip.webm ends early, after 0.3 s of the 6.0 s its header states: what is there is converted.\n"
                           "clip.webm: the sound goes on for 0.7 s after the last picture; the video ends with its pictures, "
                           "so that sound is left out.\n"));
  EXPECT_TRUE(Main.Project->Videos[0]->VideoFileProcessed);
}

TEST_F(Wizard, TheSelectionListTogglesAndOnlyRowsToConvertAreConverted) {
  AddItem(QStringLiteral("done.mpg"), true);
  AddItem(QStringLiteral("skip.avi"));
  AddItem(QStringLiteral("take.avi"), false, true);
  Main.Project->WorkMode = wmSuperVCD;
  auto form = Make();
  form->SetupMultiFiles(*Main.Project);
  EXPECT_EQ(Encoder.LoadedType, 2);  // the encoder of the project's disc
  Main.Project->WorkMode = wmVideoCD2;  // the stand-in encoder writes Video CD streams
  form->show();
  QTreeWidget* lv = form->ui()->lvFileListConvMultiFiles;
  EXPECT_EQ(form->RowState(0), 1);
  EXPECT_EQ(form->RowState(1), 2);
  EXPECT_EQ(form->RowState(2), 3);
  EXPECT_EQ(lv->topLevelItem(0)->text(2), QStringLiteral("Yes"));
  EXPECT_EQ(lv->topLevelItem(1)->text(2), QStringLiteral("No"));
  EXPECT_TRUE(form->ui()->btnPreviewConvMultiFiles->isEnabled());
  QTest::mouseClick(form->ui()->btnStepsNextConvMultiFiles, Qt::LeftButton);
  EXPECT_EQ(form->ui()->nbStepsConvMultiFiles->currentIndex(), 1);
  EXPECT_EQ(form->ui()->lblStepsTitleConvMultiFiles->text(), QStringLiteral("File selection"));
  // A click on a state image: a converted row becomes one to convert, and back to skipped.
  const auto clickState = [&](int row) {
    const QRect r = lv->visualItemRect(lv->topLevelItem(row));
    QTest::mouseClick(lv->viewport(), Qt::LeftButton, {}, QPoint(r.left() + 6, r.center().y()));
  };
  clickState(0);
  EXPECT_EQ(form->RowState(0), 3);
  clickState(0);
  EXPECT_EQ(form->RowState(0), 2);
  // The space key toggles only rows to convert or skip.
  lv->setCurrentItem(lv->topLevelItem(1));
  QTest::keyClick(lv, Qt::Key_Space);
  EXPECT_EQ(form->RowState(1), 3);
  QTest::keyClick(lv, Qt::Key_Space);
  EXPECT_EQ(form->RowState(1), 2);
  QTest::mouseClick(form->ui()->btnStepsNextConvMultiFiles, Qt::LeftButton);
  EXPECT_EQ(form->ui()->nbConvMultiFiles->currentIndex(), 2);
  EXPECT_EQ(form->ui()->reFinishConvMultiFiles->toPlainText(), QStringLiteral("\nConversion of take.avi succesfully finished.\n"));
  EXPECT_EQ(TempFiles(), QStringList{QStringLiteral("take.MPG")});
  EXPECT_EQ(form->RowState(2), 1);  // the list shows what was recorded
  EXPECT_EQ(form->ui()->pbTotalConvMultiFiles->value(), 100);
}

// The Cancel button, or closing the window (which keeps it while the run ends), mid-run.
TEST_F(Wizard, CancelFromTheProgressPageLeavesNoFile) {
  for (const bool byClosing : {false, true}) {
    SCOPED_TRACE(byClosing ? "closing the window" : "the Cancel button");
    Main.Project->Videos.clear();
    AddItem(QStringLiteral("clip.avi"), false, true);
    TFakeEncoder encoder;
    auto opener = [](const QString&) -> std::unique_ptr<orv::convert::IFrameSource> {
      return std::make_unique<TFakeSource>(352, 288, 200, 25, 1 << 20);
    };
    TDirectShowConvertForm form(Main, encoder, opener);
    form.SetupSingleFile();
    form.show();
    encoder.AfterFrame = [&](int frame) {
      if (frame != 20) return;
      EXPECT_FALSE(form.ui()->btnStepsNextConvSingleFile->isEnabled());
      EXPECT_EQ(form.ui()->nbStepsConvSingleFile->currentIndex(), 1);
      if (byClosing) EXPECT_FALSE(form.close());
      else QTest::mouseClick(form.ui()->btnStepsCancelConvSingleFile, Qt::LeftButton);
    };
    bool shutDown = false;
    TDirectShowConvertForm::ShutDownHook = [&] { shutDown = true; };
    form.ui()->cbShutDownConvSingleFile->setChecked(true);
    QTest::mouseClick(form.ui()->btnStepsNextConvSingleFile, Qt::LeftButton);
    EXPECT_EQ(form.ui()->reFinishConvSingleFile->toPlainText(), QStringLiteral("\nConversion of clip.avi has been cancelled.\n"));
    EXPECT_TRUE(orv::convert::ConversionCancelled);
    EXPECT_TRUE(TempFiles().isEmpty()) << TempFiles().join(' ').toStdString();
    EXPECT_FALSE(Main.Project->Videos[0]->VideoFileProcessed);
    EXPECT_FALSE(shutDown);
    EXPECT_LT(encoder.Widths.size(), 30u);
    EXPECT_TRUE(form.isVisible());
    QTest::mouseClick(form.ui()->btnCancelFinishConvSingleFile, Qt::LeftButton);
    EXPECT_FALSE(form.isVisible());
  }
}

// A converted file of another project in the shared conversion folder: the window keeps it and
// takes the next free name, as rmcmd convert does, and says so on the finish page; it is replaced
// only with "Overwrite existing destination files" checked.
TEST_F(Wizard, AFileOfAnotherProjectInTheWayStaysAndTheNextFreeNameIsTaken) {
  for (const bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite ? "overwrite checked" : "overwrite not checked");
    QDir(Main.Project->TempFolder).removeRecursively();
    QDir().mkpath(Main.Project->TempFolder);
    const std::string theirs = (Main.Project->TempFolder + QStringLiteral("/clip.MPG")).toStdString();
    orv::test::WriteFileBytes(theirs, "another project's");
    Main.Project->Videos.clear();
    Main.Boxes.clear();
    TVideoObject& clip = AddItem(QStringLiteral("clip.avi"), false, true);
    auto form = Make();
    form->SetupSingleFile();
    form->show();
    form->ui()->cbOverwriteConvSingleFile->setChecked(overwrite);
    QTest::mouseClick(form->ui()->btnStepsNextConvSingleFile, Qt::LeftButton);
    EXPECT_TRUE(Main.Boxes.isEmpty()) << Main.Boxes.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(clip.VideoFileProcessed);
    const QString finish = form->ui()->reFinishConvSingleFile->toPlainText();
    if (overwrite) {
      EXPECT_EQ(TempFiles(), QStringList{QStringLiteral("clip.MPG")});
      EXPECT_NE(orv::test::ReadFileBytes(theirs), "another project's");
      EXPECT_FALSE(finish.contains(QStringLiteral("(2)"))) << finish.toStdString();
    } else {
      EXPECT_EQ(TempFiles(), (QStringList{QStringLiteral("clip (2).MPG"), QStringLiteral("clip.MPG")}));
      EXPECT_EQ(orv::test::ReadFileBytes(theirs), "another project's");
      EXPECT_EQ(QFileInfo(clip.ProcessedRealFileName).fileName(), QStringLiteral("clip (2).MPG"));
      EXPECT_TRUE(finish.contains(QStringLiteral("clip.avi is converted into clip (2).MPG: clip.MPG exists already and "
                                                 "is no file of this project (\"Overwrite existing destination files\" "
                                                 "replaces it).")))
          << finish.toStdString();
    }
  }
}

TEST_F(Wizard, ShutsDownAfterASuccessfulRunOnly) {
  for (const bool fail : {true, false}) {
    SCOPED_TRACE(fail ? "failed run" : "successful run");
    Main.Project->Videos.clear();
    AddItem(QStringLiteral("clip.avi"), false, true);
    Encoder.Garbage = fail;
    auto form = Make();
    form->SetupSingleFile();
    form->show();
    // The hook as the program installs it: the countdown window, then the power-off (a stand-in).
    struct TPowerOff : IShutdownService {
      int Calls = 0;
      bool PowerOff() override { return ++Calls > 0; }
    } service;
    TDirectShowConvertForm::ShutDownHook = [&] {
      TAutoShutDownForm countdown(&service);
      countdown.OnEndApplication = [] {};
      countdown.show();
      while (!countdown.ShutDownStarted()) countdown.Tick();
    };
    const int& shutDowns = service.Calls;
    form->ui()->cbShutDownConvSingleFile->setChecked(true);
    form->ui()->cbOverwriteConvSingleFile->setChecked(true);
    QTest::mouseClick(form->ui()->btnStepsNextConvSingleFile, Qt::LeftButton);
    EXPECT_EQ(shutDowns, fail ? 0 : 1);
    EXPECT_EQ(form->isVisible(), fail);
  }
}

// The window as the program makes it: the encoder library of the disc and the FFmpeg source, a
// small picture enlarged before encoding, the result a Video CD stream the checks accept.
TEST_F(Wizard, TheWindowConvertsARealFileWithTheEncoderLibrary) {
  ORV_REQUIRE_TOOL("ffmpeg");
  const std::string source = Dir.toStdString() + "/real.avi";
  const auto made = orv::test::RunCommand({"ffmpeg", "-v", "error", "-y", "-threads", "1", "-f", "lavfi", "-i",
                                           "testsrc=size=352x288:rate=25:duration=1", "-f", "lavfi", "-i",
                                           "sine=frequency=440:sample_rate=44100:duration=1", "-c:v", "mpeg4", "-c:a",
                                           "pcm_s16le", source});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  auto v = std::make_unique<TVideoObject>();
  v->VideoRealFileName = QString::fromStdString(source);
  v->ConversionMark = true;
  Main.Project->Videos.push_back(std::move(v));
  Main.Project->WorkMode = wmVideoCD2;
  TDirectShowConvertForm form(Main);
  form.SetupSingleFile();
  ASSERT_TRUE(Main.Boxes.isEmpty()) << Main.Boxes.join(' ').toStdString();
  form.show();
  QTest::mouseClick(form.ui()->btnStepsNextConvSingleFile, Qt::LeftButton);
  EXPECT_EQ(form.ui()->reFinishConvSingleFile->toPlainText(), QStringLiteral("\nConversion of real.avi succesfully finished.\n"))
      << Main.Boxes.join(' ').toStdString();
  const TVideoObject& item = *Main.Project->Videos[0];
  EXPECT_TRUE(item.VideoFileProcessed);
  EXPECT_EQ(item.VideoRealFileName, Main.Project->TempFolder + QStringLiteral("/real.MPG"));
  EXPECT_EQ(item.ProcessedFileSize % 2324, 0);
  EXPECT_GT(item.SectorCount, 0);
  const auto probe = orv::test::RunCommand({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                                            "stream=codec_name,width,height", "-of", "csv=p=0",
                                            item.VideoRealFileName.toStdString()});
  EXPECT_EQ(probe.out, "mpeg1video,352,288\n");
  UnloadEncoder();
}

// The preview takes the frames as the encoder gets them: 24-bit rows either way up, or the
// decoder's 4:2:0 planes (behind the header or referred to); at the label's size each pixel is the frame's nearest one.
TEST(PreviewPicture, PackedFramesOfBothFormsShowTheirColours) {
  // A 4 x 2 picture: white, black, red, red over grey, grey, red, red (each 2 x 2 block of one
  // chroma, as a 4:2:0 picture has it).
  const QColor white(255, 255, 255), black(0, 0, 0), red(255, 0, 0), grey(128, 128, 128);
  const QColor picture[2][4] = {{white, black, red, red}, {grey, grey, red, red}};
  const auto header = [](std::vector<std::uint8_t>& f, int w, int h, int bits, std::uint32_t compression) {
    f.assign(40, 0);
    const std::int32_t values[] = {40, w, h};
    std::memcpy(f.data(), values, sizeof values);
    f[12] = 1;
    f[14] = std::uint8_t(bits);
    std::memcpy(f.data() + 16, &compression, 4);
  };
  const auto bgrRow = [&](std::vector<std::uint8_t>& f, int y) {
    for (const QColor& c : picture[y]) f.insert(f.end(), {std::uint8_t(c.blue()), std::uint8_t(c.green()), std::uint8_t(c.red())});
  };
  std::vector<std::uint8_t> bottomUp, topDown, planar;
  header(bottomUp, 4, 2, 24, 0);
  bgrRow(bottomUp, 1);
  bgrRow(bottomUp, 0);
  header(topDown, 4, -2, 24, 0);
  bgrRow(topDown, 0);
  bgrRow(topDown, 1);
  // Studio-range BT.601: luma rows, then the blue and the red difference of the two blocks.
  header(planar, 4, -2, 12, kPlanarFrameCompression);
  planar.insert(planar.end(), {235, 16, 82, 82, 126, 126, 82, 82, 128, 90, 128, 240});
  // The same planes where a decoder keeps them: rows padded (with bytes that would show) and
  // referred to.
  const std::vector<std::uint8_t> luma{235, 16, 82, 82, 0, 0, 0, 0, 126, 126, 82, 82, 0, 0, 0, 0};
  const std::vector<std::uint8_t> blueDifference{128, 90, 0, 0, 0}, redDifference{128, 240, 255, 255, 255};
  std::vector<std::uint8_t> referred;
  header(referred, 4, -2, 12, kPlanarReferenceCompression);
  const TPlaneReferences refs{{luma.data(), blueDifference.data(), redDifference.data()}, {8, 5, 5}};
  const std::uint32_t refsSize = sizeof refs;
  std::memcpy(referred.data() + 20, &refsSize, 4);
  referred.resize(40 + sizeof refs);
  std::memcpy(referred.data() + 40, &refs, sizeof refs);
  struct Case {
    const char* Name;
    const std::vector<std::uint8_t>& Frame;
    int Slack;  // through YUV, a step or two off
  } cases[] = {{"bottom-up rows", bottomUp, 0},
               {"top-down rows", topDown, 0},
               {"4:2:0 planes", planar, 2},
               {"4:2:0 planes referred to", referred, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    for (const int scale : {1, 2}) {
      const QImage image = PackedFrameToImage(c.Frame.data(), scale == 1 ? QSize() : QSize(8, 4));
      ASSERT_EQ(image.size(), QSize(4 * scale, 2 * scale));
      for (int y = 0; y < 2 * scale; ++y)
        for (int x = 0; x < 4 * scale; ++x) {
          const QColor want = picture[y / scale][x / scale];
          const QColor got = image.pixelColor(x, y);
          EXPECT_NEAR(got.red(), want.red(), c.Slack) << x << "," << y;
          EXPECT_NEAR(got.green(), want.green(), c.Slack) << x << "," << y;
          EXPECT_NEAR(got.blue(), want.blue(), c.Slack) << x << "," << y;
        }
    }
  }
}

}  // namespace
