// TVCDCreator: a Video CD 2.0 with segments (still pictures), entries (MPEG tracks) and play
// sequences. A descendant (the photo album builder) adds its items, descriptors and files; the
// creator lays out their disc addresses, list ids and descriptor offsets, writes INFO, ENTRIES,
// PSD and LOT into the work folder and describes the disc's file tree, which CreateProject hands
// to discwright.
#pragma once

#include "authoring/core/VCDFileSystem.h"
#include "authoring/core/VideoHandOver.h"
#include "platform/vcl/Exception.h"
#include "authoring/core/VCDTypes.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TMainFormServices;

class TVCDPlayItem {
 public:
  virtual ~TVCDPlayItem() = default;
  std::uint8_t StillKind = 0;  // 0 low-resolution still, 1 high-resolution still
  std::uint8_t Norm = 2;       // 1 NTSC, 2 PAL
  QString FileName;            // the item's file on the disc and in the work folder
  // The play item number a descriptor names it by.
  virtual std::uint16_t GetPlayItemNumber() const { return 0; }
};

class TVCDSegment : public TVCDPlayItem {
 public:
  TMsf Address{};
  std::uint16_t Number = 0;  // from 1
  std::uint16_t GetPlayItemNumber() const override { return static_cast<std::uint16_t>(999 + Number); }
};

class TVCDEntry : public TVCDPlayItem {
 public:
  TMsf Address{};
  QString SourceFile;
  std::uint8_t TrackNumber = 0;
  std::uint16_t GetPlayItemNumber() const override { return static_cast<std::uint16_t>(98 + TrackNumber); }
};

class TVCDPlaySequence {
 public:
  virtual ~TVCDPlaySequence() = default;
  std::int32_t ListId = -1;  // set by the layout
  TVCDPlaySequence* NextList = nullptr;
  std::uint16_t Offset = 0;  // in units of 8 bytes, set by the layout
  TVCDPlaySequence* PreviousList = nullptr;
  TVCDPlaySequence* ReturnList = nullptr;
  virtual int GetDescriptorSize() const { return 0; }
  virtual void BuildDescriptor(std::uint8_t* d) const = 0;
  void WriteDescriptor(QByteArray& out) const;
};

class TVCDPlayList : public TVCDPlaySequence {
 public:
  std::uint8_t AutoPauseWait = 0;
  std::uint8_t PlayWait = 255;
  std::uint16_t PlayingTime = 0;
  std::vector<TVCDPlayItem*> PlayItems;  // not owned
  void SetWaitTime(std::int32_t seconds) { PlayWait = EncodeWaitTime(seconds); }
  int GetDescriptorSize() const override;
  void BuildDescriptor(std::uint8_t* d) const override;
};

class TVCDSelectionList : public TVCDPlaySequence {
 public:
  TVCDPlaySequence* DefaultList = nullptr;
  bool JumpTiming = true;
  std::uint8_t LoopCount = 0;
  TVCDPlayItem* DisplayItem = nullptr;
  std::vector<TVCDPlaySequence*> Selections;  // not owned
  std::uint8_t BaseSelection = 0;
  TVCDPlaySequence* TimeoutList = nullptr;
  std::uint8_t TimeoutWait = 255;
  void SetTimeout(std::int32_t seconds) { TimeoutWait = EncodeWaitTime(seconds); }
  int GetDescriptorSize() const override;
  void BuildDescriptor(std::uint8_t* d) const override;
};

// A descriptor's offset in 8-byte units as PSD links carry it; "no list" is 0xFFFF.
std::uint16_t GetSequenceOffset(const TVCDPlaySequence* sequence);
// The four ENTRIES bytes of an entry: its track number in BCD, then its address.
std::array<std::uint8_t, 4> EntryRecordWord(const TVCDEntry& entry);

class EVCDWriterError : public Exception {
 public:
  using Exception::Exception;
};

class TVCDCreator {
 public:
  TVCDCreator();
  virtual ~TVCDCreator();

  QString Title;
  std::uint16_t VolumeNumber = 1;
  std::uint16_t VolumeCount = 1;
  std::vector<std::unique_ptr<TVCDEntry>> Entries;
  std::int32_t FirstSegmentSector = 1500;
  QString WorkFolder;
  TVCDFSFolder RootFolder{QString()};
  std::vector<std::unique_ptr<TVCDSegment>> Segments;
  TVCDFSFolder* SegmentFolder = nullptr;
  std::vector<std::unique_ptr<TVCDPlaySequence>> Sequences;
  std::int32_t ExtraSectors = 0;

  // A new segment (of the descendant's own class when make is given): Number = count + 1, file
  // "SEGMENT/ITEM%04d.DAT".
  TVCDSegment* AddSegment(const std::function<std::unique_ptr<TVCDSegment>()>& make = {});
  // A new entry: TrackNumber = count + 2, file "MPEGAV/AVSEQ%02d.DAT".
  TVCDEntry* AddEntry();

  // Lays out and writes the control files into WorkFolder/VCD; raises EVCDWriterError (or the
  // file error) when a file cannot be written.
  virtual void WriteVCDFiles();
  // Deletes the control files written.
  virtual void DeleteFiles();
  // Hands the disc to discwright: a project named name in the work folder, left in discwright's
  // list (or written through its write dialog when showWriteDialog is set; the job's result, 0
  // for a written disc, goes to jobResult). Raises EAutomationError with discwright's text when
  // a call fails.
  void CreateProject(TMainFormServices& main, const QString& name, bool showWriteDialog, int* jobResult = nullptr);
  // The same, written unattended to the recorders of the request (raises when it is not written).
  void CreateProject(TMainFormServices& main, const QString& name, const TVideoWriteRequest& write);

  static void DeleteFile(const QString& path);
  // The images of the last WriteVCDFiles (for tests and checks).
  QByteArray InfoBytes, EntriesBytes, PsdBytes, LotBytes;

 private:
  void WriteFile(const QString& path, const QByteArray& bytes);
  const TVideoWriteRequest* FWrite = nullptr;  // while CreateProject writes unattended
};
