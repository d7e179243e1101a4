#include "platform/video/Dxshow.h"

namespace orv::video {
struct TVideoDecoder {};
struct TAudioDecoder {};
class TInputSet {};
}  // namespace orv::video

TDirectShowSource::TDirectShowSource(bool dvd) : FDvd(dvd) {}
TDirectShowSource::~TDirectShowSource() = default;
std::int32_t TDirectShowSource::OpenFile(const std::string& fileName) { FFileName = fileName; return Open(1); }
std::int32_t TDirectShowSource::OpenDvdStreams() { return Open(2); }
std::int32_t TDirectShowSource::Open(int) { Fail(E_NOTIMPL, "not yet"); return -1; }
void TDirectShowSource::Fail(HRESULT code, std::string message) { FLastError = code; FLastErrorMessage = std::move(message); }
std::int32_t TDirectShowSource::SampleFrameSize() const { return FramesToBytes(1); }
std::int32_t TDirectShowSource::FramesToBytes(std::int32_t n) const { return n * (FStereo ? 2 : 1) * (F16Bit ? 2 : 1); }
std::uint32_t TDirectShowSource::BytesToFrames(std::uint32_t n) const { return (n >> (FStereo ? 1 : 0)) >> (F16Bit ? 1 : 0); }
std::int64_t TDirectShowSource::ReadAudio(void*, std::int64_t, std::int32_t) { return 0; }
bool TDirectShowSource::AddAudioStream(int) { return false; }
bool TDirectShowSource::AddVideoStream(int) { return false; }
bool TDirectShowSource::ReadFrame(std::int32_t, void*) { return false; }
bool TDirectShowSource::ReadFrameDIB(std::int32_t) { return false; }
void TDirectShowSource::PrepareAudio() {}
void TDirectShowSource::GetStreamInfo(std::int32_t, TSTREAM_INFO&) const {}
bool TDirectShowSource::HasAudio() const { return false; }
std::vector<std::string> TDirectShowSource::TitleSetFiles(const std::string&) { return {}; }
