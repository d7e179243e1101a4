// Project files of any version, written from the format tables independently of the project's
// own writer, so that the reader is checked against the format and not against itself.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace fixture {

struct Bytes {
  std::vector<std::uint8_t> b;
  void u8(std::uint8_t v) { b.push_back(v); }
  void u16(std::uint16_t v) { u8(v & 0xFF); u8(v >> 8); }
  void u32(std::uint32_t v) { for (int i = 0; i < 4; ++i) u8(static_cast<std::uint8_t>(v >> (8 * i))); }
  void i64(std::int64_t v) { for (int i = 0; i < 8; ++i) u8(static_cast<std::uint8_t>(std::uint64_t(v) >> (8 * i))); }
  void dbl(double v);
  void str(const std::string& s) { u16(static_cast<std::uint16_t>(s.size())); b.insert(b.end(), s.begin(), s.end()); }
  // Byte by byte: a range insert into the empty vector makes g++ 12 at -O3 report an overflow
  // that cannot happen (-Werror=stringop-overflow).
  void raw(const void* p, std::size_t n) {
    auto* c = static_cast<const std::uint8_t*>(p);
    for (std::size_t i = 0; i < n; ++i) u8(c[i]);
  }
};

struct File {
  bool multiSession = false;
  std::string fileName, shortName, destName;
  std::uint32_t attributes = 1;
  std::int64_t size = 0;
  double date = 0;
  bool fixed = false;
  std::int32_t subheader = 0, extra = 0;
  std::uint32_t position = 0;
  std::int32_t priority = 0;
};

struct Folder {
  std::string name, shortName;
  std::uint32_t dosDate = 0x5A6E53CF;
  std::vector<Folder> subs;
  std::vector<File> files;
};

struct DataTrack {
  Folder root;
  std::string volumeLabel = "VOLUME";
  std::string strings[8] = {"SYS", "SET", "PUB", "PREP", "APP", "COPY.TXT", "ABS.TXT", "BIB.TXT"};
  double dates[4] = {45000.25, 45001.5, 48653.25, 48653.25};
  std::uint8_t optionByte = 2;
  std::uint32_t fileSystems = 0x0111;
  std::uint16_t isoOptions = 0x0183;
  std::uint16_t dataType = 0;
  std::int32_t pregap = 150, postgap = 150;
  std::string title = "VOLUME", isrc;
  std::uint8_t bootEmulation = 0, bootDrive = 255, bootFromImage = 0;
  std::string bootImage;
  std::vector<std::tuple<std::int32_t, std::int32_t, std::uint16_t>> imports = {{1000, 2000, 0xBEEF}};
  std::uint8_t filterMode = 1, excludeHidden = 1, excludeSystem = 0;
  std::string excludeText = "PAGEFILE.SYS\r\nHIBERFIL.SYS\r\n";
  std::uint8_t autorun = 0;
  std::string autorunIcon, autorunExe;
  std::int32_t sessionStart = 0;
  std::uint8_t setTrackSize = 0;
  std::uint32_t trackSize = 0;
};

struct AudioTrack {
  std::string fileName;
  std::uint8_t copy = 1, preEmphasis = 0;
  std::int32_t pregap = 150, postgap = 150;
  std::string title = "Song", isrc = "DE-ABC-2001-12345";
  std::uint8_t fromCD = 0;
  std::vector<std::int32_t> indexes = {588, 1176};
  std::string cdText[6] = {"Song", "Singer", "Writer", "Composer", "Message", "Arranger"};  // message before arranger
  std::uint8_t pregapUser = 0, postgapUser = 1;
};

struct ImageTrack {
  AudioTrack audio;
  std::uint32_t kind = 1;
  std::int32_t front = 0, rear = 0;
  std::uint32_t sectorMode = 0;
  std::int64_t start = 0, length = 0;
};

struct Project {
  std::uint8_t counts[4] = {1, 1, 1, 0};
  std::uint16_t writeCount = 7;
  double lastWritten = 45000.5;
  std::uint32_t capacity = 360000;
  std::uint8_t discType = 2, mediumKind = 1, mediumSize = 3;
  std::string recorder = "VENDOR  PRODUCT 16 CHARS";
  std::uint8_t address[3] = {1, 2, 3};
  std::uint8_t cdExtra = 1;
  std::string title = "Disc Title", artist = "Disc Artist", upc = "1234567890123";
  std::string cdText[6] = {"Disc Title", "Disc Artist", "SW", "COMP", "ARR", "MSG"};
  // Track kinds in order: 'd' data, 'a' audio, 'i' image, 'c' custom.
  std::string order = "daic";
  DataTrack data;
  AudioTrack audio;
  ImageTrack image;
};

void WriteEntry(Bytes& w, int v, const File& f);
void WriteFolder(Bytes& w, int v, const Folder& f, bool withNames);
void WriteDataTrack(Bytes& w, int v, const DataTrack& t);
void WriteAudioTrack(Bytes& w, int v, const AudioTrack& t);
void WriteImageTrack(Bytes& w, int v, const ImageTrack& t);
// The whole project part (its length patched in from version 15 on).
std::vector<std::uint8_t> WriteProject(int v, const Project& p);

// The versions at which the format changes.
const std::vector<int>& Milestones();

}  // namespace fixture
