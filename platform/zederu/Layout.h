// One layout run of libzederu: the tree handed in by the caller, its names in the three file
// systems, the placement of every descriptor, directory and file, and the rendering of any sector
// on demand. Plain C++; the C entry points (Api.cpp) wrap it.
#pragma once

#include "platform/zederu/zederu.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace zederu {

// A failure of a layout call; `code` is one of the ZDR_* result codes, `text` says what failed
// (naming the file or folder and the limit crossed where there is one).
struct LayoutError {
  int32_t code;
  std::string text;
};

// The text of a code when no more is known.
const char* CodeText(int32_t code);

struct Node;

// What a run of sectors holds.
enum class RegionKind : uint8_t {
  Zero,            // system area and other sectors that stay zero
  IsoPvd,
  BootRecord,
  JolietSvd,
  Terminator,
  Bea,
  Nsr,
  Tea,
  BootCatalog,
  IsoPathL, IsoPathM, JolPathL, JolPathM,
  IsoDir, JolDir,  // node: the directory
  UdfAvdp,         // anchor at 256 (and at the track's last sector)
  UdfMainVds, UdfReserveVds,
  UdfLvid,
  UdfFsd,
  UdfFe,           // node: file or directory
  UdfDirData,      // node: the directory
  File             // node: the file (data delivered by the caller)
};

struct Region {
  uint32_t start = 0;  // track-relative sector
  uint32_t count = 0;
  RegionKind kind = RegionKind::Zero;
  Node* node = nullptr;
};

// What only a folder has.
struct DirInfo {
  std::vector<Node*> children;            // folders and files in the order sent
  std::vector<Node*> isoOrder, jolOrder;  // children sorted for each directory
  uint32_t isoDir = 0, isoDirBytes = 0, isoNumber = 0;
  uint32_t jolDir = 0, jolDirBytes = 0, jolNumber = 0;
  uint32_t udfDir = 0, udfDirBytes = 0;
};

// One file or folder. Kept small: a layout holds one per file of the track.
struct Node {
  Node* parent = nullptr;
  void* object = nullptr;
  std::unique_ptr<DirInfo> dir;  // folders only
  std::string name;              // the caller's name in UTF-8, for messages (from the 8.3 name
                                 // when it sent no long one)
  uint64_t size = 0;
  int64_t mtime = 0, atime = 0;
  void* positionRef = nullptr;
  uint32_t sendIndex = 0;
  uint32_t attributes = 0;
  uint32_t priority = 0;
  uint32_t position = 0;
  uint16_t flags = 0;
  bool isDir = false;
  bool placed = false;
  bool jolietCut = false;  // the Joliet name was over its limit (asked for or cut here)

  // Names in each file system.
  std::string isoName;         // without version
  std::u16string jolietName;   // without version
  std::u16string udfName;

  // Placement (track-relative sectors unless noted).
  uint32_t start = 0;          // first data sector
  uint32_t sectors = 0;        // data sectors
  uint32_t udfFe = 0;
  uint32_t uniqueId = 0;       // UDF unique id (they are handed out from 16 up, one per entry)
  uint64_t recordedBytes = 0;  // length recorded in the directories (Form 2: sectors x 2048)

  DirInfo& D() const { return *dir; }
  bool Imported() const { return (flags & ZDR_ENTRY_IMPORTED) != 0; }
  bool Form2() const { return (flags & ZDR_ENTRY_FORM2) != 0; }
  uint32_t Absolute(uint32_t trackStart) const {
    return Imported() ? position : trackStart + start;
  }
};

// The nodes of a layout in the order added, in blocks of a fixed count: they never move, and the
// store adds nothing per node (a layout holds one node per file).
class NodeStore {
 public:
  Node& emplace_back() {
    if (FSize == FBlocks.size() * kBlock) FBlocks.push_back(std::make_unique<Node[]>(kBlock));
    return (*this)[FSize++];
  }
  void pop_back() { (*this)[--FSize] = Node(); }
  size_t size() const { return FSize; }
  Node& operator[](size_t i) { return FBlocks[i / kBlock][i % kBlock]; }

 private:
  static constexpr size_t kBlock = 512;
  std::vector<std::unique_ptr<Node[]>> FBlocks;
  size_t FSize = 0;
};

class Layout {
 public:
  explicit Layout(const TUdfParams& params);  // throws LayoutError
  ~Layout();
  Layout(const Layout&) = delete;
  Layout& operator=(const Layout&) = delete;

  void StartAll();
  void SetParent(void* folder);
  void Send(const TUdfEntry& entry);
  void EndAll();
  TUdfInfos Infos() const;
  // Files with data in this track in ascending order of first sector; false past the last one.
  bool Position(size_t index, TUdfFilePosition& out) const;
  size_t NextPositionIndex() const { return FNextPosition; }
  void SetNextPositionIndex(size_t i) { FNextPosition = i; }

  void GetStartSectors(uint32_t first, uint32_t count, uint8_t* buffer);
  void GetEndSectors(uint32_t first, uint32_t count, uint8_t* buffer);
  void ConvertFileData(uint32_t first, uint32_t count, uint8_t* buffer);

  // The files beyond the path limits of ISO 9660 and Joliet (counted by EndAll).
  const TUdfPathLimits& PathLimits() const;

  uint32_t SectorSize() const { return FSectorSize; }
  // The text of the last failed call on this layout.
  const std::string& LastError() const { return FLastError; }
  void SetLastError(std::string text) { FLastError = std::move(text); }

 private:
  // Building.
  void AskName(Node& n, uint32_t kind, uint32_t limit, std::u16string& wide, std::string& narrow);
  void MakeNames(Node& n, const std::u16string& longName, const std::string& shortName);
  std::string PathOf(const Node& n) const;
  std::string RegionText(const Region& r) const;
  [[noreturn]] void FailNames(const Node& dir, const char* fileSystem) const;
  [[noreturn]] void FailUdfSize(const Node& n) const;
  [[noreturn]] void FailRange(const char* call, uint32_t first, uint32_t count, uint32_t from,
                              uint32_t to) const;
  // A cut Joliet name taken by another of the folder gets the next salted checksum form.
  void UniqueCutJolietNames(Node& dir);
  void FinishNames(Node& dir);
  void Number();
  void CountPathLimits();
  void Reserve(uint32_t start, uint32_t count, RegionKind kind, Node* node);
  uint32_t Allocate(uint32_t count, RegionKind kind, Node* node);
  uint32_t FindFree(uint32_t from, uint64_t count) const;
  void PlaceFixed();
  void PlaceMetadata();
  void PlaceFiles();
  uint32_t IsoDirBytes(const Node& dir, bool joliet) const;
  // Bytes of one directory record's extent: at levels 1 and 2 a file is one extent (of at most
  // 4 GiB - 1); level 3 records a larger file in several, each a whole number of sectors.
  uint64_t IsoExtentBytes() const { return FIsoLevel == 3 ? 0xFFFFF800ull : 0xFFFFFFFFull; }
  uint32_t UdfDirBytes(const Node& dir) const;

  // Rendering: 2048 bytes of user data of one sector; the Mode 2 sub-header's sub-mode.
  void RenderUser(uint32_t sector, uint8_t* out, uint8_t& submode, bool& form2);
  void RenderSector(uint32_t sector, uint8_t* out, bool keepFileData);
  void RenderPvd(uint8_t* out, bool joliet);
  void RenderBootRecord(uint8_t* out);
  void RenderBootCatalog(uint8_t* out);
  void RenderPathTable(uint8_t* out, uint32_t index, bool joliet, bool msb);
  void RenderIsoDir(const Node& dir, bool joliet, uint32_t index, uint8_t* out);
  void RenderUdfVds(uint32_t index, bool reserve, uint8_t* out);
  void RenderUdfLvid(uint32_t index, uint8_t* out);
  void RenderUdfFsd(uint32_t index, uint8_t* out);
  void RenderUdfFe(const Node& n, uint8_t* out);
  void RenderUdfDir(const Node& dir, uint32_t index, uint8_t* out);
  void RenderAvdp(uint8_t* out, uint32_t absolute);
  const Region* Find(uint32_t sector) const;
  const std::vector<uint8_t>& DirBlob(const Node& dir, int kind);

  TUdfParams FParams;
  std::string FLastError;
  uint32_t FSectorSize;
  int FIsoLevel;
  bool FJoliet;
  uint16_t FUdfRev;  // 0x0102 ... 0x0201, 0 without UDF
  bool FXA, FVersions;
  int FState = 0;    // 0 created, 1 started, 2 laid out

  NodeStore FNodes;  // in the order sent (the root first)
  Node* FRoot = nullptr;
  Node* FParent = nullptr;
  Node* FBoot = nullptr;
  std::unordered_map<void*, Node*> FFolders, FFiles;
  std::vector<Node*> FDirs, FJolDirs;  // directories in path-table order

  std::vector<Region> FRegions;         // by start sector, none overlapping
  uint32_t FCursor = 0;
  std::vector<Node*> FPositions;        // files delivered, by first sector
  std::vector<Node*> FLaterLinks;       // imported entries whose data lie after this track's start
  size_t FNextPosition = 0;
  uint32_t FTotal = 0, FStartSectors = 0, FEndSectors = 0;
  uint32_t FIsoPathBytes = 0, FJolPathBytes = 0;
  uint32_t FMainVds = 0, FReserveVds = 0, FLvid = 0, FFsd = 0, FCatalog = 0;
  uint32_t FPathL = 0, FPathM = 0, FJPathL = 0, FJPathM = 0;
  uint32_t FVolumeSpace = 0, FPartitionLength = 0;
  uint32_t FPartStart = 0;  // absolute address of the UDF partition's first block
  uint32_t Lbn(uint32_t absolute) const { return absolute - FPartStart; }
  uint32_t FFileCount = 0, FDirCount = 0;
  TUdfPathLimits FPathLimits{};
  uint64_t FNextUniqueId = 16;
  int64_t FNow = 0;

  // One rendered directory kept for sequential reads.
  const Node* FBlobNode = nullptr;
  int FBlobKind = -1;
  std::vector<uint8_t> FBlob;
};

// Mode 2 sectors of 2336 bytes (sub-header, data, EDC and for Form 1 ECC).
void CompleteMode2(uint8_t* sector2336, uint8_t submode, bool form2);

}  // namespace zederu
