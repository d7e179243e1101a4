// The project's "&Label": the editor opens on the project file's label tail and the edited
// document becomes the new tail, read back from the file.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include <filesystem>

#include "base/tools/CDAudioWave.h"
#include "label/editor/LabelEditForm.h"
#include "project/AudioTrack.h"
#include "project/DataTrack.h"
#include "project/FileFolder.h"
#include "project/VCD.h"
#include "platform/win/DialogService.h"
#include "project/label/ProjectLabel.h"
#include "tests/support/TestSupport.h"

namespace {

// Closes the label editor as soon as it is shown, counting how often that happened.
struct AutoClose {
  QTimer timer;
  int closed = 0;
  std::function<void(TLabelEditForm&)> inspect;
  AutoClose() {
    QObject::connect(&timer, &QTimer::timeout, [this] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* editor = qobject_cast<TLabelEditForm*>(w); editor && editor->isVisible()) {
          if (inspect) inspect(*editor);
          ++closed;
          editor->close();
        }
    });
    timer.start(10);
  }
};

int CountBound(TLabelDocument& doc, int field) {
  int n = 0;
  for (TGraphicObjectList* list : doc.Views)
    for (int i = 0; i < list->Count(); ++i)
      if (auto* t = dynamic_cast<TGraphicText*>(list->Items(i)); t && t->BoundField == field) ++n;
  return n;
}

}  // namespace

TEST(ProjectLabel, NewLabelIsWrittenAsTheTailAndOpenedUnchangedTheSecondTime) {
  const std::string dir = orv::test::MakeTempDir("vcd");
  TTreeVCD project(dir + "/label.vcd", false);
  project.FTitle = "Holiday";
  project.FArtist = "Us";
  project.MarkLoaded();
  TTreeDataTrack* track = project.AddDataTrack();
  track->NewFolder();
  track->NewFolder();
  project.Save();
  ASSERT_TRUE(project.ReadLabelTail().empty());

  AutoClose closer;
  int folders = -1;
  closer.inspect = [&](TLabelEditForm& editor) { folders = CountBound(editor.Document(), 5); };
  EditProjectLabel(&project);
  ASSERT_EQ(closer.closed, 1);
  EXPECT_EQ(folders, 4);  // two folders on the front and on the back
  const std::vector<std::uint8_t> tail = project.ReadLabelTail();
  ASSERT_GT(tail.size(), 4u);
  TLabelDocument doc;
  doc.LoadFromStream(tail);
  EXPECT_EQ(CountBound(doc, 5), 0) << "listed folders are made again, never stored";
  EXPECT_EQ(CountBound(doc, 1), 4);  // front (twice), back and disc
  EXPECT_EQ(CountBound(doc, 2), 4);
  for (int i = 0; i < doc.BackView.Count(); ++i)
    if (auto* t = dynamic_cast<TGraphicText*>(doc.BackView.Items(i)); t && t->BoundField == 4) {
      EXPECT_EQ(t->Text(), "Us - Holiday");
    }

  // Opened again: the stored label, no second set of default objects.
  closer.inspect = [&](TLabelEditForm& editor) { folders = CountBound(editor.Document(), 5); };
  EditProjectLabel(&project);
  EXPECT_EQ(closer.closed, 2);
  EXPECT_EQ(folders, 0);
  EXPECT_EQ(project.ReadLabelTail(), tail);
}

TEST(ProjectLabel, AnUnreadableStoredLabelIsShownAndTheFileKept) {
  const std::string dir = orv::test::MakeTempDir("vcd");
  const std::string file = dir + "/bad.vcd";
  {
    TTreeVCD project(file, false);
    project.MarkLoaded();
    project.SaveWithLabel({'D', 'W', 'L', 'A', 7, 0});
  }
  const std::string before = orv::test::ReadFileBytes(file);
  TTreeVCD project(file, false);
  project.MarkLoaded();
  project.FLabelOffset = static_cast<std::int32_t>(before.size() - 6);
  auto& dialogs = orv::dialogs::TDialogService::Instance();
  dialogs.Reset();
  dialogs.SetScripted(true);
  dialogs.QueueAnswer(1);
  AutoClose closer;
  EditProjectLabel(&project);
  EXPECT_EQ(closer.closed, 0);
  ASSERT_EQ(dialogs.Requests().size(), 1u);
  EXPECT_EQ(dialogs.Requests()[0].Text.toStdString().find("Invalid label file") != std::string::npos, true);
  EXPECT_EQ(orv::test::ReadFileBytes(file), before);
  dialogs.Reset();
}

// The project file open in the program is rewritten by another program (another project copied
// over it, with a label of its own or without one) and then saved by the program: what follows
// the saved project part is a label document or nothing, and "&Label" opens it.
TEST(ProjectLabel, AFileChangedUnderneathIsSavedWithALabelThatOpens) {
  auto& dialogs = orv::dialogs::TDialogService::Instance();
  for (const bool otherHasLabel : {true, false}) {
    SCOPED_TRACE(otherHasLabel ? "the other file has a label" : "the other file has none");
    const std::string dir = orv::test::MakeTempDir("vcd");
    const std::string file = dir + "/R3.vcd", other = dir + "/other.vcd";
    auto make = [&dir](const std::string& name, int folders, bool withLabel) {
      TTreeVCD project(name, false);
      project.FTitle = "Made";
      project.MarkLoaded();
      TTreeDataTrack* track = project.AddDataTrack();
      for (int i = 0; i < folders; ++i) track->NewFolder();
      for (int i = 0; i < folders; ++i) {
        const std::string f = dir + "/file" + std::to_string(i) + ".txt";
        orv::test::WriteFileBytes(f, "payload");
        track->AddFile(f);
      }
      project.Save();
      if (withLabel) {
        AutoClose closer;
        EditProjectLabel(&project);
        EXPECT_EQ(closer.closed, 1);
      }
    };
    make(file, 1, true);
    make(other, 12, otherHasLabel);  // a longer project part: the labels start elsewhere
    const std::vector<std::uint8_t> otherTail = [&] {
      TTreeVCD o(other, false);
      EXPECT_TRUE(o.LoadChildren());
      return o.ReadLabelTail();
    }();
    ASSERT_EQ(otherTail.empty(), !otherHasLabel);

    TTreeVCD open(file, false);
    ASSERT_TRUE(open.LoadChildren());
    ASSERT_FALSE(open.ReadLabelTail().empty());
    std::filesystem::copy_file(other, file, std::filesystem::copy_options::overwrite_existing);
    open.Save();
    // Kept after the saved project part: the label the other file brought, or nothing.
    EXPECT_EQ(open.ReadLabelTail(), otherTail);

    dialogs.Reset();
    dialogs.SetScripted(true);
    AutoClose closer;
    EditProjectLabel(&open);
    EXPECT_EQ(closer.closed, 1);
    for (const auto& r : dialogs.Requests()) ADD_FAILURE() << r.Text.toStdString();
    dialogs.Reset();
    // The file read afresh: its label tail is the one the editor just wrote.
    TTreeVCD again(file, false);
    ASSERT_TRUE(again.LoadChildren());
    const std::vector<std::uint8_t> tail = again.ReadLabelTail();
    ASSERT_GE(tail.size(), 4u);
    EXPECT_EQ(std::string(tail.begin(), tail.begin() + 4), "DWLA");
    TLabelDocument doc;
    EXPECT_NO_THROW(doc.LoadFromStream(tail));
  }
}

// "&Label" on an audio project: the track list of the front and of the back names each track
// with its number and its length on the right.
TEST(ProjectLabel, TheTrackListShowsEachTracksLength) {
  const std::string dir = orv::test::MakeTempDir("vcd");
  auto wave = [&dir](const char* name, std::uint32_t sectors) {
    TWaveHeader header;
    MakeCDAudioWaveHeader(sectors * 2352, header);
    std::string bytes(header.begin(), header.end());
    bytes.append(sectors * 2352, '\0');
    orv::test::WriteFileBytes(dir + "/" + name + ".wav", bytes);
    return dir + "/" + name + ".wav";
  };
  TTreeVCD project(dir + "/songs.vcd", false);
  project.MarkLoaded();
  for (const auto& [title, sectors] : {std::pair<const char*, std::uint32_t>{"t1", 75 * 5}, {"t2", 75 * 65}}) {
    auto audio = std::make_unique<TTreeAudioTrack>(&project, static_cast<int>(project.ChildCount()) + 1, true);
    audio->SetSourceFile(wave(title, sectors));
    audio->SetTrackTitle(title);
    project.AddTrack(std::move(audio));
  }
  project.Save();

  std::vector<std::pair<std::string, std::string>> front, back;
  AutoClose closer;
  closer.inspect = [&](TLabelEditForm& editor) {
    auto list = [](TGraphicObjectList& view, std::vector<std::pair<std::string, std::string>>& into) {
      for (int i = 0; i < view.Count(); ++i)
        if (auto* t = dynamic_cast<TSplitGraphicText*>(view.Items(i)); t && t->BoundField == 3)
          into.emplace_back(t->Text(), t->RightText());
    };
    list(editor.Document().FrontView, front);
    list(editor.Document().BackView, back);
  };
  EditProjectLabel(&project);
  ASSERT_EQ(closer.closed, 1);
  const std::vector<std::pair<std::string, std::string>> expected{{"1. t1", "0:05"}, {"2. t2", "1:05"}};
  EXPECT_EQ(front, expected);
  EXPECT_EQ(back, expected);
}
