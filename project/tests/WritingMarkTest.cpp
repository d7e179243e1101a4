// A project that a writing job works on refuses every edit through the model, with a clear
// message, and stays as it was; once the job has ended it can be edited again.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "TestHelpers.h"
#include "project/AudioTrack.h"
#include "project/DataTrack.h"

using namespace testing_project;

namespace {

// Each instance is a fresh project in its own temporary directory, with a data track, an audio
// track, two sibling folders and one file entry. Member order matters: `dir` comes first because
// the paths and `vcd` are built from it, and `answers` comes before `vcd` so that it outlives the
// project that is given its address.
struct MarkedProject {
  std::string dir = orv::test::MakeTempDir("writingmark");
  std::string wave = dir + "/song.wav";
  std::string text = dir + "/readme.txt";
  std::string folder = dir + "/docs";
  orv::project::TFixedAnswers answers;
  TTreeVCD vcd{dir + "/Holiday.vcd", false};
  // Borrowed pointers into the tree under `vcd`. An edit that goes through, such as deleting the
  // track or folder, can leave one dangling.
  TTreeDataTrack* data = nullptr;
  TTreeAudioTrack* audio = nullptr;
  TTreeFileFolder* sub = nullptr;
  TTreeFileFolder* other = nullptr;
  TFolderFile* entry = nullptr;

  MarkedProject() {
    WriteWave(wave, 10);
    orv::test::WriteFileBytes(text, "text");
    std::filesystem::create_directories(folder);
    orv::test::WriteFileBytes(folder + "/a.txt", "a");
    orv::test::WriteFileBytes(dir + "/list.m3u", "song.wav\n");
    vcd.SetQuestions(&answers);
    // The test checks IsLoaded() after each refusal, so the project must count as loaded from the
    // start, or a refused unload would look like one that went through.
    vcd.MarkLoaded();
    data = vcd.AddDataTrack();
    auto t = std::make_unique<TTreeAudioTrack>(&vcd, 2, true);
    t->SetSourceFile(wave);
    // The move empties `t`, so the pointer to keep is the one AddTrack returns.
    audio = static_cast<TTreeAudioTrack*>(vcd.AddTrack(std::move(t)));
    sub = data->NewSubFolder("Photos");
    other = data->NewSubFolder("Music");
    // The entry lies directly in the data track, not in `sub`, so that dropping it on `sub` would
    // change its FFolder.
    entry = data->AddFile(text);
  }

  // Saves the project to memory, so that two states can be compared byte for byte. It is also
  // called while the mark is set, so saving must not count as an edit.
  std::vector<std::uint8_t> Image() {
    orv::project::TProjectWriter w;
    vcd.SaveToStream(w);
    return w.Bytes();
  }
};

struct Edit {
  const char* name;
  std::function<void(MarkedProject&)> run;
};

// The table is built once and its lambdas capture nothing, so each entry works on whichever
// project it is handed. An entry runs twice on the same project, first marked and then unmarked.
const std::vector<Edit>& Edits() {
  static const std::vector<Edit> edits = {
      {"add audio track", [](MarkedProject& p) {
         p.vcd.AddTrack(std::make_unique<TTreeAudioTrack>(&p.vcd, 3, true));
       }},
      {"add data track", [](MarkedProject& p) { p.vcd.AddDataTrack(); }},
      {"delete track", [](MarkedProject& p) { p.vcd.DeleteTrack(p.audio); }},
      {"move track up", [](MarkedProject& p) { p.audio->MoveUp(); }},
      {"move track down", [](MarkedProject& p) { p.data->MoveDown(); }},
      {"move track to", [](MarkedProject& p) { p.audio->MoveTo(p.data, TTreePersistentData::naInsert); }},
      {"rename data track", [](MarkedProject& p) { p.data->SetTrackTitle("NEWLABEL"); }},
      {"rename audio track", [](MarkedProject& p) { p.audio->SetTrackTitle("Other song"); }},
      {"copy permission", [](MarkedProject& p) { p.audio->SetControlFlags(3); }},
      {"data copy permission", [](MarkedProject& p) { p.data->SetControlFlags(0); }},
      {"audio source", [](MarkedProject& p) { p.audio->SetSourceFile(p.wave); }},
      {"gaps", [](MarkedProject& p) { p.vcd.SetGaps(0, 0); }},
      {"rename project", [](MarkedProject& p) {
         std::string name = "Other";
         p.vcd.Rename(name, "Holiday");
       }},
      {"begin adding", [](MarkedProject& p) { p.vcd.BeginAddFiles(1); }},
      {"add file to project", [](MarkedProject& p) { p.vcd.AddFile(p.wave); }},
      {"add to data track", [](MarkedProject& p) { p.vcd.AddToDataTrack(p.folder); }},
      {"import playlist", [](MarkedProject& p) { p.vcd.ImportPlaylist(p.dir + "/list.m3u"); }},
      {"new folder", [](MarkedProject& p) { p.data->NewFolder(); }},
      {"create folder", [](MarkedProject& p) { p.sub->CreateSubFolder("Raw"); }},
      {"rename folder", [](MarkedProject& p) {
         std::string name = "Pictures";
         p.sub->Rename(name, "Photos");
       }},
      {"delete folder", [](MarkedProject& p) { p.data->DeleteChild(p.sub); }},
      {"drop folder", [](MarkedProject& p) { p.other->DropFolder(p.sub); }},
      {"add file to folder", [](MarkedProject& p) { p.sub->AddFile(p.wave); }},
      {"add folder", [](MarkedProject& p) { p.sub->AddFolder(p.folder, true); }},
      {"add folder contents", [](MarkedProject& p) { p.sub->AddDirectoryContents(p.folder); }},
      {"drop file entry", [](MarkedProject& p) { p.sub->DropFileEntry(p.entry); }},
      {"rename file entry", [](MarkedProject& p) { p.entry->SetDestName("notes.txt"); }},
      {"refresh files", [](MarkedProject& p) { p.data->RefreshFiles(); }},
      {"unload", [](MarkedProject& p) { p.vcd.UnloadChildren(); }},
      {"load over the project", [](MarkedProject& p) {
         // Loading the project's own bytes keeps the input well formed, so a refusal cannot be
         // blamed on a bad stream.
         const std::vector<std::uint8_t> bytes = p.Image();
         orv::project::TProjectReader r(bytes);
         p.vcd.LoadFromStream(r);
       }},
  };
  return edits;
}

}  // namespace

// Each edit gets a new project, because its second run may really change or delete things the next
// edit needs.
TEST(WritingMark, EveryEditIsRefusedWhileWritingAndTheProjectStaysAsItWas) {
  for (const Edit& edit : Edits()) {
    SCOPED_TRACE(edit.name);
    MarkedProject p;
    // Taken before the mark is set, while the later image is taken under it: equality also shows
    // that the mark leaves no trace in the saved bytes.
    const std::vector<std::uint8_t> before = p.Image();
    const std::size_t tracks = p.vcd.GetTrackCount();
    const std::size_t folders = p.data->SubFolderCount();
    ASSERT_TRUE(p.vcd.TryBeginWriting());
    try {
      edit.run(p);
      ADD_FAILURE() << "not refused";
    } catch (const Exception& e) {
      // The whole message is compared, so an exception thrown for another reason fails here. For
      // the rename edit it must still give the old name.
      EXPECT_EQ(e.Message(),
                "The project \"Holiday\" is being written; it cannot be changed while the writing runs.");
    }
    EXPECT_EQ(p.Image(), before);
    EXPECT_EQ(p.vcd.GetTrackCount(), tracks);
    EXPECT_EQ(p.data->SubFolderCount(), folders);
    EXPECT_EQ(p.entry->FFolder, p.data);
    EXPECT_EQ(p.vcd.GetCaption(), "Holiday");
    EXPECT_TRUE(p.vcd.IsLoaded());
    // The refusal must arrive as the exception alone, with no error also passed to the question
    // handler.
    EXPECT_TRUE(p.answers.Errors.empty()) << p.answers.Errors;
    // After the job the same edit goes through (it may still decline for its own reasons, but
    // not because of the job).
    p.vcd.EndWriting();
    try {
      edit.run(p);
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()).find("is being written"), std::string::npos) << e.what();
    }
  }
}

// The mark is exclusive and not counted: after a second TryBeginWriting() returns false, a single
// EndWriting() clears it.
TEST(WritingMark, OnlyOneJobHoldsTheMarkAndAnEndedJobAllowsEditsAgain) {
  MarkedProject p;
  EXPECT_NO_THROW(p.vcd.CheckNotWriting());
  ASSERT_TRUE(p.vcd.TryBeginWriting());
  EXPECT_FALSE(p.vcd.TryBeginWriting());
  EXPECT_THROW(CheckProjectNotWriting(&p.vcd), Exception);
  p.vcd.EndWriting();
  EXPECT_FALSE(p.vcd.IsWriting());
  p.vcd.DeleteTrack(p.audio);
  // Two tracks less the deleted audio track leave the data track.
  EXPECT_EQ(p.vcd.GetTrackCount(), 1u);
  p.data->DeleteChild(p.sub);
  EXPECT_EQ(p.data->SubFolderCount(), 1u);
  // Freeing the project (and its folders) while marked does not raise.
  ASSERT_TRUE(p.vcd.TryBeginWriting());
}
