// Small MPEG system streams made byte by byte for the checks: packs of 2324 bytes (one Video CD
// sector's payload each), the first with a system header, then video packets whose first carries
// a sequence header (or a video stream given whole, cut wherever its packets end), and an end
// code.
#pragma once

#include <cstdint>
#include <string>

namespace orv::test {

struct TMpegShape {
  bool Mpeg2 = false;          // 14-byte pack headers
  std::uint32_t RateBound = 3528;
  bool Fixed = false;
  bool Csps = true;
  bool AudioLock = true;
  bool VideoLock = true;
  std::uint8_t FirstStream = 0xC0;
  int AudioBound = 1;
  int VideoBound = 0;
  bool SystemHeader = true;
  bool SequenceHeader = true;
  int Width = 352, Height = 288, Aspect = 8, RateCode = 3;
  std::uint32_t BitRate = 2880;
  int Packs = 8;
  int LeadingJunk = 0;  // bytes before the first pack
  // When not empty, the elementary streams the video and the audio packets carry in place of the
  // one sequence header: cut wherever a packet ends and continued in the next packet of their
  // stream; what does not fit is left out, a packet the stream does not fill is padded with 0x11.
  std::string Video = {}, Audio = {};
};

// The 11 bytes of a video sequence header (start code, sizes, aspect and rate codes, bit rate).
inline std::string SequenceHeader(int width, int height, int aspect, int rateCode, std::uint32_t bitRate = 2880) {
  std::string h("\x00\x00\x01\xB3", 4);
  h += char(width >> 4);
  h += char(((width & 0xF) << 4) | (height >> 8));
  h += char(height & 0xFF);
  h += char((aspect << 4) | rateCode);
  h += char(bitRate >> 10);
  h += char((bitRate >> 2) & 0xFF);
  h += char(((bitRate & 3) << 6) | 0x20);
  return h;
}

// How many bytes of its stream the video packet of pack k carries (packs 1, 5, 9, ... are audio).
inline std::size_t PacketPayloadSize(const TMpegShape& s, int k) {
  return 2324 - (s.Mpeg2 ? 14 : 12) - (k == 0 && s.SystemHeader ? 15 : 0) - 6 - 1;
}

inline std::string MakeMpeg(const TMpegShape& s) {
  std::string out(static_cast<std::size_t>(s.LeadingJunk), '\x55');
  std::size_t videoAt = 0, audioAt = 0;
  for (int k = 0; k < s.Packs; ++k) {
    std::string pack("\x00\x00\x01\xBA", 4);
    if (s.Mpeg2) pack += std::string("\x44\x00\x04\x00\x04\x01\x01\x89\xC3\xF8", 10);
    else pack += std::string("\x21\x00\x01\x00\x01\x80\x1B\x91", 8);
    if (k == 0 && s.SystemHeader) {
      std::string h("\x00\x00\x01\xBB\x00\x09", 6);
      h += char(0x80 | ((s.RateBound >> 15) & 0x7F));
      h += char((s.RateBound >> 7) & 0xFF);
      h += char(((s.RateBound & 0x7F) << 1) | 1);
      h += char((s.AudioBound << 2) | (s.Fixed ? 2 : 0) | (s.Csps ? 1 : 0));
      h += char((s.AudioLock ? 0x80 : 0) | (s.VideoLock ? 0x40 : 0) | 0x20 | (s.VideoBound & 0x1F));
      h += '\xFF';
      h += char(s.FirstStream);
      h += std::string("\xE0\x20", 2);
      pack += h;
    }
    const bool video = k % 4 != 1;
    const std::size_t length = 2324 - pack.size() - 6;
    std::string packet("\x00\x00\x01", 3);
    packet += video ? '\xE0' : '\xC0';
    packet += char(length >> 8);
    packet += char(length & 0xFF);
    std::string payload("\x0F", 1);
    const std::string& carried = video ? s.Video : s.Audio;
    std::size_t& carriedAt = video ? videoAt : audioAt;
    if (!carried.empty()) {
      payload += carried.substr(std::min(carriedAt, carried.size()), length - 1);
      carriedAt += length - 1;
    } else if (video && k == 0 && s.SequenceHeader) {
      payload += SequenceHeader(s.Width, s.Height, s.Aspect, s.RateCode, s.BitRate);
    }
    payload.resize(length, '\x11');
    out += pack + packet + payload;
  }
  out += std::string("\x00\x00\x01\xB9", 4);
  return out;
}

}  // namespace orv::test
