// The blank-media database: media whose real capacity has been measured, looked up by the disc
// information of an inserted medium, and the names of media manufacturers by the lead-in start
// of the ATIP.
//
// Registry, HKEY_LOCAL_MACHINE "Software\Orv\VUVUdo":
//   "Media Manufacturer"   REG_SZ values "%d_%d_%d" (lead-in minute, second, frame div 10) = name
//   "Media\<manufacturer>_<model>"   Manufacturer, Model (REG_SZ), DeterminedLength, Length
//                          (REG_DWORD), LeadInStart and DiscId (REG_DWORD) when known.
// The medium's key name is built from the manufacturer and model texts with
// orv::registry::EscapeKeyComponent, so that no text can name another key; a second medium of
// the same manufacturer and model gets its own key "<manufacturer>_<model> (2)". Lookups open the
// registry read-only and find nothing when it cannot be read; saving raises ERegistryException
// when it cannot write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class TRegistry;

struct TMediaInfo {
  std::string Manufacturer;      // at most 255 characters
  std::string Model;             // at most 255 characters
  std::int32_t DeterminedLength = 0;  // measured length in sectors
};

// The fields of a drive's disc-information record that identify a medium.
struct TMediaDiscInfo {
  std::int32_t Length = 0;        // capacity in sectors (record offset 6)
  std::uint32_t LeadInStart = 0;  // ATIP lead-in start: minute bits 16-23, second 8-15, frame 0-7 (offset 18)
  std::int32_t DiscId = 0;        // disc identification number, 0 or less for none (offset 22)
  std::uint8_t MediumType = 0;    // 0-2 and 8-9 CD kinds, 3-7 DVD kinds, 254 unknown (offset 3)

  // Reads the fields from the disc-information record (little-endian; Size must be at least 26).
  static TMediaDiscInfo FromDiskInfoRecord(const void* record, std::size_t size);
  int LeadInMinute() const { return static_cast<int>((LeadInStart >> 16) & 0xFF); }
  int LeadInSecond() const { return static_cast<int>((LeadInStart >> 8) & 0xFF); }
  int LeadInFrame() const { return static_cast<int>(LeadInStart & 0xFF); }
};

// Why a capacity test cannot be made on this medium, or empty when it can. The test writes a CD's
// audio track in simulation until the recorder stops (past the reported end, as an oversized disc
// is written): only CD-R and CD-RW take it. A DVD holds what it reports, which the text tells.
std::string CapacityTestRefusal(const TMediaDiscInfo& discInfo);

class TMediaDataBase {
 public:
  TMediaDataBase();
  ~TMediaDataBase();

  // The manufacturer named for the lead-in start, or "Unknown manufacturer".
  std::string GetManufacturerName(const TMediaDiscInfo& discInfo);
  bool IsKnownMedia(const TMediaDiscInfo& discInfo);
  // Clears Info, then fills it from the medium's key when the medium is known.
  void LoadMedia(const TMediaDiscInfo& discInfo, TMediaInfo& info);
  // Writes the medium: into its existing key when it is known, else into a new key named after
  // Info's manufacturer and model.
  void SaveMedia(const TMediaDiscInfo& discInfo, const TMediaInfo& info);

 private:
  // Finds the medium (by DiscId, else the lead-in start on a 97-minute lead-in, else the
  // length); on success FMediaKey names its key.
  bool FindMedia(const TMediaDiscInfo& discInfo);
  // The key for a medium not yet known: named after its manufacturer and model, with " (n)"
  // when another medium holds that name.
  std::string NewMediaKey(const TMediaInfo& info);
  void OpenRegistry();
  void CloseRegistry();

  std::unique_ptr<TRegistry> FRegistry;  // present only during one operation
  std::string FMediaKey;
};
