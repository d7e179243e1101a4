// Track order, numbers and the gap rules of a project.
#include <gtest/gtest.h>

#include <filesystem>

#include "TestHelpers.h"
#include "burner/Shell.h"
#include "project/AudioTrack.h"
#include "project/DataTrack.h"
#include "project/ImageTrack.h"
#include "project/TrackSizes.h"

using namespace testing_project;

namespace {

// An empty project in a temporary directory, with a wave of ten sectors beside it. The order of
// the members matters: wave and vcd build their paths from dir, so dir has to be initialised
// first.
struct Project {
  std::string dir = orv::test::MakeTempDir("tracks");
  std::string wave = dir + "/song.wav";
  TTreeVCD vcd{dir + "/p.vcd", false};
  Project() {
    WriteWave(wave, 10);
    vcd.MarkLoaded();
  }
  // The track is numbered one past the current count and handed over to the project. The returned
  // pointer is only borrowed, so it must not be used once the project has dropped the track.
  TTreeAudioTrack* Audio() {
    auto t = std::make_unique<TTreeAudioTrack>(&vcd, static_cast<int>(vcd.GetTrackCount()) + 1, true);
    t->SetSourceFile(wave);
    return static_cast<TTreeAudioTrack*>(vcd.AddTrack(std::move(t)));
  }
  TTreeDataTrack* Data(std::uint8_t dataType = 0) {
    auto t = std::make_unique<TTreeDataTrack>(&vcd, static_cast<int>(vcd.GetTrackCount()) + 1, true);
    t->FDataType = dataType;
    return static_cast<TTreeDataTrack*>(vcd.AddTrack(std::move(t)));
  }
};

}  // namespace

TEST(Tracks, GapRules) {
  {
    Project p;
    auto* d = p.Data();
    // A data track alone: 300 and 10 both become 150, so renumbering lowers a pregap that is too
    // long as well as raising a postgap that is too short.
    d->FPregap = 300;
    d->FPostgap = 10;
    p.vcd.RenumberTracks();
    EXPECT_EQ(d->FPregap, 150);
    EXPECT_EQ(d->FPostgap, 150);
  }
  {
    Project p;
    auto* a1 = p.Audio();
    auto* d = p.Data();
    auto* a2 = p.Audio();
    // The gaps are zeroed after all three tracks exist, so the values checked below come from the
    // renumbering. Data between two audio tracks needs gaps on both of its sides, which also
    // changes the postgap of the audio track before it.
    d->FPregap = 0;
    a2->FPregap = 0;
    p.vcd.RenumberTracks();
    EXPECT_GE(d->FPregap, 150);
    EXPECT_EQ(d->FPostgap, 150);
    EXPECT_EQ(a1->FPostgap, 150);
    EXPECT_GE(a2->FPregap, 150);
    EXPECT_GE(a1->FPregap, 150);
  }
  {
    Project p;
    p.Audio();
    auto* d = p.Data(1);  // Mode 2
    // 150 would do for the lone data track above, but a Mode 2 track after audio is raised by
    // another 75, to 225.
    d->FPregap = 150;
    p.vcd.RenumberTracks();
    EXPECT_EQ(d->FPregap, 225);
  }
  {
    Project p;
    auto* a1 = p.Audio();
    auto* a2 = p.Audio();
    a2->FPregap = 0;
    a1->FPostgap = 0;
    p.vcd.RenumberTracks();
    EXPECT_EQ(a2->FPregap, 0) << "two audio tracks need no gap between them";
    EXPECT_EQ(a1->FPostgap, 0);
  }
}

// A track added without its source has no kind yet: the gap a client set on the track before it
// stays; once the new track has a kind, the next renumbering applies the rules for it.
TEST(Tracks, AGapSetBeforeTheNextTrackIsAddedStays) {
  Project p;
  const std::string bin = p.dir + "/stream.bin";
  // Twenty whole blocks of 2336 bytes, the size of a Mode 2 sector without its sync and header.
  orv::test::WriteFileBytes(bin, std::string(2336 * 20, '\x5A'));
  // Adds an image track and leaves it without a source on purpose, because the state between
  // adding a track and giving it a source is what this test is about.
  auto image = [&] {
    auto t = std::make_unique<TTreeImageTrack>(&p.vcd, static_cast<int>(p.vcd.GetTrackCount()) + 1, true);
    return static_cast<TTreeImageTrack*>(p.vcd.AddTrack(std::move(t)));
  };
  TTreeImageTrack* first = image();
  first->SetSourceFile(bin);
  first->SetSectorMode(9);  // Mode 2 Form 2
  // Set before the second track is added: if adding a track applied the gap rules too early, this
  // zero would be replaced.
  first->FPostgap = 0;
  TTreeImageTrack* second = image();
  EXPECT_EQ(first->FPostgap, 0) << "a track without its source changed the gap before it";
  second->SetSourceFile(bin);
  second->SetSectorMode(9);
  p.vcd.RenumberTracks();
  EXPECT_EQ(first->FPostgap, 0) << "no gap is needed between two Mode 2 tracks";
  // Only the mode changes, not the source or the order, so the new postgap of 150 comes from the
  // change of mode between the neighbours.
  second->SetSectorMode(0);  // Mode 1 after Mode 2: the rules ask for a postgap
  p.vcd.RenumberTracks();
  EXPECT_EQ(first->FPostgap, 150);
}

// A folder named with a "/" at its end adds its contents to the data track's root; without it,
// the folder itself.
TEST(Tracks, AFolderWithASeparatorAtItsEndAddsItsContents) {
  Project p;
  orv::project::TFixedAnswers answers;
  p.vcd.SetQuestions(&answers);
  std::filesystem::create_directories(p.dir + "/work/sub");
  orv::test::WriteFileBytes(p.dir + "/work/a.txt", "a");
  orv::test::WriteFileBytes(p.dir + "/work/sub/b.txt", "b");
  // The project has no track yet, so this call also has to make the data track that receives a.txt
  // and sub.
  p.vcd.AddFile(p.dir + "/work/");
  TTreeDataTrack* data = p.vcd.GetDataTrack();
  ASSERT_NE(data, nullptr);
  EXPECT_NE(data->FindFile("a.txt"), nullptr);
  ASSERT_NE(data->FindSubFolder("sub"), nullptr);
  EXPECT_NE(data->FindSubFolder("sub")->FindFile("b.txt"), nullptr);
  EXPECT_EQ(data->FindSubFolder("work"), nullptr);
  // Without the separator the folder itself is added, next to the a.txt and sub already in the
  // root, so a.txt is now in the track twice under different folders.
  p.vcd.AddFile(p.dir + "/work");
  ASSERT_NE(data->FindSubFolder("work"), nullptr);
  EXPECT_NE(data->FindSubFolder("work")->FindFile("a.txt"), nullptr);
}

TEST(Tracks, ModeGapAndSetGaps) {
  Project p;
  auto* a1 = p.Audio();
  auto* a2 = p.Audio();
  auto* d = p.vcd.AddDataTrack();  // a new data track goes first
  EXPECT_EQ(p.vcd.GetTrack(0), d);
  // A mode gap is needed at the data track and at the audio track that follows it, where the mode
  // changes. The second audio track follows another audio track and needs none.
  EXPECT_TRUE(d->NeedsModeGap());
  EXPECT_TRUE(a1->NeedsModeGap());
  EXPECT_FALSE(a2->NeedsModeGap());
  // The values asked for reach a track only where the gap rules allow them: the pregap of 0 is
  // kept for a2, while d and a1 stay at 150.
  p.vcd.SetGaps(0, 75);
  EXPECT_EQ(d->FPregap, 150);
  EXPECT_EQ(a1->FPregap, 150);
  EXPECT_EQ(a2->FPregap, 0);
  EXPECT_EQ(a2->FPostgap, 75);
}

TEST(Tracks, MovesRenumber) {
  Project p;
  auto* t1 = p.Audio();
  auto* t2 = p.Audio();
  auto* t3 = p.Audio();
  t3->MoveTo(t3, TTreePersistentData::naInsert);  // on itself: nothing
  EXPECT_EQ(t3->FTrackNumber, 3);
  // Adding t3 first gives the order t3, t1, t2, and the later insert at t2 puts it directly before
  // that track: t1, t3, t2. The numbers have to follow each move without a separate call to
  // RenumberTracks.
  t3->MoveTo(t1, TTreePersistentData::naAddFirst);
  EXPECT_EQ(t3->FTrackNumber, 1);
  EXPECT_EQ(t1->FTrackNumber, 2);
  EXPECT_EQ(t2->FTrackNumber, 3);
  t3->MoveTo(t2, TTreePersistentData::naInsert);
  EXPECT_EQ(t1->FTrackNumber, 1);
  EXPECT_EQ(t3->FTrackNumber, 2);
  EXPECT_EQ(t2->FTrackNumber, 3);
  // The caption uses the new number and the source's file name without its extension.
  EXPECT_EQ(t3->GetCaption(), "Track 2: song");
  // Sorting the project's children keeps the track order.
  p.vcd.SortChildren();
  EXPECT_EQ(p.vcd.GetTrack(0), t1);
  EXPECT_EQ(p.vcd.GetTrack(2), t2);
}

TEST(Tracks, FreshNodeHasNoLengthYet) {
  Project p;
  // This track is not added to the project and has no source, so its length is unknown and given
  // as -1, not 0. The one from Audio() has its source set and reports the wave's 10 sectors.
  TTreeAudioTrack t(&p.vcd, 1, true);
  EXPECT_EQ(t.GetTotalSectors(), -1);
  auto* a = p.Audio();
  EXPECT_EQ(a->GetTotalSectors(), 10);
}

TEST(Tracks, BuildTrackListFlags) {
  Project p;
  p.Audio();
  auto* d = p.Data(1);
  p.vcd.BuildTrackList();
  EXPECT_EQ(p.vcd.FContentFlags, 1 | 2 | 4);
  EXPECT_EQ(p.vcd.FFirstDataTrack, d);
  EXPECT_EQ(p.vcd.FTrackList.size(), 2u);
  // FSectors is read after the list is built. The total is the sum of the two track lengths, 10
  // for the wave plus the data track's own, with no gap added on top.
  EXPECT_EQ(p.vcd.FTotalSectors, 10 + d->FSectors);
  TTrackInfo info;
  d->GetTrackInfo(info);
  EXPECT_EQ(info.TrackMode, 3);
  EXPECT_EQ(info.SectorMode, 4u);
  EXPECT_EQ(info.Control, 6);  // new tracks allow digital copies ($0080 of $0183)
  // 6 is the data bit (4) plus the copy bit (2). Clearing the flags removes the 2, but the 4 stays
  // because it follows from the track being data.
  d->SetControlFlags(0);
  d->GetTrackInfo(info);
  EXPECT_EQ(info.Control, 4);
}

TEST(Tracks, TrackSizesCallsOnlyOnChange) {
  TTrackSizes sizes;
  int projects = 0, devices = 0;
  sizes.OnProjectChanged = [&] { ++projects; };
  sizes.OnDeviceChanged = [&] { ++devices; };
  Project p;
  sizes.SetVCD(&p.vcd);
  // Setting the same project again must not call the handler, so the count stays at 1.
  sizes.SetVCD(&p.vcd);
  EXPECT_EQ(projects, 1);
  int device = 0;
  // Choosing a device replaces the project: FProject becomes null and FDeviceMode is set. The int
  // only lends its address.
  sizes.SetDevice(&device);
  EXPECT_EQ(devices, 1);
  EXPECT_EQ(sizes.FProject, nullptr);
  EXPECT_TRUE(sizes.FDeviceMode);
  sizes.Changed();  // no handler: nothing
}

TEST(Tracks, ProjectsNodeFindsAndSaves) {
  const std::string dir = orv::test::MakeTempDir("list");
  TTreeVCDFiles list;
  TTreeVCD* b = list.NewProject(dir + "/b.vcd");
  TTreeVCD* a = list.NewProject(dir + "/a.vcd");
  // a.vcd comes first although it was made second, so a position in the list does not tell the
  // order of the calls.
  EXPECT_EQ(list.Project(0), a);
  // The same file however spelled; a name that differs in case is another file here.
  EXPECT_EQ(list.FindProject(dir + "/../" + std::filesystem::path(dir).filename().string() + "/b.vcd"), b);
  EXPECT_EQ(list.FindProject(dir + "/B.VCD"), nullptr);
  EXPECT_EQ(list.FindProject(dir + "/c.vcd"), nullptr);
  b->AddDataTrack();
  // Saving the list also writes the project with its new data track, which a second, separate list
  // then reads back from the file.
  list.SaveProjectList();
  TTreeVCDFiles other;
  TTreeVCD* again = other.AddProject(dir + "/b.vcd");
  // The header is there before LoadChildren has run; the tracks come only with that call.
  // UnloadChildren drops them again while the project's node stays in the list.
  EXPECT_TRUE(again->HasHeader());
  orv::project::TFixedAnswers answers;
  again->SetQuestions(&answers);
  ASSERT_TRUE(again->LoadChildren());
  EXPECT_EQ(again->GetTrackCount(), 1u);
  again->UnloadChildren();
  EXPECT_EQ(again->GetTrackCount(), 0u);
  EXPECT_FALSE(again->IsLoaded());
}

TEST(Tracks, StartFlags) {
  const char* argv1[] = {"discwright", "/dde"};
  InitStartFlags(2, argv1, false);
  EXPECT_TRUE(StartedHidden);
  EXPECT_EQ(ExtraBoxFlags, 0x51000u);
  const char* argv2[] = {"discwright", "x.vcd"};
  // Both results are globals, so this second call also shows that the state left by "/dde" is
  // reset when the switch is absent.
  InitStartFlags(2, argv2, false);
  EXPECT_FALSE(StartedHidden);
  EXPECT_EQ(ExtraBoxFlags, 0u);
}

TEST(Tracks, AddFilePlaylistAndRename) {
  Project p;
  orv::project::TFixedAnswers answers;
  p.vcd.SetQuestions(&answers);
  const std::string text = p.dir + "/notes.txt";
  orv::test::WriteFileBytes(text, "n");
  p.vcd.AddFile(p.wave);  // no data track: an audio track
  EXPECT_EQ(p.vcd.GetTrackCount(), 1u);
  answers.YesNoAnswer = true;  // "add a new data track?"
  p.vcd.AddFile(text);
  ASSERT_NE(p.vcd.GetDataTrack(), nullptr);
  EXPECT_NE(p.vcd.GetDataTrack()->FindFile("notes.txt"), nullptr);
  // The same wave file became an audio track above. With a data track present and No as the answer
  // it goes in there as a file, so the track count stays at 2.
  answers.YesNoAnswer = false;  // the wave file goes to the data track
  p.vcd.AddFile(p.wave);
  EXPECT_EQ(p.vcd.GetTrackCount(), 2u);
  EXPECT_NE(p.vcd.GetDataTrack()->FindFile("song.wav"), nullptr);

  const std::string list = p.dir + "/list.m3u";
  // The "#" line and the empty line are skipped, the carriage return is cut off, and a relative
  // name is looked up beside the playlist. Both spellings of song.wav make a track, so 2 becomes
  // 4, and the missing file makes none.
  orv::test::WriteFileBytes(list, "#EXTM3U\n\nsong.wav\r\n" + p.wave + "\nmissing.wav\n");
  p.vcd.ImportPlaylist(list);
  EXPECT_EQ(p.vcd.GetTrackCount(), 4u);
  // The line whose track could not be made is told.
  ASSERT_EQ(answers.Reports.size(), 1u);
  EXPECT_NE(answers.Reports[0].find(p.dir + "/missing.wav\" of the playlist is left out"), std::string::npos)
      << answers.Reports[0];

  p.vcd.Save();
  // The name is passed without its extension and can be changed by Rename: when the target exists,
  // as with taken.vcd below, the call returns false and puts the current name back into it.
  std::string name = "renamed";
  EXPECT_TRUE(p.vcd.Rename(name, "p"));
  EXPECT_EQ(p.vcd.FFileName, p.dir + "/renamed.vcd");
  EXPECT_TRUE(std::filesystem::exists(p.dir + "/renamed.vcd"));
  orv::test::WriteFileBytes(p.dir + "/taken.vcd", "x");
  name = "taken";
  EXPECT_FALSE(p.vcd.Rename(name, "renamed"));
  EXPECT_EQ(name, "renamed");
}

// Each track kind registers itself where it is defined; the project makes tracks only through
// the registrations.
TEST(Tracks, EveryKindOfTheProjectFileIsRegistered) {
  Project p;
  for (const std::uint8_t kind : {ttData, ttAudio, ttImage, ttCustom}) {
    const auto node = TTreeVCD::CreateTrackOfKind(kind, &p.vcd, 1);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->FTrackType, kind);
  }
  // None of these numbers has a registered kind, so each must end in an exception, not in a null
  // node.
  for (const std::uint8_t kind : {0, 2, 4, 8, 255}) {
    try {
      TTreeVCD::CreateTrackOfKind(static_cast<std::uint8_t>(kind), &p.vcd, 1);
      // Without this line a call that returned normally would go unnoticed, since the check of the
      // text runs only in the handler.
      ADD_FAILURE() << int(kind);
    } catch (const EVCDReadError& e) {
      EXPECT_STREQ(e.what(), kInvalidDataTypeText);
    }
  }
}

TEST(Tracks, SourcesMustBeRegularFiles) {
  Project p;
  TTreeAudioTrack t(&p.vcd, 1, true);
  // Devices and directories can be opened by name but have no fixed length to take as a track:
  // /dev/zero never ends and /dev/null is always empty. They are refused when the source is set,
  // before a track depends on them.
  EXPECT_THROW(t.SetSourceFile("/dev/zero"), ETrackUnavailable);
  EXPECT_THROW(t.SetSourceFile(p.dir), ETrackUnavailable);
  TTreeImageTrack i(&p.vcd, 1, true);
  EXPECT_THROW(i.SetSourceFile("/dev/null"), ETrackUnavailable);
}
