#include "copier/CopyMods.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/fileio/SafeFile.h"
#include "copier/LineParams.h"
#include "platform/fileio/InputFile.h"
#include "platform/vcl/Exception.h"

namespace orv::copier {

std::int32_t ItemNumber(const std::string& token) {
  if (token.empty()) return -1;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(token.c_str(), &end, 10);
  if (errno != 0 || end == token.c_str() || *end != 0 || v < INT32_MIN || v > INT32_MAX) return -1;
  return static_cast<std::int32_t>(v);
}

std::string HexText(const std::vector<std::uint8_t>& data) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  s.reserve(data.size() * 2);
  for (std::uint8_t b : data) {
    s.push_back(digits[b >> 4]);
    s.push_back(digits[b & 15]);
  }
  return s;
}

std::vector<std::uint8_t> HexBytes(const std::string& text) {
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < text.size() && out.size() < static_cast<std::size_t>(MaxPatchData); i += 2) {
    const int hi = value(text[i]), lo = value(text[i + 1]);
    if (hi < 0 || lo < 0) break;
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

}  // namespace orv::copier

using orv::copier::HexText;
using orv::copier::ItemNumber;

namespace {
std::string Fmt(const char* f, long long a, long long b = 0) {
  char buf[96];
  std::snprintf(buf, sizeof buf, f, a, b);
  return buf;
}
}  // namespace

std::string TModExclude::TextLine() const { return Fmt("exclude %lld %lld", Position, Extent); }
std::string TModExclude::ListText() const { return Fmt("Position: %lld Length: %lld", Position, Extent); }
std::string TModMarkError::TextLine() const { return Fmt("markerror %lld %lld", Position, Extent); }
std::string TModPatch::TextLine() const { return Fmt("patch %lld %lld ", Position, Extent) + HexText(Data); }
std::string TModPatch::ListText() const {
  const std::string hex = HexText(Data);
  return Fmt("Position: %lld Offset: %lld Data: ", Position, Extent) + (hex.empty() ? std::string(" ") : hex);
}
std::string TModSkipTrack::TextLine() const { return Fmt("skiptrack %lld", Extent); }
std::string TModSkipTrack::ListText() const { return Fmt("Track: %lld", Extent); }

void TModPatch::ApplyTo(std::uint8_t* sector, std::int32_t step) const {
  // The patch stays inside its sector: an offset outside it, or bytes past its end, are dropped.
  if (Extent < 0 || Extent >= step || Data.empty()) return;
  const std::size_t n = std::min<std::size_t>(Data.size(), static_cast<std::size_t>(step - Extent));
  std::memcpy(sector + Extent, Data.data(), n);
}

// ---------------------------------------------------------------------------------------------

namespace {
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
bool ItemLess(const std::unique_ptr<TModification>& a, const std::unique_ptr<TModification>& b) {
  const bool an = a->Position < 0, bn = b->Position < 0;
  if (an || bn) return an && !bn;
  if (a->Position != b->Position) return a->Position < b->Position;
  return Upper(a->Description()) < Upper(b->Description());
}
bool Matches(const TModification& m, std::uint8_t kind, std::int32_t start, std::int32_t count) {
  if (m.Kind != kind) return false;
  if (kind == mkSkipTrack) return m.Extent == start;
  if (m.Position == -1) return false;
  const std::int64_t p = m.Position;
  if (kind == mkPatch) return start <= p && p < static_cast<std::int64_t>(start) + count;
  const std::int64_t e = p + m.Extent, s = start, end = s + count;
  return (p <= s && s <= e) || (e >= end && end > p) || (s <= p && p < end);
}
}  // namespace

void TModificationList::SortLocked() { std::stable_sort(FItems.begin(), FItems.end(), ItemLess); }

TModification* TModificationList::AddItem(std::unique_ptr<TModification> item) {
  std::lock_guard<std::mutex> l(FLock);
  TModification* p = item.get();
  FItems.push_back(std::move(item));
  if (FItems.size() > 1) SortLocked();
  return p;
}

void TModificationList::Clear() {
  std::lock_guard<std::mutex> l(FLock);
  FItems.clear();
}

int TModificationList::Count() const {
  std::lock_guard<std::mutex> l(FLock);
  return static_cast<int>(FItems.size());
}

std::unique_ptr<TModification> TModificationList::Item(int index) const {
  std::lock_guard<std::mutex> l(FLock);
  if (index < 0 || index >= static_cast<int>(FItems.size())) return nullptr;
  return FItems[static_cast<std::size_t>(index)]->Clone();
}

int TModificationList::ReplaceItem(int index, std::unique_ptr<TModification> item) {
  std::lock_guard<std::mutex> l(FLock);
  if (!item || index < 0 || index >= static_cast<int>(FItems.size())) return -1;
  const TModification* p = item.get();
  FItems[static_cast<std::size_t>(index)] = std::move(item);
  SortLocked();
  for (std::size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].get() == p) return static_cast<int>(i);
  return -1;
}

int TModificationList::RemoveAutoCreated() {
  std::lock_guard<std::mutex> l(FLock);
  const auto before = FItems.size();
  FItems.erase(std::remove_if(FItems.begin(), FItems.end(), [](const auto& m) { return m->AutoCreated; }),
               FItems.end());
  return static_cast<int>(before - FItems.size());
}

std::unique_ptr<TModification> TModificationList::FindItem(std::uint8_t kind, std::int32_t start, int after,
                                                           std::int32_t count, int* index) const {
  std::lock_guard<std::mutex> l(FLock);
  for (int i = std::max(after + 1, 0); i < static_cast<int>(FItems.size()); ++i) {
    if (!Matches(*FItems[static_cast<std::size_t>(i)], kind, start, count)) continue;
    if (index) *index = i;
    return FItems[static_cast<std::size_t>(i)]->Clone();
  }
  if (index) *index = -1;
  return nullptr;
}

void TModificationList::LoadFromStrings(const std::vector<std::string>& lines, const TEchoHandler& echo) {
  std::vector<std::unique_ptr<TModification>> items;
  TLineParameters p;
  for (std::size_t n = 0; n < lines.size(); ++n) {
    try {
      std::string line = lines[n];
      const auto first = line.find_first_not_of(" \t\r\n");
      if (first == std::string::npos) continue;
      if (line[first] == ';') continue;
      p.SetLine(line);
      if (p.Param(0).empty()) continue;
      auto need = [&](int k) {
        if (p.ParamCount() < k) throw Exception("Insufficent Parameters");
      };
      if (p.IsParam(0, "exclude")) {
        need(2);
        items.push_back(std::make_unique<TModExclude>(ItemNumber(p.Param(1)), ItemNumber(p.Param(2))));
      } else if (p.IsParam(0, "markerror")) {
        need(2);
        items.push_back(std::make_unique<TModMarkError>(ItemNumber(p.Param(1)), ItemNumber(p.Param(2))));
      } else if (p.IsParam(0, "patch")) {
        need(3);
        auto bytes = orv::copier::HexBytes(p.Param(3));
        // A patch of no bytes would be saved as a line that cannot be read again.
        if (bytes.empty()) throw Exception("The patch data holds no hexadecimal byte.");
        items.push_back(std::make_unique<TModPatch>(ItemNumber(p.Param(1)), ItemNumber(p.Param(2)), std::move(bytes)));
      } else if (p.IsParam(0, "skiptrack")) {
        need(1);
        items.push_back(std::make_unique<TModSkipTrack>(ItemNumber(p.Param(1))));
      } else if (p.IsParam(0, "echo")) {
        const std::int32_t f = p.ParamCount() >= 2 ? ItemNumber(p.Param(2)) : -1;
        // Only the icon (0xF0) and button (0x0F) bits of a box: a file cannot make it system
        // modal, right-aligned or anything else.
        const unsigned flags = f < 0 ? 64u : static_cast<unsigned>(f) & 0xFFu;
        if (echo) echo(p.Param(1), "CD Copy Information", flags);
      } else {
        throw Exception("Unknown Command \"" + p.Param(0) + "\"");
      }
    } catch (const std::exception& e) {
      throw Exception("Error in line " + std::to_string(n) + ":\n" + e.what());
    }
  }
  std::lock_guard<std::mutex> l(FLock);
  FItems = std::move(items);
  SortLocked();
}

std::vector<std::string> TModificationList::SaveToStrings() const {
  std::lock_guard<std::mutex> l(FLock);
  std::vector<std::string> out;
  for (const auto& m : FItems) out.push_back(m->TextLine());
  return out;
}

void TModificationList::LoadFromFile(const std::string& fileName, const TEchoHandler& echo) {
  std::string text;
  try {
    text = orv::fileio::ReadWholeRegularFile(fileName, 16u << 20);
  } catch (const std::exception& e) {
    throw Exception(e.what());
  }
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!(end == text.size() && line.empty())) lines.push_back(std::move(line));
    start = end + 1;
  }
  LoadFromStrings(lines, echo);
}

void TModificationList::SaveToFile(const std::string& fileName) const {
  std::string text = "; Processing items of copyloom\r\n\r\n";
  for (const std::string& l : SaveToStrings()) text += l + "\r\n";
  orv::fileio::SaveFileSafely(fileName, text.data(), text.size());
}
