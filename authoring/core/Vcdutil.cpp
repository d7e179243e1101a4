/*
 * Builds the control files of a Video CD with segments and play sequences, and then passes the
 * finished disc to discwright. Items and sequences are added first; WriteVCDFiles then gives them
 * ids, offsets and addresses, saves the four control files and adds nodes to the tree under
 * RootFolder. CreateProject comes last, because it reads those addresses and that tree. The track
 * lengths and gaps it sets must agree with the sums in WriteVCDFiles, or the addresses on the disc
 * point to the wrong sectors.
 */
#include "authoring/core/Vcdutil.h"

#include "authoring/core/DiscwrightClient.h"
#include "authoring/core/DiskUtil.h"
#include "authoring/core/MainFormServices.h"
#include "platform/fileio/SafeFile.h"

#include <QFile>
#include <QFileInfo>

#include <cstring>

namespace {
// 16 stays 16, while 18 becomes 24. Offsets are stored in units of 8 bytes, so each descriptor has
// to end on such a boundary.
int RoundUp8(int n) { return (n + 7) / 8 * 8; }
}  // namespace

// The buffer is exactly GetDescriptorSize bytes long and zeroed, so a BuildDescriptor must not
// write beyond that size, and padding it leaves alone stays zero.
void TVCDPlaySequence::WriteDescriptor(QByteArray& out) const {
  std::vector<std::uint8_t> d(static_cast<std::size_t>(GetDescriptorSize()), 0);
  BuildDescriptor(d.data());
  out.append(reinterpret_cast<const char*>(d.data()), static_cast<qsizetype>(d.size()));
}

// Only meaningful once the layout pass of WriteVCDFiles has set Offset.
std::uint16_t GetSequenceOffset(const TVCDPlaySequence* sequence) { return sequence ? sequence->Offset : 0xFFFF; }

int TVCDPlayList::GetDescriptorSize() const {
  // The item count is stored in one byte, hence 255, and BuildDescriptor must use the same limit.
  // Three items need 20 bytes, rounded up to 24.
  return RoundUp8(14 + 2 * static_cast<int>(std::min<std::size_t>(PlayItems.size(), 255)));
}

void TVCDPlayList::BuildDescriptor(std::uint8_t* d) const {
  const std::size_t n = std::min<std::size_t>(PlayItems.size(), 255);
  d[0] = 0x10;
  d[1] = static_cast<std::uint8_t>(n);
  PutBE16(d + 2, static_cast<std::uint16_t>(ListId));
  PutBE16(d + 4, GetSequenceOffset(PreviousList));
  PutBE16(d + 6, GetSequenceOffset(NextList));
  PutBE16(d + 8, GetSequenceOffset(ReturnList));
  PutBE16(d + 10, PlayingTime);
  d[12] = PlayWait;
  d[13] = AutoPauseWait;
  // A null item keeps its slot and is written as 0.
  for (std::size_t i = 0; i < n; ++i) PutBE16(d + 14 + 2 * i, PlayItems[i] ? PlayItems[i]->GetPlayItemNumber() : 0);
}

int TVCDSelectionList::GetDescriptorSize() const {
  // The limit of 100 must match the one in BuildDescriptor. Three selections need 26 bytes,
  // rounded up to 32.
  return RoundUp8(20 + 2 * static_cast<int>(std::min<std::size_t>(Selections.size(), 100)));
}

void TVCDSelectionList::BuildDescriptor(std::uint8_t* d) const {
  const std::size_t n = std::min<std::size_t>(Selections.size(), 100);
  d[0] = 0x18;
  d[1] = 0;
  d[2] = static_cast<std::uint8_t>(n);
  d[3] = BaseSelection;
  PutBE16(d + 4, static_cast<std::uint16_t>(ListId));
  PutBE16(d + 6, GetSequenceOffset(PreviousList));
  PutBE16(d + 8, GetSequenceOffset(NextList));
  PutBE16(d + 10, GetSequenceOffset(ReturnList));
  PutBE16(d + 12, GetSequenceOffset(DefaultList));
  PutBE16(d + 14, GetSequenceOffset(TimeoutList));
  d[16] = TimeoutWait;
  // The low seven bits hold the loop count and the top bit the jump timing: a count of 3 with
  // JumpTiming set gives 0x83.
  d[17] = static_cast<std::uint8_t>((LoopCount & 0x7F) | (JumpTiming ? 0x80 : 0));
  PutBE16(d + 18, DisplayItem ? DisplayItem->GetPlayItemNumber() : 0);
  // A null selection is written as 0xFFFF and still takes its place, so the numbering of the later
  // ones does not shift.
  for (std::size_t i = 0; i < n; ++i) PutBE16(d + 20 + 2 * i, GetSequenceOffset(Selections[i]));
}

std::array<std::uint8_t, 4> EntryRecordWord(const TVCDEntry& entry) {
  return {ByteToBcd(entry.TrackNumber), entry.Address[0], entry.Address[1], entry.Address[2]};
}

// SegmentFolder is a borrowed pointer; the node belongs to RootFolder's tree.
TVCDCreator::TVCDCreator() { SegmentFolder = RootFolder.Children.AddFolder(QStringLiteral("SEGMENT")); }

TVCDCreator::~TVCDCreator() = default;

// Number and file name come from the current count, so removing a segment between calls would
// produce duplicates. A make function must return an object, as it is used without a check. The
// returned pointer stays valid while the vector grows, because the vector owns the segments
// through unique_ptr.
TVCDSegment* TVCDCreator::AddSegment(const std::function<std::unique_ptr<TVCDSegment>()>& make) {
  auto s = make ? make() : std::make_unique<TVCDSegment>();
  s->Number = static_cast<std::uint16_t>(Segments.size() + 1);
  s->FileName = QStringLiteral("SEGMENT/ITEM%1.DAT").arg(Segments.size() + 1, 4, 10, QLatin1Char('0'));
  Segments.push_back(std::move(s));
  return Segments.back().get();
}

TVCDEntry* TVCDCreator::AddEntry() {
  auto e = std::make_unique<TVCDEntry>();
  // Track 1 is the data track. The first entry is therefore track 2 and has play item number 100.
  e->TrackNumber = static_cast<std::uint8_t>(Entries.size() + 2);
  e->FileName = QStringLiteral("MPEGAV/AVSEQ%1.DAT").arg(Entries.size() + 1, 2, 10, QLatin1Char('0'));
  Entries.push_back(std::move(e));
  return Entries.back().get();
}

void TVCDCreator::WriteFile(const QString& path, const QByteArray& bytes) {
  try {
    orv::fileio::SaveFileSafely(path.toStdString(), bytes.constData(), static_cast<std::size_t>(bytes.size()));
  } catch (const std::exception& e) {
    throw EVCDWriterError("The control file \"" + path.toStdString() + "\" could not be written: " + e.what());
  }
}

void TVCDCreator::WriteVCDFiles() {
  if (Entries.size() > 98) throw EVCDWriterError("A Video CD holds at most 98 MPEG tracks.");
  // INFO has one byte per segment from byte 56 on; 1980 of them end at byte 2035, still inside its
  // 2048 bytes.
  if (Segments.size() > 1980) throw EVCDWriterError("A Video CD holds at most 1980 segments.");
  const QString vcd = JoinPath(WorkFolder, QStringLiteral("VCD"));
  ForceFolder(vcd);
  if (!FolderExists(vcd)) throw EVCDWriterError("The folder \"" + vcd.toStdString() + "\" could not be created.");
  TVCDFSFolder* vcdNode = RootFolder.Children.AddFolder(QStringLiteral("VCD"));

  // PSD layout: list ids from 1 in order, offsets in 8-byte units, then the end descriptor.
  int s = 0;
  // All offsets are set before any descriptor is built, because a list may link to a later one.
  // Sizes must be multiples of 8: after a first descriptor of 24 bytes the second gets offset 3.
  for (std::size_t i = 0; i < Sequences.size(); ++i) {
    Sequences[i]->ListId = static_cast<std::int32_t>(i + 1);
    Sequences[i]->Offset = static_cast<std::uint16_t>(s / 8);
    s += Sequences[i]->GetDescriptorSize();
  }
  // 0xFFFF means "no list", so no real offset may reach it. Raising here also keeps offsets
  // already cut to 16 bits from being written.
  if (s / 8 > 0xFFFE) throw EVCDWriterError("The play sequences do not fit into a Video CD's PSD.");
  const int endOffset = s;
  s += 8;

  // The LOT: entry 0 is 0, entry lid the offset of list lid, the end descriptor the list after
  // the last; unused entries are 0xFFFF.
  QByteArray lot(65536, char(0xFF));
  auto* l = reinterpret_cast<std::uint8_t*>(lot.data());
  PutBE16(l, 0);
  QByteArray psd;
  // The descriptors are appended in the order in which the layout added up their sizes, so each
  // lands at its Offset.
  for (const auto& seq : Sequences) {
    seq->WriteDescriptor(psd);
    PutBE16(l + 2 * seq->ListId, GetSequenceOffset(seq.get()));
  }
  // With two sequences the end descriptor is list 3, at byte 6 of the LOT.
  PutBE16(l + 2 * (Sequences.size() + 1), static_cast<std::uint16_t>(endOffset / 8));
  QByteArray end(8, 0);
  end[0] = 0x1F;
  psd += end;
  PsdBytes = psd;
  LotBytes = lot;
  const QString psdFile = JoinPath(vcd, QStringLiteral("PSD.VCD")), lotFile = JoinPath(vcd, QStringLiteral("LOT.VCD"));
  WriteFile(psdFile, psd);
  TVCDFSFile* f = vcdNode->Children.AddFile(psdFile);
  // The LOT's 65536 bytes fill 32 sectors of 2048 bytes from sector 152, so sector 184 is the
  // first one free after it. A change to the LOT's size would have to move this position.
  f->FilePosition = 184;
  f->SubheaderType = shtVCDFile;
  WriteFile(lotFile, lot);
  f = vcdNode->Children.AddFile(lotFile);
  f->FilePosition = 152;
  f->SubheaderType = shtVCDFile;

  // Segments from FirstSegmentSector, 150 sectors apart.
  std::int32_t a = FirstSegmentSector;
  // With the default start, the first segment is at sector 1500, stored as 00:22:00, and the
  // second at 1650, stored as 00:24:00.
  for (const auto& seg : Segments) {
    seg->Address = LBAToMSF(a);
    TVCDFSFile* sf = SegmentFolder->Children.AddFile(JoinPath(WorkFolder, seg->FileName));
    sf->FilePosition = a;
    sf->SubheaderType = shtVCDDataFile;
    a += 150;
  }
  // The MPEG tracks after the data track's postgap and each track's pregap, one after the other:
  // a track holds its 45-sector front margin and its stream.
  a += 150 + ExtraSectors;
  if (!Entries.empty()) {
    TVCDFSFolder* mpeg = RootFolder.Children.AddFolder(QStringLiteral("MPEGAV"));
    // Two segments from sector 1500 end at 1800; with no extra sectors, the postgap and pregap of
    // 150 each put the first MPEG track at 2100.
    std::int32_t at = a + 150;
    for (const auto& e : Entries) {
      e->Address = LBAToMSF(at);
      TVCDFSFile* link = mpeg->Children.AddFile(QFileInfo(e->FileName).fileName());
      link->FromDisk = false;
      const std::int64_t size = e->SourceFile.isEmpty() ? 0 : QFileInfo(e->SourceFile).size();
      // Size is a signed 32-bit field, so larger streams are capped there, while the address sum
      // below uses the full size.
      link->Size = static_cast<std::int32_t>(std::min<std::int64_t>(size, 0x7FFFFFFF));
      link->SubheaderType = shtVCDDataFile;
      link->FilePosition = MSFToLBA(e->Address);
      // Adding 2323 rounds up to whole sectors: 2325 bytes take 2, so the next track starts 197
      // sectors later.
      at += 45 + static_cast<std::int32_t>((size + 2323) / 2324) + 150;
    }
  }

  // Built only now, since it copies the addresses set in the loop above.
  QByteArray entries(2048, 0);
  auto* en = reinterpret_cast<std::uint8_t*>(entries.data());
  std::memcpy(en, "ENTRYVCD", 8);
  en[8] = 2;
  en[9] = 0;
  PutBE16(en + 10, static_cast<std::uint16_t>(Entries.size()));
  for (std::size_t i = 0; i < Entries.size(); ++i) {
    const auto w = EntryRecordWord(*Entries[i]);
    std::memcpy(en + 12 + 4 * i, w.data(), 4);
  }
  EntriesBytes = entries;
  const QString entriesFile = JoinPath(vcd, QStringLiteral("ENTRIES.VCD"));
  WriteFile(entriesFile, entries);
  f = vcdNode->Children.AddFile(entriesFile);
  f->FilePosition = 151;
  f->SubheaderType = shtVCDFile;

  QByteArray info(2048, 0);
  auto* in = reinterpret_cast<std::uint8_t*>(info.data());
  std::memcpy(in, "VIDEO_CD", 8);
  in[8] = 2;
  in[9] = 0;
  for (int i = 0; i < 16; ++i) {
    const QChar c = i < Title.size() ? Title[i] : QLatin1Char(' ');
    // A short title is padded with blanks, a long one is cut at 16 characters, and anything
    // outside printable ASCII becomes a blank.
    in[10 + i] = c.unicode() >= 32 && c.unicode() < 127 ? static_cast<std::uint8_t>(c.unicode()) : ' ';
  }
  PutBE16(in + 26, VolumeCount);
  PutBE16(in + 28, VolumeNumber);
  for (std::size_t i = 0; i < Entries.size() && i < 13 * 8; ++i)
    if (Entries[i]->Norm == 2) in[30 + i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
  // The size includes the 8-byte end descriptor.
  PutBE32(in + 44, static_cast<std::uint32_t>(s));
  // Without segments these three bytes stay zero.
  if (!Segments.empty()) std::memcpy(in + 48, Segments.front()->Address.data(), 3);
  in[51] = 8;
  // The highest list id: the end list's, after the descriptors'.
  PutBE16(in + 52, static_cast<std::uint16_t>(Sequences.size() + 1));
  PutBE16(in + 54, static_cast<std::uint16_t>(Segments.size()));
  for (std::size_t i = 0; i < Segments.size(); ++i) {
    const TVCDSegment& seg = *Segments[i];
    // A high-resolution PAL still gives 8 + 16 = 24, a low-resolution NTSC one 4.
    std::uint8_t b = seg.StillKind == 0 ? 4 : seg.StillKind == 1 ? 8 : 0;
    if (seg.Norm == 2) b |= 16;
    in[56 + i] = b;
  }
  InfoBytes = info;
  const QString infoFile = JoinPath(vcd, QStringLiteral("INFO.VCD"));
  WriteFile(infoFile, info);
  f = vcdNode->Children.AddFile(infoFile);
  f->FilePosition = 150;
  f->SubheaderType = shtVCDFile;
}

void TVCDCreator::DeleteFile(const QString& path) {
  if (QFileInfo::exists(path)) QFile::remove(path);
}

// Only the four control files go; the VCD folder and the segment files stay.
void TVCDCreator::DeleteFiles() {
  const QString vcd = JoinPath(WorkFolder, QStringLiteral("VCD"));
  for (const char* name : {"INFO.VCD", "ENTRIES.VCD", "PSD.VCD", "LOT.VCD"}) DeleteFile(JoinPath(vcd, QString::fromLatin1(name)));
}

// FWrite points to the caller's request only during this call. It is cleared on an exception too,
// so that a later call of the other overload neither writes unasked nor follows a dangling
// pointer.
void TVCDCreator::CreateProject(TMainFormServices& main, const QString& name, const TVideoWriteRequest& write) {
  FWrite = &write;
  try {
    CreateProject(main, name, false);
  } catch (...) {
    FWrite = nullptr;
    throw;
  }
  FWrite = nullptr;
}

void TVCDCreator::CreateProject(TMainFormServices& main, const QString& name, bool showWriteDialog, int* jobResult) {
  using orv::authoring::TAutomationSession;
  TAutomationSession s([&](const QString& text) { main.StatusText(text); });
  const QDBusObjectPath app = s.CreateApp();
  const QDBusObjectPath projects = s.GetObject(app, QStringLiteral("App"), QStringLiteral("Projects"));
  const QDBusObjectPath vcd =
      s.CallObject(projects, QStringLiteral("Projects"), QStringLiteral("Add"), {JoinPath(WorkFolder, WorkFolderName(name) + QStringLiteral(".vcd"))});
  const QString Data = QStringLiteral("VCDDataTrack"), Track = QStringLiteral("VCDTrack"), Image = QStringLiteral("VCDImageTrack");
  const QDBusObjectPath data = s.CallObject(vcd, QStringLiteral("VirtualCD"), QStringLiteral("AddTrack"), {1});
  s.Set(data, Data, QStringLiteral("Tracktitle"), name);
  s.Set(data, Data, QStringLiteral("VolumeLabel"), name);
  s.Set(data, Data, QStringLiteral("ApplicationName"), QStringLiteral("ORV Reelmark"));
  s.Set(data, Data, QStringLiteral("SystemName"), QStringLiteral("CD-RTOS CD-BRIDGE"));
  s.Set(data, Data, QStringLiteral("DataType"), 4);
  // This length, the postgap below and an image track's pregap add up to the first MPEG address
  // computed in WriteVCDFiles.
  if (!Segments.empty()) s.Set(data, Track, QStringLiteral("TrackLength"), MSFToLBA(Segments.back()->Address) + 150 + ExtraSectors);
  s.Set(data, Track, QStringLiteral("Postgap"), 150);
  s.Set(data, Data, QStringLiteral("ISOOptions"), 1);
  for (const auto& e : Entries) {
    if (e->SourceFile.isEmpty()) continue;
    const QDBusObjectPath image = s.CallObject(vcd, QStringLiteral("VirtualCD"), QStringLiteral("AddTrack"), {6});
    s.Set(image, Image, QStringLiteral("ImageFile"), e->SourceFile);
    // The margin of 45 and the pregap of 150 are the same numbers WriteVCDFiles adds per track;
    // change them together.
    s.Set(image, Image, QStringLiteral("FrontMargin"), 45);
    s.Set(image, Image, QStringLiteral("SectorMode"), 9);
    s.Set(image, Image, QStringLiteral("ImageType"), 1);
    s.Set(image, Track, QStringLiteral("Pregap"), 150);
  }
  const QDBusObjectPath root = s.GetObject(data, Data, QStringLiteral("RootFolder"));
  RootFolder.AddToFolder(s, root);
  if (showWriteDialog) {
    // Returns when discwright's job has ended, or the user closed the dialog unwritten.
    const int result = s.LongCall(vcd, QStringLiteral("VirtualCD"), QStringLiteral("CreateCDDialog"), {}, 6 * 3600 * 1000).toInt();
    if (jobResult) *jobResult = result;
  }
  // Set only by the unattended overload, which turns the dialog off, so a disc goes through one
  // way of writing at most.
  if (FWrite) WriteHandedOverDisc(s, app, vcd, *FWrite);
  s.Call(vcd, QStringLiteral("VirtualCD"), QStringLiteral("Close"));
  s.ReleaseAll();
}
