// libORVHW.so: the hardware-access library over the virtual drives (platform/vdrive).
//
// DWRDriverInit opens the drive set of $ORV_VDRIVE_DIR and hands out two hardware lists: the
// stand-alone drives (ICDRomDevice, recorders also ICDRDevice) and the changers (IJukeBox). Every
// object may be called from several threads at once: the drives lock themselves, and each object
// guards its own state with its own mutex.
//
// Choices of this library where the callers' records and operations leave them open:
//  - Device information: host adapter 0, target = position of the drive letter in the alphabet,
//    unit 0; identification and driver identification = vendor (8), product (16) and revision
//    (4) padded with blanks; name = "<vendor> <product> (<letter>:)"; device type 5.
//  - Disc information: DVD+R is reported as DVD-R (4), the medium kinds having no own number.
//    Track counts are clamped to 99. The disc id (+22) is 0: the virtual media carry none.
//  - Track records: Start is where the track's pre-gap begins (index 0; index 1 when it has
//    none), so its data begins at Start + Pregap, as the callers read it (track 1: -150). Length
//    counts the sectors from index 1 that can be read (the run-out blocks a track-at-once track
//    ends with are left out). Pre-gap and post-gap -1 when the track has none. Status 0
//    complete, 4 incomplete, 1 invisible.
//  - Addresses follow the contract in OrvHw.h. The virtual drives speak MMC: their next writable
//    address on a CD is where the next track's data goes behind the standard 150-sector
//    pre-gap, and in track-at-once they write that pre-gap themselves. This library turns one
//    into the other: +10 is the drive's address on a CD and the drive's address + 150 on a DVD;
//    a track-at-once cue entry's pre-gap reaches the drive less the 150 sectors it writes itself.
//  - Raw writing takes cooked Mode 1 and XA Form 1 sectors as well: the library encodes them
//    as a recorder's host software does (sync, header, sub-header, EDC, ECC).
//  - The write procedure stores its sectors at the address it is given, which must be the
//    drive's current write address; writes complete before the procedure returns, and the
//    request block and the event are then set.
//  - A write (vdrive BeginWrite) starts with the first cue sheet after InitWrite, and ends with
//    the lead-out command (6), cancel (13), Unlock, Reset, Eject or the device's release. The
//    lead-out closes the session; it finalizes the disc unless the cue sheet's ONP byte asked to
//    open a next program area. A new cue sheet while a session of the same write is still open
//    closes that session first, appendable.
//  - CD-Text in a cue sheet: the block's 16-bit length counts either the packs (as the engine
//    builds it) or the packs and 2 bytes (as a drive returns it); both give length / 18 whole
//    packs, bounded by the 256 packs a block can number.
//  - Error names (QueryInfo 1000) come from the sense table; the text is the drive's own reason
//    when the sense is that of the device's last failure, else the table's. GetRecorderLastError
//    answers 0 for every sense the table names.
//  - Changer elements: drives and the one import/export slot keep the drive set's element
//    addresses; storage slots are JUKE_SLOT_BASE + slot index; magazine n is 0x1000000 + n. No
//    printers.
//  - Audio play: no sound is produced; GetAudioStatus reports play (0x11) with the position a
//    75-sector-a-second player would have reached, then completion (0x13).
//  - The init record's Kind is returned unchanged (one programming interface). Version must be 7.
//  - CloseSession closes a session left open (a track-at-once job without lead-out); on a disc
//    whose sessions are all closed it cannot finalize (there is no session to close) and says so.
//  - Not offered: RecoverTrack, CorrectGaps changes nothing (gaps are always exact).
//    ExecuteRequest answers the power status (no battery), the reservation and the read
//    requests of a track copy (codes 10 to 16).
//  - Read requests: a track read begins with code 10 naming a track of the disc (its record as
//    GetTrackInfo gave it; another record answers HW_INVALID_ARGUMENT), parts with 12, sectors
//    are read by 13 only inside a part (05/2C/00 otherwise). Subchannel data of raw reads comes
//    shifted by the drive's configured offsets (vdrive subchannel-offsets), as real drives
//    deliver it; code 11 gives it unshifted. Code 16 rebuilds from the position a subchannel
//    whose Q channel fails its check (unless asked not to); the recorder needs nothing else
//    prepared.
//  - The reservation (ExecuteRequest ER_RESERVE) is the drive's own (vdrive Drive::Reserve): one
//    per drive and process, whichever device object asked. A command refused because another
//    program holds the drive answers HW_BUSY with the sense 02/04/08.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/orvhw/OrvHw.h"
#include "platform/sectorcodec/SectorCodec.h"
#include "platform/vdrive/Medium.h"
#include "platform/vdrive/VDrive.h"

namespace vd = orv::vdrive;
using orv::hw::GetFixedText;
using orv::hw::SetFixedText;

namespace {

constexpr std::uint32_t kMagazineBase = 0x1000000;
constexpr int kMaxTracks = 99;

// Names and texts of the errors this library reports: the drives' sense table.
const vd::SenseNames* FindSense(const TSenseData& s) {
  const vd::SenseNames* n = vd::FindSenseNames(s.SenseKey & 0x0F, s.ASC, s.ASCQ);
  return n && n->name ? n : nullptr;
}

vd::Sense WithInfo(vd::Sense s, std::int32_t lba) {
  s.infoValid = true;
  s.info = lba;
  return s;
}

TSenseData ToSenseData(const vd::Sense& s) {
  TSenseData d{};
  s.EncodeFixed(reinterpret_cast<std::uint8_t*>(&d), sizeof d);
  return d;
}

std::int32_t ResultOf(const vd::Sense& s) {
  if (s.key == 2) return HW_NOT_READY;
  if (s.key == 5 && s.asc == 0x63) return HW_NO_MEDIUM_SPACE;
  if (s.key == 5 && (s.asc == 0x20 || s.asc == 0x30)) return HW_NOT_SUPPORTED;
  if (s.key == 5 && s.asc == 0x24) return HW_INVALID_ARGUMENT;
  return HW_FAILED;
}

std::uint32_t SpeedMask(const std::vector<int>& speeds) {
  std::uint32_t m = 0;
  for (int s : speeds)
    if (s >= 1 && s <= 32) m |= 1u << (s - 1);
  return m;
}

std::uint8_t MediumTypeOf(vd::MediumKind k) {
  switch (k) {
    case vd::MediumKind::CdRom: return mtCDROM;
    case vd::MediumKind::CdR: return mtCDR;
    case vd::MediumKind::CdRw: return mtCDRW;
    case vd::MediumKind::DvdRom: return mtDVDROM;
    case vd::MediumKind::DvdMinusR: return mtDVDR;
    case vd::MediumKind::DvdPlusR: return mtDVDR;
    case vd::MediumKind::DvdPlusRw: return mtDVDPRW;
    case vd::MediumKind::DvdRam: return mtDVDRAM;
    case vd::MediumKind::DvdMinusRw: return mtDVDRW;
    case vd::MediumKind::None: break;
  }
  return mtUnknown;
}

// Cooked data sectors a raw write accepts: Mode 1 (0) and XA Form 1 (4), 2048 user bytes each;
// the library gives them sync, header, sub-header, EDC and ECC and writes them as raw sectors.
constexpr std::uint32_t kRawCookedModes = 1u << 0 | 1u << 4;

vd::SectorFormat RawFormatOf(vd::SectorFormat f) {
  if (f == vd::SectorFormat::Mode1) return vd::SectorFormat::Mode1Raw;
  if (f == vd::SectorFormat::XaForm1) return vd::SectorFormat::Mode2Raw;
  return f;
}

// The raw 2352-byte sector of 2048 user bytes of format `f` (Mode1 or XaForm1) at `lba`.
void MakeRawSector(vd::SectorFormat f, const std::uint8_t* user, std::int32_t lba, std::uint8_t* out) {
  std::memset(out, 0, vd::kRawSectorSize);
  if (f == vd::SectorFormat::Mode1) {
    std::memcpy(out + 16, user, 2048);
    orv::vdrive::codec::EncodeMode1(out, lba);
  } else {
    static const std::uint8_t kSubheader[8] = {0, 0, 0x08, 0, 0, 0, 0x08, 0};   // data, Form 1
    std::memcpy(out + 16, kSubheader, 8);
    std::memcpy(out + 24, user, 2048);
    orv::vdrive::codec::EncodeMode2Form1(out, lba);
  }
}

// Where the host starts the next track (OrvHw.h): on a CD where its pre-gap begins, 150 sectors
// before the drive's next writable address; on a DVD that address itself.
std::int32_t NextTrackStart(const vd::DiscInformation& d) {
  return vd::IsDvd(d.kind) ? d.nextWritableAddress : d.nextWritableAddress - 150;
}

std::string Pad(const std::string& s, std::size_t n) {
  std::string r = s.substr(0, n);
  r.resize(n, ' ');
  return r;
}

// ---------------------------------------------------------------------------------------------
// Hardware lists.

class THardwareList final : public TComObject<IHardwareList> {
 public:
  explicit THardwareList(std::vector<ComPtr<IUnknown>> items) : FItems(std::move(items)) {}
  HRESULT GetItem(std::int32_t index, IUnknown** item) override {
    if (item == nullptr) return E_POINTER;
    *item = nullptr;
    if (index < 0 || index >= static_cast<std::int32_t>(FItems.size())) return E_INVALIDARG;
    *item = FItems[static_cast<std::size_t>(index)].Get();
    (*item)->AddRef();
    return S_OK;
  }
  std::int32_t GetCount() override { return static_cast<std::int32_t>(FItems.size()); }

 private:
  const std::vector<ComPtr<IUnknown>> FItems;  // fixed at creation
};

// ---------------------------------------------------------------------------------------------
// Devices. TDevice<I> implements the reading interfaces for readers (I = ICDRomDevice) and
// recorders (I = ICDRDevice, where TRecorder adds the recording methods).

template <class I>
class TDevice : public TComObject<I> {
 public:
  explicit TDevice(std::shared_ptr<vd::Drive> drive) : FDrive(std::move(drive)) {}

  // --- IBlockDevice ---
  std::int32_t GetDeviceInfo(TDeviceInfo* info) override {
    if (info == nullptr) return HW_INVALID_ARGUMENT;
    const vd::DeviceInformation d = FDrive->Info();
    std::memset(info, 0, sizeof *info);
    const char letter = d.letter.empty() ? '?' : d.letter[0];
    info->HaId = 0;
    info->Target = static_cast<std::uint8_t>(letter >= 'A' && letter <= 'Z' ? letter - 'A' : 0);
    info->Lun = 0;
    info->ElementAddress = d.changer.empty() ? 0u : static_cast<std::uint32_t>(d.changerElement);
    info->DriveLetter = letter;
    info->ReadOnly = d.type == vd::DriveType::Reader ? 1 : 0;
    const std::string id = Pad(d.vendor, 8) + Pad(d.product, 16) + Pad(d.revision, 4);
    SetFixedText(info->Identification, id);
    SetFixedText(info->DriverId, id);
    SetFixedText(info->Name, d.vendor + " " + d.product + " (" + std::string(1, letter) + ":)");
    info->DeviceType = 5;
    std::memcpy(info->Vendor, Pad(d.vendor, 8).data(), 8);
    std::memcpy(info->Product, Pad(d.product, 16).data(), 16);
    std::memcpy(info->Revision, Pad(d.revision, 4).data(), 4);
    info->Reserved180 = ' ';
    return HW_OK;
  }

  std::int32_t Lock() override {
    return Run([&] {
      FDrive->PreventRemoval(true);
      ++FLockCount;
    });
  }

  std::int32_t Unlock() override {
    EndWriteIfAny();
    return Run([&] {
      if (FLockCount > 0) {
        FDrive->PreventRemoval(false);
        --FLockCount;
      }
    });
  }

  std::int32_t SetMediaEvents(bool enable) override {
    FMediaEvents = enable;
    return HW_OK;
  }
  std::int32_t SetMonitor(bool on) override {
    FMonitor = on;
    return HW_OK;
  }

  std::int32_t IsReady() override { return FDrive->IsReady() ? 1 : 0; }

  std::int32_t Reset() override {
    EndWriteIfAny();
    return HW_OK;
  }

  std::int32_t Eject() override {
    EndWriteIfAny();
    return Run([&] {
      while (FLockCount > 0) {
        FDrive->PreventRemoval(false);
        --FLockCount;
      }
      FDrive->Eject();
    });
  }

  std::int32_t GetLastError(TSenseData* sense) override {
    if (sense == nullptr) return HW_INVALID_ARGUMENT;
    std::lock_guard<std::mutex> l(FStateLock);
    *sense = FLastSense;
    return HW_OK;
  }

  std::int32_t LoadMedium() override {
    return Run([&] { FDrive->LoadTray(); });
  }

  std::int32_t QueryInfo(void* request) override {
    if (request == nullptr) return HW_INVALID_ARGUMENT;
    std::uint32_t code = 0;
    std::memcpy(&code, static_cast<const std::uint8_t*>(request) + 4, 4);
    if (code == QI_ERROR_TEXT) {
      auto* r = static_cast<TErrorTextRequest*>(request);
      TSenseData s{};
      if (r->Sense) s = *r->Sense;
      else GetLastError(&s);
      r->HasText = 0;
      std::memset(r->ErrorName, 0, sizeof r->ErrorName);
      std::memset(r->ErrorText, 0, sizeof r->ErrorText);
      if (const vd::SenseNames* n = FindSense(s)) {
        std::string text = n->text;
        {
          std::lock_guard<std::mutex> l(FStateLock);
          const bool last = (s.SenseKey & 0x0F) == (FLastSense.SenseKey & 0x0F) &&
                            s.ASC == FLastSense.ASC && s.ASCQ == FLastSense.ASCQ;
          if (last && !FLastReason.empty()) text = FLastReason;
        }
        SetFixedText(r->ErrorName, n->name);
        SetFixedText(r->ErrorText, sizeof r->ErrorText - 1, text);
        r->HasText = 1;
      }
      return HW_OK;
    }
    if (code == QI_LAST_SRB) {
      auto* r = static_cast<TLastSRBRequest*>(request);
      if (r->Size != sizeof(TLastSRBRequest)) return HW_INVALID_ARGUMENT;
      std::lock_guard<std::mutex> l(FStateLock);
      r->Srb = FLastSRB;
      return HW_OK;
    }
    return HW_NOT_SUPPORTED;
  }

  std::int32_t GetCapabilities(TCapabilities* caps) override {
    if (caps == nullptr) return HW_INVALID_ARGUMENT;
    const vd::Capabilities c = FDrive->GetCapabilities();
    std::memset(caps, 0, sizeof *caps);
    caps->AudioReadSpeeds = SpeedMask(c.cdReadSpeeds);
    caps->DataReadSpeeds = SpeedMask(c.cdReadSpeeds);
    caps->DataReadSpeedsHigh = 0;
    caps->ReadUPC = 1;
    caps->ReadISRC = 1;
    caps->ReadBarCode = 0;
    caps->AudioByteOrder = c.audioBigEndian ? 0 : 1;
    caps->ReadSectorModes = (1u << 26) - 1;
    caps->ReadCDText = c.readsCdText ? 1 : 0;
    for (int i = 0; i < 3; ++i) {
      caps->SubchannelOffset[i] = c.subchannelOffset[static_cast<std::size_t>(i)];
      caps->SubchannelOffset96[i] = c.subchannelOffset96[static_cast<std::size_t>(i)];
    }
    caps->FeatureLevel = static_cast<std::int16_t>(c.readsDvd ? 8 : 0);
    caps->MediumClass = c.readsDvd ? 254 : 2;
    return HW_OK;
  }

  // --- ICDRomDevice ---
  std::int32_t CorrectGaps(TDiscInfo* discInfo, std::int32_t) override {
    return discInfo ? HW_OK : HW_INVALID_ARGUMENT;
  }

  std::int32_t GetTrackInfo(std::int32_t track, orv::hw::TTrackInfo* info, std::int32_t) override {
    if (info == nullptr || track < 1 || track > kMaxTracks + 1) return HW_INVALID_ARGUMENT;
    std::memset(info, 0, sizeof *info);
    return Run([&] {
      const vd::TrackInformation t = FDrive->GetTrackInformation(track);
      info->TrackNumber = static_cast<std::uint8_t>(t.number);
      info->Session = static_cast<std::uint8_t>(t.session);
      info->Control = t.control;
      info->TrackKind = static_cast<std::uint8_t>(t.mode);
      switch (t.state) {
        case vd::TrackState::Complete: info->Status = 0; break;
        case vd::TrackState::Invisible: info->Status = 1; break;
        default: info->Status = 4; break;
      }
      info->Start = t.start - std::max<std::int32_t>(t.pregap, 0);
      info->Length = std::max<std::int32_t>(0, t.length - t.runOut);
      info->Pregap = t.pregap;
      info->Postgap = t.postgap;
      if (t.packetWritten) info->Packets = tpkPacketWritten | (t.fixedPacketSize > 0 ? tpkFixedPackets : 0);
      info->FixedPacketSize = static_cast<std::uint16_t>(std::clamp<std::int32_t>(t.fixedPacketSize, 0, 0xFFFF));
      // An incomplete track is written up to its last written block (its next writable address
      // less the link blocks pending there).
      const std::int32_t length = info->Length;
      info->Written = t.nextWritable >= 0 && t.state != vd::TrackState::Complete
                          ? std::clamp(t.nextWritable - t.pendingLink - t.start, 0, length)
                          : length;
      if (t.isrc.size() == 12) {
        std::memcpy(info->ISRC, t.isrc.data(), 12);
        info->ISRCValid = 1;
      }
    });
  }

  std::int32_t GetDiskInfo(TDiscInfo* info, std::int32_t) override {
    if (info == nullptr) return HW_INVALID_ARGUMENT;
    std::memset(info, 0, sizeof *info);
    return Run([&] {
      const vd::DiscInformation d = FDrive->GetDiscInformation();
      info->TrackCount = static_cast<std::uint8_t>(std::clamp(d.tracks, 0, kMaxTracks));
      info->SessionCount = static_cast<std::uint8_t>(std::clamp(d.sessions, 0, kMaxTracks));
      info->FirstTrack = static_cast<std::uint8_t>(std::clamp(d.firstTrack, 0, kMaxTracks));
      info->MediumType = MediumTypeOf(d.kind);
      info->Status = static_cast<std::uint8_t>(
          static_cast<std::uint8_t>(d.state) |
          (d.lastSessionState == vd::SessionState::Incomplete ? 4 : 0));
      info->DiscType = d.discType;
      info->DiscSize = d.capacity;
      info->NextWritable = d.nextWritableAddress >= 0 ? NextTrackStart(d) + 150 : 0;
      info->FreeSectors = d.freeSectors;
      if (d.leadInStart < 0) {
        // ATIP lead-in start as minute, second and frame (addresses below 0 count from 100 min).
        const std::int32_t s = d.leadInStart + 450000 + 150;
        info->LeadInMinute = static_cast<std::uint8_t>(s / 4500);
        info->LeadInSecond = static_cast<std::uint8_t>(s / 75 % 60);
        info->LeadInFrame = static_cast<std::uint8_t>(s % 75);
      }
      info->DiscId = 0;
      if (d.mcn.size() == 13) {
        std::memcpy(info->UPC, d.mcn.data(), 13);
        info->UPCValid = 1;
      }
      info->Erasable = d.erasable ? 1 : 0;
    });
  }

  bool GetTOC(TTOC* toc) override {
    if (toc == nullptr) return false;
    std::memset(toc, 0, sizeof *toc);
    return Run([&] {
             const vd::Toc t = FDrive->ReadToc();
             std::vector<const vd::TocEntry*> tracks;
             const vd::TocEntry* leadOut = nullptr;
             for (const vd::TocEntry& e : t.entries) {
               if (e.track == 0xAA) leadOut = &e;
               else if (e.track >= 1 && e.track <= kMaxTracks) tracks.push_back(&e);
             }
             if (tracks.empty()) throw vd::DriveError(vd::sense::InvalidFieldInCdb, "empty TOC");
             if (tracks.size() > static_cast<std::size_t>(kMaxTracks)) tracks.resize(kMaxTracks);
             std::int32_t leadOutLba = leadOut ? leadOut->lba : 0;
             if (leadOut == nullptr || leadOut->lba < tracks.back()->lba) {
               // The open session of a recorder: its lead-out is where its last track ends.
               const vd::TrackInformation last = FDrive->GetTrackInformation(tracks.back()->track);
               leadOutLba = last.start + last.length;
             }
             toc->FirstTrack = static_cast<std::uint8_t>(tracks.front()->track);
             toc->LastTrack = static_cast<std::uint8_t>(tracks.back()->track);
             std::size_t n = 0;
             for (const vd::TocEntry* e : tracks) {
               TTOCDescriptor& d = toc->Descriptors[n++];
               d.AdrControl = static_cast<std::uint8_t>((e->adr & 0x0F) << 4 | (e->control & 0x0F));
               d.TrackNumber = static_cast<std::uint8_t>(e->track);
               d.Address = e->lba;
             }
             TTOCDescriptor& lo = toc->Descriptors[n++];
             lo.AdrControl = static_cast<std::uint8_t>(0x10 | (tracks.back()->control & 0x0F));
             lo.TrackNumber = 0xAA;
             lo.Address = leadOutLba;
             toc->DataLength = static_cast<std::uint16_t>(2 + 8 * n);
           }) == HW_OK;
  }

  std::int32_t ReadCDText(std::int32_t size, std::uint8_t* buffer) override {
    if (buffer == nullptr || size < 0) return HW_INVALID_ARGUMENT;
    return Run([&] {
      std::vector<std::uint8_t> packs = FDrive->ReadCdText();
      const std::size_t maxPacks = (0xFFFF - 2) / 18;
      if (packs.size() / 18 > maxPacks) packs.resize(maxPacks * 18);
      std::vector<std::uint8_t> block(4 + packs.size(), 0);
      const std::size_t length = packs.size() + 2;
      block[0] = static_cast<std::uint8_t>(length >> 8);
      block[1] = static_cast<std::uint8_t>(length & 0xFF);
      std::copy(packs.begin(), packs.end(), block.begin() + 4);
      std::memcpy(buffer, block.data(), std::min(block.size(), static_cast<std::size_t>(size)));
    });
  }

  std::int32_t SetReadMode(const orv::hw::TTrackInfo* track, std::int32_t mode) override {
    if (mode < 0 || mode >= vd::kSectorFormatCount) return HW_INVALID_ARGUMENT;
    std::lock_guard<std::mutex> l(FStateLock);
    FReadMode = mode;
    if (track) FReadTrack = *track;
    return HW_OK;
  }

  std::int32_t GetReadProc(TProcEntry<TReadProc>* entry) override {
    if (entry == nullptr) return HW_INVALID_ARGUMENT;
    entry->Proc = &TDevice::ReadProc;
    entry->Handle = this;
    return HW_OK;
  }

  bool SetReadSpeed(std::int32_t speed) override {
    return Run([&] { FDrive->SetReadSpeed(speed); }) == HW_OK;
  }

  std::int32_t SetReadRetries(std::int32_t retries) override {
    if (retries < 0) return HW_INVALID_ARGUMENT;
    FReadRetries = retries;
    return HW_OK;
  }

  std::int32_t GetAudioStatus(TAudioStatus* status) override {
    if (status == nullptr) return HW_INVALID_ARGUMENT;
    std::memset(status, 0, sizeof *status);
    std::lock_guard<std::mutex> l(FStateLock);
    if (FPlayCount <= 0) {
      status->AudioStatus = 0x15;
      return HW_OK;
    }
    const auto elapsed = std::chrono::steady_clock::now() - FPlayStarted;
    const std::int64_t done =
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() * 75 / 1000;
    if (done >= FPlayCount) {
      status->AudioStatus = 0x13;
      status->Address = FPlayStart + FPlayCount + 150;
      FPlayCount = 0;
    } else {
      status->AudioStatus = 0x11;
      status->Address = static_cast<std::int32_t>(FPlayStart + done + 150);
    }
    return HW_OK;
  }

  std::int32_t PlayAudio(std::int32_t start, std::int32_t count) override {
    if (count < 0) return HW_INVALID_ARGUMENT;
    std::lock_guard<std::mutex> l(FStateLock);
    FPlayStart = start;
    FPlayCount = count <= 1 ? 0 : count;  // a play of one sector stops playback
    FPlayStarted = std::chrono::steady_clock::now();
    return HW_OK;
  }

  std::int32_t ExecuteRequest(void* request) override {
    if (request == nullptr) return HW_INVALID_ARGUMENT;
    std::uint32_t size = 0, code = 0;
    std::memcpy(&size, request, 4);
    std::memcpy(&code, static_cast<const std::uint8_t*>(request) + 4, 4);
    if (code == ER_POWER_STATUS && size == sizeof(TPowerStatusRequest)) {
      auto* r = static_cast<TPowerStatusRequest*>(request);
      r->BatteryPresent = 0;
      return HW_OK;
    }
    if (code == ER_RESERVE && size == sizeof(TReserveRequest)) {
      const auto* r = static_cast<const TReserveRequest*>(request);
      return Run([&] {
        if (r->Reserve) FDrive->Reserve();
        else FDrive->Release();
      });
    }
    if ((code == ER_READ_TRACK_START || code == ER_READ_PART_BEGIN || code == ER_READ_PART_FINISH) && size == 65)
      return ReadPartRequest(code, *static_cast<const TReadPartRequest*>(request));
    if ((code == ER_READ_SECTORS || code == ER_READ_SUBCHANNEL) && size == 73)
      return ReadSectorsRequest(code, *static_cast<const TReadSectorsRequest*>(request));
    if (code == ER_READ_PREPARE && size == 81)
      return PrepareDataRequest(*static_cast<const TPrepareDataRequest*>(request));
    return HW_NOT_SUPPORTED;
  }

 protected:
  // The removal locks this object took go with it: the drive outlives the library's objects
  // (one registry per process).
  ~TDevice() override {
    try {
      while (FLockCount > 0) {
        FDrive->PreventRemoval(false);
        --FLockCount;
      }
    } catch (...) {
    }
  }

  // Runs a drive command: DriveError becomes its result code and the device's last sense.
  template <class F>
  std::int32_t Run(F&& f) {
    try {
      f();
      return HW_OK;
    } catch (const vd::DriveError& e) {
      return Fail(e.sense(), e.what());
    } catch (const vd::DriveInUse& e) {
      Fail(vd::sense::NotReadyLongWrite, e.what());
      return HW_BUSY;
    } catch (const std::exception& e) {
      Fail(vd::sense::InvalidFieldInCdb, e.what());
      return HW_FAILED;
    }
  }

  // Keeps the sense of a failure and the drive's reason for it (a DriveError's text less the
  // sense it ends with, which the error name already gives).
  std::int32_t Fail(const vd::Sense& s, const std::string& what) {
    std::string reason = what;
    const std::string tail = ": " + s.Text();
    if (reason.size() > tail.size() && reason.compare(reason.size() - tail.size(), tail.size(), tail) == 0)
      reason.resize(reason.size() - tail.size());
    else if (reason == s.Text())
      reason.clear();
    if (!reason.empty() && s.infoValid) reason += " (sector " + std::to_string(s.info) + ")";
    std::lock_guard<std::mutex> l(FStateLock);
    FLastSense = ToSenseData(s);
    FLastReason = reason;
    return ResultOf(s);
  }

  virtual void EndWriteIfAny() {}

  // --- Read requests of a track copy ---------------------------------------------------------
  static bool ValidMode(std::int32_t mode, std::int32_t size) {
    return mode >= 0 && mode < vd::kSectorFormatCount &&
           static_cast<std::uint32_t>(size) == vd::SectorFormatSize(static_cast<vd::SectorFormat>(mode));
  }
  static std::int32_t DataStart(const orv::hw::TTrackInfo& t) {
    return t.Start + std::max<std::int32_t>(t.Pregap, 0);
  }
  std::int32_t Refuse(const vd::Sense& s, const char* why) { return Fail(s, why); }

  std::int32_t ReadPartRequest(std::uint32_t code, const TReadPartRequest& r) {
    if (!r.Track || !ValidMode(r.SectorMode, r.SectorSize) || r.Part > 2) return HW_INVALID_ARGUMENT;
    if (code == ER_READ_TRACK_START) {
      const orv::hw::TTrackInfo want = *r.Track;
      return Run([&] {
        const vd::TrackInformation t = FDrive->GetTrackInformation(want.TrackNumber);
        if (t.start - std::max<std::int32_t>(t.pregap, 0) != want.Start || static_cast<int>(t.mode) != want.TrackKind)
          throw vd::DriveError(vd::sense::InvalidFieldInCdb, "the track record is not a track of this disc");
        std::lock_guard<std::mutex> l(FStateLock);
        FReadTrackActive = true;
        FReadPartActive = false;
        FReadTrack = want;
      });
    }
    {
      std::lock_guard<std::mutex> l(FStateLock);
      if (!FReadTrackActive) {
        FLastSense = ToSenseData(vd::sense::CommandSequenceError);
        FLastReason = "no track read was started";
        return HW_FAILED;
      }
      FReadPartActive = code == ER_READ_PART_BEGIN;
    }
    if (code != ER_READ_PART_FINISH) return HW_OK;
    // A part ends on the drive: one that lost its disc meanwhile cannot end the read.
    return Run([&] {
      vd::Sense why;
      if (!FDrive->IsReady(&why)) throw vd::DriveError(why, "the drive cannot finish the read: it is not ready");
    });
  }

  // Subchannel offset of the drive for a track of this kind and a sector of this size (16- or
  // 96-byte subchannel).
  std::int32_t SubchannelShift(const orv::hw::TTrackInfo& t, std::int32_t sectorSize) {
    const vd::Capabilities c = FDrive->GetCapabilities();
    const auto& o = sectorSize == 2448 ? c.subchannelOffset96 : c.subchannelOffset;
    const int k = t.TrackKind == tkAudio ? 2 : t.TrackKind == tkMode2 ? 1 : 0;
    return o[static_cast<std::size_t>(k)];
  }

  // The subchannel a sector's position calls for (96 raw bytes), as the recorder made it.
  static void PositionSubchannel(const orv::hw::TTrackInfo& t, std::int32_t lba, std::uint8_t* out96) {
    vd::detail::SubInfo sub;
    sub.track = t.TrackNumber;
    sub.control = t.Control;
    sub.start = DataStart(t);
    sub.index = lba < sub.start ? 0 : 1;
    sub.audio = t.TrackKind == tkAudio;
    vd::detail::MakeSubchannel(sub, lba, out96);
  }
  // 96 raw bytes as the sector size asks: themselves, or the 16-byte formatted Q with the P flag.
  static void SubchannelAs(const std::uint8_t* raw96, std::int32_t subSize, std::uint8_t* out) {
    if (subSize == 96) {
      std::memcpy(out, raw96, 96);
      return;
    }
    bool p = false;
    orv::vdrive::codec::SplitRawSubchannel(raw96, out, &p);
    out[12] = out[13] = out[14] = 0;
    out[15] = p ? 0x80 : 0;
  }

  // The stored (unshifted) subchannel of n sectors from lba in subSize bytes each; sectors that
  // cannot be read get the one of their position.
  void StoredSubchannel(const orv::hw::TTrackInfo& t, std::int32_t lba, std::int32_t n, std::int32_t subSize,
                        std::uint8_t* out) {
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(n) * 96);
    bool whole = true;
    try {
      FDrive->ReadSubchannel(lba, static_cast<std::uint32_t>(n), raw.data(), raw.size());
    } catch (const std::exception&) {
      whole = false;
    }
    for (std::int32_t i = 0; i < n; ++i) {
      std::uint8_t* r = raw.data() + static_cast<std::size_t>(i) * 96;
      if (!whole) {
        try {
          FDrive->ReadSubchannel(lba + i, 1, r, 96);
        } catch (const std::exception&) {
          PositionSubchannel(t, lba + i, r);
        }
      }
      SubchannelAs(r, subSize, out + static_cast<std::size_t>(i) * static_cast<std::size_t>(subSize));
    }
  }

  std::int32_t ReadSectorsRequest(std::uint32_t code, const TReadSectorsRequest& r) {
    if (!r.Track || !r.Buffer || !ValidMode(r.SectorMode, r.SectorSize) || r.Count > 65536 || r.Count < -65536)
      return HW_INVALID_ARGUMENT;
    const orv::hw::TTrackInfo t = *r.Track;
    const std::int32_t subSize = r.SectorSize - 2352;
    {
      std::lock_guard<std::mutex> l(FStateLock);
      const bool inSequence = code == ER_READ_SUBCHANNEL ? FReadTrackActive : FReadPartActive;
      if (!inSequence) {
        FLastSense = ToSenseData(vd::sense::CommandSequenceError);
        FLastReason = code == ER_READ_SUBCHANNEL ? "no track read was started" : "no part of the track was begun";
        return HW_FAILED;
      }
    }
    if (code == ER_READ_SUBCHANNEL) {
      if (subSize != 16 && subSize != 96) return HW_INVALID_ARGUMENT;
      const std::int32_t n = r.Count < 0 ? -r.Count : r.Count;
      const std::int32_t lba = DataStart(t) + r.Position + (r.Count < 0 ? r.Count : 0);
      return Run([&] {
        if (n > 0) StoredSubchannel(t, lba, n, subSize, r.Buffer);
      });
    }
    if (r.Count < 0) return HW_INVALID_ARGUMENT;
    const std::int32_t lba = DataStart(t) + r.Position;
    const auto format = static_cast<vd::SectorFormat>(r.SectorMode);
    return Run([&] {
      if (r.Count == 0) return;
      FDrive->ReadSectors(lba, static_cast<std::uint32_t>(r.Count), format, r.Buffer,
                          static_cast<std::size_t>(r.Count) * static_cast<std::size_t>(r.SectorSize));
      if (subSize != 16 && subSize != 96) return;
      const std::int32_t shift = SubchannelShift(t, r.SectorSize);
      if (shift == 0) return;
      // Sector k of the buffer carries the subchannel of sector k - shift.
      std::vector<std::uint8_t> sub(static_cast<std::size_t>(r.Count) * static_cast<std::size_t>(subSize));
      StoredSubchannel(t, lba - shift, r.Count, subSize, sub.data());
      for (std::int32_t k = 0; k < r.Count; ++k)
        std::memcpy(r.Buffer + static_cast<std::size_t>(k) * static_cast<std::size_t>(r.SectorSize) + 2352,
                    sub.data() + static_cast<std::size_t>(k) * static_cast<std::size_t>(subSize),
                    static_cast<std::size_t>(subSize));
    });
  }

  std::int32_t PrepareDataRequest(const TPrepareDataRequest& r) {
    if (!r.Track || !r.Buffer || !ValidMode(r.SectorMode, r.SectorSize) || r.Count < 0 || r.Count > 65536 ||
        (r.Info && r.InfoStep < 1))
      return HW_INVALID_ARGUMENT;
    const std::int32_t subSize = r.SectorSize - 2352;
    if (r.NoRepair || (subSize != 16 && subSize != 96)) return HW_OK;
    const orv::hw::TTrackInfo t = *r.Track;
    for (std::int32_t k = 0; k < r.Count; ++k) {
      std::uint8_t* sub = r.Buffer + static_cast<std::size_t>(k) * static_cast<std::size_t>(r.SectorSize) + 2352;
      std::uint8_t q[12];
      bool p = false;
      if (subSize == 96) orv::vdrive::codec::SplitRawSubchannel(sub, q, &p);
      else std::memcpy(q, sub, 12);
      const std::uint16_t crc = orv::vdrive::codec::QCrc(q);
      if (q[10] == (crc >> 8) && q[11] == (crc & 0xFF)) continue;
      std::uint8_t fresh[96];
      PositionSubchannel(t, DataStart(t) + r.Position + k, fresh);
      SubchannelAs(fresh, subSize, sub);
    }
    return HW_OK;
  }

  static std::int32_t ReadProc(void* handle, std::int32_t address, std::int32_t count,
                               std::int32_t readMode, std::uint8_t* buffer) {
    auto* self = static_cast<TDevice*>(handle);
    if (self == nullptr || buffer == nullptr || count < 0) return HW_INVALID_ARGUMENT;
    if (readMode < 0 || readMode >= vd::kSectorFormatCount) return HW_INVALID_ARGUMENT;
    const auto format = static_cast<vd::SectorFormat>(readMode);
    const std::size_t bytes = static_cast<std::size_t>(count) * vd::SectorFormatSize(format);
    return self->Run([&] {
      self->FDrive->ReadSectors(address, static_cast<std::uint32_t>(count), format, buffer, bytes);
    });
  }

  const std::shared_ptr<vd::Drive> FDrive;
  std::mutex FStateLock;   // guards the fields below
  TSenseData FLastSense{};
  std::string FLastReason;   // the drive's words for the failure of FLastSense, or empty
  TSRB FLastSRB{};
  std::int32_t FReadMode = 0;
  orv::hw::TTrackInfo FReadTrack{};
  std::int32_t FPlayStart = 0;
  std::int64_t FPlayCount = 0;
  std::chrono::steady_clock::time_point FPlayStarted{};
  std::atomic<int> FLockCount{0};
  std::atomic<bool> FMediaEvents{true};
  std::atomic<bool> FMonitor{false};
  std::atomic<std::int32_t> FReadRetries{0};
  bool FReadTrackActive = false;   // guarded by FStateLock: code 10 was answered
  bool FReadPartActive = false;    // a part was begun (code 12) and not finished
};

using TReader = TDevice<ICDRomDevice>;

class TRecorder final : public TDevice<ICDRDevice> {
 public:
  using TDevice<ICDRDevice>::TDevice;

  std::int32_t GetRecorderInfo(TRecorderInfo* info) override {
    if (info == nullptr) return HW_INVALID_ARGUMENT;
    std::memset(info, 0, sizeof *info);
    const vd::Capabilities c = FDrive->GetCapabilities();
    info->DriverVersion = 0x0100;
    const std::string name = "ORV virtual recorder";
    info->DriverNameLength = static_cast<std::uint8_t>(std::min<std::size_t>(name.size(), 30));
    std::memcpy(info->DriverName, name.data(), info->DriverNameLength);
    info->WriteSpeeds = SpeedMask(c.cdWriteSpeeds);
    {
      std::lock_guard<std::mutex> l(FWriteLock);
      info->CurrentSpeed = FSpeed > 0 ? FSpeed
                                      : (c.cdWriteSpeeds.empty() ? 1 : c.cdWriteSpeeds.back());
    }
    info->AddsTAOPregap = c.recorderAddsTaoPregap ? 1 : 0;
    for (int m = 0; m < 4; ++m) {
      const vd::WriteMethodInfo& w = c.writeMethods[static_cast<std::size_t>(m)];
      TWriteMethodInfo& b = info->Methods[m];
      b.Supported = w.supported ? 1 : 0;
      b.CDText = w.supported && m != wmRAW ? 1 : 0;
      b.ISRC = w.isrc ? 1 : 0;
      b.UPC = w.mcn ? 1 : 0;
      b.Index = w.indexMarks ? 1 : 0;
      b.Simulation = w.supported && c.testWrite ? 1 : 0;
      // Raw writing takes cooked data sectors too: the library completes them (RawFormatOf).
      b.SectorModes = m == wmRAW ? (w.formatMask | kRawCookedModes) : w.formatMask;
      b.BurnProof1 = w.underrunProtection ? 1 : 0;
    }
    info->CloseTrack = 1;
    info->EraseSupport = c.writesCdRw || c.writesDvdRam ? 1 : 0;
    info->AudioByteOrder = c.audioBigEndian ? 0 : 1;
    info->PollBeforeVerify = 0;
    const bool dvd = c.writesDvdMinus || c.writesDvdPlus || c.writesDvdRam;
    info->MediumClass = dvd ? 254 : 1;
    info->FeatureLevel = static_cast<std::int16_t>(dvd ? 8 : 0);
    return HW_OK;
  }

  std::int32_t InitWrite(std::int32_t speed, bool testWrite, std::int32_t method,
                         TWriteParameters* params) override {
    if (method < wmTAO || method > wmRAW) return HW_INVALID_ARGUMENT;
    const vd::Capabilities c = FDrive->GetCapabilities();
    if (!c.writeMethods[static_cast<std::size_t>(method)].supported) return HW_NOT_SUPPORTED;
    EndWriteIfAny();
    if (FDrive->Writing()) {
      std::lock_guard<std::mutex> l(FStateLock);
      FLastSense = ToSenseData(vd::sense::NotReadyLongWrite);
      return HW_BUSY;
    }
    vd::DiscInformation d;
    const std::int32_t r = Run([&] { d = FDrive->GetDiscInformation(); });
    if (r != HW_OK) return r;
    std::lock_guard<std::mutex> l(FWriteLock);
    FParams = vd::WriteParameters{};
    FParams.method = static_cast<vd::WriteMethod>(method);
    FParams.testWrite = testWrite;
    FParams.speed = speed;
    FSpeed = speed > 0 ? speed : (c.cdWriteSpeeds.empty() ? 1 : c.cdWriteSpeeds.back());
    FInitialized = true;
    if (params) {
      params->Speed = FSpeed;
      params->Reserved4 = 0;
    }
    return HW_OK;
  }

  std::int32_t RecoverTrack(std::int32_t) override { return HW_NOT_SUPPORTED; }

  std::int32_t CloseSession(std::int32_t, bool leaveOpen) override {
    EndWriteIfAny();
    vd::DiscInformation d;
    std::int32_t r = Run([&] { d = FDrive->GetDiscInformation(); });
    if (r != HW_OK) return r;
    if (d.state != vd::DiscState::Appendable) return HW_OK;
    if (d.lastSessionState != vd::SessionState::Incomplete) {
      // Every session is closed: only finalizing is left to do, which needs a session to close.
      return leaveOpen ? HW_OK : Refuse(vd::sense::EmptyOrPartiallyWrittenReservedTrack);
    }
    return Run([&] {
      // The recorder continues an open session only after a cue sheet: one naming the next
      // track, which is never written, lets the session be closed as it stands.
      vd::WriteParameters p;
      p.method = vd::WriteMethod::TrackAtOnce;
      FDrive->BeginWrite(p);
      try {
        vd::CueSheet cue;
        vd::CueTrack t;
        t.number = d.tracks + 1;
        t.format = vd::SectorFormat::Mode1;
        t.control = vd::control::Data;
        t.start = FDrive->NextWritableAddress();
        t.length = 1;
        cue.tracks.push_back(t);
        FDrive->SendCueSheet(cue);
        FDrive->StartSession(t.start);
        FDrive->CloseSessionAndEndWrite(!leaveOpen);
      } catch (...) {
        FDrive->EndWrite();
        throw;
      }
    });
  }

  std::int32_t EraseDisc(std::int32_t method) override {
    EndWriteIfAny();
    return Run([&] { FDrive->Erase(method == 1); });
  }

  std::int32_t SendCueSheet(const TCueSheet* cueSheet) override {
    if (cueSheet == nullptr) return HW_INVALID_ARGUMENT;
    const TCueSheetHeader& h = cueSheet->Header;
    if (h.StructSize != CUE_HEADER_SIZE || h.NumOfTracks > CUE_MAX_ENTRIES - 1)
      return Refuse(vd::sense::InvalidFieldInParameterList);
    vd::CueSheet cue;
    cue.discType = h.DiscType;
    cue.openNextSession = h.ONP != 0;
    if (h.CatalogNumber) {
      std::string mcn(h.CatalogNumber, strnlen(h.CatalogNumber, 13));
      auto digit = [](unsigned char ch) { return std::isdigit(ch) != 0; };  // bytes >= 0x80 too
      if (mcn.size() == 13 && std::all_of(mcn.begin(), mcn.end(), digit)) cue.mcn = mcn;
    }
    if (h.CDTextPacks) {
      const std::size_t length = static_cast<std::size_t>(h.CDTextPacks[0]) << 8 | h.CDTextPacks[1];
      const std::size_t packs = std::min<std::size_t>(length / 18, 256);
      cue.cdTextPacks.assign(h.CDTextPacks + 4, h.CDTextPacks + 4 + packs * 18);
    }
    for (int k = 0; k < h.NumOfTracks; ++k) {
      const TCueSheetEntry& e = cueSheet->Entries[k];
      if (e.StructSize != CUE_ENTRY_SIZE || e.SectorMode >= vd::kSectorFormatCount)
        return Refuse(vd::sense::InvalidFieldInParameterList);
      vd::CueTrack t;
      t.number = e.TrackNr;
      t.format = static_cast<vd::SectorFormat>(e.SectorMode);
      t.control = static_cast<std::uint8_t>(e.Ctrl & 0x0F);
      t.rawDataType = e.DataType == 1;
      if (e.ISRCCodeValid) t.isrc.assign(e.ISRC, 12);
      if (e.NumOfIndexs > 0 && e.Indexes) {
        const int n = std::clamp(std::min<int>(e.NumOfIndexs, e.Indexes->Count), 0, 98);
        t.indexes.assign(e.Indexes->Positions, e.Indexes->Positions + n);
      }
      t.pregap = e.PreGapLength;
      t.postgap = e.PostGapLength;
      t.start = e.TrackStart;
      t.length = e.TrackLength;
      cue.tracks.push_back(std::move(t));
    }
    std::lock_guard<std::mutex> l(FWriteLock);
    if (!FInitialized) return Refuse(vd::sense::CommandSequenceError);
    return Run([&] {
      if (!FWriting) {
        FDrive->BeginWrite(FParams);
        FWriting = true;
        FSessionOpen = false;
      } else if (FSessionOpen) {
        FDrive->CloseSession(false);
        FSessionOpen = false;
      }
      // The host names the next track's start S (OrvHw.h); the drive's own address is where
      // that track's data goes behind the standard pre-gap on a CD.
      const vd::DiscInformation disc = FDrive->GetDiscInformation();
      const bool cd = !vd::IsDvd(disc.kind);
      const bool tao = FParams.method == vd::WriteMethod::TrackAtOnce;
      const std::int32_t start = NextTrackStart(disc);
      if (!cue.tracks.empty()) {
        const std::int32_t given = cue.tracks.front().start;
        if (given != start)
          throw vd::DriveError(WithInfo(vd::sense::InvalidAddressForWrite, given),
                               "the first track starts at " + std::to_string(given) +
                                   ", the next writable address is " + std::to_string(start));
        if (cd && !tao && cue.tracks.front().pregap < 150)
          throw vd::DriveError(vd::sense::InvalidFieldInParameterList,
                               "the first track of a session needs a pre-gap of 150 sectors");
        if (cd && tao) {
          // The drive writes the first 150 sectors of every track-at-once pre-gap itself.
          cue.tracks.front().start = disc.nextWritableAddress;
          for (vd::CueTrack& t : cue.tracks) t.pregap = std::max<std::int32_t>(t.pregap - 150, 0);
        }
      }
      if (FParams.method == vd::WriteMethod::Raw)
        for (vd::CueTrack& t : cue.tracks) t.format = RawFormatOf(t.format);
      FDrive->SendCueSheet(cue);
      FOpenNext = cue.openNextSession;
      FSessionStart = start;
      FDriveSessionStart = cue.tracks.empty() ? disc.nextWritableAddress : cue.tracks.front().start;
    });
  }

  bool CheckWriteRetry(const TSRB*) override { return false; }

  std::int32_t GetRecorderLastError(const TSenseData* sense) override {
    if (sense == nullptr) return HW_INVALID_ARGUMENT;
    return FindSense(*sense) ? HW_OK : HW_FAILED;
  }

  std::int32_t GetWriteErrorInfo(TWriteErrorInfo* info) override {
    if (info == nullptr) return HW_INVALID_ARGUMENT;
    std::lock_guard<std::mutex> l(FWriteLock);
    info->BytesNotWritten = FBytesNotWritten;
    info->Address = FFailedAddress;
    return HW_OK;
  }

  std::int32_t GetCommandProc(TProcEntry<TCommandProc>* entry) override {
    if (entry == nullptr) return HW_INVALID_ARGUMENT;
    entry->Proc = &TRecorder::CommandProc;
    entry->Handle = this;
    return HW_OK;
  }
  std::int32_t GetWriteProc2(TProcEntry<TPrepareProc>* entry) override {
    if (entry == nullptr) return HW_INVALID_ARGUMENT;
    entry->Proc = &TRecorder::PrepareProc;
    entry->Handle = this;
    return HW_OK;
  }
  std::int32_t GetWriteProc(TProcEntry<TWriteProc>* entry) override {
    if (entry == nullptr) return HW_INVALID_ARGUMENT;
    entry->Proc = &TRecorder::WriteProc;
    entry->Handle = this;
    return HW_OK;
  }

 protected:
  ~TRecorder() override { EndWriteIfAny(); }

  void EndWriteIfAny() override {
    std::lock_guard<std::mutex> l(FWriteLock);
    if (!FWriting) return;
    FWriting = false;
    FSessionOpen = false;
    Run([&] { FDrive->EndWrite(); });
  }

 private:
  std::int32_t Refuse(const vd::Sense& s, const std::string& reason = std::string()) {
    return Fail(s, vd::DriveError(s, reason).what());
  }

  // The sector the last failure names, else the write's first sector.
  std::int32_t FailedSector(std::int32_t address) {
    std::lock_guard<std::mutex> l(FStateLock);
    std::int32_t lba = address;
    return orv::hw::SenseInformation(FLastSense, &lba) ? lba : address;
  }

  std::int32_t Command(std::int32_t command, std::int32_t* address) {
    std::lock_guard<std::mutex> l(FWriteLock);
    if (command == wcBeforeLeadIn || command == wcErrorDetails) return HW_OK;
    if (command == wcCancel) {
      if (!FWriting) return HW_OK;
      FWriting = false;
      FSessionOpen = false;
      return Run([&] {
        FDrive->CancelWrite();
        FDrive->EndWrite();
      });
    }
    if (!FWriting) return Refuse(vd::sense::CommandSequenceError);
    return Run([&] {
      switch (command) {
        case wcLeadIn:
          // The session starts where its cue sheet said.
          if (address == nullptr || *address != FSessionStart)
            throw vd::DriveError(WithInfo(vd::sense::InvalidAddressForWrite, address ? *address : -1),
                                 "the session starts at " + std::to_string(FSessionStart));
          FDrive->StartSession(FDriveSessionStart);
          FSessionOpen = true;
          break;
        case wcPregap: FDrive->WriteGeneratedPregap(); break;
        case wcPregapDataBegin: FDrive->BeginPregapData(); break;
        case wcPregapDataEnd: FDrive->EndPregapData(); break;
        case wcStartTrack: FDrive->BeginTrackData(); break;
        case wcFinishTrack: FDrive->FinishTrack(); break;
        case wcPostgap: FDrive->WriteGeneratedPostgap(); break;
        case wcPostgapDataBegin: FDrive->BeginPostgapData(); break;
        case wcPostgapDataEnd: FDrive->EndPostgapData(); break;
        case wcLeadOut:
          FSessionOpen = false;
          FWriting = false;
          try {
            FDrive->CloseSessionAndEndWrite(!FOpenNext);
          } catch (...) {
            FDrive->EndWrite();   // no effect when the write has ended (a failed flush)
            throw;
          }
          break;
        default:
          throw vd::DriveError(vd::sense::InvalidFieldInCdb, "unknown command");
      }
    });
  }

  std::int32_t Write(std::int32_t address, std::int32_t sectorMode, const std::uint8_t* data,
                     std::int32_t byteCount, TCompletionEvent* event, TSRB* srb) {
    TSRB result{};
    result.Command = 2;
    result.BufferLength = static_cast<std::uint32_t>(std::max(byteCount, 0));
    {
      std::lock_guard<std::mutex> l(FWriteLock);
      std::int32_t r = HW_OK;
      if (!FWriting) {
        r = Refuse(vd::sense::CommandSequenceError);
      } else if (sectorMode < 0 || sectorMode >= vd::kSectorFormatCount || data == nullptr ||
                 byteCount < 0) {
        r = Refuse(vd::sense::InvalidFieldInCdb);
      } else {
        const auto format = static_cast<vd::SectorFormat>(sectorMode);
        const std::int32_t size = static_cast<std::int32_t>(vd::SectorFormatSize(format));
        const std::int32_t expected = FDrive->NextWritableAddress();
        if (byteCount % size != 0) {
          r = Refuse(vd::sense::InvalidFieldInCdb);
        } else if (address != expected) {
          // A recorder writes only at its next writable address.
          r = Refuse(WithInfo(vd::sense::InvalidAddressForWrite, address),
                     "the next writable address is " + std::to_string(expected));
          FBytesNotWritten = static_cast<std::uint32_t>(byteCount);
          FFailedAddress = address;
        } else if (FParams.method == vd::WriteMethod::Raw && RawFormatOf(format) != format) {
          // Raw writing of cooked sectors: the library makes them raw at their addresses.
          const std::uint32_t count = static_cast<std::uint32_t>(byteCount / size);
          std::vector<std::uint8_t> raw(static_cast<std::size_t>(count) * vd::kRawSectorSize);
          for (std::uint32_t i = 0; i < count; ++i)
            MakeRawSector(format, data + static_cast<std::size_t>(i) * static_cast<std::size_t>(size),
                          address + static_cast<std::int32_t>(i), raw.data() + static_cast<std::size_t>(i) * vd::kRawSectorSize);
          r = Run([&] { FDrive->WriteSectors(address, RawFormatOf(format), raw.data(), count); });
        } else {
          r = Run([&] {
            FDrive->WriteSectors(address, format, data, static_cast<std::uint32_t>(byteCount / size));
          });
        }
        if (r != HW_OK && address == expected && byteCount % size == 0) {
          FBytesNotWritten = FDrive->LastWriteShortfall() * static_cast<std::uint32_t>(size);
          FFailedAddress = FailedSector(address);
        }
      }
      std::lock_guard<std::mutex> s(FStateLock);
      result.Status = r == HW_OK ? SS_COMP : SS_ERR;
      result.TargetStatus = r == HW_OK ? 0 : 2;  // CHECK CONDITION
      if (r != HW_OK) {
        result.SenseLength = sizeof(TSenseData);
        result.Sense = FLastSense;
      }
      FLastSRB = result;
    }
    if (srb) *srb = result;
    if (event) event->Set();
    return HW_OK;
  }

  static std::int32_t CommandProc(void* handle, std::int32_t command, std::int32_t* address) {
    auto* self = static_cast<TRecorder*>(handle);
    return self ? self->Command(command, address) : HW_INVALID_ARGUMENT;
  }
  static std::int32_t PrepareProc(void* handle, std::int32_t, std::int32_t sectorMode,
                                  std::uint8_t* data, std::int32_t byteCount, bool,
                                  std::uint8_t*, std::int32_t) {
    // Sectors are encoded by the recorder itself as they are written: nothing to convert.
    if (handle == nullptr || data == nullptr || byteCount < 0) return HW_INVALID_ARGUMENT;
    return sectorMode >= 0 && sectorMode < vd::kSectorFormatCount ? HW_OK : HW_INVALID_ARGUMENT;
  }
  static std::int32_t WriteProc(void* handle, std::int32_t address, std::int32_t sectorMode,
                                const std::uint8_t* data, std::int32_t byteCount,
                                TCompletionEvent* event, TSRB* srb, bool, std::uint8_t*,
                                std::int32_t) {
    auto* self = static_cast<TRecorder*>(handle);
    if (self == nullptr) return HW_INVALID_ARGUMENT;
    return self->Write(address, sectorMode, data, byteCount, event, srb);
  }

  std::mutex FWriteLock;   // guards the write state below; taken before FStateLock
  vd::WriteParameters FParams{};
  std::int32_t FSpeed = 0;
  bool FInitialized = false;
  bool FWriting = false;       // a vdrive write (BeginWrite) is in progress
  bool FSessionOpen = false;   // its session had a lead-in and no lead-out yet
  bool FOpenNext = false;      // the current cue sheet's ONP
  std::int32_t FSessionStart = 0;       // the host's start of the current session (S)
  std::int32_t FDriveSessionStart = 0;  // the same start as the drive counts it
  std::uint32_t FBytesNotWritten = 0;
  std::int32_t FFailedAddress = 0;
};

ComPtr<IUnknown> MakeDevice(const std::shared_ptr<vd::Drive>& drive) {
  if (drive->Info().type == vd::DriveType::Recorder)
    return ComPtr<IUnknown>(static_cast<ICDRDevice*>(new TRecorder(drive)));
  return ComPtr<IUnknown>(static_cast<ICDRomDevice*>(new TReader(drive)));
}

// ---------------------------------------------------------------------------------------------
// Changers.

class TJukeBox final : public TComObject<IJukeBox> {
 public:
  TJukeBox(std::shared_ptr<vd::Changer> changer, std::vector<ComPtr<IUnknown>> drives)
      : FChanger(std::move(changer)), FDrives(new THardwareList(std::move(drives))) {}

  std::int32_t InitializeElements() override { return HW_OK; }

  std::int32_t MoveMedium(std::uint32_t from, std::uint32_t to) override {
    std::uint16_t f = 0, t = 0;
    if (!ToVdrive(from, &f) || !ToVdrive(to, &t)) return HW_INVALID_ARGUMENT;
    try {
      FChanger->MoveMedium(f, t);
      return HW_OK;
    } catch (const vd::DriveError& e) {
      return ResultOf(e.sense());
    } catch (const std::exception&) {
      return HW_FAILED;
    }
  }

  std::int32_t GetElementInfo(std::uint32_t element, TElementInfo* info) override {
    if (info == nullptr) return HW_INVALID_ARGUMENT;
    std::memset(info, 0, sizeof *info);
    if (IsMagazine(element)) {
      info->Present = 1;
      return HW_OK;
    }
    std::uint16_t a = 0;
    if (!ToVdrive(element, &a)) return HW_INVALID_ARGUMENT;
    try {
      const vd::ElementInfo e = FChanger->Element(a);
      info->Present = 1;
      info->Full = e.full ? 1 : 0;
      return HW_OK;
    } catch (const std::exception&) {
      info->Error = 1;
      return HW_INVALID_ARGUMENT;
    }
  }

  std::int32_t ReadElementStatus(std::uint32_t element) override { return GetElementStatus(element); }

  std::int32_t GetElementStatus(std::uint32_t element) override {
    if (IsMagazine(element)) return esFull;
    std::uint16_t a = 0;
    if (!ToVdrive(element, &a)) return esUnknown;
    try {
      return FChanger->Element(a).full ? esFull : esEmpty;
    } catch (const std::exception&) {
      return esUnknown;
    }
  }

  std::int32_t GetElementName(std::uint32_t element, char* buffer, std::int32_t size) override {
    if (buffer == nullptr || size <= 0) return HW_INVALID_ARGUMENT;
    std::string name;
    if (IsMagazine(element)) {
      name = "Magazine " + std::to_string(element - kMagazineBase + 1);
    } else {
      std::uint16_t a = 0;
      if (!ToVdrive(element, &a)) return HW_INVALID_ARGUMENT;
      try {
        name = FChanger->Element(a).name;
      } catch (const std::exception&) {
        return HW_INVALID_ARGUMENT;
      }
    }
    SetFixedText(buffer, static_cast<std::size_t>(size - 1), name);
    buffer[size - 1] = 0;
    return HW_OK;
  }

  std::int32_t GetMagazineCount() override {
    return static_cast<std::int32_t>(FChanger->Magazines().size());
  }
  std::int32_t GetMagazine(std::int32_t index, TElementRecord* rec) override {
    if (rec == nullptr) return HW_INVALID_ARGUMENT;
    const auto mags = FChanger->Magazines();
    if (index < 0 || index >= static_cast<std::int32_t>(mags.size())) return HW_INVALID_ARGUMENT;
    std::memset(rec, 0, sizeof *rec);
    rec->ElementAddress = kMagazineBase + static_cast<std::uint32_t>(index);
    rec->SlotCount = static_cast<std::uint8_t>(std::clamp(mags[static_cast<std::size_t>(index)].slotCount, 0, 255));
    return HW_OK;
  }
  std::int32_t GetPortCount() override { return 1; }
  std::int32_t GetPort(std::int32_t index, TElementRecord* rec) override {
    if (rec == nullptr || index != 0) return HW_INVALID_ARGUMENT;
    std::memset(rec, 0, sizeof *rec);
    rec->ElementAddress = kPortAddress;
    return HW_OK;
  }
  std::int32_t GetPrinterCount() override { return 0; }
  std::int32_t GetPrinter(std::int32_t, TElementRecord*) override { return HW_INVALID_ARGUMENT; }
  std::int32_t GetDriveCount() override { return FDrives->GetCount(); }

  HRESULT GetDevice(ICDRomDevice** device) override {
    if (device == nullptr) return E_POINTER;
    *device = nullptr;
    ComPtr<IUnknown> first;
    if (FDrives->GetItem(0, first.Put()) != S_OK) return E_FAIL;
    return first->QueryInterface(ICDRomDevice::IID, reinterpret_cast<void**>(device));
  }

  HRESULT GetDrives(IHardwareList** drives) override {
    if (drives == nullptr) return E_POINTER;
    *drives = FDrives.Get();
    (*drives)->AddRef();
    return S_OK;
  }

  std::int32_t GetName(char* buffer, std::int32_t size) override {
    if (buffer == nullptr || size <= 0) return HW_INVALID_ARGUMENT;
    SetFixedText(buffer, static_cast<std::size_t>(size - 1), FChanger->Name());
    buffer[size - 1] = 0;
    return HW_OK;
  }

  std::int32_t InitElementStatus(std::uint32_t element) override {
    return GetElementStatus(element) == esUnknown ? HW_INVALID_ARGUMENT : HW_OK;
  }

  std::int32_t CanMoveMedium(std::uint32_t from, std::uint32_t to) override {
    std::uint16_t f = 0, t = 0;
    if (!ToVdrive(from, &f) || !ToVdrive(to, &t)) return 0;
    try {
      return FChanger->CanMoveMedium(f, t) ? 1 : 0;
    } catch (const std::exception&) {
      return 0;
    }
  }

 private:
  static bool IsMagazine(std::uint32_t a) { return a >= kMagazineBase && a < JUKE_SLOT_BASE; }
  // The changer's one import/export slot keeps the drive set's address.
  static constexpr std::uint32_t kPortAddress = 0x0300;

  // Our element address to the drive set's: slots JUKE_SLOT_BASE + index, drives unchanged.
  bool ToVdrive(std::uint32_t a, std::uint16_t* out) const {
    if (a >= JUKE_SLOT_BASE) {
      const std::uint32_t slot = a - JUKE_SLOT_BASE;
      if (slot >= static_cast<std::uint32_t>(FChanger->SlotCount())) return false;
      *out = static_cast<std::uint16_t>(0x0100 + slot);
      return true;
    }
    if ((a >= 0x0200 && a < 0x0300) || a == kPortAddress) {
      *out = static_cast<std::uint16_t>(a);
      return true;
    }
    return false;
  }

  const std::shared_ptr<vd::Changer> FChanger;
  const ComPtr<IHardwareList> FDrives;
};

// ---------------------------------------------------------------------------------------------
// The library's state between DWRDriverInit and DWRDriverDone.

std::mutex gLock;
std::shared_ptr<vd::DriveSet> gDriveSet;   // guarded by gLock
ComPtr<IHardwareList> gDevices;            // guarded by gLock
ComPtr<IHardwareList> gChangers;           // guarded by gLock

}  // namespace

extern "C" __attribute__((visibility("default"))) std::int32_t DWRDriverInit(
    TDriverInitRecord* record) {
  if (record == nullptr) return DWR_INIT_FAILED;
  if (record->Size != 48 || record->Version != DWR_DRIVER_VERSION) return DWR_INIT_WRONG_VERSION;
  try {
    std::lock_guard<std::mutex> l(gLock);
    if (!gDriveSet) {
      auto set = vd::DriveSet::Open();
      std::vector<ComPtr<IUnknown>> devices, changers;
      for (const auto& d : set->Drives())
        if (d->Info().changer.empty()) devices.push_back(MakeDevice(d));
      for (const auto& c : set->Changers()) {
        std::vector<ComPtr<IUnknown>> drives;
        for (const auto& d : c->Drives()) drives.push_back(MakeDevice(d));
        changers.push_back(ComPtr<IUnknown>(new TJukeBox(c, std::move(drives))));
      }
      gDevices = ComPtr<IHardwareList>(new THardwareList(std::move(devices)));
      gChangers = ComPtr<IHardwareList>(new THardwareList(std::move(changers)));
      gDriveSet = std::move(set);
    }
    record->Devices = gDevices.Get();
    record->Devices->AddRef();
    record->Changers = gChangers.Get();
    record->Changers->AddRef();
    return DWR_INIT_OK;
  } catch (const std::exception&) {
    return DWR_INIT_NO_INTERFACE;
  }
}

extern "C" __attribute__((visibility("default"))) void DWRDriverDone() {
  std::lock_guard<std::mutex> l(gLock);
  gDevices = nullptr;
  gChangers = nullptr;
  gDriveSet.reset();
}
