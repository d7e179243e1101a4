// "Add Multisession Contents" over the virtual drives: it offers recorders only, lists the
// tracks of the chosen disc, enables "&Add" for data tracks, hands over the chosen track's
// record, and the action tells when there is no recorder or the disc takes no session.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include "device/HardwareLibrary.h"
#include "platform/win/DialogService.h"
#include "project/ConsoleAnswers.h"
#include "project/DataTrack.h"
#include "project/VCD.h"
#include "project/datatrack/tests/SessionImage.h"
#include "project/forms/AddMSContentForm.h"
#include "tests/support/TestSupport.h"

namespace {

std::string Tool(const char* name) { return std::string(ORV_BINARY_DIR) + "/bin/" + name; }

// Recorder E holds a disc of an audio track and a data track (complete: no further session).
void LoadMixedDisc(const std::string& dir) {
  sessionimage::TImage image = sessionimage::MakeImage(true);
  image.Bytes.resize(400 * sessionimage::kSector);
  orv::test::WriteFileBytes(dir + "/data.iso", std::string(image.Bytes.begin(), image.Bytes.end()));
  orv::test::WriteFileBytes(dir + "/audio.bin", std::string(400 * 2352, '\x11'));
  orv::test::WriteFileBytes(dir + "/mixed.cue",
                            "FILE \"audio.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                            "FILE \"data.iso\" BINARY\n  TRACK 02 MODE1/2048\n    PREGAP 00:02:00\n    INDEX 01 00:00:00\n");
  orv::test::RunCommand({Tool("vdrive"), "eject", "E"});
  const auto r = orv::test::RunCommand({Tool("vdrive"), "load", "E", dir + "/mixed.cue"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
}

struct Boxes {
  QStringList Texts;
  Boxes() {
    auto& d = orv::dialogs::TDialogService::Instance();
    d.SetScripted(true);
    d.SetMessageHandler([this](const orv::dialogs::TDialogRequest& r) {
      Texts << r.Text;
      return IDOK;
    });
  }
  ~Boxes() { orv::dialogs::TDialogService::Instance().SetMessageHandler(nullptr); }
};

TEST(AddMSContentForm, OffersRecordersAndAddsOnlyDataTracks) {
  const std::string dir = orv::test::MakeTempDir("msform");
  ASSERT_NO_FATAL_FAILURE(LoadMixedDisc(dir));
  LoadHardwareLibrary(0, 1);
  {
    TAddMSContentForm form;
    EXPECT_EQ(form.FDeviceCount, 1) << "recorder E, not reader F";
    ASSERT_EQ(form.cbDevice->count(), 1);
    EXPECT_TRUE(form.cbDevice->itemText(0).endsWith("(E:)")) << form.cbDevice->itemText(0).toStdString();
    form.show();
    ASSERT_EQ(form.lvTracks->topLevelItemCount(), 2);
    QTreeWidgetItem* audio = form.lvTracks->topLevelItem(0);
    QTreeWidgetItem* data = form.lvTracks->topLevelItem(1);
    EXPECT_EQ(audio->text(2), "Audio");
    EXPECT_EQ(data->text(2), "Mode 1");
    form.lvTracks->setCurrentItem(audio);
    EXPECT_FALSE(form.btnAdd->isEnabled());
    form.lvTracks->setCurrentItem(data);
    EXPECT_TRUE(form.btnAdd->isEnabled());
    form.btnLargeIcons->click();
    EXPECT_TRUE(form.lvTracks->isColumnHidden(3));
    form.btnDetails->click();
    EXPECT_FALSE(form.lvTracks->isColumnHidden(3));
    form.hide();

    QTimer::singleShot(0, &form, [&form] {
      form.lvTracks->setCurrentItem(form.lvTracks->topLevelItem(1));
      form.btnAdd->click();
    });
    ASSERT_TRUE(form.Execute());
    EXPECT_EQ(form.FTrackInfo.TrackNumber, 2);
    EXPECT_TRUE(form.FDevice);
  }

  // The action on a disc that takes no further session: told, nothing imported.
  Boxes boxes;
  TTreeVCD project(dir + "/p.vcd", false);
  orv::project::TFixedAnswers answers;
  project.SetQuestions(&answers);
  project.MarkLoaded();
  TTreeDataTrack* track = project.AddDataTrack();
  QTimer::singleShot(0, qApp, [] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* form = qobject_cast<TAddMSContentForm*>(w)) {
        form->lvTracks->setCurrentItem(form->lvTracks->topLevelItem(1));
        form->btnAdd->click();
      }
  });
  ImportMultisession(track);
  EXPECT_TRUE(track->FImports.empty());
  EXPECT_NE(answers.Errors.find("The inserted disc is empty or not writable."), std::string::npos) << answers.Errors;
  project.SetQuestions(nullptr);
  UnloadHardwareLibrary();

  // Without a hardware library there is no recorder to offer.
  ImportMultisession(track);
  EXPECT_EQ(boxes.Texts, QStringList{"Cannot find recorders on your system."});
}

}  // namespace
