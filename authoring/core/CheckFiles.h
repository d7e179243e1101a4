// The MPEG stream checks: whether a video file may join a project as it is and where its MPEG
// data lie. The file's bytes are scanned in blocks for MPEG system-layer start codes; the system
// header and the first video sequence header are tested against the Video CD and Super Video CD
// limits. Findings go to the verification log.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

class QFile;

namespace orv::authoring {

// Block geometry of the scans: forward blocks start 65,068 bytes apart and are read 65,072 bytes
// long, so a start code across a border is seen; the end search reads 65,072-byte blocks.
constexpr std::int64_t kScanStep = 65068;
constexpr std::int64_t kScanBlock = 65072;

// The file being checked and its block count B (file size div 65,068).
struct TMpegFile {
  QFile* File = nullptr;
  std::int64_t Blocks = 0;
  explicit TMpegFile(QFile& f);
};

// What the checks leave for the caller: the byte range of the MPEG data.
struct TMpegRange {
  std::int64_t MpegStart = 0;
  std::int64_t MpegEnd = 0;
};

// Video CD rules: the offset of the header found (the pack header before it, when there is one),
// -1 when it breaks a rule or the file cannot be read, 0 when there is none. Found tells a header
// at offset 0 from none at all.
std::int64_t CheckSystemHeader(TMpegFile& f, TMpegRange& range, bool* found = nullptr);
// The same with the Super Video CD rules.
std::int64_t CheckSvcdSystemHeader(TMpegFile& f, TMpegRange& range, bool* found = nullptr);
// The offset of the first sequence header, -1 when there is none; logs the values that lie
// outside the Video CD picture formats.
std::int64_t DescribeSequenceHeader(TMpegFile& f);
// The end of the MPEG data (after the last audio or video packet), -1 when none is found.
std::int64_t FindMpegEnd(TMpegFile& f, TMpegRange& range);
bool IsMpeg2ProgramStream(TMpegFile& f);
bool IsMpeg1SystemStream(TMpegFile& f);

// How a file stands for a project of a work mode.
enum class TMediaVerdict {
  Ready,            // may join as it is (a disc MPEG stream)
  NeedsConversion,  // can only join converted
  Refused           // cannot join
};
struct TMediaCheck {
  TMediaVerdict Verdict = TMediaVerdict::Refused;
  TMpegRange Range;
  bool Mpeg2 = false;      // an MPEG-2 program stream (by content)
  bool Pal = false;        // the first sequence header is a 25 pictures a second one
  bool HasSequence = false;
};
// Judges a file by its content (whatever its extension says) for a work mode. Findings go to
// the verification log; MpegStart and MpegEnd are set for an MPEG stream.
TMediaCheck CheckMedia(const QString& path, int workMode);

}  // namespace orv::authoring

// True when the file may join a project of the work mode: a disc-ready stream, or (once a decoding
// source exists) one that can be converted. Albums take any file.
namespace orv::authoring {
struct TMediaInfo {
  TMpegRange Range;
  bool Pal = false;
  // The file goes onto the disc as it is; false for a file that joins only to be converted.
  bool Ready = false;
};
}  // namespace orv::authoring
bool CheckMediaFile(const QString& path, int workMode, orv::authoring::TMediaInfo* info = nullptr);

// Name patterns ("*.MP4") of the other video files the conversion reads (through FFmpeg), beside
// the MPEG, VOB, IFO, AVI, QuickTime and MOV files every video project lists. A file joins by
// what CheckMediaFile finds in it, whatever its name; these tell the file views what to show.
QStringList ConvertibleVideoPatterns();

namespace orv::authoring {

// The groups of pictures of an MPEG stream between start and end: the byte offset of each group
// start code and its time code in seconds, in stream order (for a disc's scan table). Reads the
// whole range.
struct TGroupStart {
  std::int64_t Offset = 0;
  double Seconds = 0;
};
std::vector<TGroupStart> FindGroupStarts(const QString& path, std::int64_t start, std::int64_t end);
// The playing time of the stream in seconds: from the first picture shown to the end of the last
// one, by the video's time stamps and picture rate; without them the last pack's system clock
// less the first one's (0 when there are no two packs).
double StreamSeconds(const QString& path, std::int64_t start, std::int64_t end);

}  // namespace orv::authoring
