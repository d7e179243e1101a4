// The conversion pump driven by a stand-in source and a stand-in encoder: what reaches the
// encoder (frames enlarged or not, audio blocks), where the output goes, how a full part
// continues in the next file, what is recorded in the project, and that failed or cancelled
// conversions leave no file and record nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sched.h>
#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>

#include "authoring/convert/ConvertBindings.h"
#include "authoring/convert/ConvertPump.h"
#include "authoring/convert/tests/ConvertFakes.h"
#include "authoring/core/MainFormServices.h"
#include "authoring/core/VideoCD.h"
#include "authoring/core/tests/MpegFixture.h"
#include "platform/vcl/Exception.h"
#include "platform/video/a2vIntf.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace orv::convert;
using orv::test::Le32;
using orv::test::TFakeEncoder;
using orv::test::TFakeSource;

class TFakeView : public IConvertView {
 public:
  void ShowProgress(const TConvertProgress& p) override { Progress.push_back(p); }
  void ProcessMessages() override {
    if (OnEvents) OnEvents();
  }
  bool AskOverwrite(const QString&) override {
    ++Asked;
    return Overwrite;
  }
  void ShowError(const QString& text) override { Errors << text; }
  void ShowNote(const QString& text) override { Notes << text; }
  std::function<void()> OnEvents;
  bool Overwrite = false;
  int Asked = 0;
  QStringList Errors, Notes;
  std::vector<TConvertProgress> Progress;
};

class Pump : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = QString::fromStdString(orv::test::MakeTempDir("pump"));
    Temp = Dir + QStringLiteral("/temp");
    Main.Project = std::make_unique<TVideoCD>();
    Main.Project->TempFolder = Temp;
    Main.Project->WorkMode = wmVideoCD2;
    ConversionCancelled = false;
  }
  // A video item of a source file made here (its bytes do not matter to the stand-in source).
  TVideoObject& AddItem(const QString& name, std::int64_t size = 1000) {
    const QString path = Dir + QLatin1Char('/') + name;
    orv::test::WriteFileBytes(path.toStdString(), std::string(std::size_t(size), 's'));
    auto v = std::make_unique<TVideoObject>();
    v->VideoRealFileName = path;
    v->VideoFileName = name;
    v->VideoFileSize = size;
    v->ListIndex = static_cast<std::int32_t>(Main.Project->Videos.size());
    Main.Project->TotalSize += size;
    Main.Project->Videos.push_back(std::move(v));
    return *Main.Project->Videos.back();
  }
  TSourceOpener Opener(int w, int h, int frames, double rate = 25, std::int32_t audio = -1) {
    return [=, this](const QString& path) -> std::unique_ptr<IFrameSource> {
      if (path.endsWith(QLatin1String(".bad"))) throw Exception(path.toStdString() + ": Invalid data found when processing input");
      auto s = std::make_unique<TFakeSource>(w, h, frames, rate, audio);
      s->FailAt = FailAt;
      return s;
    };
  }
  QStringList TempFiles() const { return QDir(Temp).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

  QString Dir, Temp;
  TMainFormServices Main;
  TFakeEncoder Encoder;
  TFakeView View;
  int FailAt = -1;
};

TEST_F(Pump, ConvertsAnItemIntoTheTempFolderAndRecordsIt) {
  TVideoObject& item = AddItem(QStringLiteral("clip.avi"), 5000);
  TConversionPump pump(Main, Encoder, Opener(720, 576, 6), View);
  ASSERT_EQ(pump.ConvertItems(*Main.Project, {0}), 0) << pump.LastError().toStdString();
  const QString out = Temp + QStringLiteral("/clip.MPG");
  EXPECT_EQ(TempFiles(), QStringList{QStringLiteral("clip.MPG")});
  EXPECT_EQ(QFileInfo(out).size(), 6 * 2324);
  EXPECT_TRUE(item.VideoFileProcessed);
  EXPECT_EQ(item.ProcessedRealFileName, out);
  EXPECT_EQ(item.VideoRealFileName, out);
  EXPECT_EQ(item.ProcessedFileSize, 6 * 2324);
  EXPECT_EQ(item.VideoFileSize, 6 * 2324);
  EXPECT_EQ(Main.Project->TotalSize, 6 * 2324);  // the source's size is replaced once
  EXPECT_EQ(item.ProcessedFileVideoStandard, QStringLiteral("PAL"));
  EXPECT_EQ(item.MpegStart, 0);
  EXPECT_GT(item.MpegEnd, 5 * 2324);
  EXPECT_EQ(item.SectorCount, (item.MpegEnd + 2323) / 2324);
  EXPECT_EQ(item.VideoFileType, QStringLiteral("MPG FILE"));
  EXPECT_TRUE(Main.Modified);
  // The job: the exact rate, the whole length, PAL; one 1152-frame audio block per frame here.
  ASSERT_EQ(Encoder.Jobs.size(), 1u);
  EXPECT_DOUBLE_EQ(Encoder.Jobs[0].FrameRate, 25.0);
  EXPECT_DOUBLE_EQ(Encoder.Jobs[0].Duration, 6 / 25.0);
  EXPECT_EQ(Encoder.Jobs[0].VideoNorm, 2);
  EXPECT_EQ(Encoder.VideoResults, std::vector<int>{-2});  // the end of the frames, not a failure
  EXPECT_EQ(Encoder.FirstSamples, (std::vector<std::int16_t>{1, 1153, 2305, 3457, 4609, 5761}));
  EXPECT_TRUE(QFile::exists(Dir + QStringLiteral("/clip.avi")));  // sources stay unless asked
  ASSERT_FALSE(View.Progress.empty());
  EXPECT_EQ(View.Progress.back().FilePercent, 100);
  EXPECT_EQ(View.Progress.back().TotalPercent, 100);
}

TEST_F(Pump, NtscKeepsItsExactRateAndTheSoundEndsInSilence) {
  Main.Project->VideoStandard = 1;
  TVideoObject& item = AddItem(QStringLiteral("n.mp4"));
  TConversionPump pump(Main, Encoder, Opener(640, 480, 3, 30000.0 / 1001, 1500), View);
  ASSERT_EQ(pump.ConvertItems(*Main.Project, {0}), 0) << pump.LastError().toStdString();
  EXPECT_DOUBLE_EQ(Encoder.Jobs[0].FrameRate, 30000.0 / 1001);
  EXPECT_DOUBLE_EQ(Encoder.Jobs[0].Duration, 3 * 1001 / 30000.0);
  EXPECT_EQ(Encoder.Jobs[0].VideoNorm, 3);
  EXPECT_EQ(item.ProcessedFileVideoStandard, QStringLiteral("NTSC"));
  EXPECT_EQ(Encoder.FirstSamples, (std::vector<std::int16_t>{1, 1153, 0}));
}

// Frames go to the encoder as the source gives them, to be scaled once; a frame smaller than
// 480 x 576 is scaled there with the filter of the quality setting.
// The source's rate reaches the encoder's block as the fraction it was made of: the rates of the
// norms, a variable rate's average (100 pictures in 6 s), a rate given in hundredths; none for a
// rate that is no rate. An approximation would drop or repeat a picture where the exact one
// falls on a whole picture.
TEST(EncoderBlock, TheRateIsTheFractionTheSourceMadeIt) {
  const struct {
    double Rate;
    std::int32_t Num, Den;
  } cases[] = {{25.0, 25, 1},           {30000.0 / 1001, 30000, 1001}, {24000.0 / 1001, 24000, 1001},
               {60000.0 / 1001, 60000, 1001}, {100.0 / 6, 50, 3},   {29.97, 2997, 100},
               {12.5, 25, 2},           {0.0, 0, 0},                   {-30.0, 0, 0},
               {5000.0, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Rate);
    std::int32_t num = -1, den = -1;
    RateFraction(c.Rate, num, den);
    EXPECT_EQ(num, c.Num);
    EXPECT_EQ(den, c.Den);
  }
}

// The source's own fraction goes to the encoder's block as it is, through the job, whatever its
// size (a continued fraction of the rate finds a shorter one near it); a source that has none
// gets the rate's continued fraction. The block's whole rate is the rounded one.
TEST_F(Pump, TheSourcesRateFractionReachesTheBlockWhole) {
  AddItem(QStringLiteral("odd.mkv"));
  const std::int32_t num = 1073741823, den = 35791394;
  const auto opener = [&](const QString&) -> std::unique_ptr<IFrameSource> {
    auto s = std::make_unique<TFakeSource>(352, 288, 4, double(num) / den);
    s->RateNum = num;
    s->RateDen = den;
    return s;
  };
  TConversionPump pump(Main, Encoder, opener, View);
  ASSERT_EQ(pump.ConvertItems(*Main.Project, {0}), 0) << pump.LastError().toStdString();
  ASSERT_EQ(Encoder.Jobs.size(), 1u);
  EXPECT_EQ(Encoder.Jobs[0].FrameRateNum, num);
  EXPECT_EQ(Encoder.Jobs[0].FrameRateDen, den);
  TEncoderParams block{};
  SetBlockRate(Encoder.Jobs[0], block);
  EXPECT_EQ(block.FrameRateNum, num);
  EXPECT_EQ(block.FrameRateDen, den);
  EXPECT_EQ(block.FrameRate, 30.0);
  TEncodeJob plain;
  plain.FrameRate = 30000.0 / 1001;
  SetBlockRate(plain, block);
  EXPECT_EQ(block.FrameRateNum, 30000);
  EXPECT_EQ(block.FrameRateDen, 1001);
  EXPECT_EQ(block.FrameRate, 30.0);
}

TEST_F(Pump, SmallFramesAreScaledWithTheQualityFilterOnlyWhenAskedTo) {
  struct Case {
    int W, H;
    bool Automatic;
    int Manual;
    int Filter;  // 0: the encoder's own
  } cases[] = {{352, 288, true, 3, 1}, {720, 576, true, 3, 0}, {352, 288, false, 0, 0},
               {352, 288, false, 5, 5}, {480, 480, false, 6, 6}, {704, 576, false, 2, 0}, {640, 480, true, 3, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.W << "x" << c.H << " automatic " << c.Automatic << " manual " << c.Manual);
    Main.Project->Videos.clear();
    QDir(Temp).removeRecursively();
    AddItem(QStringLiteral("s.avi"));
    TFakeEncoder encoder;
    TConversionPump pump(Main, encoder, Opener(c.W, c.H, 2), View);
    pump.Options.AutomaticQuality = c.Automatic;
    pump.Options.ManualQuality = c.Manual;
    ASSERT_EQ(pump.ConvertItems(*Main.Project, {0}), 0);
    ASSERT_EQ(encoder.Jobs.size(), 1u);
    EXPECT_EQ(encoder.Jobs[0].ScaleFilter, c.Filter);
    EXPECT_EQ(encoder.Widths, (std::vector<int>{c.W, c.W}));
  }
}

TEST_F(Pump, AFullPartContinuesInTheNextFileAndEveryPartIsRecorded) {
  AddItem(QStringLiteral("a.avi"));
  AddItem(QStringLiteral("clip.avi"), 2000);
  TConversionPump pump(Main, Encoder, Opener(352, 288, 11), View);
  pump.FPartLimit = 4 * 2324;
  pump.Options.DeleteSourceFiles = true;
  // Parts of 4 packs: frames 0-3, 5-8 and 10 (the stand-in drops the frame it pulled when the
  // pump stopped it).
  const int r = pump.ConvertItems(*Main.Project, {1});
  ASSERT_EQ(r, 3) << pump.LastError().toStdString();
  EXPECT_EQ(TempFiles(), (QStringList{QStringLiteral("clip-2.MPG"), QStringLiteral("clip-3.MPG"), QStringLiteral("clip.MPG")}));
  EXPECT_EQ(pump.LastParts(), (QStringList{Temp + "/clip.MPG", Temp + "/clip-2.MPG", Temp + "/clip-3.MPG"}));
  ASSERT_EQ(Encoder.Jobs.size(), 3u);
  EXPECT_GT(Encoder.Jobs[0].Duration, 0.0);
  EXPECT_EQ(Encoder.Jobs[1].Duration, 0.0);
  EXPECT_EQ(Encoder.Jobs[2].Duration, 0.0);
  ASSERT_EQ(Main.Project->Videos.size(), 4u);
  for (int i = 1; i <= 3; ++i) {
    const TVideoObject& v = *Main.Project->Videos[std::size_t(i)];
    EXPECT_EQ(v.ListIndex, i);
    EXPECT_TRUE(v.VideoFileProcessed);
    EXPECT_EQ(v.ProcessedRealFileName, pump.LastParts()[i - 1]);
    EXPECT_EQ(v.VideoFileSize, QFileInfo(v.ProcessedRealFileName).size());
  }
  EXPECT_EQ(Main.Project->TotalSize, 1000 + (4 + 4 + 1) * 2324);
  // Every part was recorded: the source goes.
  EXPECT_FALSE(QFile::exists(Dir + QStringLiteral("/clip.avi")));
}

// The sectors are gathered into larger writes: each part holds exactly the sectors handed for it,
// in order, where neither the parts nor the whole are a multiple of what one write takes.
TEST_F(Pump, EveryPartHoldsExactlyTheSectorsHandedForIt) {
  AddItem(QStringLiteral("clip.avi"));
  TConversionPump pump(Main, Encoder, Opener(352, 288, 300), View);
  pump.FPartLimit = 150 * 2324;
  ASSERT_EQ(pump.ConvertItems(*Main.Project, {0}), 2) << pump.LastError().toStdString();
  // Part 1: the encoder's packs 0-149; the frame pulled when the pump stopped it is dropped, and
  // the continuation starts its packs anew for the 149 frames left.
  const std::string stream = orv::test::MakeMpeg({});
  const auto packs = [&](int count) {
    std::string bytes;
    for (int pack = 0; pack < count; ++pack) bytes += stream.substr(std::size_t(pack % 8) * 2324, 2324);
    return bytes;
  };
  ASSERT_EQ(pump.LastParts().size(), 2);
  EXPECT_TRUE(orv::test::ReadFileBytes(pump.LastParts()[0].toStdString()) == packs(150));
  EXPECT_TRUE(orv::test::ReadFileBytes(pump.LastParts()[1].toStdString()) == packs(149));
}

// A write the file system refuses (here: beyond the process's file size limit) fails the file with
// the file's name and the reason, wherever it falls: while the encoder runs, or with the last
// sectors of a part when the encoder has ended.
TEST_F(Pump, AWriteThatFailsFailsTheFileAndLeavesNothing) {
  struct Case {
    const char* Name;
    rlim_t Limit;
    int Frames;
  } cases[] = {{"while encoding", 100 * 1024, 300}, {"the last sectors", 300 * 1024, 200}};
  struct sigaction ignore {}, saved {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &saved);
  rlimit before {};
  getrlimit(RLIMIT_FSIZE, &before);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Main.Project->Videos.clear();
    QDir(Temp).removeRecursively();
    AddItem(QStringLiteral("clip.avi"));
    TFakeEncoder encoder;
    TFakeView view;
    TConversionPump pump(Main, encoder, Opener(352, 288, c.Frames), view);
    rlimit limit = before;
    limit.rlim_cur = c.Limit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const int result = pump.ConvertItems(*Main.Project, {0});
    setrlimit(RLIMIT_FSIZE, &before);
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(pump.LastError().contains(QStringLiteral("clip.MPG"))) << pump.LastError().toStdString();
    EXPECT_TRUE(pump.LastError().contains(QString::fromLatin1(std::strerror(EFBIG)))) << pump.LastError().toStdString();
    EXPECT_EQ(view.Errors, QStringList{pump.LastError()});
    EXPECT_TRUE(TempFiles().isEmpty()) << TempFiles().join(' ').toStdString();
    EXPECT_FALSE(Main.Project->Videos[0]->VideoFileProcessed);
    // Stopped where the write failed: not every frame was pulled.
    if (c.Limit < 256 * 1024) {
      EXPECT_LT(encoder.Widths.size(), std::size_t(c.Frames));
    }
  }
  sigaction(SIGXFSZ, &saved, nullptr);
}

TEST_F(Pump, APartRefusedByTheChecksRecordsNoneAndRemovesAll) {
  AddItem(QStringLiteral("clip.avi"));
  TConversionPump pump(Main, Encoder, Opener(352, 288, 6), View);
  pump.FPartLimit = 4 * 2324;
  pump.Options.DeleteSourceFiles = true;
  Encoder.Garbage = true;
  EXPECT_EQ(pump.ConvertItems(*Main.Project, {0}), -1);
  EXPECT_TRUE(TempFiles().isEmpty()) << TempFiles().join(' ').toStdString();
  EXPECT_FALSE(Main.Project->Videos[0]->VideoFileProcessed);
  EXPECT_TRUE(pump.LastError().contains(QStringLiteral("refused by the MPEG checks"))) << pump.LastError().toStdString();
  EXPECT_TRUE(QFile::exists(Dir + QStringLiteral("/clip.avi")));
}

// Failures: the message tells the file and the reason; no file is left, nothing is recorded.
TEST_F(Pump, FailuresLeaveNoFileAndRecordNothing) {
  struct Case {
    const char* Name;
    const char* Source;
    std::function<void(TFakeEncoder&, int&)> Arrange;
    const char* Expected;
  } cases[] = {
      {"no encoder", "a.avi", [](TFakeEncoder& e, int&) { e.Loaded = false; }, "libavi2vcd.so was not found"},
      {"source refused", "a.bad", [](TFakeEncoder&, int&) {}, "Invalid data found when processing input"},
      {"frame unreadable", "a.avi", [](TFakeEncoder&, int& failAt) { failAt = 3; }, "Frame 3 of a.avi could not be read: the decoder said no"},
      {"encoder error", "a.avi", [](TFakeEncoder& e, int&) { e.Throw = true; }, "the encoder broke down"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Main.Project->Videos.clear();
    QDir(Temp).removeRecursively();
    AddItem(QString::fromLatin1(c.Source));
    TFakeEncoder encoder;
    TFakeView view;
    FailAt = -1;
    c.Arrange(encoder, FailAt);
    TConversionPump pump(Main, encoder, Opener(352, 288, 6), view);
    EXPECT_EQ(pump.ConvertItems(*Main.Project, {0}), -1);
    EXPECT_TRUE(pump.LastError().contains(QString::fromLatin1(c.Expected))) << pump.LastError().toStdString();
    EXPECT_EQ(view.Errors, QStringList{pump.LastError()});
    EXPECT_TRUE(TempFiles().isEmpty()) << TempFiles().join(' ').toStdString();
    EXPECT_FALSE(Main.Project->Videos[0]->VideoFileProcessed);
  }
}

// Keeps the calling thread on one core while it lives: the pump then reads frames and sound on
// the calling thread, as on a machine of one core, instead of reading them ahead.
class TOneCore {
 public:
  TOneCore() {
    sched_getaffinity(0, sizeof FSaved, &FSaved);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &FSaved)) {
        CPU_SET(cpu, &one);
        break;
      }
    sched_setaffinity(0, sizeof one, &one);
  }
  ~TOneCore() { sched_setaffinity(0, sizeof FSaved, &FSaved); }
  TOneCore(const TOneCore&) = delete;
  TOneCore& operator=(const TOneCore&) = delete;

 private:
  cpu_set_t FSaved;
};

// Reading on the calling thread (one core) and reading ahead on threads of their own (more):
// the encoder gets the same frames and sound, and a frame or a sound block that cannot be read
// fails the file alike, at the same place.
TEST_F(Pump, ReadingAheadHandsTheSameFramesSoundAndFailures) {
  struct Case {
    const char* Name;
    int FrameFails;
    int SoundFails;
    const char* Expected;  // "" for a conversion that succeeds
  } cases[] = {{"whole", -1, -1, ""},
               {"frame unreadable", 4, -1, "Frame 4 of a.avi could not be read: the decoder said no"},
               {"sound unreadable", -1, 3000, "The sound of a.avi could not be read: the sound decoder said no"}};
  for (const bool oneCore : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << (oneCore ? "one core, " : "reading ahead, ") << c.Name);
      Main.Project->Videos.clear();
      QDir(Temp).removeRecursively();
      AddItem(QStringLiteral("a.avi"));
      TFakeEncoder encoder;
      TFakeView view;
      const auto opener = [&](const QString&) -> std::unique_ptr<IFrameSource> {
        auto s = std::make_unique<TFakeSource>(352, 288, 7, 25, 5000);
        s->FailAt = c.FrameFails;
        s->AudioFailAt = c.SoundFails;
        return s;
      };
      std::unique_ptr<TOneCore> pinned = oneCore ? std::make_unique<TOneCore>() : nullptr;
      TConversionPump pump(Main, encoder, opener, view);
      const int result = pump.ConvertItems(*Main.Project, {0});
      pinned.reset();
      if (*c.Expected == 0) {
        EXPECT_EQ(result, 0) << pump.LastError().toStdString();
        EXPECT_EQ(encoder.Widths, std::vector<int>(7, 352));
        // 5,000 samples of sound: four whole blocks and a part, then silence.
        EXPECT_EQ(encoder.FirstSamples, (std::vector<std::int16_t>{1, 1153, 2305, 3457, 4609, 0, 0}));
        EXPECT_EQ(encoder.VideoResults, std::vector<int>{-2});
        EXPECT_EQ(TempFiles(), QStringList{QStringLiteral("a.MPG")});
      } else {
        EXPECT_EQ(result, -1);
        EXPECT_EQ(pump.LastError(), QString::fromLatin1(c.Expected));
        EXPECT_EQ(view.Errors, QStringList{pump.LastError()});
        EXPECT_TRUE(TempFiles().isEmpty()) << TempFiles().join(' ').toStdString();
        // Up to the failure the same frames and sound came.
        if (c.FrameFails >= 0) {
          EXPECT_EQ(encoder.Widths.size(), std::size_t(c.FrameFails));
          EXPECT_EQ(encoder.VideoResults, std::vector<int>{-3});
        } else {
          EXPECT_EQ(encoder.FirstSamples, (std::vector<std::int16_t>{1, 1153}));
        }
      }
      EXPECT_FALSE(pump.Running());
    }
  }
}

TEST_F(Pump, CancelMidRunLeavesNoPartialFileAndStopsTheRun) {
  AddItem(QStringLiteral("a.avi"));
  AddItem(QStringLiteral("b.avi"));
  TConversionPump pump(Main, Encoder, Opener(352, 288, 50), View);
  pump.FPartLimit = 4 * 2324;  // a committed first part is removed as well
  int events = 0;
  View.OnEvents = [&] {
    if (++events == 30) pump.RequestStop();
  };
  EXPECT_EQ(pump.ConvertItems(*Main.Project, {0, 1}), -1);
  EXPECT_TRUE(pump.StopRequested());
  EXPECT_TRUE(pump.LastError().isEmpty());
  EXPECT_TRUE(TempFiles().isEmpty()) << TempFiles().join(' ').toStdString();
  EXPECT_FALSE(Main.Project->Videos[0]->VideoFileProcessed);
  EXPECT_FALSE(Main.Project->Videos[1]->VideoFileProcessed);
  EXPECT_EQ(pump.CurrentName(), QStringLiteral("a.avi"));
  EXPECT_FALSE(pump.Running());
}

TEST_F(Pump, AnExistingOutputIsReplacedOnlyWhenAllowed) {
  AddItem(QStringLiteral("clip.avi"));
  QDir().mkpath(Temp);
  orv::test::WriteFileBytes((Temp + "/clip.MPG").toStdString(), "keep me");
  {
    TConversionPump pump(Main, Encoder, Opener(352, 288, 3), View);
    EXPECT_EQ(pump.ConvertItems(*Main.Project, {0}), -1);  // not allowed, no other name chosen
    EXPECT_EQ(View.Asked, 1);
    EXPECT_TRUE(pump.UserAbort());
    EXPECT_EQ(orv::test::ReadFileBytes((Temp + "/clip.MPG").toStdString()), "keep me");
    EXPECT_TRUE(Encoder.Jobs.empty());
  }
  TConversionPump pump(Main, Encoder, Opener(352, 288, 3), View);
  pump.Options.OverwriteExisting = true;
  EXPECT_EQ(pump.ConvertItems(*Main.Project, {0}), 0);
  EXPECT_EQ(QFileInfo(Temp + "/clip.MPG").size(), 3 * 2324);
  EXPECT_EQ(View.Asked, 1);
}

// A console cannot ask: an output name taken by a file that is not to be replaced (another
// project's conversion of a clip of the same name, the source itself) is kept, and the next free
// name is written and told. --overwrite replaces such a file, never one the project records for
// another video.
TEST_F(Pump, ATakenOutputNameGoesToTheNextFreeNameWithoutAsking) {
  struct Row {
    const char* Name;
    QStringList There;       // files in the temporary folder before the run
    bool Overwrite;
    bool RecordedByVideo1;   // the project's first video was converted into clip.MPG
    bool SourceInTemp;       // the source is the temporary folder's clip.MPG (a stream to convert)
    const char* Output;      // the file written
    const char* Note;        // what the user is told ("" nothing)
  };
  const QString kept = QStringLiteral("clip.avi is converted into %1: clip.MPG exists already and is no file of this "
                                      "project (--overwrite replaces it).");
  const Row rows[] = {
      {"nothing in the way", {}, false, false, false, "clip.MPG", ""},
      {"another project's file stays", {QStringLiteral("clip.MPG")}, false, false, false, "clip (2).MPG",
       "clip (2).MPG"},
      {"the next name that is free", {QStringLiteral("clip.MPG"), QStringLiteral("clip (2).MPG")}, false, false, false,
       "clip (3).MPG", "clip (3).MPG"},
      {"--overwrite replaces it", {QStringLiteral("clip.MPG")}, true, false, false, "clip.MPG", ""},
      {"never a file of another video", {QStringLiteral("clip.MPG")}, true, true, false, "clip (2).MPG", ""},
      {"never the source", {}, true, false, true, "clip (2).MPG", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    QDir(Temp).removeRecursively();
    QDir().mkpath(Temp);
    Main.Project = std::make_unique<TVideoCD>();
    Main.Project->TempFolder = Temp;
    Main.Project->WorkMode = wmVideoCD2;
    View.Notes.clear();
    View.Asked = 0;
    for (const QString& f : row.There) orv::test::WriteFileBytes((Temp + QLatin1Char('/') + f).toStdString(), "theirs");
    if (row.RecordedByVideo1) {
      QDir().mkpath(Dir + QStringLiteral("/first"));
      TVideoObject& done = AddItem(QStringLiteral("first/clip.avi"));
      done.VideoFileProcessed = true;
      done.ProcessedRealFileName = Temp + QStringLiteral("/clip.MPG");
    }
    TVideoObject& item = AddItem(QStringLiteral("clip.avi"));
    if (row.SourceInTemp) {
      item.VideoRealFileName = Temp + QStringLiteral("/clip.MPG");
      orv::test::WriteFileBytes(item.VideoRealFileName.toStdString(), "the source");
    }
    const int index = static_cast<int>(Main.Project->Videos.size()) - 1;
    TConversionPump pump(Main, Encoder, Opener(352, 288, 3), View);
    pump.Options.NextFreeName = true;
    pump.Options.OverwriteExisting = row.Overwrite;
    ASSERT_EQ(pump.ConvertItems(*Main.Project, {index}), 0) << pump.LastError().toStdString();
    const QString out = Temp + QLatin1Char('/') + QLatin1String(row.Output);
    EXPECT_EQ(Main.Project->Videos[std::size_t(index)]->ProcessedRealFileName, out);
    EXPECT_EQ(QFileInfo(out).size(), 3 * 2324);
    EXPECT_EQ(View.Asked, 0);
    // What was there and not replaced is as it was.
    for (const QString& f : row.There)
      if (Temp + QLatin1Char('/') + f != out) {
        EXPECT_EQ(orv::test::ReadFileBytes((Temp + QLatin1Char('/') + f).toStdString()), "theirs") << f.toStdString();
      }
    if (row.SourceInTemp) {
      EXPECT_EQ(orv::test::ReadFileBytes((Temp + QStringLiteral("/clip.MPG")).toStdString()), "the source");
      EXPECT_EQ(View.Notes, QStringList{QStringLiteral("clip.MPG is converted into clip (2).MPG: clip.MPG is its source.")});
    } else if (row.RecordedByVideo1) {
      EXPECT_EQ(View.Notes,
                QStringList{QStringLiteral("clip.avi is converted into clip (2).MPG: clip.MPG is a file of video 1.")});
    } else if (*row.Note) {
      EXPECT_EQ(View.Notes, QStringList{kept.arg(QLatin1String(row.Note))});
    } else {
      EXPECT_TRUE(View.Notes.isEmpty()) << View.Notes.join('\n').toStdString();
    }
  }
}

TEST_F(Pump, AFileOfNoFramesDividesByNothing) {
  AddItem(QStringLiteral("empty.avi"));
  TConversionPump pump(Main, Encoder, Opener(352, 288, 0), View);
  EXPECT_EQ(pump.ConvertItems(*Main.Project, {0}), -1);  // no output: the checks refuse it
  // Not 0, which would ask the encoder to continue a run it stopped before: until the source ends.
  EXPECT_GT(Encoder.Jobs.at(0).Duration, 3600.0);
  EXPECT_TRUE(TempFiles().isEmpty());
  EXPECT_EQ(PartFileName(QStringLiteral("/t/my-clip.MPG"), 3), QStringLiteral("/t/my-clip-3.MPG"));
  EXPECT_EQ(FormatDuration(3723000), QStringLiteral("01:02:03"));
}

// A file converted all the same is told to the user, as it is found and again after the run: a
// source that ends before the length its container states, and sound that goes on after the
// pictures, which the output (as long as the pictures) leaves out: read on to its end, or ten
// minutes on. Sound that ends with the pictures, within a frame or so, or none, is not told.
TEST_F(Pump, WhatAConversionLeavesOutIsTold) {
  const struct {
    const char* Name;
    std::int32_t Sound;  // sample frames of the 10 pictures' source (0.4 s is 17,640)
    double Stated;
    QStringList Notes;
  } cases[] = {
      {"as long", 17640, 0, {}},
      {"a frame longer", 17640 + 1764, 0, {}},
      {"silent", 0, 0, {}},
      {"longer", 17640 + 88200, 0,
       {QStringLiteral("clip.avi: the sound goes on for 2.0 s after the last picture; the video ends with its pictures, so "
                       "that sound is left out.")}},
      {"endless", 1 << 30, 0,
       {QStringLiteral("clip.avi: the sound goes on for more than 00:10:00 after the last picture; the video ends with "
                       "its pictures, so that sound is left out.")}},
      {"cut", 17640, 75.25,
       {QStringLiteral("clip.avi ends early, after 0.4 s of the 00:01:15 its header states: what is there is converted.")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Main.Project->Videos.clear();
    QDir(Temp).removeRecursively();
    View.Notes.clear();
    TVideoObject& item = AddItem(QStringLiteral("clip.avi"));
    const auto opener = [&](const QString&) -> std::unique_ptr<IFrameSource> {
      auto s = std::make_unique<TFakeSource>(352, 288, 10, 25, c.Sound);
      s->Stated = c.Stated;
      return s;
    };
    TConversionPump pump(Main, Encoder, opener, View);
    ASSERT_EQ(pump.ConvertItems(*Main.Project, {0}), 0) << pump.LastError().toStdString();
    EXPECT_EQ(pump.Notes(), c.Notes);
    EXPECT_EQ(View.Notes, c.Notes);
    EXPECT_TRUE(View.Errors.isEmpty()) << View.Errors.join(' ').toStdString();
    // The output is the pictures'.
    EXPECT_TRUE(item.VideoFileProcessed);
    EXPECT_EQ(item.ProcessedFileSize, 10 * 2324);
  }
  // A cancel while the sound after the pictures is read cancels the file.
  Main.Project->Videos.clear();
  QDir(Temp).removeRecursively();
  AddItem(QStringLiteral("clip.avi"));
  TConversionPump pump(Main, Encoder, Opener(352, 288, 10, 25, 1 << 30), View);
  View.OnEvents = [&] {
    if (!Encoder.VideoResults.empty()) pump.RequestStop();
  };
  Encoder.VideoResults.clear();
  EXPECT_EQ(pump.ConvertItems(*Main.Project, {0}), -1);
  EXPECT_TRUE(pump.UserAbort());
  EXPECT_TRUE(TempFiles().isEmpty());
  EXPECT_FALSE(Main.Project->Videos[0]->VideoFileProcessed);
  EXPECT_TRUE(pump.Notes().isEmpty());
}

// The encoder library and the FFmpeg source, with parts small enough to split a short video: every
// part is a Video CD stream of its own, and together they hold the source's pictures.
TEST_F(Pump, ARealConversionSplitIntoPartsRecordsEveryPart) {
  ORV_REQUIRE_TOOL("ffmpeg");
  ORV_REQUIRE_TOOL("ffprobe");
  const std::string source = Dir.toStdString() + "/long.avi";
  const auto made = orv::test::RunCommand({"ffmpeg", "-v", "error", "-y", "-threads", "1", "-f", "lavfi", "-i",
                                           "testsrc=size=352x288:rate=25:duration=4", "-f", "lavfi", "-i",
                                           "sine=frequency=440:sample_rate=44100:duration=4", "-c:v", "mpeg4", "-c:a",
                                           "pcm_s16le", source});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  auto v = std::make_unique<TVideoObject>();
  v->VideoRealFileName = QString::fromStdString(source);
  Main.Project->Videos.push_back(std::move(v));
  TLibraryEncoder encoder;
  ASSERT_TRUE(encoder.Load(wmVideoCD2)) << encoder.LoadError().toStdString();
  TConversionPump pump(Main, encoder, &OpenVideoSource, View);
  pump.FPartLimit = 120 * 2324;
  const int parts = pump.ConvertItems(*Main.Project, {0});
  UnloadEncoder();
  ASSERT_GE(parts, 2) << pump.LastError().toStdString();
  ASSERT_EQ(Main.Project->Videos.size(), std::size_t(parts));
  int pictures = 0;
  for (const auto& item : Main.Project->Videos) {
    SCOPED_TRACE(item->VideoRealFileName.toStdString());
    EXPECT_TRUE(item->VideoFileProcessed);
    EXPECT_EQ(item->ProcessedFileSize % 2324, 0);
    EXPECT_GT(item->MpegEnd, item->MpegStart);
    const auto probe = orv::test::RunCommand({"ffprobe", "-v", "error", "-select_streams", "v", "-count_frames",
                                              "-show_entries", "stream=codec_name,width,height,nb_read_frames", "-of",
                                              "csv=p=0", item->VideoRealFileName.toStdString()});
    const QStringList f = QString::fromStdString(probe.out).trimmed().split(QLatin1Char(','));
    ASSERT_EQ(f.size(), 4) << probe.out;
    EXPECT_EQ(f[0], QStringLiteral("mpeg1video"));
    EXPECT_EQ(f[1] + QLatin1Char('x') + f[2], QStringLiteral("352x288"));
    pictures += f[3].toInt();
  }
  // Nothing is lost at a split; the encoder may repeat a picture where a part begins.
  EXPECT_GE(pictures, 100);
  EXPECT_LE(pictures, 100 + parts) << parts << " parts";
}

}  // namespace

namespace {

// The progress a run reports: a file is at 100 % only once its last frame is converted, and the
// run's 100 % leaves no time remaining (a console prints the first 100 % it sees).
TEST_F(Pump, OneHundredPercentComesWithTheLastFrameAndNothingRemaining) {
  AddItem(QStringLiteral("long.avi"), 5000);
  // Time passes while the frames are converted (as it does on a real run), so that an estimate
  // made before the end would be more than nothing.
  View.OnEvents = [] { std::this_thread::sleep_for(std::chrono::microseconds(300)); };
  TConversionPump pump(Main, Encoder, Opener(352, 288, 1000), View);
  ASSERT_EQ(pump.ConvertItems(*Main.Project, {0}), 0) << pump.LastError().toStdString();
  ASSERT_FALSE(View.Progress.empty());
  int hundreds = 0;
  for (const TConvertProgress& p : View.Progress) {
    if (p.FilePercent < 100) {
      EXPECT_LT(p.Frame, p.FrameCount);
      continue;
    }
    ++hundreds;
    EXPECT_EQ(p.Frame, p.FrameCount);
    EXPECT_EQ(p.TotalPercent, 100);
    EXPECT_EQ(p.RemainingMs, 0) << "at frame " << p.Frame;
  }
  EXPECT_GE(hundreds, 1);
  EXPECT_GT(View.Progress.back().ElapsedMs, 0);
}

}  // namespace
