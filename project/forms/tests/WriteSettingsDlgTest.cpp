// The write settings dialog over recorders whose information the test decides: the lists it
// offers, what it hands to the job and what it keeps in the settings.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QTimer>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <vector>

#include "base/appsettings/Settings.h"
#include "base/settings/DWRSett.h"
#include "tests/support/FakeDrive.h"
#include "base/tools/PathUtil.h"
#include "engine/CDCreator.h"
#include "project/ImageTrack.h"
#include "project/VCD.h"
#include "project/forms/ProjectWindows.h"
#include "project/forms/WriteSettingsDlg.h"
#include "project/jobs/JobServices.h"
#include "project/jobs/WriteDisc.h"
#include "tests/support/TestSupport.h"
#include "ui_WriteSettingsDlg.h"

namespace {

// A recorder that answers its recorder information (or fails a number of times first).
class TInfoRecorder : public TFakeDrive {
 public:
  TInfoRecorder(const std::string& name, char letter) : TFakeDrive(name, false) {
    FInfo.DriveLetter = letter;
    std::memset(&FRecorder, 0, sizeof FRecorder);
    FRecorder.WriteSpeeds = (1u << 0) | (1u << 3) | (1u << 7);
    FRecorder.MediumClass = 1;
    for (int m = 0; m < 3; ++m) {
      FRecorder.Methods[m].Supported = 1;
      FRecorder.Methods[m].Simulation = 1;
    }
  }
  TRecorderInfo FRecorder;
  int Failures = 0;  // calls that fail before the first answer; -1: every call fails
  int Calls = 0;
  std::int32_t GetRecorderInfo(TRecorderInfo* info) override {
    ++Calls;
    if (Failures < 0 || Calls <= Failures) return HW_NOT_READY;
    *info = FRecorder;
    return HW_OK;
  }
};

QStringList Items(const QComboBox* box) {
  QStringList out;
  for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
  return out;
}

class WriteDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    WizardSettings().FWriteMethod = 0;
    WizardSettings().FWriteCloseType = 1;
    WizardSettings().FWriteSimType = 0;
    WizardSettings().FWriteVerify = false;
    WizardSettings().FWriteSaveToHardDisk = false;
    First = ComPtr<TInfoRecorder>(new TInfoRecorder("First recorder", 'E'));
    Second = ComPtr<TInfoRecorder>(new TInfoRecorder("Second recorder", 'G'));
  }
  // A dialog told about the project as the write action tells it.
  std::unique_ptr<TWriteSettingsDlg> Make(bool imageOnly = false, bool audio = false, bool data = true) {
    auto d = std::make_unique<TWriteSettingsDlg>();
    d->SetNoVerify(imageOnly);
    d->SetHasAudio(audio);
    d->SetHasData(data);
    d->FillDevices({ComPtr<ICDRDevice>(First.Get()), ComPtr<ICDRDevice>(Second.Get())});
    return d;
  }
  ComPtr<TInfoRecorder> First, Second;
};

TEST(WriteSpeedText, NamesTheFactorForTheRecordersMedia) {
  struct Case {
    int factor, mediumClass, featureLevel;
    const char* text;
  } const cases[] = {
      {4, 1, 0, "4x CD (600 KB/s)"},
      {8, 1, 0, "8x CD (1,200 KB/s)"},
      {9, 254, 16, "9x CD  1.0x DVD (1,350 KB/s)"},
      {18, 5, 16, " 2.0x DVD (2,700 KB/s)"},
      {18, 5, 8, "(2,700 KB/s)"},  // a DVD recorder without the capability shows only the rate
      {2, 8, 0, "2x CD (300 KB/s)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(WriteSpeedText(c.factor, c.mediumClass, c.featureLevel).toStdString(), c.text)
        << c.factor << " " << c.mediumClass << " " << c.featureLevel;
}

TEST_F(WriteDialog, SpeedsComeFromTheMaskWithTheHighestChosen) {
  auto d = Make();
  d->SelectDevice(nullptr);
  EXPECT_EQ(Items(d->ui()->cbWriteSpeed),
            QStringList({"1x CD (150 KB/s)", "4x CD (600 KB/s)", "8x CD (1,200 KB/s)"}));
  EXPECT_EQ(d->ui()->cbWriteSpeed->currentData().toInt(), 8);
  TCreationSettings s{};
  d->GetSettings(s);
  EXPECT_EQ(s.WriteSpeed, 8);
}

// The program's write action on a project of a Video CD track (an MPEG image track, as reelmark
// hands it over): the dialog as it opens offers only disc at once, whatever method was saved.
TEST_F(WriteDialog, TheWriteActionOffersOnlyDiscAtOnceForAVideoCdTrack) {
  const std::string dir = orv::test::MakeTempDir("vcdwrite");
  orv::test::WriteFileBytes(dir + "/movie.mpg", std::string(40 * 2324, '\0'));
  TTreeVCD project(dir + "/Disc.vcd", false);
  project.MarkLoaded();
  auto track = std::make_unique<TTreeImageTrack>(&project, 1, true);
  track->SetSourceFile(dir + "/movie.mpg");
  track->FTrackKind = TTreeImageTrack::tkMpeg;
  track->FSectorMode = 9;
  project.AddTrack(std::move(track));
  InstallProjectWindows();
  struct TRemove {
    ~TRemove() {
      RemoveProjectWindows();
      JobServices().Recorders = nullptr;
    }
  } remove;
  JobServices().Recorders = [this] {
    return std::vector<ComPtr<ICDRDevice>>{ComPtr<ICDRDevice>(First.Get()), ComPtr<ICDRDevice>(Second.Get())};
  };
  QStringList methods;
  bool verifyShown = true, seen = false;
  QTimer::singleShot(0, [&] {
    auto* d = dynamic_cast<TWriteSettingsDlg*>(QApplication::activeModalWidget());
    ASSERT_NE(d, nullptr);
    seen = true;
    methods = Items(d->ui()->cbWriteMethod);
    verifyShown = d->ui()->cbVerify->isVisible();
    d->reject();
  });
  EXPECT_EQ(WriteDisc(&project, nullptr, false), nullptr);
  ASSERT_TRUE(seen);
  EXPECT_EQ(methods, QStringList{QStringLiteral("Disc at Once")});
  EXPECT_FALSE(verifyShown);
}

TEST_F(WriteDialog, MethodClosingAndSimulationListsFollowRecorderAndProject) {
  struct Case {
    const char* name;
    bool imageOnly, audio;
    std::uint8_t tao, sao, dao, simulation, poll;
    int choose;  // method value to choose afterwards, -1 none
    QStringList methods, closing, simulations;
    int method;
  } const cases[] = {
      {"all methods", false, false, 1, 1, 1, 1, 0, -1,
       {"Track at Once", "Disc at Once", "Session at Once"},
       {"Close disc", "Close session", "Leave session open"},
       {"No Simulation", "Only Simulation", "Simulation and writing after confirmation"}, 0},
      {"images only in one go", true, false, 1, 1, 1, 1, 0, -1, {"Disc at Once"}, {"Close disc"},
       {"No Simulation", "Only Simulation", "Simulation and writing after confirmation"}, 2},
      {"session at once", false, false, 1, 1, 1, 0, 0, 1,
       {"Track at Once", "Disc at Once", "Session at Once"}, {"Close session"}, {"No Simulation"}, 1},
      {"audio prefers disc at once", false, true, 1, 1, 1, 1, 1, -1,
       {"Track at Once", "Disc at Once", "Session at Once"}, {"Close disc"},
       {"No Simulation", "Only Simulation", "Simulation and writing without confirmation",
        "Simulation and writing after confirmation"}, 2},
      {"no track at once", false, false, 0, 1, 1, 0, 0, -1, {"Disc at Once", "Session at Once"},
       {"Close disc"}, {"No Simulation"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    First->FRecorder.Methods[0].Supported = c.tao;
    First->FRecorder.Methods[1].Supported = c.sao;
    First->FRecorder.Methods[2].Supported = c.dao;
    for (auto& m : First->FRecorder.Methods) m.Simulation = c.simulation;
    First->FRecorder.PollBeforeVerify = c.poll;
    auto d = Make(c.imageOnly, c.audio);
    // Past the first fill (which takes the saved method), the lists follow recorder and project.
    d->SelectDevice(Second.Get());
    d->SelectDevice(First.Get());
    QComboBox* method = d->ui()->cbWriteMethod;
    if (c.choose >= 0) {
      method->setCurrentIndex(method->findData(c.choose));
      d->RefreshMethodLists();
    }
    EXPECT_EQ(Items(method), c.methods);
    EXPECT_EQ(method->isEnabled(), c.methods.size() >= 2);
    EXPECT_EQ(Items(d->ui()->cbCloseCDType), c.closing);
    EXPECT_EQ(Items(d->ui()->cbSimulation), c.simulations);
    TCreationSettings s{};
    d->GetSettings(s);
    EXPECT_EQ(s.WriteMethod, c.method);
  }
}

TEST_F(WriteDialog, ARecorderWithoutInformationIsAskedTwentyTimes) {
  First->Failures = -1;
  auto d = Make();
  d->SelectDevice(First.Get());
  EXPECT_EQ(First->Calls, 20);
  EXPECT_EQ(d->ui()->cbWriteSpeed->count(), 0);
  EXPECT_FALSE(d->ui()->cbWriteSpeed->isEnabled());
  EXPECT_EQ(d->ui()->cbWriteMethod->count(), 0);
  EXPECT_EQ(Items(d->ui()->cbSimulation), QStringList{"No Simulation"});

  // A recorder that answers on the third call is read once it answers.
  Second->Failures = 2;
  d->SelectDevice(Second.Get());
  EXPECT_EQ(Second->Calls, 3);
  EXPECT_EQ(d->ui()->cbWriteSpeed->count(), 3);
}

TEST_F(WriteDialog, SelectingARecorderMakesItTheDestinationAndChecksAddMore) {
  auto d = Make();
  d->SelectDevice(Second.Get());
  QTreeWidget* tree = d->ui()->tvDevices;
  EXPECT_EQ(tree->currentItem(), tree->topLevelItem(1));
  EXPECT_EQ(tree->topLevelItem(1)->text(0), "G: Second recorder");
  ASSERT_EQ(d->CheckedRecorders().size(), 1u);
  EXPECT_EQ(d->CheckedRecorders()[0].Get(), Second.Get());
  EXPECT_TRUE(d->ui()->btnWrite->isEnabled());

  tree->topLevelItem(0)->setCheckState(0, Qt::Checked);
  TCDCreator creator(TCreationSettings{}, nullptr, nullptr);
  d->ApplyDevices(creator);
  ASSERT_EQ(creator.Recorders.size(), 2u);
  EXPECT_EQ(creator.Recorders[0].Get(), First.Get());  // the tree's order
  EXPECT_EQ(creator.Recorders[1].Get(), Second.Get());

  for (int i = 0; i < 2; ++i) tree->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
  EXPECT_FALSE(d->ui()->btnWrite->isEnabled()) << "nothing to write to";
  // Selecting the other recorder again makes it the only one.
  tree->setCurrentItem(tree->topLevelItem(0));
  EXPECT_EQ(d->CheckedRecorders().size(), 1u);
  EXPECT_EQ(d->CheckedRecorders()[0].Get(), First.Get());
}

// A drive a job writes to is shown cut by the explorer: the dialog draws it grey, offers no check
// box for it and never makes it the selected destination, whichever way the selection moves.
TEST_F(WriteDialog, ACutDriveIsGreyAndCannotBeSelectedOrChecked) {
  JobServices().DeviceCut = [this](ICDRDevice* device) { return device == First.Get(); };
  auto d = Make();
  JobServices().DeviceCut = nullptr;
  QTreeWidget* tree = d->ui()->tvDevices;
  QTreeWidgetItem* cut = tree->topLevelItem(0);
  QTreeWidgetItem* free = tree->topLevelItem(1);
  EXPECT_EQ(cut->foreground(0).color(), QColor(Qt::gray));
  EXPECT_NE(free->foreground(0).color(), QColor(Qt::gray));
  EXPECT_FALSE(cut->flags() & Qt::ItemIsSelectable);
  EXPECT_FALSE(cut->flags() & Qt::ItemIsUserCheckable);
  EXPECT_FALSE(cut->data(0, Qt::CheckStateRole).isValid()) << "a cut drive has no check box";

  // The first free recorder is the default destination.
  d->SelectDevice(nullptr);
  EXPECT_EQ(tree->currentItem(), free);
  // Asked for by name, moved onto by program or keyboard: the selection stays where it was.
  d->SelectDevice(First.Get());
  EXPECT_EQ(tree->currentItem(), free);
  tree->setCurrentItem(cut);
  EXPECT_EQ(tree->currentItem(), free);
  d->show();
  tree->setFocus();
  QTest::keyClick(tree, Qt::Key_Up);
  EXPECT_EQ(tree->currentItem(), free);
  ASSERT_EQ(d->CheckedRecorders().size(), 1u);
  EXPECT_EQ(d->CheckedRecorders()[0].Get(), Second.Get());
  EXPECT_FALSE(cut->data(0, Qt::CheckStateRole).isValid()) << "unchecking the others gave it a check box";
  TCDCreator creator(TCreationSettings{}, nullptr, nullptr);
  d->ApplyDevices(creator);
  ASSERT_EQ(creator.Recorders.size(), 1u);
  EXPECT_EQ(creator.Recorders[0].Get(), Second.Get());
}

TEST_F(WriteDialog, VerifyIsOfferedOnlyForDataWithoutAudioOrRawImages) {
  WizardSettings().FWriteVerify = true;
  struct Case {
    bool imageOnly, audio, data, offered;
  } const cases[] = {{false, false, true, true}, {false, true, true, false}, {true, false, true, false},
                     {false, false, false, false}};
  for (const Case& c : cases) {
    auto d = Make(c.imageOnly, c.audio, c.data);
    d->SelectDevice(nullptr);
    EXPECT_EQ(d->ui()->cbVerify->isEnabled(), c.offered);
    EXPECT_EQ(d->ui()->cbVerify->isChecked(), c.offered);
    TCreationSettings s{};
    d->GetSettings(s);
    EXPECT_EQ(s.VerifyAfterWrite, c.offered);
  }
}

TEST_F(WriteDialog, SavedChoicesComeBackAndWriteStoresThem) {
  WizardSettings().FWriteMethod = 1;
  WizardSettings().FWriteCloseType = 2;
  WizardSettings().FWriteSimType = 1;
  auto d = Make();
  d->SelectDevice(nullptr);
  EXPECT_EQ(d->ui()->cbWriteMethod->currentText(), "Session at Once");
  EXPECT_EQ(d->ui()->cbCloseCDType->currentText(), "Close session");
  EXPECT_EQ(d->GetSimulation(), 1);

  // A later selection keeps what the user chose rather than the saved values.
  d->ui()->cbWriteMethod->setCurrentIndex(0);
  d->RefreshMethodLists();
  d->ui()->cbCloseCDType->setCurrentIndex(d->ui()->cbCloseCDType->findData(int(cmLeaveOpen)));
  d->SelectDevice(Second.Get());
  EXPECT_EQ(d->ui()->cbWriteMethod->currentText(), "Track at Once");
  EXPECT_EQ(d->ui()->cbCloseCDType->currentText(), "Close disc") << "leaving open is not carried over";

  d->ui()->cbSaveToHardDisk->setChecked(true);
  d->ui()->tbWriteCache->setValue(300);
  d->ui()->cbEjectDisc->setChecked(true);
  d->accept();
  EXPECT_EQ(WizardSettings().FWriteMethod, 0);
  EXPECT_EQ(WizardSettings().FWriteCloseType, 1);
  EXPECT_TRUE(WizardSettings().FWriteSaveToHardDisk);
  EXPECT_EQ(GlobalSettings().WriteBuffers(), 300);
  EXPECT_TRUE(GlobalSettings().EjectAfterWrite());
  TCreationSettings s{};
  d->GetSettings(s);
  EXPECT_FALSE(s.OnTheFly);
  EXPECT_TRUE(s.EjectAfterWrite);

  // The log lines name the choices as shown.
  QStringList log;
  d->AddSettingsToLog(log);
  ASSERT_EQ(log.size(), 7);
  EXPECT_EQ(log[0], " Write speed: 8x CD (1,200 KB/s)");
  EXPECT_EQ(log[1], " Write method: Track at Once");
  EXPECT_EQ(log[4], " [X] Write to hard disk first");
  EXPECT_EQ(log[5], " [ ] Verify destination media after write");
  GlobalSettings().SetEjectAfterWrite(false);
  GlobalSettings().SetWriteBuffers(20);
}

TEST_F(WriteDialog, DefaultResetsTheJobOptions) {
  auto d = Make();
  d->SelectDevice(nullptr);
  d->show();
  d->ui()->tbWriteCache->setValue(500);
  d->ui()->cbOptimizeSmallFiles->setChecked(false);
  d->ui()->rbSummaryAlways->setChecked(true);
  d->ui()->cbWriteMethod->setCurrentIndex(2);
  d->RefreshMethodLists();
  d->SetDefaults();
  EXPECT_EQ(d->ui()->cbWriteMethod->currentText(), "Track at Once");
  EXPECT_EQ(d->ui()->cbCloseCDType->currentText(), "Close session");
  EXPECT_EQ(d->ui()->cbSimulation->currentIndex(), 2);
  EXPECT_EQ(d->ui()->tbWriteCache->value(), 100);
  EXPECT_EQ(d->ui()->lblWriteCacheSize->text().toStdString(), SizeToText(100 * 78336));
  EXPECT_TRUE(d->ui()->cbOptimizeSmallFiles->isChecked());
  EXPECT_EQ(d->ui()->tbOptimizeFiles->value(), 8);
  EXPECT_TRUE(d->ui()->rbSummaryOnError->isChecked());
  d->hide();
}

// The "Screen saver" box is the setting the writing job reads: another process reading the
// settings hive (the sqlite3 tool) and a settings object loaded afresh see what the box stored.
TEST_F(WriteDialog, ScreenSaverBoxIsTheJobsSetting) {
  ORV_REQUIRE_TOOL("sqlite3");
  const std::string hive = qEnvironmentVariable("ORV_REGISTRY_DIR").toStdString() + "/user.db";
  // The stored text of DisableScreenSaver under the global writing settings' key ("" if none).
  auto stored = [&] {
    const auto r = orv::test::RunCommand(
        {"sqlite3", hive,
         "SELECT k.name || '=' || CAST(v.data AS TEXT) FROM vals v JOIN keys k ON k.id = v.key "
         "WHERE lower(v.name) = 'disablescreensaver';"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
  };
  auto loadedAfresh = [] {
    TGlobalSettings fresh(kGlobalSettingsKey);
    fresh.Load();
    return fresh.DisableScreenSaver();
  };
  struct Step {
    bool before;   // the setting when the dialog opens
    bool checked;  // the box as the user leaves it
    const char* hive;
  } const steps[] = {
      {true, false, "5.0=False\n"},
      {false, false, "5.0=False\n"},
      {false, true, ""},  // the declared default is not stored
      {true, true, ""},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(testing::Message() << st.before << " -> " << st.checked);
    GlobalSettings().SetDisableScreenSaver(st.before);
    GlobalSettings().Save();
    auto d = Make();
    d->SelectDevice(nullptr);
    d->show();
    EXPECT_EQ(d->ui()->ScrSaveDeactivateCheckBox->isChecked(), st.before);
    d->ui()->ScrSaveDeactivateCheckBox->setChecked(st.checked);
    d->accept();
    EXPECT_EQ(GlobalSettings().DisableScreenSaver(), st.checked);
    EXPECT_EQ(loadedAfresh(), st.checked);
    EXPECT_EQ(stored(), st.hive);
  }
  // Cancel keeps the stored setting.
  auto d = Make();
  d->SelectDevice(nullptr);
  d->show();
  d->ui()->ScrSaveDeactivateCheckBox->setChecked(false);
  d->reject();
  EXPECT_TRUE(loadedAfresh());
  EXPECT_EQ(stored(), "");
}

}  // namespace
