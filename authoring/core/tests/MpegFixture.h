// Small MPEG system streams made byte by byte for the checks: packs of 2324 bytes (one Video CD
// sector's payload each), the first with a system header, then video packets whose first carries
// a sequence header, and an end code.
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
};

inline std::string MakeMpeg(const TMpegShape& s) {
  std::string out(static_cast<std::size_t>(s.LeadingJunk), '\x55');
  const int packSize = s.Mpeg2 ? 14 : 12;
  for (int k = 0; k < s.Packs; ++k) {
    std::string pack("\x00\x00\x01\xBA", 4);
    if (s.Mpeg2) pack += std::string("\x44\x00\x04\x00\x04\x01\x01\x89\xC3\xF8", 10);
    else pack += std::string("\x21\x00\x01\x00\x01\x80\x1B\x91", 8);
    (void)packSize;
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
    if (video && k == 0 && s.SequenceHeader) {
      payload += std::string("\x00\x00\x01\xB3", 4);
      payload += char(s.Width >> 4);
      payload += char(((s.Width & 0xF) << 4) | (s.Height >> 8));
      payload += char(s.Height & 0xFF);
      payload += char((s.Aspect << 4) | s.RateCode);
      payload += char(s.BitRate >> 10);
      payload += char((s.BitRate >> 2) & 0xFF);
      payload += char(((s.BitRate & 3) << 6) | 0x20);
    }
    payload.resize(length, '\x11');
    out += pack + packet + payload;
  }
  out += std::string("\x00\x00\x01\xB9", 4);
  return out;
}

}  // namespace orv::test
