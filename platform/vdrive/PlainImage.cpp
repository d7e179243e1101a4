// Loading a plain image of 2048-byte sectors onto a medium of a chosen kind.
#include "platform/vdrive/PlainImage.h"

#include <algorithm>
#include <vector>

#include "platform/fileio/InputFile.h"
#include "platform/vdrive/DriveInternal.h"

namespace orv::vdrive {

namespace {

using detail::MediumModel;
using detail::SectorStore;
using detail::TrackRec;

}  // namespace

int32_t PlainImageCapacity(MediumKind kind) {
  MediumModel m = detail::MakeBlank(kind);
  switch (kind) {
    case MediumKind::CdRom:
      return 359849;
    case MediumKind::DvdRom:
      return 2298496;
    case MediumKind::CdRw:
      return (m.identity.lastLeadOutStart / 39) * 32;   // fixed packets with their link blocks
    case MediumKind::CdR:
      return m.identity.lastLeadOutStart - 2;           // room for the track's run-out
    default:
      return m.identity.lastLeadOutStart;
  }
}

void LoadPlainImage(Drive& drive, const std::string& imagePath, MediumKind kind) {
  if (kind == MediumKind::None) throw ConfigError("no medium kind given");
  std::unique_ptr<fileio::InputFile> file;
  try {
    file = std::make_unique<fileio::InputFile>(imagePath);
  } catch (const std::exception& e) {
    throw ConfigError(e.what());
  }
  const int64_t size = file->Size();
  if (size <= 0 || size % 2048 != 0)
    throw ConfigError(imagePath + " is not an image of 2048-byte sectors (" + std::to_string(size) + " bytes)");
  const int64_t blocks = size / 2048;
  const int32_t capacity = PlainImageCapacity(kind);
  if (blocks > capacity)
    throw ConfigError(imagePath + " holds " + std::to_string(blocks) + " sectors; a " + MediumKindName(kind) +
                      " takes at most " + std::to_string(capacity));
  const int32_t n = static_cast<int32_t>(blocks);

  MediumModel m = detail::MakeBlank(kind);
  const bool cd = m.IsCd();
  TrackRec t;
  t.number = 1;
  t.session = 1;
  t.start = 0;
  t.pregapStart = 0;
  t.control = control::Data;
  t.mode = TrackMode::Mode1;
  detail::SessionRec s;
  s.number = 1;
  s.discType = 0;
  if (kind == MediumKind::CdRom || kind == MediumKind::DvdRom) {
    // A pressed disc of exactly the image: one closed session.
    m.identity.lastLeadOutStart = n;
    m.state = DiscState::Complete;
    if (cd) t.pregapStart = -150;
    t.end = t.writtenEnd = n;
    s.closed = true;
    s.leadOutStart = n;
    m.nextArea = n;
  } else if (IsErasable(kind)) {
    // Formatted for random writes, as FormatOverwritable leaves a medium, over exactly the
    // image: the volume in it was made for a medium of that size (mkudffs is told the size).
    m.formatted = true;
    m.identity.lastLeadOutStart = n;
    m.state = DiscState::Complete;
    if (cd) {
      t.mode = TrackMode::Mode2Form1;
      t.control = control::Data | control::CopyPermitted;
      s.discType = 0x20;
    }
    t.end = t.writtenEnd = n;
    s.closed = true;
    s.leadOutStart = t.end;
    m.nextArea = t.end;
  } else {
    // Write-once: the image is one finished incremental track of an open session, so the disc
    // stays appendable (a CD track gets its two run-out blocks, as track-at-once leaves it).
    m.state = DiscState::Appendable;
    if (cd) {
      t.pregapStart = -150;
      t.runOut = 2;
    }
    t.writtenEnd = n;
    t.end = n + t.runOut;
    s.closed = false;
    m.nextArea = t.end;
  }
  m.tracks.push_back(t);
  m.sessions.push_back(s);

  auto fill = [&](SectorStore& store) {
    constexpr int32_t kBatch = 64;
    std::vector<uint8_t> in(static_cast<size_t>(kBatch) * 2048);
    std::vector<uint8_t> rec(static_cast<size_t>(kBatch) * 2448);
    const uint8_t zero[2352] = {};
    detail::SubInfo sub;
    sub.track = 1;
    sub.control = t.control;
    sub.start = t.start;
    sub.isrc = &t.isrc;
    sub.mcn = &m.mcn;
    const SectorFormat format = t.mode == TrackMode::Mode2Form1 ? SectorFormat::XaForm1 : SectorFormat::Mode1;
    if (cd && t.pregapStart < 0) {
      for (int32_t lba = t.pregapStart; lba < 0; ++lba) {
        detail::SubInfo g = sub;
        g.index = 0;
        detail::EncodeCd(detail::GapFormat(t.mode), zero, lba, g, rec.data());
        store.Write(lba, 1, rec.data());
      }
    }
    for (int32_t lba = 0; lba < n; lba += kBatch) {
      const int32_t count = std::min(kBatch, n - lba);
      const size_t want = static_cast<size_t>(count) * 2048;
      size_t got = 0;
      try {
        got = file->ReadAt(static_cast<int64_t>(lba) * 2048, in.data(), want);
      } catch (const std::exception& e) {
        throw ConfigError(e.what());
      }
      if (got != want) throw ConfigError(imagePath + " became shorter while it was read");
      if (!cd) {
        store.Write(lba, static_cast<uint32_t>(count), in.data());
        continue;
      }
      for (int32_t i = 0; i < count; ++i)
        detail::EncodeCd(format, in.data() + static_cast<size_t>(i) * 2048, lba + i, sub,
                         rec.data() + static_cast<size_t>(i) * 2448);
      store.Write(lba, static_cast<uint32_t>(count), rec.data());
    }
  };
  DriveAccess::InstallMedium(drive, m, fill, /*replace=*/true);
}

}  // namespace orv::vdrive
