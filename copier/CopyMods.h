// Processing items: what the copier does with particular sectors or tracks of the source while it
// reads them. An exclude item leaves a range out (zeros), a mark-error item has a range written as
// unreadable, a patch item overwrites bytes of one sector, a skip-track item leaves a track out.
// Positions count in sectors from a track's first data sector (the pre-gap is negative).
//
// The list is kept sorted (items with a negative position first, then by position, then by the
// kind's name) and is saved and loaded as a ".cci" text file, one item a line:
//   exclude POSITION LENGTH | markerror POSITION LENGTH | patch POSITION OFFSET HEXDATA |
//   skiptrack TRACK | echo TEXT [FLAGS]
// A file is read whole or not at all: an error names its line ("Error in line %d:\n%s", lines
// counted from 0) and the list keeps what it held before.
//
// Thread safety: the track sources look items up and add the exclude items they create from the
// job's reading threads; every operation of the list takes its lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

enum TModKind : std::uint8_t { mkExclude = 0, mkPatch = 1, mkSkipTrack = 2, mkMarkError = 3 };

// The largest patch (bytes).
constexpr int MaxPatchData = 2049;

class TModification {
 public:
  virtual ~TModification() = default;
  bool AutoCreated = false;
  std::int32_t Position = -1;
  std::uint8_t Kind = 0;
  std::int32_t Extent = 0;     // length (exclude, mark error), byte offset (patch), track (skip)

  virtual std::string TextLine() const { return std::string(); }
  virtual std::string Description() const { return "(Unknown)"; }
  virtual std::string ListText() const { return std::string(); }
  virtual std::unique_ptr<TModification> Clone() const = 0;
};

class TModExclude : public TModification {
 public:
  TModExclude(std::int32_t position, std::int32_t length) {
    Kind = mkExclude;
    Position = position;
    Extent = length;
  }
  std::string TextLine() const override;
  std::string Description() const override { return "Exclude"; }
  std::string ListText() const override;
  std::unique_ptr<TModification> Clone() const override { return std::make_unique<TModExclude>(*this); }
};

class TModMarkError : public TModExclude {
 public:
  TModMarkError(std::int32_t position, std::int32_t length) : TModExclude(position, length) { Kind = mkMarkError; }
  std::string TextLine() const override;
  std::string Description() const override { return "Mark Error"; }
  std::unique_ptr<TModification> Clone() const override { return std::make_unique<TModMarkError>(*this); }
};

class TModPatch : public TModification {
 public:
  TModPatch(std::int32_t position, std::int32_t offset, std::vector<std::uint8_t> data) : Data(std::move(data)) {
    Kind = mkPatch;
    Position = position;
    Extent = offset;
    if (Data.size() > static_cast<std::size_t>(MaxPatchData)) Data.resize(MaxPatchData);
  }
  std::vector<std::uint8_t> Data;
  std::int32_t DataLength() const { return static_cast<std::int32_t>(Data.size()); }
  std::string TextLine() const override;
  std::string Description() const override { return "Patch"; }
  std::string ListText() const override;
  std::unique_ptr<TModification> Clone() const override { return std::make_unique<TModPatch>(*this); }
  // The bytes that land inside a sector of `step` bytes: [offset, offset + length) cut to the
  // sector; nothing when the offset lies outside it.
  void ApplyTo(std::uint8_t* sector, std::int32_t step) const;
};

class TModSkipTrack : public TModification {
 public:
  explicit TModSkipTrack(std::int32_t track) {
    Kind = mkSkipTrack;
    Position = -1;
    Extent = track;
  }
  std::string TextLine() const override;
  std::string Description() const override { return "Skip track"; }
  std::string ListText() const override;
  std::unique_ptr<TModification> Clone() const override { return std::make_unique<TModSkipTrack>(*this); }
};

// "echo" lines show a text while a file loads: this hook gets the text, the caption "CD Copy
// Information" and the box flags (only icon and button bits are passed on).
using TEchoHandler = std::function<void(const std::string& text, const std::string& caption, unsigned flags)>;

class TModificationList {
 public:
  TModificationList() = default;
  TModificationList(const TModificationList&) = delete;
  TModificationList& operator=(const TModificationList&) = delete;

  // Appends and keeps the list sorted; returns the item.
  TModification* AddItem(std::unique_ptr<TModification> item);
  void Clear();
  int Count() const;
  // A copy of item i (null outside the list).
  std::unique_ptr<TModification> Item(int index) const;
  // Puts `item` in place of item `index` (the old one is freed) and sorts the list again, as an
  // edited item may belong elsewhere now. Returns the item's index afterwards; -1 when index lies
  // outside the list (the item is then dropped and the list left as it was).
  int ReplaceItem(int index, std::unique_ptr<TModification> item);
  // Removes (and frees) every item created automatically.
  int RemoveAutoCreated();

  // The first item of `kind` after `after` (null: from the start) that matches:
  //  skip track: its track number equals start;
  //  exclude, mark error (p = position, e = p + length, end = start + count):
  //    p <= start <= e, or e >= end > p, or start <= p < end;
  //  patch: start <= position < start + count;
  // items with position -1 never match otherwise. Returns a copy (null: none) and the index in
  // *index (for the next lookup's `after`).
  std::unique_ptr<TModification> FindItem(std::uint8_t kind, std::int32_t start, int after, std::int32_t count,
                                          int* index = nullptr) const;
  bool HasSkipTrack(std::int32_t track) const { return FindItem(mkSkipTrack, track, -1, 0) != nullptr; }

  // The ".cci" text. LoadFromStrings raises Exception "Error in line %d:\n%s" and then leaves the
  // list as it was.
  void LoadFromStrings(const std::vector<std::string>& lines, const TEchoHandler& echo = {});
  std::vector<std::string> SaveToStrings() const;
  // Files: saving writes the comment line, an empty line and the items (through the safe save);
  // loading reads the file (a folder, device or missing file is refused naming it).
  void LoadFromFile(const std::string& fileName, const TEchoHandler& echo = {});
  void SaveToFile(const std::string& fileName) const;

 private:
  void SortLocked();
  mutable std::mutex FLock;
  std::vector<std::unique_ptr<TModification>> FItems;
};

namespace orv::copier {
// A decimal number token as the item lines read it: -1 when it is not a whole 32-bit number.
std::int32_t ItemNumber(const std::string& token);
// Upper-case hexadecimal, two digits a byte.
std::string HexText(const std::vector<std::uint8_t>& data);
// Pairs of hexadecimal digits up to the first pair that is not one, at most MaxPatchData bytes.
std::vector<std::uint8_t> HexBytes(const std::string& text);
}  // namespace orv::copier
