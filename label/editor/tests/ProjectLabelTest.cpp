// The project's "&Label": the editor opens on the project file's label tail and the edited
// document becomes the new tail, read back from the file.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include "label/editor/LabelEditForm.h"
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
