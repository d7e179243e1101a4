// The decoding source of the conversion: random access to the decoded frames of a video file as
// packed 24-bit frames (a BITMAPINFOHEADER followed by bottom-up BGR rows), and sequential access
// to its audio as 44,100 Hz 16-bit stereo sample frames. Two kinds of source exist: a plain file
// (whatever the demuxers recognise) and a DVD source, either one ".VOB" file read as an MPEG
// program stream or the title set of a ".IFO" file, whose VOB files are read as one stream.
//
// Video and audio read the file once, through one demuxer, while both read in order: the packets
// of the one that is behind are kept for it. A frame request never disturbs the audio position
// and the other way round: whichever seeks goes on with a demuxer of its own, as does one that
// falls so far behind that the packets kept for it would pass KeptPacketLimit() bytes (it goes on
// from the packet after the last it read). Reading is sequential where the caller asks for the
// next frame or sample; any other request seeks: to the key frame before the wanted picture, then
// decoding forward to it, so a frame read after a seek is the same picture that sequential
// decoding gives.
//
// Not thread-safe, but for this: frames may be read on one thread while the audio is read on
// another.
#pragma once

#include "platform/audio/WaveFormat.h"
#include "platform/com/Com.h"
#include "platform/vcl/Exception.h"
#include "platform/video/DIBmap.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A source that cannot be opened or read: the message names the file and the decoder's reason.
class EVideoSourceError : public Exception {
 public:
  using Exception::Exception;
};

constexpr std::uint16_t WAVE_FORMAT_PCM = 1;

// What a stream of a source carries (in place of a media type record).
enum class TStreamKind { Other, Navigation, Video, Audio, Subtitle };

struct TStreamMediaType {
  TStreamKind Kind = TStreamKind::Other;
  std::string Codec;         // the decoder's short name ("mpeg2video", "ac3", ...)
  std::int32_t StreamId = 0;  // the container's id of the stream (PES id for program streams)
  std::int32_t Width = 0, Height = 0;        // video
  std::int32_t FrameRateNum = 0, FrameRateDen = 0;
  std::int32_t SampleRate = 0, Channels = 0;  // audio
};

// Stream selector flag: the stream is the one decoded.
constexpr std::int32_t AMSTREAMSELECTINFO_ENABLED = 1;

struct TSTREAM_INFO {
  TStreamMediaType pmt;
  std::int32_t Flags = 0;
  std::string Name;  // at most 100 characters
};

namespace orv::video {
struct TVideoDecoder;
struct TAudioDecoder;
class TInputSet;
}  // namespace orv::video

class TDirectShowSource {
 public:
  // dvd: a ".VOB" file or a title set.
  explicit TDirectShowSource(bool dvd);
  ~TDirectShowSource();
  TDirectShowSource(const TDirectShowSource&) = delete;
  TDirectShowSource& operator=(const TDirectShowSource&) = delete;

  // Opens a file: 0 when the video (and the audio, when the file has some) is ready, -1 otherwise;
  // LastErrorMessage() then says why. A file without audio opens: its audio reads give silence.
  std::int32_t OpenFile(const std::string& fileName);
  // Opens the title set of FileList(): each line a VOB file, in order, or an ".IFO" file that
  // stands for its title set's VOB files. The same results as OpenFile.
  std::int32_t OpenDvdStreams();

  // Bytes of one sample frame (4 for 16-bit stereo).
  std::int32_t SampleFrameSize() const;
  std::int32_t FramesToBytes(std::int32_t n) const;
  std::uint32_t BytesToFrames(std::uint32_t n) const;

  // Reads `count` sample frames starting at sample frame `position` into destination (which holds
  // count x SampleFrameSize() bytes); seeks only when position is not the next frame. Past the end
  // of the audio, and for a source without audio, the frames are silent. Returns the number of
  // frames that came from the source; raises EVideoSourceError when the audio cannot be decoded.
  std::int64_t ReadAudio(void* destination, std::int64_t position, std::int32_t count);

  // Set up the video's and the audio's decoders (kind 1 the file, kind 2 the title set of
  // FileList()); the video first.
  bool AddAudioStream(int kind);
  bool AddVideoStream(int kind);

  // Decodes frame `index` (clamped to 0 .. FrameCount() - 1) into destination as bottom-up BGR
  // rows, Width() x 3 bytes each. False when the frame cannot be read: LastError() and
  // LastErrorMessage() say why, and the destination is left as it was.
  bool ReadFrame(std::int32_t index, void* destination);
  // The header and ReadFrame of index into FrameBuffer().
  bool ReadFrameDIB(std::int32_t index);
  // Frame `index` into FrameBuffer() as a planar 4:2:0 picture of Width() x Height() behind a
  // header of compression kPlanarFrameCompression and 12 bits, for an encoder that scales it into
  // its own pictures: no round trip through 24-bit colour.
  bool ReadFramePlanarDIB(std::int32_t index);
  // Frame `index` for an encoder of this process, without copying the picture: where the decoder
  // made a 4:2:0 picture of Width() x Height(), FrameBuffer() holds a header of compression
  // kPlanarReferenceCompression and the references to the decoder's planes, valid until the next
  // frame is read; any other picture is converted there as by ReadFramePlanarDIB. False as there.
  bool ReadFramePlanarReference(std::int32_t index);
  // The same frame, header and planes, into destination (PlanarFrameBytes() bytes) instead.
  bool ReadFramePlanarDIB(std::int32_t index, std::uint8_t* destination);
  std::size_t PlanarFrameBytes() const;
  // Frame `index` as ReadFramePlanarReference gives it, in memory of its own whose references stay
  // valid for as long as the returned pointer lives (the decoder's picture is kept with it, not
  // copied); any other picture converted into it. Null when the frame cannot be read, as there.
  std::shared_ptr<const std::uint8_t> ReadFramePlanarKept(std::int32_t index);

  // Makes the audio readable (for a DVD source: the stream AudioStream() of the stream list);
  // called once after opening. Raises EVideoSourceError when the audio cannot be decoded.
  void PrepareAudio();

  // The stream list: for a DVD source its navigation stream (0), its video stream (1), its audio
  // streams by id (from 2), then its sub-pictures; for a file its streams in file order.
  void GetStreamInfo(std::int32_t index, TSTREAM_INFO& info) const;

  std::int32_t Width() const { return FWidth; }
  std::int32_t Height() const { return FHeight; }
  std::int32_t UnitsPerSecond() const { return FUnitsPerSecond; }
  std::int32_t TimePerFrame() const { return FTimePerFrame; }
  // The exact rate, FrameRateNum / FrameRateDen frames per second (30000/1001 stays as it is).
  std::int32_t FrameRateNum() const { return FFrameRateNum; }
  std::int32_t FrameRateDen() const { return FFrameRateDen; }
  std::int32_t FrameCount() const { return FFrameCount; }
  // The shape of the pixels, width to height (1:1 square); 0:0 when the file does not tell it.
  std::int32_t PixelWidth() const { return FPixelWidth; }
  std::int32_t PixelHeight() const { return FPixelHeight; }
  std::uint8_t BytesPerPixel() const { return FBytesPerPixel; }
  std::int64_t TotalSamples() const { return FTotalSamples; }
  bool Stereo() const { return FStereo; }
  bool Is16Bit() const { return F16Bit; }
  std::int32_t SampleRate() const { return FSampleRate; }
  std::int64_t Duration() const { return FDuration; }  // of the video, in 100-ns units
  // The length its container states (100-ns units) where the file ends clearly before it (a
  // download or copy stopped early: what there is opens and is read); 0 otherwise.
  std::int64_t StatedDuration() const { return FStatedDuration; }
  bool HasAudio() const;
  HRESULT LastError() const { return FLastError; }
  const std::string& LastErrorMessage() const { return FLastErrorMessage; }
  const TWaveFormatEx& WaveFormat() const { return FWaveFormat; }
  // The packed frame of the last ReadFrameDIB: header and rows; FrameBufferSize() bytes.
  std::uint8_t* FrameBuffer() const { return FFrameBuffer.get(); }
  std::size_t FrameBufferSize() const { return FFrameBufferSize; }
  std::int32_t StreamCount() const { return FStreamCount; }
  std::int32_t AudioStream() const { return FAudioStream; }
  void SetAudioStream(std::int32_t index) { FAudioStream = index; }
  std::vector<std::string>& FileList() { return FFileList; }
  bool Dvd() const { return FDvd; }
  const std::string& FileName() const { return FFileName; }
  std::int64_t AudioPosition() const { return FAudioPosition; }
  // The most bytes of packets kept for video or audio while the other reads ahead in the file
  // (some seconds of a picture stream of high rate); set before opening.
  std::size_t KeptPacketLimit() const { return FKeptPacketLimit; }
  void SetKeptPacketLimit(std::size_t bytes) { FKeptPacketLimit = bytes; }

  // The VOB files of the title set an ".IFO" file belongs to (VTS_nn_0.IFO: VTS_nn_1.VOB,
  // VTS_nn_2.VOB, ... while they exist). Raises EVideoSourceError when there is none.
  static std::vector<std::string> TitleSetFiles(const std::string& ifoFileName);

 private:
  std::int32_t Open(int kind);
  // Positions the decoder on frame `index` (clamped as ReadFrame clamps it); false (with the
  // failure recorded) when the frame cannot be decoded.
  bool DecodeFrame(std::int32_t& index);
  bool ReadFrameAs(std::int32_t index, void* destination, bool planar);
  // Converts the frame DecodeFrame found into destination (24-bit rows or 4:2:0 planes).
  bool ConvertDecoded(std::int32_t index, void* destination, bool planar);
  void Fail(HRESULT code, std::string message);
  void Fail(const std::exception& e);

  std::int32_t FNextFrame = 0;
  std::int64_t FAudioPosition = 0;
  std::int32_t FWidth = 0, FHeight = 0;
  std::int32_t FUnitsPerSecond = 0;
  std::int32_t FTimePerFrame = 0;
  std::int32_t FFrameRateNum = 0, FFrameRateDen = 1;
  std::int32_t FPixelWidth = 0, FPixelHeight = 0;
  std::int32_t FFrameCount = 0;
  std::uint8_t FBytesPerPixel = 0;
  std::int64_t FTotalSamples = 0;
  bool FStereo = false, F16Bit = false;
  std::int32_t FSampleRate = 0;
  std::int64_t FDuration = 0;
  std::int64_t FStatedDuration = 0;
  HRESULT FLastError = 0;
  std::string FLastErrorMessage;
  std::unique_ptr<std::uint8_t[]> FFrameBuffer;
  std::size_t FFrameBufferSize = 0;
  TWaveFormatEx FWaveFormat{};
  std::int32_t FStreamCount = 0;
  std::int32_t FAudioStream = 0;
  std::vector<std::string> FFileList;
  bool FDvd = false;
  std::size_t FKeptPacketLimit = std::size_t{32} << 20;
  std::string FFileName;
  std::vector<TSTREAM_INFO> FStreams;
  std::vector<int> FStreamIndex;  // the demuxer's index of each entry of FStreams (-1: none)
  std::unique_ptr<orv::video::TInputSet> FInputs;
  std::unique_ptr<orv::video::TVideoDecoder> FVideo;
  std::unique_ptr<orv::video::TAudioDecoder> FAudio;
};

// Opens a source as the conversion does, by the file's extension: ".VOB" as a DVD source on the
// file and ".IFO" as the DVD source of its title set, both reading the first audio stream (entry 2
// of the stream list); any other file as a plain file source. The audio is prepared. Raises
// EVideoSourceError naming the file and the reason when it cannot be read.
std::unique_ptr<TDirectShowSource> OpenVideoSource(const std::string& fileName);
