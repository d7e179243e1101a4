// The layout library's entry points driven by arbitrary records: the input chooses the
// parameters and a sequence of folders and files (names, sizes, flags, fixed and relative
// positions). Every call answers a result code; sectors handed out fill the caller's buffer and
// nothing else.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/zederu/zederu.h"

namespace {

// Reads the input front to back; past its end every read gives 0.
struct Reader {
  const std::uint8_t* p;
  std::size_t n;
  // Copies what is left into a zeroed value. With 3 bytes left, a uint32_t gets those three and
  // its last byte in memory stays 0; n is then 0.
  template <class T>
  T Get() {
    T v{};
    const std::size_t k = n < sizeof v ? n : sizeof v;
    std::memcpy(&v, p, k);
    p += k;
    n -= k;
    return v;
  }
  // One byte picks the length, modulo most + 1, cut to what remains. With most = 20, a byte of 45
  // gives 45 % 21 = 3 characters.
  std::string Text(std::size_t most) {
    std::size_t len = Get<std::uint8_t>() % (most + 1);
    if (len > n) len = n;
    std::string s(reinterpret_cast<const char*>(p), len);
    p += len;
    n -= len;
    return s;
  }
};

// The library gets the addresses of these as objects, parents and position references. They are
// held by unique_ptr so that a growing vector moves the pointers and not the nodes.
struct Node {
  bool folder = false;
};

// Answers each request with the same name, so entries collide. Kind 0 gets four 16-bit characters,
// 8 bytes; other kinds get 4 single bytes. Neither is terminated; NameBytes carries the length.
void NameRoutine(TUdfNameRequest* request) {
  const char* name = "NAME";
  if (request->Kind == 0) {
    const char16_t wide[] = u"Name";
    std::memcpy(request->Name, wide, 8);
    request->NameBytes = 8;
  } else {
    std::memcpy(request->Name, name, 4);
    request->NameBytes = 4;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in{data, size};
  auto params = std::make_unique<TUdfParams>();
  params->FileSystems = in.Get<std::uint16_t>();
  params->StartAddress = in.Get<std::uint32_t>() % 500000;
  params->FixedTrackSize = in.Get<std::uint16_t>();
  params->SectorSize = (in.Get<std::uint8_t>() & 1) ? 2336 : 2048;
  params->ModeFlags = in.Get<std::uint8_t>() & 3;
  if (in.Get<std::uint8_t>() & 1) params->NameRoutine = NameRoutine;
  const std::string label = in.Text(40);
  std::memcpy(params->VolumeLabel, label.data(), std::min<std::size_t>(label.size(), sizeof params->VolumeLabel));
  static int bootObject;
  if (in.Get<std::uint8_t>() & 1) {
    params->BootSectors = in.Get<std::uint8_t>();
    params->BootEmulation = in.Get<std::uint8_t>() % 6;
    params->BootObject = &bootObject;
  }
  const std::uint32_t h = udfInit(params.get());
  // Handle 0 means the parameters were refused, so there is nothing to release.
  if (h == 0) return 0;
  udfStartAllFileDir(h);
  std::vector<std::unique_ptr<Node>> nodes;
  // The null first element lets entries go in before a folder exists and keeps the modulo below
  // from dividing by zero.
  std::vector<Node*> folders{nullptr};
  const int entries = in.Get<std::uint8_t>() % 40;
  for (int i = 0; i < entries && in.n > 0; ++i) {
    const std::uint8_t kind = in.Get<std::uint8_t>();
    Node* parent = folders[in.Get<std::uint8_t>() % folders.size()];
    udfSetParentDirectory(h, parent);
    auto node = std::make_unique<Node>();
    node->folder = kind & 1;
    TUdfEntry e{};
    e.Object = (kind & 0x80) && !nodes.empty() ? nodes.back().get() : node.get();  // sometimes twice
    e.IsDirectory = node->folder;
    // Bit 0x40 marks a folder as a file as well, a contradictory record.
    e.IsFile = !node->folder || (kind & 0x40);
    e.Flags = in.Get<std::uint16_t>();
    e.Attributes = in.Get<std::uint8_t>();
    const std::string shortName = in.Text(20);
    const std::string longName = in.Text(80);
    // Widened character by character, not decoded: where char is signed, byte 0xE9 becomes 0xFFE9.
    std::vector<char16_t> wide(longName.begin(), longName.end());
    e.ShortName = shortName.c_str();
    e.LongName = wide.data();
    e.LongNameBytes = static_cast<std::uint16_t>(wide.size() * 2);
    e.Size = in.Get<std::uint32_t>() % (1u << 22);
    if (kind & 0x20) e.Size <<= 20;  // now and then far larger
    e.Priority = in.Get<std::uint8_t>();
    e.Position = in.Get<std::uint32_t>() % 600000;
    // The current node is not in the list yet, so a reference points only to an earlier entry.
    e.PositionRef = nodes.empty() ? nullptr : nodes[in.Get<std::uint8_t>() % nodes.size()].get();
    udfSendFileDir(h, &e);
    if (node->folder) folders.push_back(node.get());
    nodes.push_back(std::move(node));
  }
  if (udfEndAllFileDir(h) == ZDR_OK) {
    TUdfInfos infos{};
    udfGetInfos(h, &infos);
    TUdfFilePosition pos{};
    // The bound of 100 ends the walk even if the positions never run out.
    for (int r = udfGetFirstFilePosition(h, &pos), k = 0; r == ZDR_OK && k < 100; r = udfGetNextFilePosition(h, &pos), ++k) {
    }
    const std::size_t unit = params->SectorSize == 2048 ? 2048 : 2352;
    // Room for 16 sectors plus one guard byte. As count is at most 16, a full request ends just
    // before the guard: with 2048-byte sectors it fills bytes 0 to 32767 and the guard is byte
    // 32768.
    std::vector<std::uint8_t> buffer(unit * 16 + 1, 0xEE);
    const std::uint32_t first = in.Get<std::uint16_t>(), count = in.Get<std::uint8_t>() % 17;
    udfGetStartSectors(h, first, count, buffer.data());
    udfGetEndSectors(h, first, count, buffer.data());
    udfConvertFileData(h, nodes.empty() ? nullptr : nodes.front().get(), first, count, buffer.data());
    if (buffer.back() != 0xEE) __builtin_trap();  // written past the sectors asked for
  }
  // The nodes and params are still alive here, so addresses the library was given stay valid until
  // it lets go of them.
  udfDeInit(h);
  return 0;
}
