// libORVHW.so through the binding the programs use (LoadHardwareLibrary, DWRDriverInit) over the
// virtual drives of this test process's ORV_VDRIVE_DIR: a pressed disc loaded from a cue sheet
// reads back through ICDRomDevice as the cue sheet describes it, and a recorder written through
// ICDRDevice track-at-once shows its sessions.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "device/HardwareLibrary.h"
#include "device/SCSIDeviceIO.h"
#include "device/CDText.h"
#include "platform/vdrive/VDrive.h"

namespace vd = orv::vdrive;

namespace {

// Two audio tracks of 300 and 450 sectors with distinct sample bytes.
constexpr int kTrack1 = 300;
constexpr int kTrack2 = 450;

// Each byte is track * 31 + index * 7 + its offset, cut to 8 bits, so neighbouring sectors differ,
// as do equal indexes of the two tracks. Sector 10 of track 2 starts with 62 + 70 = 132. The
// pattern repeats after 256 sectors, so a shift by exactly that many would go unnoticed.
std::string AudioSector(int track, int index) {
  std::string s(2352, '\0');
  for (std::size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<char>((track * 31 + index * 7 + static_cast<int>(i)) & 0xFF);
  return s;
}

// Both tracks lie back to back in one image file, and the cue sheet names it without a folder, so
// the two files must stay side by side. Only track 2 has an ISRC, which lets a case check a
// present and an absent one.
std::string WriteFixtureCue() {
  const std::string dir = orv::test::MakeTempDir("cue");
  std::string bin;
  for (int i = 0; i < kTrack1; ++i) bin += AudioSector(1, i);
  for (int i = 0; i < kTrack2; ++i) bin += AudioSector(2, i);
  orv::test::WriteFileBytes(dir + "/album.bin", bin);
  // The index times must follow the track lengths: the 300 sectors of track 1 last 4 seconds at 75
  // sectors a second, so track 2 begins at 00:04:00. Changing kTrack1 means changing that time
  // too.
  const std::string cue =
      "CATALOG 0123456789012\n"
      "TITLE \"Virtual Album\"\n"
      "PERFORMER \"The Testers\"\n"
      "FILE \"album.bin\" BINARY\n"
      "  TRACK 01 AUDIO\n"
      "    TITLE \"First Song\"\n"
      "    PERFORMER \"Singer One\"\n"
      "    INDEX 01 00:00:00\n"
      "  TRACK 02 AUDIO\n"
      "    TITLE \"Second Song\"\n"
      "    PERFORMER \"Singer Two\"\n"
      "    ISRC USABC0512345\n"
      "    INDEX 01 00:04:00\n";
  orv::test::WriteFileBytes(dir + "/album.cue", cue);
  return dir + "/album.cue";
}

// The result is empty both when the list refuses the index and when the item lacks interface I, so
// callers test the pointer before using it.
template <class I>
ComPtr<I> Item(IHardwareList* list, int index) {
  ComPtr<IUnknown> item;
  if (list->GetItem(index, item.Put()) != S_OK) return {};
  return item.template As<I>();
}

// Gives a case two views of the same drives. `set` works on the virtual hardware directly, to load
// discs, add faults or look at what was stored; `devices` is what the library under test hands
// out. Cases mostly prepare through the first and check through the second.
struct OrvHw : ::testing::Test {
  void SetUp() override {
    // Every case has a drive folder of its own (the cases of one process would share one).
    ::setenv("ORV_VDRIVE_DIR", orv::test::MakeTempDir("drives").c_str(), 1);
    set = vd::DriveSet::Open();   // the default set: recorder E, reader F
    // Each case starts from empty drives without faults (the cases share the process's drives).
    for (const char* letter : {"E", "F"}) {
      auto d = set->FindDrive(letter);
      d->ClearFaults();
      d->RemoveMedium();
      d->LoadTray();
    }
    LoadHardwareLibrary(0, 1);
    devices = HardwareDevices();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the cases can use the list
    // without testing it again.
    ASSERT_TRUE(devices);
  }
  void TearDown() override {
    // Releasing an interface pointer calls into the library that made it, so the list goes before
    // the unload. The device pointers of a case are locals of its body and are already gone here.
    devices = nullptr;
    UnloadHardwareLibrary();
  }
  // The device of the given drive letter.
  ComPtr<ICDRomDevice> Device(char letter) {
    for (int i = 0; i < devices->GetCount(); ++i) {
      ComPtr<ICDRomDevice> d = Item<ICDRomDevice>(devices.Get(), i);
      TDeviceInfo info{};
      // Drives are matched by the letter they report, not by their place in the list. A drive
      // whose information cannot be read is passed over, and an empty pointer means no drive
      // matched.
      if (d && d->GetDeviceInfo(&info) == HW_OK && info.DriveLetter == letter) return d;
    }
    return {};
  }

  // Recorder E with a data track of `length` sectors started (track-at-once, its cue from
  // -150): the procedures the case goes on with and the address they were called with.
  struct OneTrack {
    ComPtr<ICDRDevice> rec;
    TProcEntry<TCommandProc> cmd;
    TProcEntry<TWriteProc> write;
    std::int32_t address = -150;
  };
  // Takes the recorder through the opening every job needs: InitWrite, cue sheet, procedures, then
  // lead-in, pre-gap and track start. A failed ASSERT only returns from this function, so callers
  // wrap it in ASSERT_NO_FATAL_FAILURE to stop as well.
  void StartOneTrack(std::int32_t length, OneTrack& t) {
    t.rec = Device('E').As<ICDRDevice>();
    ASSERT_TRUE(t.rec);
    ASSERT_EQ(t.rec->InitWrite(-1, false, wmTAO, nullptr), HW_OK);
    TCueSheet cue{};
    cue.Header.StructSize = CUE_HEADER_SIZE;
    cue.Header.NumOfTracks = 1;
    cue.Entries[0].StructSize = CUE_ENTRY_SIZE;
    cue.Entries[0].TrackNr = 1;
    cue.Entries[0].Ctrl = 4;
    cue.Entries[0].TrackLength = length;
    // The cue starts at the pre-gap, so the data of the track begins 150 sectors later, at address
    // 0, and that is where the cases send their first write.
    cue.Entries[0].TrackStart = -150;
    ASSERT_EQ(t.rec->SendCueSheet(&cue), HW_OK);
    ASSERT_EQ(t.rec->GetCommandProc(&t.cmd), HW_OK);
    ASSERT_EQ(t.rec->GetWriteProc(&t.write), HW_OK);
    ASSERT_EQ(t.cmd.Proc(t.cmd.Handle, wcLeadIn, &t.address), HW_OK);
    ASSERT_EQ(t.cmd.Proc(t.cmd.Handle, wcPregap, &t.address), HW_OK);
    ASSERT_EQ(t.cmd.Proc(t.cmd.Handle, wcStartTrack, &t.address), HW_OK);
  }

  std::shared_ptr<vd::DriveSet> set;
  ComPtr<IHardwareList> devices;
};

TEST_F(OrvHw, TheHardwareListShowsTheVirtualDrives) {
  ASSERT_EQ(devices->GetCount(), 2);
  ComPtr<ICDRomDevice> e = Device('E'), f = Device('F');
  ASSERT_TRUE(e && f);
  EXPECT_TRUE(e.As<ICDRDevice>()) << "E is a recorder";
  EXPECT_FALSE(f.As<ICDRDevice>()) << "F is a reader";
  TDeviceInfo ie{}, iff{};
  ASSERT_EQ(e->GetDeviceInfo(&ie), HW_OK);
  ASSERT_EQ(f->GetDeviceInfo(&iff), HW_OK);
  EXPECT_EQ(ie.ReadOnly, 0);
  EXPECT_NE(iff.ReadOnly, 0);
  // A drive of its own has element address 0, while one inside a changer has a non-zero address
  // that the changer's moves use.
  EXPECT_EQ(ie.ElementAddress, 0u);
  EXPECT_NE(std::memcmp(&ie, &iff, sizeof ie), 0);
  EXPECT_NE(orv::hw::GetFixedText(ie.Name).find("(E:)"), std::string::npos);
  EXPECT_EQ(HardwareChangers()->GetCount(), static_cast<int>(set->Changers().size()));
  ComPtr<IUnknown> none;
  // Valid indexes are 0 and 1 here, so 2, equal to the count, is the first one refused.
  EXPECT_EQ(devices->GetItem(2, none.Put()), E_INVALIDARG);
}

TEST_F(OrvHw, ALoadedDiscReadsBackAsItsCueSheetDescribes) {
  vd::LoadCueImage(*set->FindDrive("F"), WriteFixtureCue());
  ComPtr<ICDRomDevice> f = Device('F');
  ASSERT_TRUE(f);
  EXPECT_EQ(f->IsReady() & 0xFF, 1);

  TDiscInfo di{};
  ASSERT_EQ(f->GetDiskInfo(&di, 0), HW_OK);
  EXPECT_EQ(di.TrackCount, 2);
  EXPECT_EQ(di.SessionCount, 1);
  EXPECT_EQ(di.MediumType, mtCDROM);
  // Status packs several values: bits 0 and 1 hold the disc state and bit 2 tells of an open
  // session, so the state must be masked out before comparing.
  EXPECT_EQ(di.Status & 3, dsComplete);
  EXPECT_EQ(di.UPCValid, 1);
  EXPECT_EQ(std::string(di.UPC, 13), "0123456789012");

  TTOC toc{};
  ASSERT_TRUE(f->GetTOC(&toc));
  EXPECT_EQ(toc.FirstTrack, 1);
  EXPECT_EQ(toc.LastTrack, 2);
  // The length counts the bytes after its own field: 2 for the first and last track numbers and 8
  // for each of the three descriptors, the two tracks and the lead-out, 26 in all.
  EXPECT_EQ(toc.DataLength, 2 + 3 * 8);
  EXPECT_EQ(toc.Descriptors[0].Address, 0);
  EXPECT_EQ(toc.Descriptors[1].Address, kTrack1);
  EXPECT_EQ(toc.Descriptors[2].TrackNumber, 0xAA);
  EXPECT_EQ(toc.Descriptors[2].Address, kTrack1 + kTrack2);

  orv::hw::TTrackInfo t1{}, t2{};
  ASSERT_EQ(f->GetTrackInfo(1, &t1, 0), HW_OK);
  ASSERT_EQ(f->GetTrackInfo(2, &t2, 0), HW_OK);
  EXPECT_EQ(t1.TrackKind, tkAudio);
  EXPECT_EQ(t1.Session, 1);
  // Only the sum is checked, since it is where the data begins: Start -150 with Pregap 150 passes
  // for track 1, and so does 0 with 0. A negative Pregap counts as no gap.
  EXPECT_EQ(t1.Start + std::max<std::int32_t>(t1.Pregap, 0), 0);
  EXPECT_EQ(t2.Start + std::max<std::int32_t>(t2.Pregap, 0), kTrack1);
  EXPECT_EQ(t2.Length, kTrack2);
  EXPECT_EQ(t1.ISRCValid, 0);
  EXPECT_EQ(t2.ISRCValid, 1);
  EXPECT_EQ(std::string(t2.ISRC, 12), "USABC0512345");
  // Track numbers on a CD end at 99, so 100 is refused as an argument.
  EXPECT_EQ(f->GetTrackInfo(100, &t1, 0), HW_INVALID_ARGUMENT);

  // Sector data through the read procedure.
  TProcEntry<TReadProc> read;
  ASSERT_EQ(f->SetReadMode(&t2, 17), HW_OK);
  ASSERT_EQ(f->GetReadProc(&read), HW_OK);
  // The buffer must fit the sector mode: these cases use mode 17 with 2352 bytes a sector, mode 0
  // with 2048 and mode 20 with 2448.
  std::vector<std::uint8_t> buf(2352 * 2);
  ASSERT_EQ(read.Proc(read.Handle, kTrack1 + 10, 2, 17, buf.data()), HW_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data()), 2352), AudioSector(2, 10));

  // CD-Text through the engine's reader.
  TCDTextProperties text = TCDTextProperties::CreateFromDevice(f.Get());
  EXPECT_TRUE(text.Valid);
  EXPECT_EQ(text.CRCErrors, 0);
  // Index 0 stands for the disc as a whole and 1 upwards for its tracks.
  EXPECT_EQ(text.GetTitle(0).toStdString(), "Virtual Album");
  EXPECT_EQ(text.GetTitle(2).toStdString(), "Second Song");
  EXPECT_EQ(text.GetPerformer(1).toStdString(), "Singer One");

  // Disc identifiers as the device views read them.
  TSCSIDeviceIO io(f.Get());
  EXPECT_EQ(io.ReadDiskInfo(0, 0, false), HW_OK);
  EXPECT_TRUE(io.TocValid);
  EXPECT_EQ(io.TrackRecords[2].Length, kTrack2);
  orv::device::TDiscIdentifiers ids;
  ASSERT_TRUE(orv::device::ComputeDiscIdentifiers(toc, &ids));
  EXPECT_EQ(static_cast<std::uint32_t>(io.DiscId), ids.DiscId);
  EXPECT_EQ(io.DiscId & 0xFF, 2);
  EXPECT_EQ(io.ReadVolumeDescriptor(1, buf.data()), 20) << "audio has no volume descriptor";
}

TEST_F(OrvHw, AnEmptyDriveIsNotReady) {
  ComPtr<ICDRomDevice> f = Device('F');
  TDiscInfo di{};
  EXPECT_EQ(f->GetDiskInfo(&di, 0), HW_NOT_READY);
  TSenseData s{};
  ASSERT_EQ(f->GetLastError(&s), HW_OK);
  // In the SCSI standard key 2 is NOT READY and code 0x3A means no medium is present. The key
  // shares its byte with other flags, hence the mask.
  EXPECT_EQ(s.SenseKey & 0x0F, 2);
  EXPECT_EQ(s.ASC, 0x3A);
  TSCSIDeviceIO io(f.Get());
  EXPECT_EQ(io.ReadDiskInfo(0, 0, false), HW_NOT_READY);
  EXPECT_EQ(io.Status, sdNoDisc);
}

// Writes one track-at-once session of `sectors` Mode 1 sectors through the recorder's
// procedures, as the writer thread does; `onp` asks to leave the disc open for another session.
void WriteTaoSession(ICDRDevice* rec, int sectors, bool onp, std::uint8_t fill) {
  TDiscInfo di{};
  ASSERT_EQ(rec->GetDiskInfo(&di, 64), HW_OK);
  // NextWritable is where the data of the next track goes, and the cue must start at the pre-gap
  // before it: 0 - 150 = -150 on a blank CD.
  const std::int32_t start = di.NextWritable - 150;
  TCueSheet cue{};
  cue.Header.StructSize = CUE_HEADER_SIZE;
  cue.Header.NumOfTracks = 1;
  cue.Header.ONP = onp ? 1 : 0;
  TCueSheetEntry& e = cue.Entries[0];
  e.StructSize = CUE_ENTRY_SIZE;
  // Track numbers run on across sessions, so a second session on a disc with one track writes
  // track 2.
  e.TrackNr = static_cast<std::uint8_t>(di.TrackCount + 1);
  e.SectorMode = 0;
  e.Ctrl = 4;
  e.PreGapLength = 0;   // the recorder writes the TAO pre-gap itself
  e.TrackStart = start;
  e.TrackLength = sectors;
  ASSERT_EQ(rec->SendCueSheet(&cue), HW_OK);

  TProcEntry<TCommandProc> cmd;
  TProcEntry<TWriteProc> write;
  ASSERT_EQ(rec->GetCommandProc(&cmd), HW_OK);
  ASSERT_EQ(rec->GetWriteProc(&write), HW_OK);
  std::int32_t address = start;
  std::int32_t unused = 0;
  ASSERT_EQ(cmd.Proc(cmd.Handle, wcBeforeLeadIn, &unused), HW_OK);
  // Lead-in and pre-gap are both given the address where the pre-gap starts; only the track start
  // takes the address of the data. A wrong address at a step breaks the recorder's address
  // contract.
  ASSERT_EQ(cmd.Proc(cmd.Handle, wcLeadIn, &address), HW_OK);
  ASSERT_EQ(cmd.Proc(cmd.Handle, wcPregap, &address), HW_OK);
  address += 150;   // the recorder's track-at-once pre-gap
  ASSERT_EQ(cmd.Proc(cmd.Handle, wcStartTrack, &address), HW_OK);
  std::vector<std::uint8_t> data(2048 * 26, fill);
  TCompletionEvent event;
  for (int done = 0; done < sectors;) {
    // A track goes out in writes of at most 26 sectors: 300 sectors make 11 full writes and one of
    // 14. Only that last one carries a true `done + n == sectors`, which marks the end of the
    // data.
    const int n = std::min(26, sectors - done);
    // A new zeroed block for each write keeps the status of the previous one from being taken for
    // this one's answer.
    TSRB srb{};
    ASSERT_EQ(write.Proc(write.Handle, address, 0, data.data(), n * 2048, &event, &srb,
                         done + n == sectors, nullptr, 31),
              HW_OK);
    // A write may be complete when the call returns or finish later, so the event is waited for
    // only while the status is not yet SS_COMP. The status is then checked again, because the
    // event does not tell success from failure.
    ASSERT_TRUE(srb.Status == SS_COMP || event.WaitFor(180000));
    ASSERT_EQ(srb.Status, SS_COMP) << "sense key " << int(srb.Sense.SenseKey);
    address += n;
    done += n;
  }
  // By now the address is the first sector behind the data, and all three closing commands get it.
  // The lead-out is what closes the session; a job that stops before it leaves the session open.
  ASSERT_EQ(cmd.Proc(cmd.Handle, wcFinishTrack, &address), HW_OK);
  ASSERT_EQ(cmd.Proc(cmd.Handle, wcPostgap, &address), HW_OK);
  ASSERT_EQ(cmd.Proc(cmd.Handle, wcLeadOut, &address), HW_OK);
}

TEST_F(OrvHw, ARecorderWrittenInTwoTaoSessionsShowsBothAndStaysAppendableUntilClosed) {
  set->FindDrive("E")->InsertBlank(vd::MediumKind::CdR);
  ComPtr<ICDRDevice> rec = Device('E').As<ICDRDevice>();
  ASSERT_TRUE(rec);
  TRecorderInfo ri{};
  ASSERT_EQ(rec->GetRecorderInfo(&ri), HW_OK);
  ASSERT_NE(ri.Methods[wmTAO].Supported, 0);
  ASSERT_NE(ri.Methods[wmTAO].SectorModes & 1u, 0u) << "Mode 1 in TAO";
  EXPECT_EQ(ri.AddsTAOPregap, 1);

  TDiscInfo di{};
  ASSERT_EQ(rec->GetDiskInfo(&di, 0), HW_OK);
  EXPECT_EQ(di.Status & 3, dsBlank);
  EXPECT_EQ(di.MediumType, mtCDR);
  EXPECT_EQ(di.NextWritable, 0) << "blank: track 1's data at 0 (+10 = pre-gap start -150, + 150)";

  TWriteParameters params{};
  // One InitWrite serves all three sessions below; each session sends only its own cue sheet and
  // commands.
  ASSERT_EQ(rec->InitWrite(-1, false, wmTAO, &params), HW_OK);
  ASSERT_EQ(rec->Lock(), HW_OK);
  WriteTaoSession(rec.Get(), 300, true, 0x11);
  ASSERT_EQ(rec->GetDiskInfo(&di, 0), HW_OK);
  EXPECT_EQ(di.SessionCount, 1);
  EXPECT_EQ(di.TrackCount, 1);
  EXPECT_EQ(di.Status & 3, dsAppendable);
  TTOC toc{};
  ASSERT_TRUE(rec->GetTOC(&toc));
  // With one track on the disc, descriptor 1 is the lead-out that follows it. After the second
  // session track 2 takes that place and the lead-out moves on to descriptor 2.
  const std::int32_t leadOut1 = toc.Descriptors[1].Address;
  // The lead-out may lie behind the last written sector, so the later addresses are worked out
  // from the reported one. If it were exactly 300, the next data would go to 300 + 6750 + 4500 +
  // 150 = 11700.
  EXPECT_GE(leadOut1, 300);
  // Where the next track's data goes (+10) after a first session: lead-out 6,750 and lead-in
  // 4,500 sectors, then the next track's pre-gap of 150.
  EXPECT_EQ(di.NextWritable, leadOut1 + 6750 + 4500 + 150);

  WriteTaoSession(rec.Get(), 500, true, 0x22);
  ASSERT_EQ(rec->GetDiskInfo(&di, 0), HW_OK);
  EXPECT_EQ(di.SessionCount, 2);
  EXPECT_EQ(di.TrackCount, 2);
  EXPECT_EQ(di.Status & 3, dsAppendable);
  ASSERT_TRUE(rec->GetTOC(&toc));
  EXPECT_EQ(toc.LastTrack, 2);
  const std::int32_t track2 = toc.Descriptors[1].Address;
  EXPECT_EQ(track2, leadOut1 + 6750 + 4500 + 150);
  // Continuing with 11700 for track 2 and a lead-out right after its 500 sectors, at 12200, the
  // third session's data would go to 12200 + 2250 + 4500 + 150 = 19100.
  const std::int32_t leadOut2 = toc.Descriptors[2].Address;
  // Later sessions: lead-out 2,250 and lead-in 4,500.
  EXPECT_EQ(di.NextWritable, leadOut2 + 2250 + 4500 + 150);
  orv::hw::TTrackInfo t2{};
  ASSERT_EQ(rec->GetTrackInfo(2, &t2, 0), HW_OK);
  EXPECT_EQ(t2.Session, 2);
  EXPECT_EQ(t2.Start + t2.Pregap, track2);
  EXPECT_EQ(t2.Length, 500);

  // The data of session 2 reads back.
  TProcEntry<TReadProc> read;
  ASSERT_EQ(rec->SetReadMode(&t2, 0), HW_OK);
  ASSERT_EQ(rec->GetReadProc(&read), HW_OK);
  std::vector<std::uint8_t> buf(2048);
  // Sector 499 is the last of the 500. The fill byte 0x22 belongs to this session alone, so data
  // from session 1, filled with 0x11, cannot pass.
  ASSERT_EQ(read.Proc(read.Handle, track2 + 499, 1, 0, buf.data()), HW_OK);
  EXPECT_EQ(buf[0], 0x22);
  EXPECT_EQ(buf[2047], 0x22);

  // A third session that closes the disc.
  WriteTaoSession(rec.Get(), 100, false, 0x33);
  ASSERT_EQ(rec->GetDiskInfo(&di, 0), HW_OK);
  EXPECT_EQ(di.SessionCount, 3);
  EXPECT_EQ(di.Status & 3, dsComplete);
  EXPECT_EQ(rec->Unlock(), HW_OK);

  // The finished disc as cd-info sees it.
  ORV_REQUIRE_TOOL("cd-info");
  const std::string base = orv::test::MakeTempDir("export") + "/disc";
  std::vector<std::string> cues = vd::ExportCueImage(*set->FindDrive("E"), base + ".cue");
  ASSERT_FALSE(cues.empty());
  auto r = orv::test::RunCommand({"cd-info", "--no-header", "--no-device-info", "--cue-file", cues[0]}, 60);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The listed time counts from the start of the first pre-gap, so LBA 0 shows as 150 sectors, or
  // two seconds.
  EXPECT_NE(r.out.find("1: 00:02:00"), std::string::npos) << r.out;
}

TEST_F(OrvHw, WritingWithoutACueSheetOrBeyondTheProtocolIsRefused) {
  set->FindDrive("E")->InsertBlank(vd::MediumKind::CdR);
  ComPtr<ICDRDevice> rec = Device('E').As<ICDRDevice>();
  TProcEntry<TCommandProc> cmd;
  ASSERT_EQ(rec->GetCommandProc(&cmd), HW_OK);
  std::int32_t address = -150;
  // The command procedure can be had before any InitWrite or cue sheet; the refusal comes only
  // when it is told to start the lead-in.
  EXPECT_NE(cmd.Proc(cmd.Handle, wcLeadIn, &address), HW_OK);
  TCueSheet cue{};
  cue.Header.StructSize = 99;   // not a cue sheet of this library
  EXPECT_NE(rec->SendCueSheet(&cue), HW_OK);
  EXPECT_EQ(rec->InitWrite(0, false, 7, nullptr), HW_INVALID_ARGUMENT);
  TSenseData s{};
  rec->GetLastError(&s);
  EXPECT_EQ(rec->GetRecorderLastError(&s), HW_OK);
  TErrorTextRequest q;
  // The request only points at the sense data, so that record has to live until QueryInfo has
  // returned.
  q.Sense = &s;
  ASSERT_EQ(rec->QueryInfo(&q), HW_OK);
  EXPECT_EQ(q.HasText, 1);
  EXPECT_FALSE(orv::hw::GetFixedText(q.ErrorName).empty());
}

TEST_F(OrvHw, ASessionAtOnceDiscCarriesItsCDTextAndCatalogNumber) {
  set->FindDrive("E")->InsertBlank(vd::MediumKind::CdR);
  ComPtr<ICDRDevice> rec = Device('E').As<ICDRDevice>();
  ASSERT_TRUE(rec);
  TCDTextProperties text;
  text.SetTrackCount(2);
  text.SetTitle(0, QStringLiteral("Written Album"));
  text.SetPerformer(0, QStringLiteral("Recorder Band"));
  text.SetTitle(1, QStringLiteral("Opening"));
  // At 21 characters this title exceeds the 12 text bytes of one CD-Text pack, so it must be split
  // across packs when written and joined again when read back.
  text.SetTitle(2, QStringLiteral("Closing number twelve"));
  std::vector<std::uint8_t> block(CDTextBlockSize, 0);
  ASSERT_GT(text.BuildPacks(block.data(), block.size()).PackCount, 0);
  static const char catalog[] = "4006381333931";

  ASSERT_EQ(rec->InitWrite(-1, false, wmSAO, nullptr), HW_OK);
  TDiscInfo di{};
  ASSERT_EQ(rec->GetDiskInfo(&di, 64), HW_OK);
  const std::int32_t start = di.NextWritable - 150;
  TCueSheet cue{};
  cue.Header.StructSize = CUE_HEADER_SIZE;
  cue.Header.NumOfTracks = 2;
  cue.Header.DiscType = 0;
  // The header holds bare pointers to the pack block and the catalog number, so both must outlive
  // the sheet; here they last for the whole case.
  cue.Header.CDTextPacks = block.data();
  cue.Header.CatalogNumber = catalog;
  const int lengths[2] = {200, 300};
  const int pregaps[2] = {150, 75};
  std::int32_t at = start;
  // Each entry starts at its pre-gap, and the next one follows its data. From -150, track 1 has
  // its data at 0 to 199; track 2 starts at 200 and, after a gap of 75, has its data at 275.
  for (int k = 0; k < 2; ++k) {
    TCueSheetEntry& e = cue.Entries[k];
    e.StructSize = CUE_ENTRY_SIZE;
    e.TrackNr = static_cast<std::uint8_t>(k + 1);
    e.SectorMode = 17;
    e.PreGapLength = static_cast<std::uint16_t>(pregaps[k]);
    e.TrackStart = at;
    e.TrackLength = lengths[k];
    at += pregaps[k] + lengths[k];
  }
  orv::hw::SetFixedText(cue.Entries[1].ISRC, "DEA123456789");
  cue.Entries[1].ISRCCodeValid = 255;
  ASSERT_EQ(rec->SendCueSheet(&cue), HW_OK);

  TProcEntry<TCommandProc> cmd;
  TProcEntry<TWriteProc> write;
  ASSERT_EQ(rec->GetCommandProc(&cmd), HW_OK);
  ASSERT_EQ(rec->GetWriteProc(&write), HW_OK);
  std::int32_t address = start;
  ASSERT_EQ(cmd.Proc(cmd.Handle, wcLeadIn, &address), HW_OK);
  TCompletionEvent event;
  // One lead-in and one lead-out enclose both tracks, and the steps from pre-gap to post-gap
  // repeat for each. The address moves by the gap the cue sheet gives, 150 and then 75, not by a
  // fixed track-at-once gap.
  for (int k = 0; k < 2; ++k) {
    ASSERT_EQ(cmd.Proc(cmd.Handle, wcPregap, &address), HW_OK);
    address += pregaps[k];
    ASSERT_EQ(cmd.Proc(cmd.Handle, wcStartTrack, &address), HW_OK);
    std::string data;
    for (int i = 0; i < lengths[k]; ++i) data += AudioSector(k + 1, i);
    TSRB srb{};
    // The whole track goes out in a single write, 200 * 2352 = 470400 bytes for the first, so the
    // flag for the last write is true at once.
    ASSERT_EQ(write.Proc(write.Handle, address, 17, reinterpret_cast<const std::uint8_t*>(data.data()),
                         static_cast<std::int32_t>(data.size()), &event, &srb, true, nullptr, 31),
              HW_OK);
    ASSERT_EQ(srb.Status, SS_COMP);
    address += lengths[k];
    ASSERT_EQ(cmd.Proc(cmd.Handle, wcFinishTrack, &address), HW_OK);
    ASSERT_EQ(cmd.Proc(cmd.Handle, wcPostgap, &address), HW_OK);
  }
  ASSERT_EQ(cmd.Proc(cmd.Handle, wcLeadOut, &address), HW_OK);

  ASSERT_EQ(rec->GetDiskInfo(&di, 0), HW_OK);
  // ONP was left at 0 in the cue header, so the lead-out finishes the disc and not just the
  // session.
  EXPECT_EQ(di.Status & 3, dsComplete);
  EXPECT_EQ(std::string(di.UPC, 13), catalog);
  TTOC toc{};
  ASSERT_TRUE(rec->GetTOC(&toc));
  EXPECT_EQ(toc.Descriptors[0].Address, 0) << "track 1 at 00:02:00";
  EXPECT_EQ(toc.Descriptors[1].Address, 200 + 75);
  orv::hw::TTrackInfo t2{};
  ASSERT_EQ(rec->GetTrackInfo(2, &t2, 0), HW_OK);
  EXPECT_EQ(t2.Pregap, 75);
  EXPECT_EQ(std::string(t2.ISRC, 12), "DEA123456789");
  TCDTextProperties back = TCDTextProperties::CreateFromDevice(rec.Get());
  EXPECT_TRUE(back.Valid);
  EXPECT_EQ(back.CRCErrors, 0);
  EXPECT_EQ(back.GetTitle(0).toStdString(), "Written Album");
  EXPECT_EQ(back.GetTitle(2).toStdString(), "Closing number twelve");
  EXPECT_EQ(back.GetPerformer(0).toStdString(), "Recorder Band");

  ORV_REQUIRE_TOOL("cd-info");
  const std::string base = orv::test::MakeTempDir("sao") + "/disc";
  std::vector<std::string> cues = vd::ExportCueImage(*set->FindDrive("E"), base + ".cue");
  ASSERT_EQ(cues.size(), 1u);
  auto r = orv::test::RunCommand({"cd-info", "--no-header", "--no-device-info", "--cue-file", cues[0]}, 60);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("1: 00:02:00"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(catalog), std::string::npos) << r.out;
}

TEST_F(OrvHw, AChangerMovesDiscsBetweenItsSlotsAndDrive) {
  // A changer of its own each time the case runs (the process's drives stay).
  std::string letter = "J";
  while (set->FindDrive(letter)) ++letter[0];
  set->AddChanger(letter, 3);
  set->FindChanger(letter)->InsertBlankInSlot(1, vd::MediumKind::CdR);
  LoadHardwareLibrary(0, 1);   // a fresh binding sees the new changer
  devices = HardwareDevices();
  EXPECT_EQ(devices->GetCount(), 2) << "changer drives are listed by their changer";
  ComPtr<IHardwareList> changers = HardwareChangers();
  const int changerCount = static_cast<int>(set->Changers().size());
  ASSERT_EQ(changers->GetCount(), changerCount);
  // The new changer is taken from the end of the list, so this relies on changers being listed in
  // the order they were added.
  ComPtr<IJukeBox> jb = Item<IJukeBox>(changers.Get(), changerCount - 1);
  ASSERT_TRUE(jb);
  char name[256];
  ASSERT_EQ(jb->GetName(name, sizeof name), HW_OK);
  EXPECT_EQ(std::string(name), "Changer " + letter);
  ASSERT_EQ(jb->GetDriveCount(), 1);
  ComPtr<IHardwareList> drives;
  ASSERT_EQ(jb->GetDrives(drives.Put()), S_OK);
  ComPtr<ICDRomDevice> drive = Item<ICDRomDevice>(drives.Get(), 0);
  ASSERT_TRUE(drive);
  TDeviceInfo info{};
  ASSERT_EQ(drive->GetDeviceInfo(&info), HW_OK);
  const std::uint32_t driveElement = info.ElementAddress;
  EXPECT_NE(driveElement, 0u);
  ASSERT_EQ(jb->GetMagazineCount(), 1);
  TElementRecord mag{};
  ASSERT_EQ(jb->GetMagazine(0, &mag), HW_OK);
  EXPECT_EQ(mag.SlotCount, 3);
  // The drive set counts slots from 0, so the blank put in slot 1 sits at the base address plus 1,
  // and the changer names that slot "Slot 2".
  const std::uint32_t slot2 = JUKE_SLOT_BASE + 1;
  EXPECT_EQ(jb->GetElementStatus(slot2), esFull);
  EXPECT_EQ(jb->GetElementStatus(JUKE_SLOT_BASE), esEmpty);
  EXPECT_EQ(jb->GetElementStatus(driveElement), esEmpty);
  ASSERT_EQ(jb->GetElementName(slot2, name, sizeof name), HW_OK);
  EXPECT_EQ(std::string(name), "Slot 2");
  // A move needs a disc at its source. The drive is free in both checks, so only the empty first
  // slot makes the second one fail.
  EXPECT_NE(jb->CanMoveMedium(slot2, driveElement), 0);
  EXPECT_EQ(jb->CanMoveMedium(JUKE_SLOT_BASE, driveElement), 0);
  ASSERT_EQ(jb->MoveMedium(slot2, driveElement), HW_OK);
  EXPECT_EQ(jb->GetElementStatus(driveElement), esFull);
  EXPECT_EQ(jb->GetElementStatus(slot2), esEmpty);
  TDiscInfo di{};
  EXPECT_EQ(drive->GetDiskInfo(&di, 0), HW_OK);
  EXPECT_EQ(di.Status & 3, dsBlank);
  // Three slots take the addresses from the base to base + 2, so base + 7 names none of them. The
  // drive is also occupied by now.
  EXPECT_NE(jb->MoveMedium(JUKE_SLOT_BASE + 7, driveElement), HW_OK);
}

TEST_F(OrvHw, DevicesAnswerSeveralThreadsAtOnce) {
  vd::LoadCueImage(*set->FindDrive("F"), WriteFixtureCue());
  ComPtr<ICDRomDevice> f = Device('F');
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  // The threads share one device, while each has its own read procedure entry and buffer. Failures
  // are counted in an atomic and judged once, after the join.
  for (int n = 0; n < 4; ++n) {
    threads.emplace_back([&, n] {
      TProcEntry<TReadProc> read;
      f->GetReadProc(&read);
      std::vector<std::uint8_t> buf(2352);
      for (int i = 0; i < 50; ++i) {
        TDiscInfo di{};
        TTOC toc{};
        if (f->GetDiskInfo(&di, 0) != HW_OK || di.TrackCount != 2) ++failures;
        if (!f->GetTOC(&toc) || toc.LastTrack != 2) ++failures;
        // Thread n reads sectors n * 50 to n * 50 + 49, so the four cover 0 to 199 without
        // overlap, and a mixed-up answer shows as wrong data. The remainder keeps the reads inside
        // track 1 if the counts are raised.
        const int sector = (n * 50 + i) % kTrack1;
        if (read.Proc(read.Handle, sector, 1, 17, buf.data()) != HW_OK ||
            std::memcmp(buf.data(), AudioSector(1, sector).data(), 2352) != 0)
          ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST_F(OrvHw, AWriteErrorCompletesTheRequestBlockWithItsSense) {
  std::shared_ptr<vd::Drive> e = set->FindDrive("E");
  e->InsertBlank(vd::MediumKind::CdR);
  vd::Fault fault;
  fault.kind = vd::FaultKind::WriteError;
  // Sector 40 lies in the second write: the first stores 0 to 31, and the second stores 32 to 39
  // and then fails, which leaves 24 of its 32 sectors unwritten.
  fault.sector = 40;
  e->AddFault(fault);
  OneTrack track;
  ASSERT_NO_FATAL_FAILURE(StartOneTrack(100, track));
  auto& [rec, cmd, write, address] = track;
  std::vector<std::uint8_t> data(2048 * 32, 0x5A);
  TCompletionEvent event;
  TSRB srb{};
  ASSERT_EQ(write.Proc(write.Handle, 0, 0, data.data(), 32 * 2048, &event, &srb, false, nullptr, 31), HW_OK);
  EXPECT_EQ(srb.Status, SS_COMP);
  // The return value only says that the request was taken, so it is HW_OK even here; the failure
  // of the write itself is reported in the request block.
  ASSERT_EQ(write.Proc(write.Handle, 32, 0, data.data(), 32 * 2048, &event, &srb, false, nullptr, 31), HW_OK);
  EXPECT_TRUE(event.WaitFor(0)) << "the event is set on completion";
  EXPECT_EQ(srb.Status, SS_ERR);
  // Key 3 is MEDIUM ERROR and code 0x0C a write error in the SCSI standard. The recorder does not
  // offer such a failure for a retry.
  EXPECT_EQ(srb.Sense.SenseKey & 0x0F, 3);
  EXPECT_EQ(srb.Sense.ASC, 0x0C);
  EXPECT_FALSE(rec->CheckWriteRetry(&srb));
  TWriteErrorInfo wi{};
  ASSERT_EQ(rec->GetWriteErrorInfo(&wi), HW_OK);
  EXPECT_EQ(wi.BytesNotWritten, 24u * 2048) << "sectors 40..63 were not stored";
  EXPECT_EQ(wi.Address, 40) << "the sector that failed";
  // Starting from -1 keeps an output that was never filled in from passing for sector 40.
  std::int32_t failed = -1;
  EXPECT_TRUE(orv::hw::SenseInformation(srb.Sense, &failed));
  EXPECT_EQ(failed, 40);
  // QueryInfo serves more than one kind of request. This record starts zeroed, so its size and
  // code are filled in by hand before the call.
  TLastSRBRequest last{};
  last.Size = sizeof last;
  last.Code = QI_LAST_SRB;
  ASSERT_EQ(rec->QueryInfo(&last), HW_OK);
  EXPECT_EQ(last.Srb.Status, SS_ERR);
  EXPECT_EQ(rec->GetRecorderLastError(&srb.Sense), HW_OK);
  TErrorTextRequest q;
  q.Sense = &srb.Sense;
  ASSERT_EQ(rec->QueryInfo(&q), HW_OK);
  EXPECT_EQ(orv::hw::GetFixedText(q.ErrorName), "WRITE ERROR");
  std::int32_t unused = 0;
  // Cancelling ends the failed job; the disc information must be readable again afterwards.
  EXPECT_EQ(cmd.Proc(cmd.Handle, wcCancel, &unused), HW_OK);
  TDiscInfo di{};
  EXPECT_EQ(rec->GetDiskInfo(&di, 0), HW_OK);
}

TEST_F(OrvHw, ADiscLoadedByTheVdriveToolIsSeenByTheLoadedLibrary) {
  const std::string tool = std::string(ORV_BINARY_DIR) + "/bin/vdrive";
  ComPtr<ICDRomDevice> f = Device('F');
  TDiscInfo di{};
  // The loaded library has already answered for the empty drive before another process changes it,
  // so the later answer must come from the drive's present state and not from one the library
  // remembered.
  EXPECT_EQ(f->GetDiskInfo(&di, 0), HW_NOT_READY);
  auto r = orv::test::RunCommand({tool, "load", "F", WriteFixtureCue()}, 60);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_EQ(f->GetDiskInfo(&di, 0), HW_OK);
  EXPECT_EQ(di.TrackCount, 2);
  TTOC toc{};
  ASSERT_TRUE(f->GetTOC(&toc));
  EXPECT_EQ(toc.Descriptors[2].Address, kTrack1 + kTrack2);
}

TEST_F(OrvHw, ASessionLeftOpenIsClosedLaterByCloseSession) {
  // The case ends by erasing the disc, which needs a rewritable medium.
  set->FindDrive("E")->InsertBlank(vd::MediumKind::CdRw);
  OneTrack track;
  ASSERT_NO_FATAL_FAILURE(StartOneTrack(64, track));
  auto& [rec, cmd, write, address] = track;
  std::vector<std::uint8_t> data(2048 * 64, 1);
  TSRB srb{};
  ASSERT_EQ(write.Proc(write.Handle, 0, 0, data.data(), 64 * 2048, nullptr, &srb, true, nullptr, 31), HW_OK);
  ASSERT_EQ(srb.Status, SS_COMP);
  ASSERT_EQ(cmd.Proc(cmd.Handle, wcFinishTrack, &address), HW_OK);
  ASSERT_EQ(cmd.Proc(cmd.Handle, wcPostgap, &address), HW_OK);
  ASSERT_EQ(rec->Unlock(), HW_OK);   // the job ends without a lead-out: the session stays open

  TDiscInfo di{};
  ASSERT_EQ(rec->GetDiskInfo(&di, 0), HW_OK);
  EXPECT_EQ(di.Status & 3, dsAppendable);
  EXPECT_NE(di.Status & 4, 0) << "an open session";
  EXPECT_NE(di.Erasable, 0);

  // Closing the session here also finishes the disc: its state goes from appendable with an open
  // session to complete, and its TOC can be read.
  ASSERT_EQ(rec->CloseSession(0, false), HW_OK);
  ASSERT_EQ(rec->GetDiskInfo(&di, 0), HW_OK);
  EXPECT_EQ(di.Status & 3, dsComplete);
  TTOC toc{};
  EXPECT_TRUE(rec->GetTOC(&toc));

  ASSERT_EQ(rec->EraseDisc(1), HW_OK);
  ASSERT_EQ(rec->GetDiskInfo(&di, 0), HW_OK);
  EXPECT_EQ(di.Status & 3, dsBlank);
}

}  // namespace

// The recorder writes only where the address contract says, and refuses anything else with its
// own reason; nothing is written by a refused command.
namespace {

// One row describes a job with a single track of 64 sectors, which may be moved off its proper
// place at the cue sheet or at the first write. The shifts are relative to the recorder's own next
// address, so one scheme fits CDs and DVDs. A key of 0 marks a job that must succeed.
struct RefusalCase {
  const char* name;
  vd::MediumKind kind;
  std::int32_t method;
  std::int32_t startShift;    // added to the cue's first start (S)
  std::uint16_t pregap;       // the cue entry's pre-gap
  std::int32_t writeShift;    // added to the address of the first write
  std::uint8_t key, asc, ascq;  // the expected refusal (0: none)
  const char* reason;         // words of the recorder's reason
};

class OrvHwRefusals : public OrvHw, public ::testing::WithParamInterface<RefusalCase> {};

// A row ends in one of three ways: the cue sheet is refused, the data is written and read back, or
// the write is refused. The first two return early, and what follows them handles the third.
TEST_P(OrvHwRefusals, AddressesOtherThanTheNextWritableOneAreRefused) {
  const RefusalCase c = GetParam();
  auto drive = set->FindDrive("E");
  drive->InsertBlank(c.kind);
  const bool dvd = vd::IsDvd(c.kind);
  ComPtr<ICDRDevice> rec = Device('E').As<ICDRDevice>();
  ASSERT_TRUE(rec);
  TDiscInfo di{};
  ASSERT_EQ(rec->GetDiskInfo(&di, 0), HW_OK);
  EXPECT_EQ(di.NextWritable, dvd ? 150 : 0) << "+10 - 150 is where the first track starts";
  // A DVD has no pre-gap, yet NextWritable carries the same 150 there, so one subtraction serves
  // both: 150 - 150 = 0 on a DVD and 0 - 150 = -150 on a CD.
  const std::int32_t start = di.NextWritable - 150;

  ASSERT_EQ(rec->InitWrite(-1, false, c.method, nullptr), HW_OK);
  TCueSheet cue{};
  cue.Header.StructSize = CUE_HEADER_SIZE;
  cue.Header.NumOfTracks = 1;
  TCueSheetEntry& e = cue.Entries[0];
  e.StructSize = CUE_ENTRY_SIZE;
  e.TrackNr = 1;
  e.Ctrl = 4;
  e.PreGapLength = c.pregap;
  e.TrackStart = start + c.startShift;
  e.TrackLength = 64;
  // Only part of the reason is searched for, so a row holds just the words that matter. The ASSERT
  // inside returns from the lambda alone, not from the test.
  auto expectRefusal = [&](std::int32_t result, const TSenseData& sense) {
    EXPECT_NE(result, HW_OK);
    EXPECT_EQ(sense.SenseKey & 0x0F, c.key);
    EXPECT_EQ(sense.ASC, c.asc);
    EXPECT_EQ(sense.ASCQ, c.ascq);
    TErrorTextRequest q;
    q.Sense = &sense;
    ASSERT_EQ(rec->QueryInfo(&q), HW_OK);
    EXPECT_NE(orv::hw::GetFixedText(q.ErrorText).find(c.reason), std::string::npos)
        << orv::hw::GetFixedText(q.ErrorName) << ": " << orv::hw::GetFixedText(q.ErrorText);
  };
  const std::int32_t sent = rec->SendCueSheet(&cue);
  // These are the rules the cue sheet itself must meet: the right start, at least 150 sectors of
  // first pre-gap for a CD that is not written track-at-once, and no pre-gap on a DVD. A new row
  // refused at this stage has to match this condition, or the assertion below it fails.
  if (c.startShift != 0 || (!dvd && c.method != wmTAO && c.pregap < 150) || (dvd && c.pregap != 0)) {
    TSenseData s{};
    rec->GetLastError(&s);
    expectRefusal(sent, s);
    EXPECT_EQ(rec->Unlock(), HW_OK);
    // The state is asked of the virtual drive itself, so this does not depend on what the recorder
    // reports about its own refusal.
    EXPECT_EQ(drive->GetDiscInformation().state, vd::DiscState::Blank);
    return;
  }
  ASSERT_EQ(sent, HW_OK);
  TProcEntry<TCommandProc> cmd;
  TProcEntry<TWriteProc> write;
  ASSERT_EQ(rec->GetCommandProc(&cmd), HW_OK);
  ASSERT_EQ(rec->GetWriteProc(&write), HW_OK);
  std::int32_t address = start;
  ASSERT_EQ(cmd.Proc(cmd.Handle, wcLeadIn, &address), HW_OK);
  ASSERT_EQ(cmd.Proc(cmd.Handle, wcPregap, &address), HW_OK);
  // Track-at-once on a CD: the recorder's pre-gap of at least 150 sectors; else the cue's.
  address += dvd ? 0 : (c.method == wmTAO ? std::max<std::int32_t>(c.pregap, 150) : c.pregap);
  // A CD comes from -150 plus 150 sectors of gap and a DVD from 0 plus none, so both arrive at the
  // same address.
  EXPECT_EQ(address, 0) << "track 1's data at LBA 0";
  ASSERT_EQ(cmd.Proc(cmd.Handle, wcStartTrack, &address), HW_OK);
  std::vector<std::uint8_t> data(2048 * 64, 0x6B);
  TSRB srb{};
  // A write to the wrong address is still accepted as a request: TAO_CD_write_before sends its
  // data to 0 - 150 = -150 and gets HW_OK, with the refusal in the request block.
  ASSERT_EQ(write.Proc(write.Handle, address + c.writeShift, 0, data.data(), 64 * 2048, nullptr, &srb, true,
                       nullptr, 31),
            HW_OK);
  if (c.key == 0) {
    EXPECT_EQ(srb.Status, SS_COMP);
    std::vector<std::uint8_t> back(2048);
    std::int32_t u = 0;
    cmd.Proc(cmd.Handle, wcCancel, &u);
    drive->ReadSectors(0, 1, vd::SectorFormat::Mode1, back.data(), back.size());
    EXPECT_EQ(back[0], 0x6B);
    return;
  }
  EXPECT_EQ(srb.Status, SS_ERR);
  // The write procedure returned HW_OK, so HW_FAILED is passed in its place; what is really
  // checked here is the sense data and its text.
  expectRefusal(HW_FAILED, srb.Sense);
  std::int32_t named = 0;
  EXPECT_TRUE(orv::hw::SenseInformation(srb.Sense, &named));
  EXPECT_EQ(named, address + c.writeShift) << "the sense names the address that was refused";
  TWriteErrorInfo wi{};
  ASSERT_EQ(rec->GetWriteErrorInfo(&wi), HW_OK);
  // A refused write stores nothing, so all 64 sectors count, unlike a medium error, where the
  // sectors before the bad one are kept.
  EXPECT_EQ(wi.BytesNotWritten, 64u * 2048);
  std::int32_t u = 0;
  cmd.Proc(cmd.Handle, wcCancel, &u);
  std::vector<std::uint8_t> back(2048);
  // Looks both at the place the data should have gone and at the place that was asked for. An
  // unwritten sector may throw on reading, which proves the point as well as other contents do.
  for (std::int32_t lba : {0, address + c.writeShift}) {
    try {
      drive->ReadSectors(lba, 1, vd::SectorFormat::Mode1, back.data(), back.size());
      EXPECT_NE(back[0], 0x6B) << "sector " << lba << " was written";
    } catch (const vd::DriveError&) {
      // not written: unreadable
    }
  }
}

// Each row's name becomes part of a test name, so it must be unique and made of letters, digits
// and underscores only.
INSTANTIATE_TEST_SUITE_P(
    Contract, OrvHwRefusals,
    ::testing::Values(
        RefusalCase{"TAO_CD_at_the_address", vd::MediumKind::CdR, wmTAO, 0, 0, 0, 0, 0, 0, ""},
        RefusalCase{"SAO_CD_at_the_address", vd::MediumKind::CdR, wmSAO, 0, 150, 0, 0, 0, 0, ""},
        RefusalCase{"TAO_DVD_at_the_address", vd::MediumKind::DvdPlusR, wmTAO, 0, 0, 0, 0, 0, 0, ""},
        RefusalCase{"TAO_CD_write_behind", vd::MediumKind::CdR, wmTAO, 0, 0, 150, 5, 0x21, 0x02,
                    "the next writable address is 0"},
        RefusalCase{"TAO_CD_write_before", vd::MediumKind::CdR, wmTAO, 0, 150, -150, 5, 0x21, 0x02,
                    "the next writable address is 0"},
        RefusalCase{"SAO_CD_write_behind", vd::MediumKind::CdRw, wmSAO, 0, 150, 1, 5, 0x21, 0x02,
                    "the next writable address is 0"},
        RefusalCase{"DVD_write_behind", vd::MediumKind::DvdMinusR, wmSAO, 0, 0, 16, 5, 0x21, 0x02,
                    "the next writable address is 0"},
        RefusalCase{"CD_cue_starts_at_the_data", vd::MediumKind::CdR, wmSAO, 150, 150, 0, 5, 0x21, 0x02,
                    "the next writable address is -150"},
        RefusalCase{"DVD_cue_starts_late", vd::MediumKind::DvdRam, wmTAO, 32, 0, 0, 5, 0x21, 0x02,
                    "the next writable address is 0"},
        RefusalCase{"SAO_CD_without_first_pregap", vd::MediumKind::CdR, wmSAO, 0, 0, 0, 5, 0x26, 0x00,
                    "needs a pre-gap of 150 sectors"},
        RefusalCase{"DVD_cue_with_a_pregap", vd::MediumKind::DvdMinusRw, wmSAO, 0, 150, 0, 5, 0x26, 0x00,
                    "a DVD has no gaps"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// The read requests of a track copy: the sequence the drive insists on, every raw and cooked
// mode a track's sectors give, the subchannel delivered shifted by the drive's offsets (and
// code 11 unshifted), read faults over a range and the repair of a damaged Q channel.
TEST_F(OrvHw, ReadRequestsOfATrackCopy) {
  vd::LoadCueImage(*set->FindDrive("F"), WriteFixtureCue());
  ComPtr<ICDRomDevice> f = Device('F');
  ASSERT_TRUE(f);
  orv::hw::TTrackInfo t2{};
  ASSERT_EQ(f->GetTrackInfo(2, &t2, 0), HW_OK);

  // A sector of 2448 bytes is 2352 bytes of main data followed by 96 of subchannel, so the
  // subchannel of buffer sector k begins at k * 2448 + 2352.
  std::vector<std::uint8_t> buf(2448 * 8);
  TReadSectorsRequest read;
  read.Track = &t2;
  read.Part = 1;
  read.SectorMode = 20;
  read.SectorSize = 2448;
  read.Count = 8;
  // The position counts from the start of the track's data, so 10 means disc address 300 + 10 and
  // returns the fixture's sector 10 of track 2.
  read.Position = 10;
  read.Buffer = buf.data();
  EXPECT_EQ(f->ExecuteRequest(&read), HW_FAILED) << "no part begun";
  TSenseData sense{};
  f->GetLastError(&sense);
  // Code 0x2C is a command sequence error in the SCSI standard: the request itself is well formed
  // but comes too early.
  EXPECT_EQ(sense.ASC, 0x2C);

  TReadPartRequest begin;
  begin.Track = &t2;
  begin.Part = 1;
  begin.SectorMode = 20;
  begin.SectorSize = 2448;
  orv::hw::TTrackInfo wrong = t2;
  wrong.Start = wrong.Start + 1;
  begin.Track = &wrong;
  EXPECT_NE(f->ExecuteRequest(&begin), HW_OK) << "a record that is no track of the disc";
  begin.Track = &t2;
  ASSERT_EQ(f->ExecuteRequest(&begin), HW_OK);   // code 10
  // The same request is accepted with its default code and with ER_READ_PART_BEGIN; the reads
  // below depend on a part having been begun.
  begin.Code = ER_READ_PART_BEGIN;
  ASSERT_EQ(f->ExecuteRequest(&begin), HW_OK);
  begin.SectorSize = 2352;
  EXPECT_EQ(f->ExecuteRequest(&begin), HW_INVALID_ARGUMENT) << "size and mode disagree";
  begin.SectorSize = 2448;

  ASSERT_EQ(f->ExecuteRequest(&read), HW_OK);
  for (int k = 0; k < 8; ++k)
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data()) + k * 2448, 2352), AudioSector(2, 10 + k));
  // This copy, taken before the case sets any offset, is the reference for the shifted, unshifted
  // and repaired subchannel below.
  std::vector<std::uint8_t> straight(buf.begin(), buf.begin() + 8 * 2448);

  // A drive that delivers the subchannel 2 sectors late (audio, 96 bytes): buffer sector k has
  // the subchannel of sector k - 2; code 11 gives the subchannel as it lies on the disc.
  set->FindDrive("F")->SetSubchannelOffsets({0, 0, 0}, {0, 0, 2});
  TCapabilities caps{};
  ASSERT_EQ(f->GetCapabilities(&caps), HW_OK);
  EXPECT_EQ(caps.SubchannelOffset96[2], 2);
  ASSERT_EQ(f->ExecuteRequest(&read), HW_OK);
  // Buffer sectors 0 and 1 carry the subchannel of track sectors 8 and 9, which the reference does
  // not hold, so the comparison starts at 2.
  for (int k = 2; k < 8; ++k)
    EXPECT_EQ(0, std::memcmp(buf.data() + k * 2448 + 2352, straight.data() + (k - 2) * 2448 + 2352, 96)) << k;
  EXPECT_EQ(0, std::memcmp(buf.data(), straight.data(), 2352)) << "main data stays";
  std::vector<std::uint8_t> sub(96 * 3);
  TReadSectorsRequest lead = read;
  lead.Code = ER_READ_SUBCHANNEL;
  // A negative count reads the sectors before the position: -3 at 13 gives sectors 10 to 12, the
  // first three of the reference.
  lead.Count = -3;
  lead.Position = 13;
  lead.Buffer = sub.data();
  ASSERT_EQ(f->ExecuteRequest(&lead), HW_OK);
  for (int k = 0; k < 3; ++k)
    EXPECT_EQ(0, std::memcmp(sub.data() + k * 96, straight.data() + k * 2448 + 2352, 96)) << k;

  // A damaged Q channel is rebuilt from the position by the prepare request; NoRepair keeps it.
  std::vector<std::uint8_t> damaged(straight.begin(), straight.begin() + 2448);
  damaged[2352 + 20] ^= 0x40;   // a Q bit of the raw subchannel (bit 6 of the byte)
  TPrepareDataRequest prep;
  prep.Track = &t2;
  prep.Part = 1;
  prep.SectorMode = 20;
  prep.SectorSize = 2448;
  prep.Count = 1;
  prep.Position = 10;
  prep.Buffer = damaged.data();
  // Both prepare requests work on the same buffer: the first must leave the damage in place so
  // that the second has something to repair.
  prep.NoRepair = 1;
  ASSERT_EQ(f->ExecuteRequest(&prep), HW_OK);
  EXPECT_NE(0, std::memcmp(damaged.data() + 2352, straight.data() + 2352, 96));
  prep.NoRepair = 0;
  ASSERT_EQ(f->ExecuteRequest(&prep), HW_OK);
  EXPECT_EQ(0, std::memcmp(damaged.data() + 2352, straight.data() + 2352, 96));

  // A read fault over a range: a read reaching it fails naming its first sector there.
  set->FindDrive("F")->AddFault({vd::FaultKind::ReadError, kTrack1 + 100, {}, 4});
  // Eight sectors from 98 cover disc addresses 398 to 405 and run into the fault at 400 to 403. A
  // read from 104 begins at 404, just behind it, and succeeds.
  read.Position = 98;
  EXPECT_EQ(f->ExecuteRequest(&read), HW_FAILED);
  f->GetLastError(&sense);
  EXPECT_EQ(sense.ASC, 0x11);
  std::int32_t at = 0;
  ASSERT_TRUE(orv::hw::SenseInformation(sense, &at));
  EXPECT_EQ(at, kTrack1 + 100);
  read.Position = 104;
  EXPECT_EQ(f->ExecuteRequest(&read), HW_OK);

  // Copied from the request that began the part, so it names the same track, part, mode and sector
  // size.
  TReadPartRequest finish = begin;
  finish.Code = ER_READ_PART_FINISH;
  ASSERT_EQ(f->ExecuteRequest(&finish), HW_OK);
  EXPECT_EQ(f->ExecuteRequest(&read), HW_FAILED) << "the part is finished";
}
