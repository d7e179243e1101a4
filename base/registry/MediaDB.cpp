/*
 * Stores measured blank media in the registry, recognises an inserted disc among them, and turns a
 * lead-in start into a manufacturer name. A raw drive record is first decoded into a
 * TMediaDiscInfo, which the lookups then take. FindMedia is the shared search: on a match it
 * leaves the medium's key open and its path in FMediaKey, so LoadMedia can read straight on and
 * SaveMedia knows where to write. The operations share FRegistry, so whoever calls FindMedia must
 * finish with CloseRegistry.
 */
#include "base/registry/MediaDB.h"

#include <cstdio>

#include "base/tools/PathUtil.h"
#include "platform/orvhw/OrvHw.h"
#include "platform/registry/Registry.h"
#include "platform/vcl/Bytes.h"

namespace {

constexpr char kMediaKey[] = "\\Software\\Orv\\VUVUdo\\Media";
constexpr char kManufacturerKey[] = "\\Software\\Orv\\VUVUdo\\Media Manufacturer";

// The first Max characters of UTF-8 text, cut at a character boundary.
std::string CutChars(const std::string& text, std::size_t max) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // UTF-8 continuation bytes have the form 10xxxxxx and are not counted. With max 1, the bytes
    // C3 A9 61 are cut before 61, which keeps both bytes of the first character.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (chars == max) return text.substr(0, i);
      ++chars;
    }
  }
  return text;
}

// Reads a REG_DWORD that may be missing or of another type.
bool ReadDword(TRegistry& reg, const char* name, std::int32_t& value) {
  if (reg.GetRawDataType(name) != REG_DWORD) return false;
  value = reg.ReadInteger(name);
  return true;
}

}  // namespace

TMediaDiscInfo TMediaDiscInfo::FromDiskInfoRecord(const void* record, std::size_t size) {
  TMediaDiscInfo info;
  // The last field read is four bytes at offset 22, hence 26. A null or shorter record yields the
  // zero defaults.
  if (!record || size < 26) return info;
  const auto* p = static_cast<const std::uint8_t*>(record);
  info.Length = static_cast<std::int32_t>(orv::bytes::GetLE32(p + 6));
  info.LeadInStart = orv::bytes::GetLE32(p + 18);
  info.DiscId = static_cast<std::int32_t>(orv::bytes::GetLE32(p + 22));
  info.MediumType = p[3];
  return info;
}

std::string CapacityTestRefusal(const TMediaDiscInfo& discInfo) {
  if (!IsDvdMediumType(discInfo.MediumType)) return std::string();
  // Widened to 64 bits because the byte count overflows 32: 2298496 sectors are 4707319808 bytes,
  // shown as 4489 MB after the division drops the fraction.
  const std::int64_t sectors = discInfo.Length;
  return "The capacity is determined for CD-R and CD-RW discs only; the DVD in the drive holds the " +
         std::to_string(sectors) + " sectors (" + std::to_string(sectors * 2048 / 1048576) + " MB) it reports.";
}

TMediaDataBase::TMediaDataBase() = default;
// Defined here, where TRegistry is a complete type; the header only declares it, and unique_ptr
// needs the full type to delete it.
TMediaDataBase::~TMediaDataBase() = default;

void TMediaDataBase::OpenRegistry() { FRegistry = std::make_unique<TRegistry>(HKEY_LOCAL_MACHINE); }

void TMediaDataBase::CloseRegistry() {
  // SaveMedia's error path relies on this rollback, so a commit has to come before CloseRegistry.
  if (FRegistry && FRegistry->InTransaction()) FRegistry->RollbackTransaction();  // not committed: undone
  if (FRegistry) FRegistry->CloseKey();
  FRegistry.reset();
}

std::string TMediaDataBase::GetManufacturerName(const TMediaDiscInfo& discInfo) {
  char name[48];
  // Dividing the frame by 10 groups ten frames under one name: 97:26:60 to 97:26:69 all give
  // "97_26_6".
  std::snprintf(name, sizeof name, "%d_%d_%d", discInfo.LeadInMinute(), discInfo.LeadInSecond(),
                discInfo.LeadInFrame() / 10);
  std::string result = "Unknown manufacturer";
  try {
    OpenRegistry();
    if (FRegistry->OpenKeyReadOnly(kManufacturerKey) && FRegistry->GetRawDataType(name) == REG_SZ)
      result = FRegistry->ReadString(name);
  } catch (const ERegistryException&) {
    // An unreadable registry names no manufacturer.
  }
  CloseRegistry();
  return result;
}

std::string TMediaDataBase::NewMediaKey(const TMediaInfo& info) {
  // Another medium of the same maker and model (or one whose texts differ only in case, as key
  // names compare without case) keeps its key: the new one gets "<name> (2)", "<name> (3)", ...
  const std::string base = std::string(kMediaKey) + "\\" +
                           orv::registry::EscapeKeyComponent(info.Manufacturer + "_" + info.Model);
  // The numbering skips 1, as n = 1 gives "(2)". The check goes through FRegistry, so it must be
  // open, and inside SaveMedia's transaction for the name to stay free.
  return FirstFreeName([&](int n) { return n == 0 ? base : base + " (" + std::to_string(n + 1) + ")"; },
                       [&](const std::string& key) { return FRegistry->KeyExists(key); });
}

bool TMediaDataBase::FindMedia(const TMediaDiscInfo& discInfo) {
  FMediaKey.clear();
  // An object already present is reused: replacing it would drop the transaction SaveMedia has
  // begun on it.
  if (!FRegistry) OpenRegistry();
  try {
    if (!FRegistry->OpenKeyReadOnly(kMediaKey)) return false;
    std::vector<std::string> keys = FRegistry->GetKeyNames();
    FRegistry->CloseKey();
    for (const std::string& key : keys) {
      std::string path = std::string(kMediaKey) + "\\" + key;
      if (!FRegistry->OpenKeyReadOnly(path)) continue;
      std::int32_t v = 0;
      bool match = false;
      // Zero or less means the disc has no id, so it is not compared. A key without a DiscId value
      // falls through to the next tests.
      if (discInfo.DiscId > 0 && ReadDword(*FRegistry, "DiscId", v) && v == discInfo.DiscId) {
        match = true;
      } else if (discInfo.LeadInMinute() == 97 && ReadDword(*FRegistry, "LeadInStart", v) &&
                 static_cast<std::uint32_t>(v) == discInfo.LeadInStart) {
        match = true;
      } else if (ReadDword(*FRegistry, "Length", v) && v == discInfo.Length) {
        match = true;
      }
      if (match) {
        FMediaKey = path;
        // Returns without closing the key, as LoadMedia reads its values from it.
        return true;
      }
      FRegistry->CloseKey();
    }
  } catch (const ERegistryException&) {
    // An unreadable registry knows no media.
  }
  return false;
}

bool TMediaDataBase::IsKnownMedia(const TMediaDiscInfo& discInfo) {
  bool known = FindMedia(discInfo);
  CloseRegistry();
  return known;
}

void TMediaDataBase::LoadMedia(const TMediaDiscInfo& discInfo, TMediaInfo& info) {
  // Reset first, so an unknown medium leaves empty texts and a length of 0 instead of the caller's
  // old values.
  info = TMediaInfo();
  try {
    if (FindMedia(discInfo)) {
      info.Manufacturer = CutChars(FRegistry->ValueExists("Manufacturer") ? FRegistry->ReadString("Manufacturer") : "", 255);
      info.Model = CutChars(FRegistry->ValueExists("Model") ? FRegistry->ReadString("Model") : "", 255);
      info.DeterminedLength = FRegistry->ReadInteger("DeterminedLength");
    }
  } catch (...) {
    CloseRegistry();
    throw;
  }
  CloseRegistry();
}

void TMediaDataBase::SaveMedia(const TMediaDiscInfo& discInfo, const TMediaInfo& info) {
  try {
    // Finding the medium and making its key is one transaction, so two programs saving new
    // media at once never pick the same key.
    OpenRegistry();
    FRegistry->BeginTransaction(true);
    std::string key = FindMedia(discInfo) ? FMediaKey : NewMediaKey(info);
    // FindMedia may have left the medium's key open from its read-only lookup; it is closed before
    // the key is opened for writing.
    FRegistry->CloseKey();
    if (!FRegistry->OpenKey(key, true)) throw ERegistryException("Cannot create the registry key " + key);
    FRegistry->WriteString("Manufacturer", CutChars(info.Manufacturer, 255));
    FRegistry->WriteString("Model", CutChars(info.Model, 255));
    FRegistry->WriteInteger("DeterminedLength", info.DeterminedLength);
    // DiscId and LeadInStart are written under the same conditions FindMedia tests them, so a
    // stored value is one a later lookup can use.
    if (discInfo.DiscId > 0) FRegistry->WriteInteger("DiscId", discInfo.DiscId);
    if (discInfo.LeadInMinute() == 97)
      FRegistry->WriteInteger("LeadInStart", static_cast<std::int32_t>(discInfo.LeadInStart));
    FRegistry->WriteInteger("Length", discInfo.Length);
    FRegistry->CloseKey();
    FRegistry->CommitTransaction();
  } catch (...) {
    // Closing rolls back the open transaction, so a failure midway leaves no half-written medium;
    // the caller still gets the exception.
    CloseRegistry();
    throw;
  }
  CloseRegistry();
}
