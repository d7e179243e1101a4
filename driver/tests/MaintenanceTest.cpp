// Check and repair, defragment and erase as the control interface serves them on a mounted
// volume: a broken volume descriptor sequence, a write that failed and an entry block that no
// longer reads are repaired; fragmented files end in one extent each. Every result is read back
// by udfinfo, the kernel (the kernel mount check) and a second mount.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

#include "DriverTestUtil.h"
#include "TestSupport.h"
#include "WriteTestUtil.h"
#include "driver/control/Control.h"
#include "driver/control/ControlSocket.h"
#include "driver/core/Driver.h"
#include "driver/front/Format.h"
#include "driver/front/Erase.h"
#include "driver/core/Maintenance.h"
#include "driver/core/Notify.h"
#include "driver/core/Storage.h"
#include "driver/udf/UdfPrimitives.h"
#include "driver/core/UdfRead.h"
#include "platform/kelvor/Kelvor.h"

namespace orv::driver::test {
namespace {

using orv::test::FindTool;

// A requests connection of the process's own control interface, as a client of the daemon's
// user has it.
struct Requester {
  ControlConnection conn;
  uint32_t handle = 0;
  Requester() {
    static uint64_t next = 9000;
    conn.id = next++;
    conn.uid = static_cast<uint32_t>(geteuid());
    ControlInterface::Global().ownerUid = conn.uid;
    RegisterListenerRecord r;
    r.flags = 1;
    std::vector<uint8_t> b(reinterpret_cast<uint8_t*>(&r), reinterpret_cast<uint8_t*>(&r) + sizeof r);
    EXPECT_EQ(ControlInterface::Global().Serve(conn, CTL_REGISTER_LISTENER, b), 0u);
    std::memcpy(&handle, b.data() + 12, 4);
  }
  ~Requester() { ControlInterface::Global().ConnectionClosed(conn); }
  template <typename R>
  uint8_t Call(uint32_t code, R& r, char letter) {
    r.head.listenerHandle = handle;
    r.head.driveIndex = static_cast<uint8_t>(letter - 'A');
    std::vector<uint8_t> b(reinterpret_cast<uint8_t*>(&r), reinterpret_cast<uint8_t*>(&r) + sizeof r);
    EXPECT_EQ(ControlInterface::Global().Serve(conn, code, b), 0u);
    std::memcpy(&r, b.data(), std::min(b.size(), sizeof r));
    return r.head.requestError;
  }
};

nt::NTSTATUS WriteFile(Volume& v, const std::string& path, const std::string& bytes) {
  Volume::Handle* h = nullptr;
  nt::NTSTATUS s = v.Create(path, Volume::Want::File, FILE_OVERWRITE_IF, 0, &h);
  if (!nt::NT_SUCCESS(s)) return s;
  s = v.Write(h, 0, static_cast<uint32_t>(bytes.size()), reinterpret_cast<const uint8_t*>(bytes.data()));
  v.Close(h);
  return s;
}

nt::NTSTATUS FlushAll(Volume& v) {
  Volume::Handle* h = nullptr;
  nt::NTSTATUS s = v.Open("/", Volume::Want::Folder, &h);
  if (!nt::NT_SUCCESS(s)) return s;
  s = v.Flush(h);
  v.Close(h);
  return s;
}

// Files that grow by 64 KiB in turn, written through (non-cached), so that their runs alternate
// and each lies in several extents.
bool WriteInTurn(Volume& v, const std::map<std::string, std::string>& files, const std::vector<std::string>& names) {
  std::map<std::string, Volume::Handle*> open;
  for (const std::string& n : names)
    if (v.Create(n, Volume::Want::File, FILE_CREATE, 0, &open[n], 0x1 | 0x2 | 0x80 | 0x100 | 0x100000, 0x7, true) != 0)
      return false;
  bool ok = true;
  for (uint64_t at = 0; ok; at += 65536) {
    bool any = false;
    for (const std::string& n : names) {
      const std::string& b = files.at(n);
      if (at >= b.size()) continue;
      any = true;
      std::string piece = b.substr(at, 65536);
      piece.resize((piece.size() + 2047) / 2048 * 2048, '\0');
      ok = ok && v.Write(open[n], at, static_cast<uint32_t>(piece.size()),
                         reinterpret_cast<const uint8_t*>(piece.data())) == nt::STATUS_SUCCESS;
    }
    if (!any) break;
  }
  for (const std::string& n : names) {
    ok = ok && v.SetEndOfFile(open[n], files.at(n).size()) == nt::STATUS_SUCCESS;
    v.Close(open[n]);
  }
  return ok && FlushAll(v) == nt::STATUS_SUCCESS;
}

DIR_NODE* NodeOf(VCB& vcb, const std::string& name) {
  for (auto& c : vcb.root->children)
    if (ToUtf8(c->name) == name) return c.get();
  return nullptr;
}

uint32_t DataExtentsOf(const DIR_NODE& n) {
  uint32_t k = 0;
  for (const Extent& e : n.extents) k += e.kind == 0;
  return k;
}

// What the kernel and udfinfo read of the medium: the files with their bytes, no warnings.
void ExpectOutsideReaders(vdrive::Drive& d, const std::string& dir, const std::map<std::string, std::string>& files) {
  const std::string img = dir + "/out.udf";
  ExportMedium(d, img);
  if (!FindTool("udfinfo").empty()) {
    UdfinfoResult info = UdfinfoOf(img);
    EXPECT_EQ(info.exitCode, 0) << info.warnings;
    EXPECT_EQ(info.warnings, "");
    EXPECT_EQ(info.values["integrity"], "closed");
    EXPECT_EQ(info.values["numfiles"], std::to_string(files.size()));
  }
  ExpectKernelReads(img, files);
}

class MaintenanceTest : public ::testing::Test {
 protected:
  void SetUp() override { AllowWrites(); }
  void TearDown() override { RestoreSettings(); }
};

// The physical format of a DVD+RW leaves the drive formatting in the background (medium record
// byte 74 = 2). Before the disc leaves through the storage eject on a volume handle, and at the
// system's shutdown, the driver stops it (CloseSession 0, 0); the volume on it is whole. The
// shutdown then reaches the drive, once. A disc without a running format is left alone, and so
// is every other medium.
TEST_F(MaintenanceTest, ABackgroundFormatIsStoppedBeforeAnEjectAndAtShutdown) {
  constexpr char kStopCode[] = "CONTROL A0112044";
  for (const bool byEject : {true, false}) {
    SCOPED_TRACE(byEject ? "eject" : "shutdown");
    const char letter = byEject ? 'P' : 'Q';
    auto d = BlankDrive("dvd+rw", letter);
    Volume v(d, letter);
    bool formatted = false;
    uint8_t status[14] = {};
    ASSERT_EQ(FormatVolumeMediumPhysically(v, 0, &formatted, status), nt::STATUS_SUCCESS);
    ASSERT_TRUE(formatted);
    EXPECT_EQ(v.Device().MediaRecord()[74], 2) << "formatting in the background";
    ASSERT_EQ(FormatVolume(v, 0, 0x0201, "BG"), nt::STATUS_SUCCESS);
    ASSERT_EQ(v.Mount(), nt::STATUS_SUCCESS);
    v.Device().ClearLog();
    if (byEject) {
      Volume::Handle* h = nullptr;
      ASSERT_EQ(v.Open("", Volume::Want::Any, &h), nt::STATUS_SUCCESS);
      EXPECT_EQ(v.DeviceControl(h, kelvor::IOCTL_STORAGE_EJECT_MEDIA, nullptr, 0), nt::STATUS_SUCCESS);
      v.Close(h);
      EXPECT_TRUE(d->TrayOpen());
      d->LoadTray();
    } else {
      EXPECT_EQ(Volume::Shutdown(), nt::STATUS_SUCCESS);
    }
    auto count = [](const std::vector<std::string>& log, const char* what) {
      return std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(what, 0) == 0; });
    };
    const auto log = v.Device().Log();
    EXPECT_EQ(count(log, kStopCode), 1);
    if (!byEject) {
      EXPECT_EQ(v.Device().MediaRecord()[74], 1) << "stopped";
      // The drive is told of the shutdown once, after the stop.
      EXPECT_EQ(count(log, "SHUTDOWN OK"), 1);
      EXPECT_GT(std::find(log.begin(), log.end(), "SHUTDOWN OK"),
                std::find_if(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(kStopCode, 0) == 0; }));
      // Stopped and shut down already: a second shutdown asks the drive nothing more.
      v.Device().ClearLog();
      EXPECT_EQ(Volume::Shutdown(), nt::STATUS_SUCCESS);
      const auto again = v.Device().Log();
      EXPECT_EQ(count(again, kStopCode), 0);
      EXPECT_EQ(count(again, "SHUTDOWN"), 0);
    }
    EXPECT_EQ(v.Dismount(), nt::STATUS_SUCCESS);
  }
  // A DVD-RAM never formats in the background: nothing is sent.
  auto ram = BlankDrive("dvd-ram", 'R');
  Volume v(ram, 'R');
  ASSERT_EQ(FormatVolume(v, 0, 0x0201, "RAM"), nt::STATUS_SUCCESS);
  ASSERT_EQ(v.Mount(), nt::STATUS_SUCCESS);
  v.Device().ClearLog();
  EXPECT_EQ(Volume::Shutdown(), nt::STATUS_SUCCESS);
  for (const std::string& l : v.Device().Log()) EXPECT_NE(l.rfind(kStopCode, 0), 0u) << l;
}

// The drive below a mounted volume goes away (Plug and Play). A query-remove is refused while a
// file is open and otherwise takes the volume (written back first).
// A removal the system announced writes back what is pending. A surprise removal with a handle
// open leaves the volume invalid (the handle fails) until that handle goes; every next access
// mounts afresh. The invalidation of a drive's volumes does the same on request.
TEST_F(MaintenanceTest, RemovalAndInvalidationGiveTheVolumeUpAndTheNextAccessMountsAfresh) {
  ORV_REQUIRE_TOOL("mkudffs");
  const std::string dir = orv::test::MakeTempDir();
  auto d = DriveWithImage(Mkudffs(dir, "dvdram", 8000), "dvd-ram", 'U');
  Volume v(d, 'U');
  ASSERT_EQ(v.Mount(), nt::STATUS_SUCCESS);
  const std::string text = RandomBytes(5000, 81);
  ASSERT_TRUE(AddFile(v, "/", "kept.bin"));
  ASSERT_EQ(WriteWhole(v, "/kept.bin", text, 4096, false), nt::STATUS_SUCCESS);
  auto reads = [&](Volume::Handle* h) {
    uint8_t b[16];
    uint32_t got = 0;
    return v.Read(h, 0, sizeof b, b, &got);
  };
  auto mountedVolumes = [] { return Driver::Global().volumes.size(); };

  Volume::Handle* h = nullptr;
  ASSERT_EQ(v.Open("/kept.bin", Volume::Want::File, &h), nt::STATUS_SUCCESS);
  EXPECT_EQ(v.Pnp(1), nt::STATUS_ACCESS_DENIED);   // query-remove: a file is open
  EXPECT_EQ(reads(h), nt::STATUS_SUCCESS);
  v.Close(h);
  // Announced removal: what is pending (kept.bin's entry) is written back first.
  const size_t before = mountedVolumes();
  EXPECT_EQ(v.Pnp(1), nt::STATUS_SUCCESS);
  EXPECT_EQ(v.Pnp(2), nt::STATUS_SUCCESS);
  EXPECT_EQ(mountedVolumes(), before - 1);
  {
    // Another reader of the medium finds the file whole.
    Volume other(d, 'U');
    EXPECT_EQ(ReadAll(other, "/kept.bin"), text);
    EXPECT_EQ(other.Dismount(), nt::STATUS_SUCCESS);
  }
  EXPECT_EQ(ReadAll(v, "/kept.bin"), text);   // mounted afresh

  // Surprise removal with a handle open: the handle fails, the volume stays until it closes.
  ASSERT_EQ(v.Open("/kept.bin", Volume::Want::File, &h), nt::STATUS_SUCCESS);
  EXPECT_EQ(v.Pnp(23), nt::STATUS_SUCCESS);
  VCB* old = nullptr;
  for (VCB* x : Driver::Global().volumes)
    if (x->vcbCondition == 2) old = x;
  ASSERT_NE(old, nullptr);
  EXPECT_NE(reads(h), nt::STATUS_SUCCESS);
  EXPECT_EQ(ReadAll(v, "/kept.bin"), text);   // the next access mounts afresh beside it
  v.Close(h);

  // Invalidation on request, a handle open.
  ASSERT_EQ(v.Open("/kept.bin", Volume::Want::File, &h), nt::STATUS_SUCCESS);
  EXPECT_EQ(v.InvalidateVolumes(), nt::STATUS_SUCCESS);
  EXPECT_NE(reads(h), nt::STATUS_SUCCESS);
  v.Close(h);
  EXPECT_EQ(ReadAll(v, "/kept.bin"), text);
  // A granted query takes the volume; a cancel then finds none; the next access mounts afresh.
  EXPECT_EQ(v.Pnp(1), nt::STATUS_SUCCESS);
  EXPECT_EQ(v.Pnp(3), nt::STATUS_SUCCESS);
  EXPECT_EQ(ReadAll(v, "/kept.bin"), text);
  EXPECT_EQ(v.Dismount(), nt::STATUS_SUCCESS);
}

// A main volume descriptor sequence whose first block no longer reads as a descriptor: the mount
// reads the reserve copy and marks the volume damaged, so changes wait; the repair writes the
// block again from its twin and the volume takes changes once more. On an undamaged volume the
// repair checks nothing and says so ("not checked", never "Okay").
TEST_F(MaintenanceTest, RepairRestoresABrokenVolumeDescriptorSequence) {
  ORV_REQUIRE_TOOL("mkudffs");
  const std::string dir = orv::test::MakeTempDir();
  for (const char* media : {"cdrw", "dvdram"}) {
    SCOPED_TRACE(media);
    const std::string img = Mkudffs(dir, media, 20000);
    std::map<std::string, std::string> files = {{"/one.bin", RandomBytes(100000, 1)}};
    {
      auto d = DriveWithImage(img, std::string(media) == "cdrw" ? "cd-rw" : "dvd-ram", 'R');
      Volume v(d, 'R');
      ASSERT_EQ(WriteFile(v, "/one.bin", files["/one.bin"]), nt::STATUS_SUCCESS);
      ASSERT_EQ(FlushAll(v), nt::STATUS_SUCCESS);
      Requester q;
      RepairVolumeRecord r;
      EXPECT_EQ(q.Call(CTL_REPAIR_VOLUME, r, 'R'), REQ_DONE);
      for (int i = 0; i < 3; ++i) EXPECT_EQ(r.fixedAreas[i], RepairNotChecked) << i;
      EXPECT_EQ(r.sessionScan, RepairNotChecked);
      EXPECT_EQ(v.Dismount(), nt::STATUS_SUCCESS);
      // The main sequence's first block: a stray byte in its body breaks its CRC.
      std::vector<uint8_t> block(2048);
      d->ReadSectors(256, 1, vdrive::SectorFormat::Mode1, block.data(), block.size());
      const uint32_t mainAt = Le32(block.data() + 20);
      d->ReadSectors(static_cast<int32_t>(mainAt), 1, vdrive::SectorFormat::Mode1, block.data(), block.size());
      block[100] ^= 0x5A;
      // The medium is written in whole packets on a CD-RW.
      const int32_t packet = std::string(media) == "cdrw" ? 32 : 16;
      const int32_t first = static_cast<int32_t>(mainAt) / packet * packet;
      std::vector<uint8_t> whole(static_cast<size_t>(packet) * 2048);
      d->ReadSectors(first, static_cast<uint32_t>(packet), vdrive::SectorFormat::Mode1, whole.data(), whole.size());
      std::memcpy(whole.data() + (mainAt - first) * 2048, block.data(), 2048);
      d->WriteRandom(first, whole.data(), static_cast<uint32_t>(packet));
    }
    auto d = vdrive::DriveSet::Open()->FindDrive("R");
    ASSERT_TRUE(d);
    {
      Volume v(d, 'R');
      ASSERT_EQ(v.Mount(), nt::STATUS_SUCCESS);
      EXPECT_NE(WriteFile(v, "/two.bin", "refused while damaged"), nt::STATUS_SUCCESS);
      Requester q;
      RepairVolumeRecord r;
      EXPECT_EQ(q.Call(CTL_REPAIR_VOLUME, r, 'R'), REQ_DONE) << testing::PrintToString(Driver::Global().TakeLog());
      EXPECT_EQ(r.head.replyCode, 0x93);
      EXPECT_EQ(r.fixedAreas[0], RepairOkay);
      EXPECT_EQ(r.fixedAreas[1], RepairRepaired);
      EXPECT_EQ(r.fixedAreas[2], RepairOkay);
      EXPECT_EQ(r.sessionScan, RepairNotChecked);
      // A copy of the packed record's field: a reference to it would be misaligned.
      EXPECT_EQ(uint32_t{r.sectorsLost}, 0u);
      files["/two.bin"] = "written after the repair\n";
      EXPECT_EQ(WriteFile(v, "/two.bin", files["/two.bin"]), nt::STATUS_SUCCESS);
      EXPECT_EQ(v.Dismount(), nt::STATUS_SUCCESS);
    }
    {
      Volume v(d, 'R');
      ASSERT_EQ(v.Mount(), nt::STATUS_SUCCESS);
      EXPECT_FALSE(VcbOf(v).reserveSequenceRead);
      for (const auto& [path, bytes] : files) EXPECT_EQ(ReadAll(v, path), bytes) << path;
      EXPECT_EQ(v.Dismount(), nt::STATUS_SUCCESS);
    }
    ExpectOutsideReaders(*d, dir, files);
  }
}

// A write-once volume whose last allocation table no longer reads is refused at mount; the repair
// finds the table before it in the open session, writes it again at the next writable address and
// counts what came after it as lost. The volume mounts again, takes a new file, its session is
// closed, and udfinfo and the kernel read what survived.
TEST_F(MaintenanceTest, RepairOfAWriteOnceVolumeAfterItsLastTableStopsReading) {
  ORV_REQUIRE_TOOL("udfinfo");
  const std::string dir = orv::test::MakeTempDir();
  auto set = vdrive::DriveSet::Open();
  auto d = set->FindDrive("V");
  if (!d) d = set->AddDrive("V", vdrive::DriveType::Recorder);
  d->ClearFaults();
  d->RemoveMedium();
  d->InsertBlank(*vdrive::MediumKindFromName("cd-r"));
  std::map<std::string, std::string> files = {{"/kept.bin", RandomBytes(200000, 31)}, {"/small.txt", "first commit\n"}};
  uint32_t lastTable = 0;
  {
    Volume v(d, 'V');
    ASSERT_EQ(FormatVolume(v, 2, 0x0201, "Scanned"), nt::STATUS_SUCCESS);
    for (const auto& [path, bytes] : files) ASSERT_EQ(WriteFile(v, path, bytes), nt::STATUS_SUCCESS) << path;
    ASSERT_EQ(FlushAll(v), nt::STATUS_SUCCESS);
    // Written after the table that will survive: lost with the last table.
    ASSERT_EQ(WriteFile(v, "/late.bin", RandomBytes(50000, 32)), nt::STATUS_SUCCESS);
    ASSERT_EQ(FlushAll(v), nt::STATUS_SUCCESS);
    VCB& vcb = VcbOf(v);
    ASSERT_NE(vcb.previousVat, 0xFFFFFFFFu);
    lastTable = vcb.partitions.front().start + vcb.previousVat;
    EXPECT_EQ(v.Dismount(), nt::STATUS_SUCCESS);
  }
  vdrive::Fault f;
  f.kind = vdrive::FaultKind::ReadError;
  f.sector = static_cast<int32_t>(lastTable);
  d->AddFault(f);
  {
    Volume v(d, 'V');
    EXPECT_EQ(v.Mount(), nt::STATUS_UNRECOGNIZED_VOLUME);
    Requester q;
    RepairVolumeRecord r;
    EXPECT_EQ(q.Call(CTL_REPAIR_VOLUME, r, 'V'), REQ_DONE) << testing::PrintToString(Driver::Global().TakeLog());
    EXPECT_EQ(r.fixedAreas[0], RepairOkay);
    EXPECT_EQ(r.fixedAreas[1], RepairOkay);
    EXPECT_EQ(r.fixedAreas[2], RepairOkay);
    EXPECT_EQ(r.sessionScan, RepairRepaired);
    EXPECT_EQ(r.furtherAreas[0], RepairNotChecked);
    EXPECT_EQ(r.furtherAreas[1], RepairNotChecked);
    // The late file's data and entry and the last table at least.
    EXPECT_GT(uint32_t{r.sectorsLost}, 50000u / 2048);
    ASSERT_EQ(v.Mount(), nt::STATUS_SUCCESS);
    for (const auto& [path, bytes] : files) EXPECT_EQ(ReadAll(v, path), bytes) << path;
    Volume::Handle* h = nullptr;
    EXPECT_NE(v.Open("/late.bin", Volume::Want::File, &h), nt::STATUS_SUCCESS);
    files["/after.txt"] = "written after the repair\n";
    EXPECT_EQ(WriteFile(v, "/after.txt", files["/after.txt"]), nt::STATUS_SUCCESS);
    EXPECT_EQ(FlushAll(v), nt::STATUS_SUCCESS);
    EXPECT_EQ(v.Dismount(), nt::STATUS_SUCCESS);
  }
  {
    Volume v(d, 'V');
    ASSERT_EQ(v.Mount(), nt::STATUS_SUCCESS);
    for (const auto& [path, bytes] : files) EXPECT_EQ(ReadAll(v, path), bytes) << path;
    // Outside readers find the volume once its session is closed.
    EXPECT_EQ(v.CloseSession(), nt::STATUS_SUCCESS) << testing::PrintToString(Driver::Global().TakeLog());
    EXPECT_EQ(v.Dismount(), nt::STATUS_SUCCESS);
  }
  d->ClearFaults();
  const std::string img = dir + "/repaired.iso";
  ExportWrittenDisc(*d, img);
  UdfinfoResult u = UdfinfoOf(img);
  EXPECT_EQ(u.exitCode, 0) << u.warnings;
  EXPECT_EQ(u.values["label"], "Scanned") << u.warnings;
  ExpectKernelReads(img, files, {}, "udf");
  ExpectKernelReads(img, files, {}, "iso9660");
}

// A write-once volume whose tables all fail to read cannot be rebuilt: the scan says Defect and
// counts the whole session as lost; a drive without a write-once volume has nothing to repair.
TEST_F(MaintenanceTest, RepairOfAWriteOnceVolumeWithoutAReadableTableFails) {
  auto set = vdrive::DriveSet::Open();
  auto d = set->FindDrive("V");
  if (!d) d = set->AddDrive("V", vdrive::DriveType::Recorder);
  d->ClearFaults();
  d->RemoveMedium();
  d->InsertBlank(*vdrive::MediumKindFromName("cd-r"));
  uint32_t start = 0, next = 0;
  {
    Volume v(d, 'V');
    ASSERT_EQ(FormatVolume(v, 2, 0x0201, "Lost"), nt::STATUS_SUCCESS);
    ASSERT_EQ(WriteFile(v, "/one.txt", "one\n"), nt::STATUS_SUCCESS);
    ASSERT_EQ(FlushAll(v), nt::STATUS_SUCCESS);
    VCB& vcb = VcbOf(v);
    start = vcb.partitions.front().start;
    next = vcb.media.record.NextWritable();
    EXPECT_EQ(v.Dismount(), nt::STATUS_SUCCESS);
  }
  // Everything behind the volume's descriptors stops reading.
  vdrive::Fault f;
  f.kind = vdrive::FaultKind::ReadError;
  f.sector = static_cast<int32_t>(start);
  f.count = static_cast<int32_t>(next - start);
  d->AddFault(f);
  Volume v(d, 'V');
  EXPECT_EQ(v.Mount(), nt::STATUS_UNRECOGNIZED_VOLUME);
  Requester q;
  RepairVolumeRecord r;
  EXPECT_EQ(q.Call(CTL_REPAIR_VOLUME, r, 'V'), REQ_FAILED);
  EXPECT_EQ(r.fixedAreas[0], RepairOkay);
  EXPECT_EQ(r.fixedAreas[2], RepairNotChecked);
  EXPECT_EQ(r.sessionScan, RepairDefect);
  EXPECT_GT(uint32_t{r.sectorsLost}, 0u);
  EXPECT_EQ(v.Mount(), nt::STATUS_UNRECOGNIZED_VOLUME);
  d->ClearFaults();
  d->RemoveMedium();
  RepairVolumeRecord none;
  EXPECT_EQ(q.Call(CTL_REPAIR_VOLUME, none, 'V'), REQ_UNKNOWN);
}

// A write that fails marks the volume damaged and changes are refused; once the drive writes
// again the repair checks the volume, commits what was pending, and the tree is whole on the
// medium. An entry block that no longer reads gets a new block and stays out of use.
TEST_F(MaintenanceTest, RepairAfterAFailedWriteAndAnUnreadableEntry) {
  ORV_REQUIRE_TOOL("mkudffs");
  const std::string dir = orv::test::MakeTempDir();
  const std::string img = Mkudffs(dir, "dvdram", 20000);
  auto d = DriveWithImage(img, "dvd-ram", 'R');
  std::map<std::string, std::string> files = {{"/a.bin", RandomBytes(5000, 2)}, {"/b.bin", RandomBytes(70000, 3)}};
  {
    Volume v(d, 'R');
    for (const auto& [path, bytes] : files) ASSERT_EQ(WriteFile(v, path, bytes), nt::STATUS_SUCCESS);
    ASSERT_EQ(FlushAll(v), nt::STATUS_SUCCESS);
    VCB& vcb = VcbOf(v);
    DIR_NODE* a = NodeOf(vcb, "a.bin");
    ASSERT_TRUE(a);
    const uint32_t oldIcb = a->icbBlock;
    uint32_t entry = 0;
    ASSERT_EQ(PartitionToAbsolute(vcb, a->icbBlock, &entry), 0);
    // The entry block fails every transfer: the next commit that writes it fails.
    v.Device().AddDefect(entry);
    Volume::Handle* h = nullptr;
    ASSERT_EQ(v.Open("/a.bin", Volume::Want::File, &h, 0x1 | 0x2 | 0x80 | 0x100 | 0x100000), nt::STATUS_SUCCESS);
    EXPECT_EQ(v.SetBasic(h, 0, 0, 130000000000000000LL, 0), nt::STATUS_SUCCESS);
    v.Close(h);
    EXPECT_NE(FlushAll(v), nt::STATUS_SUCCESS);
    EXPECT_TRUE(vcb.media.volumeFlags & 0x2);
    EXPECT_NE(WriteFile(v, "/c.bin", "refused"), nt::STATUS_SUCCESS);
    Requester q;
    RepairVolumeRecord r;
    EXPECT_EQ(q.Call(CTL_REPAIR_VOLUME, r, 'R'), REQ_DONE) << testing::PrintToString(Driver::Global().TakeLog());
    EXPECT_EQ(r.fixedAreas[0], RepairOkay);
    EXPECT_EQ(r.fixedAreas[1], RepairOkay);
    EXPECT_EQ(r.fixedAreas[2], RepairRepaired);
    // The unreadable block and the free blocks of its packet (which cannot be written whole).
    EXPECT_GE(uint32_t{r.sectorsLost}, 1u);
    EXPECT_LE(uint32_t{r.sectorsLost}, 16u);
    EXPECT_FALSE(vcb.media.volumeFlags & 0x2);
    EXPECT_NE(a->icbBlock, oldIcb);   // the entry has a block of its own again
    files["/c.bin"] = "written after the repair\n";
    EXPECT_EQ(WriteFile(v, "/c.bin", files["/c.bin"]), nt::STATUS_SUCCESS);
    EXPECT_EQ(v.Dismount(), nt::STATUS_SUCCESS);
    v.Device().ClearDefects();
  }
  {
    Volume v(d, 'R');
    ASSERT_EQ(v.Mount(), nt::STATUS_SUCCESS);
    for (const auto& [path, bytes] : files) EXPECT_EQ(ReadAll(v, path), bytes) << path;
    EXPECT_EQ(v.Dismount(), nt::STATUS_SUCCESS);
  }
  ExpectOutsideReaders(*d, dir, files);
}

// Files written a piece at a time in turn lie in many extents; the defragmenter moves each into
// one run. The content stays, the free count stays, and the volume reads whole outside.
TEST_F(MaintenanceTest, DefragmentLeavesOneExtentPerFile) {
  ORV_REQUIRE_TOOL("mkudffs");
  const std::string dir = orv::test::MakeTempDir();
  for (const char* media : {"dvdram", "cdrw"}) {
    SCOPED_TRACE(media);
    const std::string img = Mkudffs(dir, media, 30000);
    auto d = DriveWithImage(img, std::string(media) == "cdrw" ? "cd-rw" : "dvd-ram", 'R');
    std::map<std::string, std::string> files;
    const char* names[] = {"/f0.bin", "/f1.bin", "/f2.bin"};
    for (int i = 0; i < 3; ++i) files[names[i]] = RandomBytes(65536 * 5 + 1000 * i, 10 + i);
    files["/small.txt"] = "one extent already\n";
    uint32_t freeBefore = 0;
    {
      Volume v(d, 'R');
      ASSERT_EQ(WriteFile(v, "/small.txt", files["/small.txt"]), nt::STATUS_SUCCESS);
      ASSERT_TRUE(WriteInTurn(v, files, {names[0], names[1], names[2]}));
      ASSERT_EQ(FlushAll(v), nt::STATUS_SUCCESS);
      VCB& vcb = VcbOf(v);
      for (const char* n : names) EXPECT_GT(DataExtentsOf(*NodeOf(vcb, n + 1)), 1u) << n;
      freeBefore = CountFreeBlocks(vcb);
      TakeMessages();
      Requester q;
      DefragmentVolumeRecord r;
      EXPECT_EQ(q.Call(CTL_DEFRAGMENT_VOLUME, r, 'R'), REQ_DONE) << testing::PrintToString(Driver::Global().TakeLog());
      for (const char* n : names) EXPECT_EQ(DataExtentsOf(*NodeOf(vcb, n + 1)), 1u) << n;
      EXPECT_EQ(CountFreeBlocks(vcb), freeBefore);
      // The listeners heard the run: start with three files, one file message each, the end.
      uint32_t starts = 0, fileMessages = 0, ends = 0;
      for (const PostedMessage& m : TakeMessages()) {
        if (m.type == DefragStart) {
          ++starts;
          EXPECT_EQ(m.value, 3u);
        }
        fileMessages += m.type == DefragFileProgress;
        ends += m.type == DefragEnd;
      }
      EXPECT_EQ(starts, 1u);
      EXPECT_EQ(fileMessages, 3u);
      EXPECT_EQ(ends, 1u);
      // A second run finds nothing to do and says nothing.
      EXPECT_EQ(q.Call(CTL_DEFRAGMENT_VOLUME, r, 'R'), REQ_DONE);
      for (const PostedMessage& m : TakeMessages()) EXPECT_NE(m.type, DefragStart);
      EXPECT_EQ(v.Dismount(), nt::STATUS_SUCCESS);
    }
    {
      Volume v(d, 'R');
      ASSERT_EQ(v.Mount(), nt::STATUS_SUCCESS);
      VCB& vcb = VcbOf(v);
      for (const auto& [path, bytes] : files) {
        EXPECT_EQ(ReadAll(v, path), bytes) << path;
        EXPECT_EQ(DataExtentsOf(*NodeOf(vcb, path.substr(1))), 1u) << path;
      }
      EXPECT_EQ(CountFreeBlocks(vcb), freeBefore);
      EXPECT_EQ(v.Dismount(), nt::STATUS_SUCCESS);
    }
    ExpectOutsideReaders(*d, dir, files);
  }
}

// The drive's speeds (device information 5) in the unit of the medium, the state of the drive's
// operation, and a cancel that reaches the mounted volume.
TEST_F(MaintenanceTest, SpeedsOperationStateAndCancelOfAMountedDrive) {
  ORV_REQUIRE_TOOL("mkudffs");
  const std::string dir = orv::test::MakeTempDir();
  auto d = DriveWithImage(Mkudffs(dir, "dvdram", 20000), "dvd-ram", 'R');
  Volume v(d, 'R');
  ASSERT_EQ(v.Mount(), nt::STATUS_SUCCESS);
  Requester q;
  QueryDeviceInfoRecord info;
  info.subType = 5;
  info.head.listenerHandle = q.handle;
  info.head.driveIndex = 'R' - 'A';
  std::vector<uint8_t> b(reinterpret_cast<uint8_t*>(&info), reinterpret_cast<uint8_t*>(&info) + 52);
  ASSERT_EQ(ControlInterface::Global().Serve(q.conn, CTL_QUERY_DEVICE_INFO, b), 0u);
  ASSERT_EQ(b.size(), 52u);
  EXPECT_EQ(b[9], REQ_DONE);
  auto u32 = [&](size_t o) { return static_cast<uint32_t>(b[o] | b[o + 1] << 8 | b[o + 2] << 16 | b[o + 3] << 24); };
  EXPECT_EQ(u32(28), 1u);
  EXPECT_EQ(u32(32), 1385u);   // a DVD medium
  EXPECT_GT(u32(36), 0u);
  QueryOperationRecord op;
  EXPECT_EQ(q.Call(CTL_QUERY_OPERATION, op, 'R'), REQ_DONE);
  EXPECT_EQ(op.state, 3);   // the drive runs no operation: status 0
  struct {
    DriverRequestHeader head;
  } c;   // the header alone
  VcbOf(v).cancelRequested = false;
  EXPECT_EQ(q.Call(CTL_CANCEL_OPERATION, c, 'R'), REQ_DONE);
  EXPECT_EQ(c.head.replyCode, 0x9B);
  EXPECT_TRUE(VcbOf(v).cancelRequested.load());
  EXPECT_EQ(v.Dismount(), nt::STATUS_SUCCESS);
}

// A cancel between two files stops the run: the file being moved is finished, the rest stay as
// they were, the volume is committed and the listeners hear the end. A file open for writing is
// left alone; a later run moves what is left.
TEST_F(MaintenanceTest, DefragmentStopsOnCancelAndLeavesFilesOpenForWriting) {
  ORV_REQUIRE_TOOL("mkudffs");
  const std::string dir = orv::test::MakeTempDir();
  auto d = DriveWithImage(Mkudffs(dir, "dvdram", 30000), "dvd-ram", 'R');
  std::map<std::string, std::string> files;
  const std::vector<std::string> names = {"/f0.bin", "/f1.bin", "/f2.bin"};
  for (size_t i = 0; i < names.size(); ++i) files[names[i]] = RandomBytes(65536 * 4 + 999 * i, 20 + static_cast<unsigned>(i));
  {
    Volume v(d, 'R');
    ASSERT_TRUE(WriteInTurn(v, files, names));
    VCB& vcb = VcbOf(v);
    auto extents = [&](const std::string& n) { return DataExtentsOf(*NodeOf(vcb, n.substr(1))); };
    // A listener that cancels as soon as the first file is named.
    ControlConnection canceller;
    canceller.id = 9999;
    canceller.signal = [&] { vcb.cancelRequested = true; };
    RegisterListenerRecord reg;
    reg.flags = 2;
    reg.mask = 1u << DefragFileProgress;
    std::vector<uint8_t> b(reinterpret_cast<uint8_t*>(&reg), reinterpret_cast<uint8_t*>(&reg) + sizeof reg);
    ASSERT_EQ(ControlInterface::Global().Serve(canceller, CTL_REGISTER_LISTENER, b), 0u);
    TakeMessages();
    Requester q;
    DefragmentVolumeRecord r;
    EXPECT_EQ(q.Call(CTL_DEFRAGMENT_VOLUME, r, 'R'), REQ_FAILED);
    ControlInterface::Global().ConnectionClosed(canceller);
    uint32_t moved = 0;
    for (const std::string& n : names) moved += extents(n) == 1;
    EXPECT_EQ(moved, 1u);
    bool ended = false;
    for (const PostedMessage& m : TakeMessages()) ended = ended || m.type == DefragEnd;
    EXPECT_TRUE(ended);
    VolumeReport rep;
    ASSERT_EQ(v.Describe(&rep), nt::STATUS_SUCCESS);
    EXPECT_TRUE(rep.closed);   // committed: the integrity is closed on the medium

    // One of the two left is held open for writing: it stays, the other moves.
    std::string held;
    for (const std::string& n : names)
      if (extents(n) > 1) held = n;
    Volume::Handle* h = nullptr;
    ASSERT_EQ(v.Open(held, Volume::Want::File, &h, 0x1 | 0x2 | 0x100000), nt::STATUS_SUCCESS);
    EXPECT_EQ(q.Call(CTL_DEFRAGMENT_VOLUME, r, 'R'), REQ_DONE);
    EXPECT_GT(extents(held), 1u);
    moved = 0;
    for (const std::string& n : names) moved += extents(n) == 1;
    EXPECT_EQ(moved, 2u);
    v.Close(h);
    EXPECT_EQ(q.Call(CTL_DEFRAGMENT_VOLUME, r, 'R'), REQ_DONE);
    for (const std::string& n : names) EXPECT_EQ(extents(n), 1u) << n;
    for (const auto& [path, bytes] : files) EXPECT_EQ(ReadAll(v, path), bytes) << path;
    EXPECT_EQ(v.Dismount(), nt::STATUS_SUCCESS);
  }
  const std::string img = dir + "/out.udf";
  ExportMedium(*d, img);
  if (!FindTool("udfinfo").empty()) {
    UdfinfoResult info = UdfinfoOf(img);
    EXPECT_EQ(info.exitCode, 0) << info.warnings;
    EXPECT_EQ(info.warnings, "");
  }
}

// The maintenance requests on the socket: records of the wrong length and codes not served come
// back unchanged with the call refused; a drive the daemon does not know is request error 19;
// each answers with its own reply code, in bounded time.
TEST(MaintenanceSocketTest, RecordsDrivesAndCodesAreChecked) {
  using namespace std::chrono_literals;
  ControlInterface control;
  std::atomic<int> erases{0};
  control.eraseMedium = [&](uint8_t, EraseMediumRecord&) {
    ++erases;
    return REQ_UNKNOWN;
  };
  ControlServer server(control);
  const std::string path = orv::test::MakeTempDir("mnt") + "/run/orvqm.sock";
  server.Start(path);
  ControlClient c(path);
  const uint32_t handle = c.Register(0);
  ASSERT_NE(handle, 0u);
  auto record = [&](size_t n, uint8_t drive = 25) {
    std::vector<uint8_t> b(n, 0);
    if (n >= 5) {
      std::memcpy(b.data(), &handle, 4);
      b[4] = drive;
    }
    return b;
  };
  constexpr uint32_t kInvalid = 0xC000000D;
  struct Case {
    const char* what;
    uint32_t code;
    size_t length;
    uint32_t status;
    int reply, requestError;   // -1: the record comes back unchanged
  };
  const Case cases[] = {
      {"a short erase", CTL_ERASE_MEDIUM, 33, kInvalid, -1, -1},
      {"an overlong erase", CTL_ERASE_MEDIUM, 35, kInvalid, -1, -1},
      {"a short repair", CTL_REPAIR_VOLUME, 33, kInvalid, -1, -1},
      {"an overlong repair", CTL_REPAIR_VOLUME, 35, kInvalid, -1, -1},
      {"a defragment of neither length clients send", CTL_DEFRAGMENT_VOLUME, 26, kInvalid, -1, -1},
      {"a short operation query", CTL_QUERY_OPERATION, 31, kInvalid, -1, -1},
      {"a short cancel", CTL_CANCEL_OPERATION, 23, kInvalid, -1, -1},
      {"a code in the range that is not served", 0xA0112018, 24, kInvalid, -1, -1},
      {"a code past the range", 0xA01120C8, 28, kInvalid, -1, -1},
      {"a repair on a drive never seen", CTL_REPAIR_VOLUME, 34, 0, 0x93, REQ_UNKNOWN},
      {"a defragment of the header alone", CTL_DEFRAGMENT_VOLUME, 24, 0, 0x93, REQ_UNKNOWN},
      {"a defragment of its full record", CTL_DEFRAGMENT_VOLUME, 28, 0, 0x93, REQ_UNKNOWN},
      {"an operation query on a drive never seen", CTL_QUERY_OPERATION, 32, 0, 0x93, REQ_UNKNOWN},
      {"a cancel on a drive never seen", CTL_CANCEL_OPERATION, 24, 0, 0x9B, REQ_UNKNOWN},
      {"an erase of a drive the daemon does not serve", CTL_ERASE_MEDIUM, 34, 0, 0x91, REQ_UNKNOWN},
      {"a short physical format", CTL_FORMAT_MEDIUM, 27, kInvalid, -1, -1},
      {"a physical format where no drive is served", CTL_FORMAT_MEDIUM, 28, 0, 0x91, REQ_FAILED},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const std::vector<uint8_t> sent = record(k.length);
    std::vector<uint8_t> r = sent;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(c.Call(k.code, r, 10s), k.status);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    if (k.requestError < 0) {
      EXPECT_EQ(r, sent);
    } else {
      ASSERT_EQ(r.size(), k.length);
      EXPECT_EQ(r[8], k.reply);
      EXPECT_EQ(r[9], k.requestError);
    }
  }
  EXPECT_EQ(erases.load(), 1);   // only the well-formed erase reached the daemon's drive
}

// Only the daemon's user and root erase, repair or defragment: another user's requests are
// refused with request error 16 and reach no drive.
TEST(MaintenanceSocketTest, AnotherUsersMaintenanceIsRefused) {
  using namespace std::chrono_literals;
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  const passwd* nobody = getpwnam("nobody");
  if (!nobody) GTEST_SKIP() << "no user 'nobody' on this system";
  char tmpl[] = "/tmp/orvmnt-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string top = tmpl;
  struct Remove {
    std::string dir;
    ~Remove() { std::filesystem::remove_all(dir); }
  } remove{top};
  ASSERT_EQ(chmod(top.c_str(), 0755), 0);
  ControlInterface control;
  std::atomic<int> erases{0};
  control.eraseMedium = [&](uint8_t, EraseMediumRecord&) {
    ++erases;
    return REQ_DONE;
  };
  ControlServer server(control);
  server.Start(top + "/run/orvqm.sock");
  ASSERT_EQ(chmod((top + "/run").c_str(), 0755), 0);
  ASSERT_EQ(chmod(server.Path().c_str(), 0666), 0);
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(10);
    try {
      ControlClient c(top + "/run/orvqm.sock");
      const uint32_t h = c.Register(0);
      if (!h) _exit(11);
      EraseMediumRecord e;
      RepairVolumeRecord r;
      DefragmentVolumeRecord d;
      e.head.listenerHandle = r.head.listenerHandle = d.head.listenerHandle = h;
      e.head.driveIndex = r.head.driveIndex = d.head.driveIndex = 4;
      if (c.Call(CTL_ERASE_MEDIUM, e, 10s) || c.Call(CTL_REPAIR_VOLUME, r, 10s) || c.Call(CTL_DEFRAGMENT_VOLUME, d, 10s))
        _exit(12);
      const bool refused = e.head.requestError == REQ_FAILED && r.head.requestError == REQ_FAILED &&
                           d.head.requestError == REQ_FAILED;
      _exit(refused ? 0 : 13);
    } catch (...) {
      _exit(14);
    }
  }
  int st = -1;
  for (int i = 0; i < 200 && waitpid(child, &st, WNOHANG) != child; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(WIFEXITED(st)) << "the client as another user did not end";
  EXPECT_EQ(WEXITSTATUS(st), 0);
  EXPECT_EQ(erases.load(), 0);
}

}  // namespace
}  // namespace orv::driver::test
