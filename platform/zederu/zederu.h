// libzederu: lays out the file system of one data track (ISO 9660 levels 1-3, Joliet, UDF
// 1.02/1.50/2.00/2.01 alone or as a bridge with ISO 9660, El Torito boot) and hands out its
// sectors on demand.
//
// The caller (TUDFCreator in engine/) drives one layout run per handle, in this order:
//   udfInit -> udfStartAllFileDir -> { udfSetParentDirectory, udfSendFileDir }* ->
//   udfEndAllFileDir -> udfGetInfos, udfGetFirst/NextFilePosition, udfGetStartSectors,
//   udfGetEndSectors, udfConvertFileData (any order, any number of passes) -> udfDeInit.
// Every entry point except udfInit and udfGetVersion takes the handle first and returns 0 or an
// error code of the table below; an unknown handle, a null pointer or a call out of order gives an
// error code, never a crash. One handle is used by one thread at a time; different handles may be
// used by different threads at once.
//
// Sector numbers handed in and out are counted from the track's first sector (0). Addresses
// written into descriptors are absolute disc addresses (track start + sector). Fixed positions in
// entry records are absolute disc addresses.
//
// The library keeps only the tree and its placement in memory. It never reads file data: the
// caller reads each file from its source at the sectors udfGet*FilePosition reports, and lets
// udfConvertFileData complete those sectors (Mode 2 sub-headers, EDC/ECC) and any sectors of
// the library's own that lie between files.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- Result codes -------------------------------------------------------------------------
enum {
  ZDR_OK = 0,
  ZDR_BAD_HANDLE = 1,           // handle unknown or already released
  ZDR_BAD_ARGUMENT = 2,         // null pointer or value out of range
  ZDR_BAD_SEQUENCE = 3,         // call out of the documented order
  ZDR_BAD_ENTRY = 4,            // entry record malformed (kind, name, size)
  ZDR_UNKNOWN_FOLDER = 5,       // parent folder object never sent as a folder
  ZDR_DUPLICATE_OBJECT = 6,     // object sent twice
  ZDR_POSITION_CONFLICT = 7,    // fixed positions overlap each other or the descriptors
  ZDR_BAD_REFERENCE = 8,        // relative position names no file entry, or refers in a circle
  ZDR_FILE_TOO_LARGE = 9,       // file too large for the chosen ISO 9660 level or for UDF
  ZDR_TRACK_TOO_LARGE = 10,     // layout exceeds 32-bit sector numbers
  ZDR_CANCELLED = 11,           // the name routine reported a cancel
  ZDR_BAD_FILESYSTEM = 12,      // no file system selected, or a combination that cannot be built
  ZDR_BAD_SECTOR_RANGE = 13,    // sectors asked for lie outside the area
  ZDR_FORM2_ON_MODE1 = 14,      // a Form 2 file on a track of 2048-byte sectors
  ZDR_BOOT_IMAGE = 15,          // boot image missing or unusable
  ZDR_INTERNAL = 16,            // out of memory or an internal failure
  ZDR_NO_MORE_FILES = 768       // udfGetFirst/NextFilePosition: no more files
};

// ---- File-system selection (parameter record field FFileSystems) ----------------------------
enum {
  ZDR_FS_ISO_LEVEL_MASK = 0x0003,  // ISO 9660 level 1-3; 0 = none
  ZDR_FS_JOLIET = 0x0010,
  ZDR_FS_UDF_MASK = 0x0700,        // 0x100 UDF 1.02, 0x200 1.50, 0x300 2.00, 0x400 2.01
  ZDR_FS_UDF102 = 0x0100,
  ZDR_FS_UDF150 = 0x0200,
  ZDR_FS_UDF200 = 0x0300,
  ZDR_FS_UDF201 = 0x0400
};

// Mode flags (field ModeFlags).
enum {
  ZDR_MODE_XA = 0x0001,        // CD-ROM XA: "CD-XA001" mark and XA records in ISO directories
  ZDR_MODE_VERSIONS = 0x0002   // ISO 9660 and Joliet file names end in ";1"
};

// Entry flags (entry record field Flags).
enum {
  ZDR_ENTRY_FORM2 = 0x0001,      // "VCD Data File": Mode 2 Form 2 sectors of 2324 bytes
  ZDR_ENTRY_IMPORTED = 0x0002,   // data stay where an earlier session put them (Position)
  ZDR_ENTRY_VCDDIR = 0x0004,     // "VCD Directory File": Form 1 sectors
  ZDR_ENTRY_DVD_IFO = 0x0008,
  ZDR_ENTRY_DVD_BUP = 0x0010,
  ZDR_ENTRY_DVD_VOB = 0x0020,
  ZDR_ENTRY_DVD_AOB = 0x0040,
  ZDR_ENTRY_RELATIVE = 0x0080    // Position counts from the reference entry's first sector
};

// Name-request routine: called from inside udfSendFileDir with one request record.
struct TUdfNameRequest;
typedef void (*TUdfNameRoutine)(struct TUdfNameRequest* request);

// Parameter record of udfInit. The fields keep a fixed order that callers rely on; pointer fields take
// the platform's width. The four volume dates at the end were added to carry the dates a data
// track stores (a record from an older caller leaves them 0: "now" for creation and modification,
// "not specified" for expiration and effective date), and after them the boot image's system type
// for hard-disk emulation: the partition type of the image's master boot record (its first used
// entry of the partition table), which the library cannot read itself (it never reads file data);
// 0 when not known; last the sectors a disc track writes behind the layout.
struct TUdfParams {
  uint32_t FileSystems;       // ZDR_FS_*
  uint32_t MediumType;        // 1 CD-R, 4 DVD-R, 6 DVD-RAM, 8 DDCD-R, 255 none (kept, unused)
  uint32_t DiscCapacity;      // capacity of the destination disc, 0 = none (kept, unused: the
                              // writing engine checks the space)
  uint32_t StartAddress;      // absolute address of the track's first sector
  uint32_t FixedTrackSize;    // sectors the caller reserves for the track (0 = none); sets
                              // the ISO volume space size when larger than the layout
  uint32_t SectorSize;        // 2048, or 2336 (Mode 2 with sub-headers)
  uint32_t ModeFlags;         // ZDR_MODE_*
  void* UserValue;            // handed back in every name request (set by TUDFCreator)
  TUdfNameRoutine NameRoutine;  // null: no requests are made
  const char* TempPath;       // folder for temporary files (unused: the layout needs none)
  char16_t VolumeLabelW[64];
  char16_t VolumeSetNameW[64];
  uint8_t Reserved[28];
  char VolumeLabel[32];       // the 8-bit texts: zero-padded, no terminator when full
  char SystemName[32];
  char VolumeSetName[128];
  char Publisher[128];
  char DataPreparer[128];
  char Application[128];
  char CopyrightFile[37];
  char AbstractFile[37];
  char BibliographicFile[37];
  char16_t VolumeLabelJ[16];  // Joliet texts, zero-terminated
  char16_t SystemNameJ[16];
  char16_t VolumeSetNameJ[64];
  char16_t PublisherJ[64];
  char16_t DataPreparerJ[64];
  char16_t ApplicationJ[64];
  char16_t CopyrightFileJ[18];
  char16_t AbstractFileJ[18];
  char16_t BibliographicFileJ[18];
  uint32_t BootSectors;       // boot image size in 2048-byte sectors; 0 = no boot image
  uint32_t BootEmulation;     // 0 none, 2 floppy disk, 4 hard disk
  void* BootObject;           // the boot image's file object, handed back in the positions
  int64_t CreationDate;       // volume dates as FILETIME (100 ns since 1601-01-01, UTC)
  int64_t ModificationDate;
  int64_t ExpirationDate;
  int64_t EffectiveDate;
  uint32_t BootSystemType;
  uint32_t TrailingSectors;   // sectors the track writes behind the layout as part of its volume
                              // (a disc's post-gap, whose last sector holds the trailing area):
                              // the ISO volume space of a bridged volume holds them; 0 = the
                              // volume ends with the layout
};

// Entry record of udfSendFileDir (one folder or file). Names are read during the call only.
struct TUdfEntry {
  void* Object;               // folder or file object; a file's comes back in the positions
  uint16_t IsDirectory;       // 1 for a folder
  uint16_t IsFile;            // 1 for a file
  uint16_t Flags;             // ZDR_ENTRY_* (files)
  int64_t CreationTime;       // FILETIME, UTC
  int64_t LastWriteTime;
  int64_t LastAccessTime;
  uint32_t Attributes;        // 0x02 hidden, 0x10 directory
  const char* ShortName;      // 8.3 name, zero-terminated (at most 255 bytes are read)
  uint16_t LongNameBytes;     // length of LongName in bytes
  const char16_t* LongName;   // UTF-16, not terminated
  uint64_t Size;              // bytes
  uint32_t Priority;          // higher first
  uint32_t Position;          // absolute first sector, or offset from the reference's sector
  void* PositionRef;          // reference entry (ZDR_ENTRY_RELATIVE)
};

struct TUdfNameRequest {
  uint32_t Kind;              // 0 wants a UTF-16 name, 1 an 8-bit name
  void* UserValue;            // TUdfParams::UserValue
  int32_t Cancel;             // out: -1 when the handler cancelled
  void* Object;               // the entry whose name is wanted
  uint32_t Extra;             // the largest length in characters the library can use
  uint8_t Name[128];          // out: the name, zero-filled behind it
  uint16_t NameBytes;         // out: its length in bytes
};

struct TUdfInfos {
  uint32_t TotalSectors;
  uint32_t StartSectors;
  uint32_t EndSectors;
};

struct TUdfFilePosition {
  void* Object;
  uint32_t FirstSector;
};

#define ZDR_EXPORT __attribute__((visibility("default")))

ZDR_EXPORT uint32_t udfInit(const struct TUdfParams* params);
ZDR_EXPORT int32_t udfStartAllFileDir(uint32_t handle);
ZDR_EXPORT int32_t udfGetVersion(void);
ZDR_EXPORT int32_t udfSetParentDirectory(uint32_t handle, void* folder);
ZDR_EXPORT int32_t udfSendFileDir(uint32_t handle, const struct TUdfEntry* entry);
ZDR_EXPORT int32_t udfEndAllFileDir(uint32_t handle);
ZDR_EXPORT int32_t udfGetInfos(uint32_t handle, struct TUdfInfos* infos);
ZDR_EXPORT int32_t udfGetFirstFilePosition(uint32_t handle, struct TUdfFilePosition* position);
ZDR_EXPORT int32_t udfGetNextFilePosition(uint32_t handle, struct TUdfFilePosition* position);
ZDR_EXPORT int32_t udfGetStartSectors(uint32_t handle, uint32_t firstSector, uint32_t count,
                                      void* buffer);
ZDR_EXPORT int32_t udfGetEndSectors(uint32_t handle, uint32_t firstSector, uint32_t count,
                                    void* buffer);
ZDR_EXPORT int32_t udfConvertFileData(uint32_t handle, void* fileObject, uint32_t firstSector,
                                      uint32_t count, void* buffer);
ZDR_EXPORT int32_t udfDeInit(uint32_t handle);

// The text of the last failed call on `handle` (UTF-8, naming the file or folder and the limit
// crossed where there is one), zero-terminated in `buffer` of `size` bytes and cut on a character
// boundary to fit; an empty text when no call has failed. Handle 0 gives the text of the calling
// thread's last failed udfInit. Returns 0, ZDR_BAD_HANDLE or ZDR_BAD_ARGUMENT (no buffer).
ZDR_EXPORT int32_t udfGetLastError(uint32_t handle, char* buffer, uint32_t size);

// The files a layout puts beyond the limits of ISO 9660 (eight directory levels, the root the
// first; a path of at most 255 characters: the names of its folders and of the file with a
// separator after each folder) and of Joliet (a path of at most 240 characters, counted the same
// way). They are written all the same, as readers mostly take them; a reader that keeps to the
// limits may not reach them. Each file is counted once in Files, and in every count it crosses.
struct TUdfPathLimits {
  uint32_t Files;            // files beyond any of the limits
  uint32_t DeepFiles;        // ISO 9660: files in a folder below the eighth level
  uint32_t LongIsoPaths;     // ISO 9660: files on a path longer than 255 characters
  uint32_t LongJolietPaths;  // Joliet: files on a path longer than 240 characters
  void* First;               // the first of them in the order sent; null when there is none
};

// The files beyond the limits above (after udfEndAllFileDir; ZDR_BAD_SEQUENCE before it).
// Returns 0, ZDR_BAD_HANDLE, ZDR_BAD_ARGUMENT (no record) or ZDR_BAD_SEQUENCE.
ZDR_EXPORT int32_t udfGetPathLimits(uint32_t handle, struct TUdfPathLimits* limits);

#ifdef __cplusplus
}
#endif
