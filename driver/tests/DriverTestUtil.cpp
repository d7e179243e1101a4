/*
 * Puts virtual recorder drives into a known state, reads volumes back through the driver, and
 * produces the trees, images and control packets used as test input. One group finds or adds a
 * drive by letter and loads an image or blank into it. ListTree and ListDisk describe a mounted
 * volume and a host folder in the same sorted text form, so the two can be compared directly.
 * MakeSourceTree supplies repeatable content, which RefusedVolumeImage turns into an image whose
 * descriptor it edits and restamps. Problems are reported as googletest failures, so these helpers
 * need a running test.
 */
#include "DriverTestUtil.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "driver/core/Driver.h"
#include "driver/udf/UdfPrimitives.h"
#include "platform/vdrive/PlainImage.h"

namespace orv::driver::test {

namespace fs = std::filesystem;

namespace {
// Reuses a drive that already has this letter, whatever its type or medium, and adds a recorder
// when there is none.
std::shared_ptr<vdrive::Drive> Recorder(char letter) {
  auto set = vdrive::DriveSet::Open();
  auto d = set->FindDrive(std::string(1, letter));
  if (!d) d = set->AddDrive(std::string(1, letter), vdrive::DriveType::Recorder);
  return d;
}
}  // namespace

std::shared_ptr<vdrive::Drive> DriveWithImage(const std::string& image, const std::string& kind, char letter) {
  auto d = Recorder(letter);
  auto k = vdrive::MediumKindFromName(kind);
  EXPECT_TRUE(k.has_value()) << kind;
  vdrive::LoadPlainImage(*d, image, *k);
  return d;
}

std::shared_ptr<vdrive::Drive> BlankDrive(const std::string& kind, char letter, int32_t capacity) {
  auto d = Recorder(letter);
  auto k = vdrive::MediumKindFromName(kind);
  EXPECT_TRUE(k.has_value()) << kind;
  d->InsertBlank(*k, capacity);
  return d;
}

// Yields one line per entry below path: the full path, a tab, then "d" for a folder or the size in
// bytes. For "/" the prefix is dropped, so a child is "/sub" and not "//sub". A folder that fails
// to open records a test failure and gives an empty list.
std::vector<std::string> ListTree(Volume& v, const std::string& path) {
  std::vector<std::string> out;
  Volume::Handle* h = nullptr;
  const nt::NTSTATUS s = v.Open(path, Volume::Want::Folder, &h);
  EXPECT_EQ(s, nt::STATUS_SUCCESS) << path << ": " << nt::StatusText(s);
  if (!nt::NT_SUCCESS(s)) return out;
  std::vector<DirEntry> all, batch;
  uint64_t resume = 0;
  // Entries arrive in batches; the last entry's resume value is where the next call continues, and
  // an empty batch marks the end.
  for (;;) {
    EXPECT_EQ(v.ReadDirectory(h, resume, 4096, &batch), nt::STATUS_SUCCESS);
    if (batch.empty()) break;
    for (auto& e : batch) all.push_back(e);
    resume = batch.back().resume;
  }
  // Closed before the recursion below, so a deep tree doesn't hold a chain of open folders.
  v.Close(h);
  for (const auto& e : all) {
    // Following these two would make the recursion endless.
    if (e.name == "." || e.name == "..") continue;
    const std::string child = (path == "/" ? "" : path) + "/" + e.name;
    if (e.attributes & 0x10) {
      out.push_back(child + "\td");
      for (auto& c : ListTree(v, child)) out.push_back(c);
    } else {
      out.push_back(child + "\t" + std::to_string(e.size));
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Reads from offset 0 in steps of chunk until a successful read returns no bytes. The offset
// advances by what was really read, so a short read leaves no gap. On a failed read the bytes
// gathered so far are returned and the test is marked failed.
std::string ReadAll(Volume& v, const std::string& path, uint32_t chunk) {
  Volume::Handle* h = nullptr;
  const nt::NTSTATUS s = v.Open(path, Volume::Want::File, &h);
  EXPECT_EQ(s, nt::STATUS_SUCCESS) << path << ": " << nt::StatusText(s);
  if (!nt::NT_SUCCESS(s)) return {};
  std::string data;
  std::vector<uint8_t> buf(chunk);
  uint64_t offset = 0;
  for (;;) {
    uint32_t got = 0;
    const nt::NTSTATUS r = v.Read(h, offset, chunk, buf.data(), &got);
    EXPECT_EQ(r, nt::STATUS_SUCCESS) << path;
    if (!nt::NT_SUCCESS(r) || got == 0) break;
    data.append(reinterpret_cast<char*>(buf.data()), got);
    offset += got;
  }
  v.Close(h);
  return data;
}

namespace {
// Fills the file from a small generator whose unsigned arithmetic wraps, so the same n and seed
// give the same bytes on every run. With n of 0 an empty file is still created.
void WriteBytes(const fs::path& p, size_t n, unsigned seed) {
  std::ofstream f(p, std::ios::binary);
  std::string data(n, '\0');
  unsigned x = seed * 2654435761u + 1;
  for (auto& c : data) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  f << data;
}
}  // namespace

// The sizes sit around the 2048-byte block: empty, one byte short, exact, and one byte over, plus
// a file of 300000 bytes that spans 147 blocks. longNameLength counts the ".long" ending, so 32
// gives 27 letters and the suffix; it must be at least 5, or the unsigned subtraction wraps.
std::string MakeSourceTree(const std::string& where, size_t longNameLength) {
  const fs::path root = fs::path(where) / "src";
  fs::create_directories(root / "sub" / "deeper");
  fs::create_directories(root / "Empty Folder");
  WriteBytes(root / "empty.bin", 0, 1);
  WriteBytes(root / "a2047.bin", 2047, 2);
  WriteBytes(root / "a2048.bin", 2048, 3);
  WriteBytes(root / "a2049.bin", 2049, 4);
  WriteBytes(root / ".hidden", 10, 5);
  WriteBytes(root / "Überschrift ĳ €.txt", 100, 6);
  WriteBytes(root / (std::string(longNameLength - 5, 'L') + ".long"), 300, 7);
  WriteBytes(root / "sub" / "readme.txt", 5000, 8);
  WriteBytes(root / "sub" / "deeper" / "big.bin", 300000, 9);
  return root.string();
}

// Copies the first blocks sectors of the medium to a plain file, 2048 bytes per sector, replacing
// what was there.
void SaveMedium(vdrive::Drive& drive, uint32_t blocks, const std::string& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<char> buf(64 * 2048);
  for (uint32_t at = 0; at < blocks; at += 64) {
    // The last run may be shorter: 150 blocks are copied as 64, 64 and 22.
    const uint32_t n = std::min<uint32_t>(64, blocks - at);
    drive.ReadSectors(static_cast<int32_t>(at), n, vdrive::SectorFormat::Mode1, buf.data(), buf.size());
    out.write(buf.data(), static_cast<std::streamsize>(n) * 2048);
  }
  EXPECT_TRUE(out.good()) << path;
}

// Paths are made relative to root and given a leading slash, which matches what ListTree returns
// for "/".
std::vector<std::string> ListDisk(const std::string& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = std::string(1, '/').append(fs::relative(e.path(), root).string());
    if (e.is_directory()) out.push_back(rel + "\td");
    else out.push_back(rel + "\t" + std::to_string(e.file_size()));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Returns the number of the first block at or after from that starts with tagId, or -1. Unless
// anyLocation is set, the location stored at byte 12 must equal the block number, which passes
// over data that merely begins with the same two bytes. Descriptors within a UDF partition store a
// location counted from the partition's start, so finding those takes anyLocation.
int64_t ImageBytes::Find(uint16_t tagId, uint32_t from, bool anyLocation) {
  for (uint32_t b = from; b < Blocks(); ++b) {
    const uint8_t* p = Block(b);
    if (Le16(p) != tagId) continue;
    if (!anyLocation && Le32(p + 12) != b) continue;
    return b;
  }
  return -1;
}

// Makes a descriptor's tag consistent again after its body was edited. The CRC goes first, because
// the checksum covers bytes 8 and 9 where it is stored. The CRC length already in the tag is kept.
void ImageBytes::Restamp(uint8_t* tag) {
  const uint16_t crcLength = Le16(tag + 10);
  const uint16_t crc = Crc16(tag + 16, crcLength);
  tag[8] = static_cast<uint8_t>(crc);
  tag[9] = static_cast<uint8_t>(crc >> 8);
  uint8_t sum = 0;
  for (int i = 0; i < 16; ++i)
    if (i != 4) sum = static_cast<uint8_t>(sum + tag[i]);
  // Byte 4 holds the sum itself and is left out of it; the sum is kept modulo 256.
  tag[4] = sum;
}

// Builds a valid UDF image with genisoimage, then zeroes one length field in it. On failure the
// test is marked failed and an empty path is returned.
std::string RefusedVolumeImage(const std::string& dir) {
  const std::string src = MakeSourceTree(dir, 32);
  const std::string image = dir + "/refused.iso";
  auto r = orv::test::RunCommand({orv::test::FindTool("genisoimage"), "-quiet", "-udf", "-o", image, src});
  if (r.exitCode != 0) return ADD_FAILURE() << r.err, std::string();
  ImageBytes bad{orv::test::ReadFileBytes(image)};
  const int64_t lvdAt = bad.Find(TAG_LVD);
  if (lvdAt < 0) return ADD_FAILURE() << "no logical volume descriptor", std::string();
  uint8_t* lvd = bad.Block(static_cast<uint32_t>(lvdAt));
  lvd[441] = 0;   // the first partition map's length
  // Without new checksums the descriptor could be rejected for its tag, and the zero length would
  // never be reached.
  bad.Restamp(lvd);
  orv::test::WriteFileBytes(image, bad.data);
  return image;
}

// Sends count packets one at a time and waits for the answer to each before the next. The sequence
// follows from seed, so a failing run can be repeated with the same arguments. A failed ASSERT
// leaves this function early but does not stop the caller.
void SendRandomControlPackets(ControlClient& client, uint32_t handle, uint32_t seed, int count, uint8_t drive,
                              int never) {
  // The codes a client sends, and some it does not.
  static const uint32_t codes[] = {
      CTL_REGISTER_LISTENER, CTL_UNREGISTER_LISTENER, CTL_FORMAT_VOLUME,     CTL_CLOSE_MEDIUM,   CTL_ERASE_MEDIUM,
      CTL_FORMAT_MEDIUM,     CTL_QUERY_OPERATION,     CTL_CANCEL_OPERATION,  CTL_ACKNOWLEDGE_MESSAGE,
      CTL_FETCH_MESSAGE,     CTL_QUERY_DEVICE_INFO,   CTL_SET_DEVICE_INFO,   CTL_REPAIR_VOLUME,  CTL_DEFRAGMENT_VOLUME,
      CTL_QUERY_MOUNT_POINT, CTL_SERVE_DRIVE,         CONTROL_SIGNAL,        0xA0112050,         0xA01120FC,
      0xFFFFFFFF};
  // Record lengths around each record's own, and the head alone.
  static const size_t lengths[] = {0,  1,  8,  23, 24, 25, 26, 27, 28,  29,  30,  31,  32,  33,  34,  35,
                                   39, 40, 41, 49, 50, 51, 52, 53, 55,  56,  57,  93,  94,  95,  190, 191,
                                   192, 323, 324, 325, 535, 536, 537, 983, 984, 985, 1016, 1017};
  std::mt19937 random(seed);
  std::vector<uint8_t> packet, in(2048);
  for (int i = 0; i < count; ++i) {
    const uint32_t code = codes[random() % std::size(codes)];
    const size_t length = lengths[random() % std::size(lengths)];
    // Eight bytes of head plus the body: length 23 makes a packet of 31 bytes. Bytes 4 to 7 of the
    // head stay zero, since the random fill starts at 8.
    packet.assign(8 + length, 0);
    std::memcpy(packet.data(), &code, 4);
    // Mostly zeros with a few random bytes, so that sub-types, steps and classes come near the
    // values the handlers tell apart.
    for (size_t k = 8; k < packet.size(); ++k)
      if (random() % 4 == 0) packet[k] = static_cast<uint8_t>(random() % (random() % 2 ? 10 : 256));
    // A body of 5 bytes is the least that holds the handle and the drive byte at 12. Three in four
    // such packets get the real handle, and seven in eight of those the real drive, so that many
    // get past the first checks.
    if (length >= 5 && code != CTL_UNREGISTER_LISTENER && random() % 4) {
      std::memcpy(packet.data() + 8, &handle, 4);
      packet[12] = static_cast<uint8_t>(random() % 8 ? drive : random() % 30);
    }
    // Must come after the random fill and the drive choice, as either can produce the value to be
    // avoided. A negative never matches no byte and so excludes nothing.
    if (length >= 5 && code != CTL_REGISTER_LISTENER && packet[12] == never) packet[12] = static_cast<uint8_t>(never + 1);
    SCOPED_TRACE("packet " + std::to_string(i) + ": code " + std::to_string(code) + ", " + std::to_string(length) +
                 " bytes");
    // MSG_NOSIGNAL turns a closed connection into a failed assertion here instead of a SIGPIPE
    // that would end the whole test process.
    ASSERT_EQ(::send(client.Fd(), packet.data(), packet.size(), MSG_NOSIGNAL), static_cast<ssize_t>(packet.size()));
    // The answer; a listener's signal (a head of code 0 alone) may come before it.
    ssize_t n = 0;
    uint32_t answered = CONTROL_SIGNAL;
    while (n == 0 || (n == 8 && answered == CONTROL_SIGNAL)) {
      pollfd p{client.Fd(), POLLIN, 0};
      ASSERT_EQ(::poll(&p, 1, 30000), 1);
      n = ::recv(client.Fd(), in.data(), in.size(), 0);
      // Also catches a closed connection (0) and a receive error (-1), either of which would
      // otherwise leave no head to copy the code from.
      ASSERT_GE(n, 8);
      ASSERT_LE(n, 8 + 1024);
      std::memcpy(&answered, in.data(), 4);
    }
  }
}

}  // namespace orv::driver::test
