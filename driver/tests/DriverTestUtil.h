// Helpers of the driver's tests: images made by outside tools, loaded on a virtual drive of the
// test's private drive folder, read through the front.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "driver/control/ControlSocket.h"
#include "driver/front/Front.h"
#include "platform/vdrive/VDrive.h"

namespace orv::driver::test {

// A fresh drive `letter` (a recorder) in the test's private drive folder with `image` on a
// medium of `kind` ("dvd-rom", "cd-r", ...).
std::shared_ptr<vdrive::Drive> DriveWithImage(const std::string& image, const std::string& kind, char letter = 'E');
// The same drive with a blank medium of `kind` in it.
std::shared_ptr<vdrive::Drive> BlankDrive(const std::string& kind, char letter, int32_t capacity = 0);

// Every file and folder below `path` of the volume, as "path<TAB>size" lines ("d" for folders),
// sorted.
std::vector<std::string> ListTree(Volume& v, const std::string& path = "/");
// The whole content of a file through the front (reads of `chunk` bytes).
std::string ReadAll(Volume& v, const std::string& path, uint32_t chunk = 1 << 20);

// A source tree of the cases that matter: empty, 2047, 2048, 2049 bytes, a long name, a
// non-ASCII name, a dot file, nested folders. Returns its folder.
std::string MakeSourceTree(const std::string& where, size_t longNameLength = 200);
// A UDF image (genisoimage, of a source tree) whose first partition map has a length of 0: a
// volume the driver refuses. Made in `dir`; its path ("" with a failure added when it cannot).
std::string RefusedVolumeImage(const std::string& dir);
// Sends `count` packets made at random (from `seed`) on `client`'s control connection: the codes
// clients send and others, record lengths around each record's own, mostly zero bytes with a few
// random ones, the header naming `handle` and drive `drive` most of the time (never drive
// `never`, -1: any). Each must be answered in bounded time with a packet of a sound length
// (failures are added to the case).
void SendRandomControlPackets(ControlClient& client, uint32_t handle, uint32_t seed, int count, uint8_t drive,
                              int never = -1);
// Files below a folder of the disk with their sizes, in the form of ListTree.
std::vector<std::string> ListDisk(const std::string& root);

// The first `blocks` 2048-byte blocks of the drive's medium as a plain image file (a disc as its
// reader meets it, from LBA 0).
void SaveMedium(vdrive::Drive& drive, uint32_t blocks, const std::string& path);

// Sector access to a plain image, for making malformed copies: the tag's checksum and CRC are
// made again after a change so that the reader meets the change itself.
struct ImageBytes {
  std::string data;
  uint8_t* Block(uint32_t b) { return reinterpret_cast<uint8_t*>(data.data()) + static_cast<size_t>(b) * 2048; }
  uint32_t Blocks() const { return static_cast<uint32_t>(data.size() / 2048); }
  // The first block at or after `from` whose tag has this identifier and names itself (or, with
  // anyLocation, any location); -1 when none.
  int64_t Find(uint16_t tagId, uint32_t from = 0, bool anyLocation = false);
  void Restamp(uint8_t* tag);
};

}  // namespace orv::driver::test
