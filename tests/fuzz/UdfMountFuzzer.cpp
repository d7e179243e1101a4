// The UDF file system over a hostile medium, through the driver's kernel-free front: the input
// patches a small valid UDF 2.01 volume (made once with libzederu) and picks the volume class of
// the drive; the volume is mounted, every folder listed and every file read. Each must end in a
// refusal or an answer, never in a crash, an endless loop or unbounded memory.
//
// Input: byte 0 the medium kind (mod 4: DVD-ROM read only, DVD+RW bitmap, CD-RW sparing, CD-R
// VAT); then patches of [u16 block][u16 offset][u8 length][u8 flags][length bytes]: the bytes
// go at that block (mod the image's blocks) and offset (mod 2048); flags bit 0 makes the tag at
// the block's start valid again (checksum and CRC over its CRC length), so that the reader meets
// the patched values themselves.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "driver/core/Driver.h"
#include "driver/front/Front.h"
#include "driver/udf/UdfPrimitives.h"
#include "platform/kelvor/Kelvor.h"
#include "platform/zederu/ImageBuilder.h"

using namespace orv;
using namespace orv::driver;

namespace {

std::vector<uint8_t> BaseImage() {
  zederu::image::Item root;
  root.isDir = true;
  for (int i = 0; i < 6; ++i) root.AddFile("file" + std::to_string(i) + ".txt", "", static_cast<uint64_t>(i) * 1500);
  zederu::image::Item* sub = root.AddDir("Folder");
  for (int i = 0; i < 40; ++i) sub->AddFile("a rather long file name number " + std::to_string(i), "", 10);
  sub->AddDir("Deeper")->AddFile("x", "", 70000);
  zederu::image::Options o;
  o.fileSystems = ZDR_FS_UDF201;
  o.label = "FUZZ";
  const std::string path = fuzz::WorkDir() + "/base.udf";
  zederu::image::Build(root, o, path);
  std::vector<uint8_t> img;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f) {
    std::fseek(f, 0, SEEK_END);
    img.resize(static_cast<size_t>(std::ftell(f)));
    std::fseek(f, 0, SEEK_SET);
    if (std::fread(img.data(), 1, img.size(), f) != img.size()) img.clear();
    std::fclose(f);
  }
  img.resize(std::max<size_t>(img.size(), 600 * 2048));   // room after the anchor for a VAT search
  return img;
}

// A drive in memory answering the requests the file system sends below it.
class MemoryDrive {
 public:
  MemoryDrive() {
    FDriver.majorFunction[nt::IRP_MJ_READ] = [this](nt::DeviceObject*, nt::Irp* irp) { return Serve(irp); };
    FDriver.majorFunction[nt::IRP_MJ_DEVICE_CONTROL] = [this](nt::DeviceObject*, nt::Irp* irp) { return Serve(irp); };
    FDevice.driver = &FDriver;
  }
  void Load(std::vector<uint8_t> image, int kind) {
    FImage = std::move(image);
    FKind = kind;
    ++FChanges;
  }
  nt::DeviceObject* Device() { return &FDevice; }

 private:
  void Put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
  void Put16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }

  nt::NTSTATUS Serve(nt::Irp* irp) {
    nt::IoStackLocation& sl = irp->Current();
    nt::NTSTATUS s = nt::STATUS_SUCCESS;
    uint64_t info = 0;
    const uint32_t blocks = static_cast<uint32_t>(FImage.size() / 2048);
    if (sl.majorFunction == nt::IRP_MJ_READ) {
      const uint64_t off = static_cast<uint64_t>(sl.readWrite.byteOffset);
      if (off + sl.readWrite.length > FImage.size()) {
        s = nt::STATUS_DEVICE_DATA_ERROR;
      } else {
        std::memcpy(irp->userBuffer, FImage.data() + off, sl.readWrite.length);
        info = sl.readWrite.length;
      }
    } else {
      uint8_t* b = irp->systemBuffer;
      switch (sl.control.code) {
        case kelvor::IOCTL_GET_DEVICE_RECORD:
          std::memset(b, 0, 220);
          b[4] = 4;
          b[5] = 1;
          info = 220;
          break;
        case kelvor::IOCTL_DISK_CHECK_VERIFY:
          Put32(b, FChanges);
          info = 4;
          break;
        case kelvor::IOCTL_GET_TRACK_INFO: {
          const uint8_t track = b[2];
          std::memset(b, 0, 28);
          b[2] = track;
          b[3] = 1;
          b[5] = 4;
          // A rewritable medium's track is written in fixed packets (formatted for random
          // writing), so that its volume is mounted writable and its space bitmap is checked.
          const bool rewritable = FKind == 1 || FKind == 2;
          b[6] = track != 1 ? 0x40 : (rewritable ? 0x30 : 0);
          if (track == 1 && rewritable) b[23] = static_cast<uint8_t>(kPackets[FKind]);
          const uint32_t nwa = blocks;
          const uint8_t be[4] = {static_cast<uint8_t>(nwa >> 24), static_cast<uint8_t>(nwa >> 16),
                                 static_cast<uint8_t>(nwa >> 8), static_cast<uint8_t>(nwa)};
          if (track != 1) std::memcpy(b + 8, be, 4);
          std::memcpy(b + 12, be, 4);
          info = 28;
          break;
        }
        case kelvor::IOCTL_GET_TRACK_ADDRESS:
          Put32(b + 4, blocks);
          info = 8;
          break;
        case kelvor::IOCTL_EXECUTE_DRIVE_COMMAND: {
          uint32_t cmd;
          std::memcpy(&cmd, b, 4);
          if (cmd == 13) {
            static const uint16_t types[4] = {16, 33, 2, 1};
            static const uint16_t classes[4] = {1, 0, 3, 2};
            std::memset(FRecord, 0, sizeof FRecord);
            Put32(FRecord + 2, blocks - 1);
            Put32(FRecord + 6, blocks);
            Put32(FRecord + 10, blocks);
            Put16(FRecord + 14, 2048);
            Put16(FRecord + 16, classes[FKind]);
            Put16(FRecord + 22, kPackets[FKind]);
            Put16(FRecord + 24, 0);
            Put16(FRecord + 68, types[FKind]);
            Put16(FRecord + 74, 1);
            Put16(FRecord + 76, 1);
            Put16(FRecord + 78, FKind == 3 ? 2 : 1);
            FRecord[84] = FKind == 3 ? (1 | 4) : (2 | 12);
            Put32(FRecord + 91, blocks);
            const uintptr_t p = reinterpret_cast<uintptr_t>(FRecord);
            std::memcpy(b + 4, &p, sizeof p);
          }
          info = 256;
          break;
        }
        case kelvor::IOCTL_GET_DRIVE_STATUS:
          std::memset(b, 0, 14);
          info = 14;
          break;
        default:
          s = nt::STATUS_INVALID_DEVICE_REQUEST;
          break;
      }
    }
    irp->ioStatus.status = s;
    irp->ioStatus.information = info;
    nt::IoCompleteRequest(irp);
    return s;
  }

  nt::DriverObject FDriver;
  nt::DeviceObject FDevice;
  std::vector<uint8_t> FImage;
  static constexpr uint16_t kPackets[4] = {16, 16, 32, 32};
  uint8_t FRecord[143] = {};
  int FKind = 0;
  uint32_t FChanges = 0;
};

void Restamp(uint8_t* tag, size_t available) {
  uint16_t crcLength;
  std::memcpy(&crcLength, tag + 10, 2);
  if (static_cast<size_t>(crcLength) + 16 <= available) {
    const uint16_t crc = Crc16(tag + 16, crcLength);
    std::memcpy(tag + 8, &crc, 2);
  }
  uint8_t sum = 0;
  for (int i = 0; i < 16; ++i)
    if (i != 4) sum = static_cast<uint8_t>(sum + tag[i]);
  tag[4] = sum;
}

// Every folder as deep as the reader goes (folder by folder from a list: no recursion); a bound
// on the folders listed keeps one input short.
void Walk(Volume& v) {
  std::vector<std::string> pending{"/"};
  std::vector<uint8_t> buf(65536);
  for (int folders = 0; !pending.empty() && folders < 20000; ++folders) {
    const std::string path = pending.back();
    pending.pop_back();
    Volume::Handle* h = nullptr;
    if (v.Open(path, Volume::Want::Folder, &h) != nt::STATUS_SUCCESS) continue;
    std::vector<DirEntry> entries, batch;
    uint64_t resume = 0;
    for (int i = 0; i < 1000; ++i) {
      if (v.ReadDirectory(h, resume, 4096, &batch) != nt::STATUS_SUCCESS || batch.empty()) break;
      entries.insert(entries.end(), batch.begin(), batch.end());
      resume = batch.back().resume;
    }
    v.Close(h);
    for (const auto& e : entries) {
      if (e.name == "." || e.name == ".." || e.name.empty()) continue;
      const std::string child = (path == "/" ? "" : path) + "/" + e.name;
      if (e.attributes & FILE_ATTRIBUTE_DIRECTORY) {
        pending.push_back(child);
        continue;
      }
      Volume::Handle* f = nullptr;
      if (v.Open(child, Volume::Want::File, &f) != nt::STATUS_SUCCESS) continue;
      uint64_t offset = 0;
      for (int i = 0; i < 64; ++i) {
        uint32_t got = 0;
        if (v.Read(f, offset, static_cast<uint32_t>(buf.size()), buf.data(), &got) != nt::STATUS_SUCCESS || got == 0) break;
        offset += got;
      }
      NodeInformation ni{};
      v.Query(f, &ni);
      v.Close(f);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<uint8_t> base = BaseImage();
  static MemoryDrive drive;
  if (size < 1 || base.empty()) return 0;
  Driver::Global().echoLog = false;
  std::vector<uint8_t> image = base;
  const uint32_t blocks = static_cast<uint32_t>(image.size() / 2048);
  size_t at = 1;
  while (at + 6 <= size) {
    uint16_t block, offset;
    std::memcpy(&block, data + at, 2);
    std::memcpy(&offset, data + at + 2, 2);
    const uint8_t length = data[at + 4], flags = data[at + 5];
    at += 6;
    const size_t n = std::min<size_t>(length, size - at);
    uint8_t* blk = image.data() + static_cast<size_t>(block % blocks) * 2048;
    const size_t o = offset % 2048;
    std::memcpy(blk + o, data + at, std::min(n, 2048 - o));
    if (flags & 1) Restamp(blk, 2048);
    at += n;
  }
  drive.Load(std::move(image), data[0] % 4);
  try {
    Volume v(drive.Device(), 'Q');
    const nt::NTSTATUS mounted = v.Mount();
    if (std::getenv("ORV_FUZZ_VERBOSE")) std::fprintf(stderr, "mount: %s\n", nt::StatusText(mounted).c_str());
    if (mounted == nt::STATUS_SUCCESS) {
      Walk(v);
      FsStat fs;
      v.StatFs(&fs);
    }
  } catch (const std::exception&) {
    // A refusal by exception is an answer too; only crashes and hangs are faults.
  }
  Driver::Global().TakeLog();
  return 0;
}
