// The project file: every version of the format, byte-identical saves, the label tail, and
// damaged, truncated or newer files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "Fixtures.h"
#include "TestHelpers.h"
#include "project/AudioTrack.h"
#include "project/DataTrack.h"
#include "project/ImageTrack.h"

using namespace testing_project;

namespace {

// Every test builds its own temporary folder with this struct. The members initialise in
// declaration order, so `dir` has to stay first: the three paths are built from it. The
// constructor then creates only the wave, the image and alpha.txt; the other files named by
// MakeProject do not exist on disk, which loading has to tolerate.
struct FixtureDir {
  std::string dir = orv::test::MakeTempDir("vcd");
  std::string wave = dir + "/Ambient_Track_01.wav";
  std::string image = dir + "/disc.iso";
  std::string alpha = dir + "/alpha.txt";
  FixtureDir() {
    // The 20 here and the 2048 * 30 bytes below come back as FSectors 20 and 30 in
    // ExpectVersionFields, so the sizes must change together with those checks.
    WriteWave(wave, 20);
    orv::test::WriteFileBytes(image, std::string(2048 * 30, 'i'));
    orv::test::WriteFileBytes(alpha, std::string(5000, 'a'));
  }
  // Returns a fresh model by value, so a test can change names, sizes or track order before
  // handing it to fixture::WriteProject. Most of its values differ from what a project falls back
  // to, so a field that a version does not store can be told from one that was read.
  fixture::Project MakeProject() const {
    fixture::Project p;
    auto& root = p.data.root;
    fixture::File a;
    a.fileName = alpha;
    a.shortName = "ALPHA.TXT";
    a.size = 5000;
    a.date = 45000.5;
    fixture::File b;
    b.fileName = dir + "/Beta.dat";
    b.shortName = "BETA.DAT";
    b.destName = "beta-on-disc.dat";
    b.size = 100;
    b.date = 45001.25;
    fixture::File old;
    // An entry from an earlier session: it has a bare name instead of a path in `dir`, and its
    // position 500 is expected back from every version, unlike the fixed position of zeta.bin.
    old.multiSession = true;
    old.fileName = "old.doc";
    old.shortName = "OLD.DOC";
    old.size = 4096;
    old.date = 44000.0;
    old.position = 500;
    fixture::File z;
    z.fileName = dir + "/zeta.bin";
    z.shortName = "ZETA.BIN";
    z.size = 1;
    z.date = 45002.0;
    // Fixed position, position, priority and subheader are set together on this one entry because
    // they entered the format at different versions: priority at 20, the other three at 25.
    z.fixed = true;
    z.position = 900;
    z.priority = 5;
    z.subheader = 1;
    root.files = {a, b, old, z};
    fixture::Folder docs;
    docs.name = "Docs";
    docs.shortName = "DOCS";
    fixture::Folder deep;
    deep.name = "Deep";
    deep.shortName = "DEEP";
    deep.dosDate = 0;  // no valid date: kept as stored
    fixture::File readme;
    readme.fileName = dir + "/readme.txt";
    readme.shortName = "README.TXT";
    readme.size = 10;
    readme.date = 45003.0;
    deep.files = {readme};
    docs.subs = {deep};
    root.subs = {docs};
    p.data.title = "Data Title";
    p.audio.fileName = wave;
    p.image.audio.fileName = image;
    p.image.audio.title = "Image";
    p.image.audio.cdText[0] = "Image";
    p.image.sectorMode = 0;
    p.image.length = 2048 * 30;
    return p;
  }
};

// Checks one loaded project against the MakeProject model as version `v` could store it. Each
// condition on `v` marks the version that introduced a field; below it the fallback value is
// expected. `caption` is the file name without its extension, which stands in as the disc title
// before version 14. A new field in the format needs its own condition here.
void ExpectVersionFields(TTreeVCD& p, int v, const std::string& caption) {
  SCOPED_TRACE("version " + std::to_string(v));
  EXPECT_EQ(p.FFileVersion, v);
  // These fields arrive as a group at version 30. An older file has to leave the defaults, such as
  // a capacity of 333000, and not read bytes that belong to something else.
  if (v >= 30) {
    EXPECT_EQ(p.FWriteCount, 7);
    EXPECT_EQ(p.FSizeCapacity, 360000u);
    EXPECT_EQ(p.FMediumKind, 1);
    EXPECT_EQ(p.FMediumSize, 3);
    EXPECT_EQ(p.FDiscType, 2);
    EXPECT_EQ(p.GetRecorderId(), "VENDOR  PRODUCT 16 CHARS");
    EXPECT_EQ(p.FRecorderAddress[2], 3);
    EXPECT_DOUBLE_EQ(p.FLastWritten, 45000.5);
  } else {
    EXPECT_EQ(p.FWriteCount, 0);
    EXPECT_EQ(p.FSizeCapacity, 333000u);
    EXPECT_EQ(p.FMediumKind, 0);
  }
  EXPECT_EQ(p.FCDExtra, v >= 12);
  if (v < 14) {
    EXPECT_EQ(p.FTitle, caption);
    EXPECT_EQ(p.FUPC, "0000000000000");
  } else {
    EXPECT_EQ(p.FTitle, "Disc Title");
    EXPECT_EQ(p.FUPC, "1234567890123");
  }
  EXPECT_EQ(p.FCDTextSongwriter, v >= 23 ? "SW" : "");
  ASSERT_EQ(p.GetTrackCount(), 4u);
  // Track numbers start at 1 while GetTrack counts from 0, so the audio track at index 1 is track
  // 2 in captions and error texts.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(p.GetTrack(i)->FTrackNumber, i + 1);

  auto* d = dynamic_cast<TTreeDataTrack*>(p.GetTrack(0));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->FTitle, v > 12 ? "Data Title" : "VOLUME");
  // From version 31 on the stored file systems have the additional bit 0x0100; older files give
  // 0x0011.
  EXPECT_EQ(d->FFileSystems, v > 30 ? 0x0111u : 0x0011u);
  EXPECT_EQ(d->FImports.size(), v > 17 ? 1u : 0u);
  // The model has two exclusions. Versions up to 18 do not store the list, and the track then
  // keeps 12 default entries, so an empty list would be wrong here.
  EXPECT_EQ(d->FExcludeList.size(), v > 18 ? 2u : 12u);
  EXPECT_EQ(d->FExcludeHidden, v > 18);
  EXPECT_EQ(d->FPregap, 150);
  ASSERT_EQ(d->FileCount(), 4u);
  const TFolderFile* z = d->FindFile("zeta.bin");
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(z->FPriority, v >= 20 ? 5 : 0);
  EXPECT_EQ(z->FFixedPosition, v >= 25);
  EXPECT_EQ(z->FPosition, v >= 25 ? 900u : 0u);
  EXPECT_EQ(z->FSubheaderType, v >= 25 ? 1 : 0);
  const bool dest = v >= 32;
  // The name on disc is stored from version 32. In an older file the same entry is found under the
  // last part of its source path, Beta.dat.
  EXPECT_EQ(d->FindFile(dest ? "beta-on-disc.dat" : "Beta.dat") != nullptr, true);
  const TFolderFile* old = d->FindFile("old.doc");
  ASSERT_NE(old, nullptr);
  EXPECT_TRUE(old->FMultiSession);
  EXPECT_EQ(old->FPosition, 500u);
  EXPECT_EQ(old->FSize, 4096);
  // The file from disk: its blocks count (5000 bytes: 3 blocks) whatever the version.
  EXPECT_EQ(d->FindFile("alpha.txt")->FSize, 5000);
  // The folder is called Docs; looking it up in lower case also checks that the search ignores
  // case, while GetPath below still gives the stored spelling.
  TTreeFileFolder* docs = d->FindSubFolder("docs");
  ASSERT_NE(docs, nullptr);
  ASSERT_NE(docs->FindSubFolder("Deep"), nullptr);
  EXPECT_EQ(docs->FindSubFolder("Deep")->GetPath(), "\\Docs\\Deep");

  auto* a = dynamic_cast<TTreeAudioTrack*>(p.GetTrack(1));
  ASSERT_NE(a, nullptr);
  EXPECT_FALSE(a->FUnavailable) << a->FLoadError;
  // Without a stored title the track takes one from its file: Ambient_Track_01.wav loses its
  // extension and its underscores become spaces.
  EXPECT_EQ(a->FTitle, v >= 13 ? "Song" : "Ambient Track 01");
  EXPECT_EQ(a->FISRC, v >= 13 ? "DE-ABC-2001-12345" : "");
  EXPECT_EQ(a->FIndexes.size(), v >= 21 ? 2u : 0u);
  EXPECT_EQ(a->FCDPerformer, v >= 22 ? "Singer" : "");
  EXPECT_EQ(a->FCDMessage, v >= 22 ? "Message" : "");
  EXPECT_EQ(a->FCDArranger, v >= 23 ? "Arranger" : "");
  EXPECT_EQ(a->FPostgapUserData, v >= 33);
  EXPECT_EQ(a->FSectors, 20);
  EXPECT_EQ(a->GetCaption(), "Track 2: " + a->FTitle);

  auto* im = dynamic_cast<TTreeImageTrack*>(p.GetTrack(2));
  ASSERT_NE(im, nullptr);
  EXPECT_FALSE(im->FUnavailable) << im->FLoadError;
  EXPECT_EQ(im->FTrackKind, v >= 26 ? 1 : 0);
  // Before version 28 no length is read and the field stays 0, yet the track still has 30 sectors:
  // the image file holds 61440 bytes, which is 30 blocks of 2048.
  EXPECT_EQ(im->FDataLength, v >= 28 ? 2048 * 30 : 0);
  EXPECT_EQ(im->FSectors, 30);
  EXPECT_EQ(p.GetTrack(3)->FTrackType, ttCustom);
}

}  // namespace

// For each milestone: write the file, load and check it, save it, then load and save it once more.
// The first save may change an older file, but the second must reproduce the first byte for byte,
// so saving settles after one pass.
TEST(ProjectFile, EveryVersionMilestoneLoadsAndSavesStably) {
  FixtureDir fx;
  const fixture::Project model = fx.MakeProject();
  for (int v : fixture::Milestones()) {
    SCOPED_TRACE("version " + std::to_string(v));
    const std::string file = fx.dir + "/v" + std::to_string(v) + ".vcd";
    const std::vector<std::uint8_t> original = fixture::WriteProject(v, model);
    WriteBytes(file, original);
    // Seeds for the loading fuzzer.
    if (const char* corpus = std::getenv("ORV_VCD_CORPUS_DIR")) WriteBytes(std::string(corpus) + "/v" + std::to_string(v) + ".vcd", original);
    std::vector<std::uint8_t> first;
    {
      // The inner block ends the first project before the file is opened again, so the second load
      // depends only on what was written to disk.
      Loaded l(file);
      ASSERT_TRUE(l.ok) << l.answers.Errors;
      EXPECT_EQ(l.answers.Errors, "");
      ExpectVersionFields(*l.project, v, "v" + std::to_string(v));
      l.project->Save();
      first = ReadBytes(file);
    }
    // Only a file already in the current format can be compared with its input; older ones may
    // come out different after a save.
    if (v == kVCDFileVersion) {
      EXPECT_EQ(first, original) << "a current file changes when it is saved";
    }
    Loaded again(file);
    ASSERT_TRUE(again.ok) << again.answers.Errors;
    EXPECT_EQ(again.project->GetTrackCount(), 4u);
    again.project->Save();
    EXPECT_EQ(ReadBytes(file), first) << "a second save differs from the first";
  }
}

TEST(ProjectFile, EmptyProjectHasTheEnvelopeOnly) {
  const std::string dir = orv::test::MakeTempDir("vcd");
  const std::string file = dir + "/empty.vcd";
  TTreeVCD p(file, false);
  p.FTitle.clear();
  p.FUPC.clear();
  // Save writes nothing for a project that was not loaded, so a project built in memory has to be
  // marked as loaded first.
  p.MarkLoaded();
  p.Save();
  const auto bytes = ReadBytes(file);
  // The sum is 82 bytes: magic 3, version 2, label offset 4, header block 50, then the remaining
  // empty fields, and 4 bytes for the track count at the end. Any field added to the envelope
  // changes this number.
  ASSERT_EQ(bytes.size(), 3u + 2 + 4 + 50 + 1 + 3 * 2 + 6 * 2 + 4);
  EXPECT_EQ(std::memcmp(bytes.data(), "VCD", 3), 0);
  EXPECT_EQ(bytes[3] | (bytes[4] << 8), 34);
  // The label offset starts at byte 5 and equals the file size when no label follows. Two of its
  // four bytes are enough to compare, since 82 is far below 65536.
  EXPECT_EQ(bytes[5] | (bytes[6] << 8), static_cast<int>(bytes.size()));
  EXPECT_EQ(bytes[9] | (bytes[10] << 8), 50);
  p.Save();
  EXPECT_EQ(ReadBytes(file), bytes);
}

// The label is opaque data behind the project part. Each of the three rounds loads what the
// previous one saved, with a changed artist, so a tail that gained, lost or moved a byte in one
// save would show up in the next.
TEST(ProjectFile, LabelTailIsKeptByteForByte) {
  FixtureDir fx;
  const std::string file = fx.dir + "/label.vcd";
  std::vector<std::uint8_t> bytes = fixture::WriteProject(34, fx.MakeProject());
  std::vector<std::uint8_t> label = {'D', 'W', 'L', 'A', 3, 0, 0, 0};
  for (int i = 0; i < 3000; ++i) label.push_back(static_cast<std::uint8_t>(i * 7));
  bytes.insert(bytes.end(), label.begin(), label.end());
  WriteBytes(file, bytes);
  for (int round = 0; round < 3; ++round) {
    Loaded l(file);
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.project->ReadLabelTail(), label);
    l.project->FArtist = "changed " + std::to_string(round);
    l.project->FCDTextPerformer = l.project->FArtist;
    l.project->Save();
    const auto saved = ReadBytes(file);
    ASSERT_GT(saved.size(), label.size());
    EXPECT_TRUE(std::equal(label.begin(), label.end(), saved.end() - static_cast<std::ptrdiff_t>(label.size())));
    // The offset held in memory must be updated by Save as well, because ReadLabelTail is also
    // used on a project that stays open after saving.
    EXPECT_EQ(static_cast<std::size_t>(l.project->FLabelOffset), saved.size() - label.size());
  }
}

// The stored length of the project part is damaged: pointing into the tracks, past the end of
// the file, or a few bytes off. A save keeps exactly what followed the project part (a label, or
// nothing) and never copies track bytes behind the new project part.
TEST(ProjectFile, DamagedLabelOffsetNeitherGrowsTheFileNorLosesTheLabel) {
  struct Row {
    const char* name;
    // With -307 the offset falls among the track records, so trusting it would copy 307 bytes of
    // tracks behind the new project part. With 100000 it lies past the end of the file, and
    // trusting it would lose the label.
    std::int64_t shift;  // added to the true offset (the end of the project part)
    bool withLabel;
  };
  const Row rows[] = {{"into the tracks", -307, false}, {"into the tracks, label", -307, true},
                      {"past the end", 100000, false},  {"past the end, label", 100000, true},
                      {"one byte on", 1, true},         {"one byte on, no label", 1, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    FixtureDir fx;
    const std::string file = fx.dir + "/damaged.vcd";
    std::vector<std::uint8_t> bytes = fixture::WriteProject(34, fx.MakeProject());
    const std::size_t partEnd = bytes.size();
    // Keeps the row with -307 meaningful: the shifted offset stays positive and clear of the first
    // bytes of the file.
    ASSERT_GT(partEnd, 400u);
    std::vector<std::uint8_t> label;
    if (r.withLabel) {
      label = {'D', 'W', 'L', 'A', 3, 0, 0, 0};
      for (int i = 0; i < 500; ++i) label.push_back(static_cast<std::uint8_t>(i * 13));
      bytes.insert(bytes.end(), label.begin(), label.end());
    }
    const auto offset = static_cast<std::uint32_t>(static_cast<std::int64_t>(partEnd) + r.shift);
    // Overwrites the four offset bytes at 5 to 8, lowest byte first. An offset of 1000, for
    // example, is stored as E8 03 00 00.
    for (int i = 0; i < 4; ++i) bytes[5 + i] = static_cast<std::uint8_t>(offset >> (8 * i));
    WriteBytes(file, bytes);
    {
      Loaded l(file);
      ASSERT_TRUE(l.ok);
      EXPECT_EQ(l.project->ReadLabelTail(), label);
      l.project->Save();
    }
    const auto saved = ReadBytes(file);
    // The size catches both failures at once: surplus track bytes make the file longer, a dropped
    // label makes it 508 bytes shorter.
    EXPECT_EQ(saved.size(), partEnd + label.size());
    EXPECT_TRUE(std::equal(label.begin(), label.end(), saved.end() - static_cast<std::ptrdiff_t>(label.size())));
    Loaded again(file);
    // The save also repairs the damage: the stored offset is the true end of the project part
    // again.
    EXPECT_EQ(static_cast<std::size_t>(again.project->FLabelOffset), partEnd);
    EXPECT_EQ(again.project->ReadLabelTail(), label);
  }
}

TEST(ProjectFile, LabelEditorWritesANewTail) {
  FixtureDir fx;
  const std::string file = fx.dir + "/newlabel.vcd";
  WriteBytes(file, fixture::WriteProject(34, fx.MakeProject()));
  Loaded l(file);
  ASSERT_TRUE(l.ok);
  const std::vector<std::uint8_t> tail = {'D', 'W', 'L', 'A', 9, 9};
  // Replaces the tail of a project that had none. It is read back twice, through the project still
  // open and through a fresh load, so both the state in memory and the file are covered.
  l.project->SaveWithLabel(tail);
  EXPECT_EQ(l.project->ReadLabelTail(), tail);
  Loaded again(file);
  EXPECT_EQ(again.project->ReadLabelTail(), tail);
}

TEST(ProjectFile, WrongMagicIsAClearError) {
  const std::string dir = orv::test::MakeTempDir("vcd");
  const std::string file = dir + "/bad.vcd";
  // Five bytes are enough: three of magic and a valid version 34, so the magic is the one thing
  // wrong up to that point.
  WriteBytes(file, {'X', 'Y', 'Z', 34, 0});
  Loaded l(file);
  EXPECT_FALSE(l.ok);
  EXPECT_NE(l.answers.Errors.find("is not a valid Dazerir IR-ODE"), std::string::npos);
  EXPECT_FALSE(l.project->HasHeader());
}

TEST(ProjectFile, NewerVersionIsRefusedAndNeverRewritten) {
  FixtureDir fx;
  const std::string file = fx.dir + "/newer.vcd";
  auto bytes = fixture::WriteProject(34, fx.MakeProject());
  // Raises the low byte of the version from 34 to 35, one past the current format; the rest of the
  // file stays well formed.
  bytes[3] = 35;
  WriteBytes(file, bytes);
  Loaded l(file);
  EXPECT_FALSE(l.ok);
  EXPECT_NE(l.answers.Errors.find("newer version"), std::string::npos) << l.answers.Errors;
  EXPECT_TRUE(l.project->FReadOnly);
  l.project->Save();  // not loaded: nothing is written
  // The two ways of saving differ here: Save returns quietly on a project that did not load, while
  // SaveWithLabel throws, so a label editor learns that its label was not stored.
  EXPECT_THROW(l.project->SaveWithLabel({}), EVCDWriteError);
  EXPECT_EQ(ReadBytes(file), bytes);
}

TEST(ProjectFile, MissingSourceKeepsTheTrackUnavailableAndUnchanged) {
  FixtureDir fx;
  fixture::Project model = fx.MakeProject();
  model.audio.fileName = fx.dir + "/gone.wav";
  model.image.audio.fileName = fx.dir + "/gone.iso";
  const std::string file = fx.dir + "/missing.vcd";
  const auto original = fixture::WriteProject(34, model);
  WriteBytes(file, original);
  {
    Loaded l(file);
    ASSERT_TRUE(l.ok);
    ASSERT_EQ(l.project->GetTrackCount(), 4u);
    EXPECT_TRUE(l.project->GetTrack(1)->FUnavailable);
    EXPECT_TRUE(l.project->GetTrack(2)->FUnavailable);
    EXPECT_FALSE(l.project->GetTrack(3)->FUnavailable);
    ASSERT_EQ(l.project->FLoadErrors.size(), 2u);
    // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
    // The text has a line break after the track name, which the error log replaces with a space.
    EXPECT_EQ(l.project->FLoadErrors[0].rfind("While reading Track 2\nthe error \"", 0), 0u);
    l.project->Save();
  }
  // Identical bytes show that the fields of an unavailable track are written back as read, and not
  // recalculated from a source that cannot be opened.
  EXPECT_EQ(ReadBytes(file), original);

  // An older file: the unavailable track is written from what was read, and nothing is lost.
  const auto v25 = fixture::WriteProject(25, model);
  WriteBytes(file, v25);
  {
    Loaded l(file);
    ASSERT_TRUE(l.ok);
    l.project->Save();
  }
  Loaded again(file);
  ASSERT_EQ(again.project->GetTrackCount(), 4u);
  auto* a = dynamic_cast<TTreeAudioTrack*>(again.project->GetTrack(1));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->FFileName, fx.dir + "/gone.wav");
  EXPECT_EQ(a->FTitle, "Song");
}

TEST(ProjectFile, DamagedRecordKeepsTheTracksAfterIt) {
  FixtureDir fx;
  fixture::Project model = fx.MakeProject();
  // The literal is split because a hex escape takes every hex digit that follows: written in one
  // piece, the letters a and c would become part of the escape instead of being two more tracks.
  model.order = "d\x09" "ac";  // an unknown kind byte as track 2, then two good tracks
  model.counts[1] = model.counts[2] = 0;  // what the writer counts: the one track it read
  const std::string file = fx.dir + "/damaged.vcd";
  auto original = fixture::WriteProject(34, model);
  // A label behind the unread tracks makes the save keep two different things in order: the raw
  // rest of the project part, then the tail.
  original.insert(original.end(), {'D', 'W', 'L', 'A', 1, 2, 3});
  WriteBytes(file, original);
  {
    Loaded l(file);
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.project->GetTrackCount(), 1u);
    // One track read plus three unread gives the four in the file. The reader cannot tell where a
    // record of unknown kind ends, so everything from there on counts as unread.
    EXPECT_EQ(l.project->FUnreadTrackCount, 3u);
    ASSERT_FALSE(l.project->FLoadErrors.empty());
    EXPECT_NE(l.project->FLoadErrors[0].find("Ungültiger Datentyp"), std::string::npos);
    EXPECT_EQ(l.project->FLoadErrors[0].rfind("While reading Track 2", 0), 0u);
    l.project->Save();
  }
  EXPECT_EQ(ReadBytes(file), original) << "tracks after a damaged one were dropped";

  // In an older file the rest cannot be carried over: the project is read-only.
  const auto v30 = fixture::WriteProject(30, model);
  WriteBytes(file, v30);
  Loaded old(file);
  ASSERT_TRUE(old.ok);
  EXPECT_TRUE(old.project->FReadOnly);
  // This project did load, so Save reports the refusal with an exception instead of silently doing
  // nothing as it does for a file that failed to load.
  EXPECT_THROW(old.project->Save(), EVCDWriteError);
  EXPECT_EQ(ReadBytes(file), v30);
}

TEST(ProjectFile, SeveralErrorsGoToTheErrorLog) {
  FixtureDir fx;
  fixture::Project model = fx.MakeProject();
  model.audio.fileName = fx.dir + "/gone.wav";
  // The line break inside the file name can reach the error text through the path, so the check
  // below covers breaks from the data as well as those in the message itself.
  model.image.audio.fileName = fx.dir + "/gone\r\n.iso";
  const std::string file = fx.dir + "/errors.vcd";
  WriteBytes(file, fixture::WriteProject(34, model));
  // Built by hand and not through Loaded, because the handler has to be in place before
  // LoadChildren runs.
  auto p = std::make_unique<TTreeVCD>(file, false);
  orv::project::TFixedAnswers answers;
  p->SetQuestions(&answers);
  std::vector<std::string> log;
  p->OnLoadErrors = [&](const std::vector<std::string>& lines) { log = lines; };
  ASSERT_TRUE(p->LoadChildren());
  ASSERT_EQ(log.size(), 2u);
  for (const auto& line : log) EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
  EXPECT_EQ(log[0].rfind("While reading Track 2 the error", 0), 0u);
  // The errors went to the handler, so nothing may be reported a second time through the questions
  // object.
  EXPECT_EQ(answers.Errors, "");
}

TEST(ProjectFile, TruncatedFilesGiveErrorsAndNeverCrash) {
  FixtureDir fx;
  const auto full = fixture::WriteProject(34, fx.MakeProject());
  const std::string file = fx.dir + "/cut.vcd";
  // Cuts at each length up to 120, where the envelope fields lie close together, and then at every
  // seventh byte to limit the number of loads. Length 0 covers an empty file.
  for (std::size_t length = 0; length < full.size(); length += (length < 120 ? 1 : 7)) {
    std::vector<std::uint8_t> cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(length));
    WriteBytes(file, cut);
    Loaded l(file);
    // A cut file must never pass as complete: either the load fails or at least one error is
    // recorded.
    EXPECT_TRUE(!l.ok || !l.project->FLoadErrors.empty()) << "length " << length;
    if (l.ok) {
      // Whatever was read, saving keeps every byte of the unread rest.
      l.project->Save();
      Loaded again(file);
      // The sum is compared and not each count, since what matters is that no track vanishes from
      // the total when a partly read project is saved.
      EXPECT_EQ(again.project->GetTrackCount() + again.project->FUnreadTrackCount,
                l.project->GetTrackCount() + l.project->FUnreadTrackCount);
    }
  }
}

TEST(ProjectFile, CountsAndNestingFromTheFileAreBounded) {
  FixtureDir fx;
  const std::string file = fx.dir + "/bounds.vcd";
  fixture::Project model = fx.MakeProject();
  // With no tracks and no label the file ends in the track count, which is why the last four bytes
  // can be overwritten below.
  model.order = "";
  auto bytes = fixture::WriteProject(34, model);
  // A track count of four billion.
  for (int i = 0; i < 4; ++i) bytes[bytes.size() - 4 + i] = 0xFF;
  WriteBytes(file, bytes);
  {
    Loaded l(file);
    // A bad track count fails the whole load, whereas the nesting and file count cases further
    // down cost only their track and leave the project loaded.
    EXPECT_FALSE(l.ok);
    EXPECT_NE(l.answers.Errors.find("track count"), std::string::npos) << l.answers.Errors;
  }
  // Folders nested far deeper than any disc allows.
  model = fx.MakeProject();
  model.order = "d";
  fixture::Folder deep;
  deep.name = "x";
  deep.shortName = "X";
  for (int i = 0; i < 400; ++i) {
    fixture::Folder outer;
    outer.name = "x";
    outer.shortName = "X";
    // Each pass wraps the previous folder in a new one, giving 401 levels below the root. Moving
    // avoids copying the growing chain every time.
    outer.subs.push_back(std::move(deep));
    deep = std::move(outer);
  }
  model.data.root.subs = {deep};
  WriteBytes(file, fixture::WriteProject(34, model));
  {
    Loaded l(file);
    ASSERT_TRUE(l.ok);
    ASSERT_EQ(l.project->FLoadErrors.size(), 1u);
    EXPECT_NE(l.project->FLoadErrors[0].find("nested"), std::string::npos);
  }
  // A file count that the rest of the file cannot hold.
  model = fx.MakeProject();
  model.order = "d";
  model.data.root.subs.clear();
  auto b2 = fixture::WriteProject(34, model);
  // root record: after kind byte, two counts (8), date (4), subfolder count (4): the file count.
  const std::size_t kindAt = b2.size() - 1;  // not used; find the file count by searching
  (void)kindAt;
  fixture::Bytes w;
  // Writing the data track alone gives the length of its record. As it is the last thing in the
  // file, subtracting that length from the file size finds where the record starts.
  fixture::WriteDataTrack(w, 34, model.data);
  const std::size_t trackStart = b2.size() - w.b.size();
  const std::size_t fileCountAt = trackStart + 8 + 4 + 4;
  b2[fileCountAt] = 0xFF;
  b2[fileCountAt + 1] = 0xFF;
  b2[fileCountAt + 2] = 0xFF;
  // The four bytes, lowest first, make a count of 0x0FFFFFFF, about 268 million files, in a file
  // that ends shortly after.
  b2[fileCountAt + 3] = 0x0F;
  WriteBytes(file, b2);
  Loaded l(file);
  ASSERT_TRUE(l.ok);
  ASSERT_EQ(l.project->FLoadErrors.size(), 1u);
  EXPECT_NE(l.project->FLoadErrors[0].find("file count"), std::string::npos) << l.project->FLoadErrors[0];
}

// A file entry's size beyond what a track can address (or below "unknown") is a damaged record,
// refused before it reaches any sum.
TEST(ProjectFile, FileSizesPastTheLimitAreRefused) {
  FixtureDir fx;
  const std::string file = fx.dir + "/sizes.vcd";
  const struct {
    // The limit of 2 to the power of 43 bytes is itself allowed and one more is refused; -1 means
    // an unknown size and passes, while -2 does not. The two extreme values guard against overflow
    // in the check.
    std::int64_t size;
    bool ok;
  } cases[] = {{std::int64_t{1} << 43, true}, {(std::int64_t{1} << 43) + 1, false},
               {INT64_MAX, false}, {-1, true}, {-2, false}, {INT64_MIN, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    fixture::Project model = fx.MakeProject();
    model.order = "d";
    model.data.root.subs.clear();
    model.data.root.files.resize(1);
    model.data.root.files[0].size = c.size;
    WriteBytes(file, fixture::WriteProject(34, model));
    Loaded l(file);
    // The project loads in every case; a refused size shows up as an error of its track.
    ASSERT_TRUE(l.ok);
    if (c.ok) {
      EXPECT_TRUE(l.project->FLoadErrors.empty());
    } else {
      ASSERT_EQ(l.project->FLoadErrors.size(), 1u);
      EXPECT_NE(l.project->FLoadErrors[0].find("a file size " + std::to_string(c.size)), std::string::npos)
          << l.project->FLoadErrors[0];
    }
  }
}

// An image track record whose values are out of range makes that track unavailable; the file
// loads and saves back unchanged.
TEST(ProjectFile, ImageSectorModeOutOfRangeMakesTheTrackUnavailable) {
  constexpr std::int64_t kMax = std::int64_t{1} << 43;
  const struct {
    const char* what;
    std::uint32_t sectorMode;
    std::int64_t start, length;
    bool unavailable;
  } cases[] = {
      {"unknown sector mode", 200, 0, 0, true},
      // Read, but the source check then finds the range far past the end of the image file.
      {"largest range", 0, kMax, kMax, true},
      {"start past the limit", 0, kMax + 1, 0, true},
      {"length past the limit", 0, 0, INT64_MAX, true},
      {"negative start", 0, -1, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FixtureDir fx;
    fixture::Project model = fx.MakeProject();
    model.image.sectorMode = c.sectorMode;
    model.image.start = c.start;
    // Start and length are each checked against the limit on their own, so one bad value is enough
    // while the other stays at 0.
    model.image.length = c.length;
    const std::string file = fx.dir + "/mode.vcd";
    const auto original = fixture::WriteProject(34, model);
    WriteBytes(file, original);
    {
      Loaded l(file);
      ASSERT_TRUE(l.ok);
      ASSERT_EQ(l.project->GetTrackCount(), 4u);
      EXPECT_EQ(l.project->GetTrack(2)->FUnavailable, c.unavailable);
      l.project->Save();
    }
    // The out-of-range values are written back exactly as found and not clamped, so saving does
    // not alter a track that could not be used.
    EXPECT_EQ(ReadBytes(file), original);
  }
}

TEST(ProjectFile, OverlongTextIsRefusedAtSaveAndTheFileStays) {
  FixtureDir fx;
  const std::string file = fx.dir + "/long.vcd";
  const auto original = fixture::WriteProject(34, fx.MakeProject());
  WriteBytes(file, original);
  Loaded l(file);
  ASSERT_TRUE(l.ok);
  // 70000 characters exceed the 65535 named in the error. Without the refusal, a shortened length
  // would make the reader take the rest of the text for the following fields.
  l.project->FCDTextMessage = std::string(70000, 'm');
  try {
    l.project->Save();
    FAIL() << "an overlong text was saved";
  } catch (const EVCDWriteError& e) {
    EXPECT_NE(e.Message().find("65535"), std::string::npos);
  }
  EXPECT_EQ(ReadBytes(file), original);
  // No temporary file is left behind.
  int entries = 0;
  // The fixture folder is scanned because a save that fails midway must also clear up its
  // temporary file, besides leaving the project untouched.
  for (const auto& e : std::filesystem::directory_iterator(fx.dir))
    if (e.path().string().find(".tmp") != std::string::npos) ++entries;
  EXPECT_EQ(entries, 0);
}

TEST(ProjectFile, HeaderBlockLengthOutsideTheRange) {
  FixtureDir fx;
  const std::string file = fx.dir + "/hdr.vcd";
  fixture::Project model = fx.MakeProject();
  model.order = "";
  auto bytes = fixture::WriteProject(34, model);
  bytes[9] = 0;  // length 0: no valid header
  bytes[10] = 0;
  WriteBytes(file, bytes);
  // The header is checked without calling LoadChildren: creating the project is enough for
  // HasHeader and, with a good header, for the caption.
  TTreeVCD p(file, false);
  EXPECT_FALSE(p.HasHeader());
  // Only the low byte needs restoring, as the high byte of a length of 50 is 0 anyway.
  bytes[9] = 50;
  WriteBytes(file, bytes);
  TTreeVCD q(file, false);
  EXPECT_TRUE(q.HasHeader());
  EXPECT_EQ(q.GetCaption(), "Disc Title");
}

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

TEST(ProjectFile, AFullDiskLeavesTheOldFileAndItsLabel) {
  FixtureDir fx;
  const std::string file = fx.dir + "/full.vcd";
  auto original = fixture::WriteProject(34, fx.MakeProject());
  original.insert(original.end(), {'D', 'W', 'L', 'A', 7, 7, 7});
  WriteBytes(file, original);
  // The limit is set in a child process so that it cannot affect the tests that run afterwards in
  // this one.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child may write only a few hundred bytes into any file: the save runs out of room.
    ::signal(SIGXFSZ, SIG_IGN);
    // Soft and hard limit are both 300 bytes. With SIGXFSZ ignored, a write beyond that returns an
    // error instead of killing the child, which is how a full disk looks to the save. Reading the
    // larger project file is not limited.
    struct rlimit limit {300, 300};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // The exit code carries the result to the parent: 0 for a save that went through, 1 for the
    // expected EVCDWriteError, 2 for any other exception. Assertions in the child would not reach
    // the parent's test result.
    int code = 3;
    try {
      Loaded l(file);
      // The 5000 characters make sure the new file cannot fit into 300 bytes.
      l.project->FCDTextMessage = std::string(5000, 'm');
      l.project->Save();
      code = 0;
    } catch (const EVCDWriteError&) {
      code = 1;
    } catch (...) {
      code = 2;
    }
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Fails if a signal ended the child, in which case there is no exit code to read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << "the save did not report the full disk";
  EXPECT_EQ(ReadBytes(file), original);
  for (const auto& e : std::filesystem::directory_iterator(fx.dir))
    EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();
}
