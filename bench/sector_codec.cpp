// Throughput of the CD sector codec on one core, beside the plain byte-at-a-time forms of the
// same coding, measured side by side in one run.
//
//   sector_codec [--sectors N] [--rounds R]
//
// For Mode 1, Mode 2 Form 1 and Mode 2 Form 2 it encodes N random sectors and checks them again,
// with our codec and with the plain forms, and prints MB/s (of 2,352-byte sectors) and the ratio
// ours / plain; then the EDC, the parity and the raw subchannel of a sector alone, the same way.
// Goal: every line of ours at least 600 MB/s. The best of R rounds counts.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchStats.h"
#include "platform/sectorcodec/SectorCodec.h"
#include "platform/vdrive/tests/SectorCodecReference.h"

namespace codec = orv::vdrive::codec;
namespace plain = orv::vdrive::codec::reference;

namespace {

using Clock = std::chrono::steady_clock;
// Size of a whole raw sector. Every buffer here is a plain run of these, so sector i starts at
// byte i * kRaw.
constexpr size_t kRaw = 2352;

// Picks the sector layout in both encoders and in the plain check; codec::CheckSector takes only
// the sector, so it has to tell the form from the bytes.
enum class Form { Mode1, Form1, Form2 };

void EncodeOurs(uint8_t* s, int32_t lba, Form f) {
  switch (f) {
    case Form::Mode1: codec::EncodeMode1(s, lba); break;
    case Form::Form1: codec::EncodeMode2Form1(s, lba); break;
    case Form::Form2: codec::EncodeMode2Form2(s, lba); break;
  }
}

// Stores v low byte first whatever the host's byte order: 0x12345678 becomes 78 56 34 12.
void PutLe(uint8_t* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The sync and header come from the same codec call for each form, so only the EDC and parity are
// coded the plain way. The user data, and for Mode 2 the subheader at byte 16, must already be in
// place.
void EncodePlain(uint8_t* s, int32_t lba, Form f) {
  codec::WriteSyncHeader(s, lba, f == Form::Mode1 ? 1 : 2);
  switch (f) {
    case Form::Mode1:
      // The order matters: the parity also covers the EDC and the eight zero bytes, so both must
      // be final before Ecc runs. The EDC takes bytes 2064 to 2067, the zeros 2068 to 2075, and
      // the parity starts at 2076.
      PutLe(s + 2064, plain::Edc(s, 2064));
      std::memset(s + 2068, 0, 8);
      plain::Ecc(s, false);
      break;
    case Form::Form1:
      // In Mode 2 the EDC starts at the subheader, leaving out sync and header: 16 + 2056 = 2072,
      // where it is stored.
      PutLe(s + 2072, plain::Edc(s + 16, 2056));
      plain::Ecc(s, true);
      break;
    // Form 2 has no parity; its EDC fills the last four bytes, 2348 to 2351.
    case Form::Form2: PutLe(s + 2348, plain::Edc(s + 16, 2332)); break;
  }
}

uint32_t GetLe(const uint8_t* at) {
  // Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would not
  // fit a signed int.
  return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

bool CheckPlain(const uint8_t* s, Form f) {
  switch (f) {
    case Form::Mode1:
      if (GetLe(s + 2064) != plain::Edc(s, 2064)) return false;
      break;
    case Form::Form1:
      if (GetLe(s + 2072) != plain::Edc(s + 16, 2056)) return false;
      break;
    case Form::Form2: return GetLe(s + 2348) == plain::Edc(s + 16, 2332);
  }
  // Ecc writes into the sector it is given, so the parity is recomputed in a copy and its 276
  // bytes are compared with the stored ones.
  uint8_t copy[kRaw];
  std::memcpy(copy, s, kRaw);
  plain::Ecc(copy, f == Form::Form1);
  return std::memcmp(copy + 2076, s + 2076, kRaw - 2076) == 0;
}

struct Result {
  double encode = 0, check = 0;  // MB/s
};

// Encodes in place, with the sector's index as its address, then checks the whole buffer. Encode
// and check keep their best rounds separately, so the two figures may come from different rounds.
template <typename Encode, typename Check>
Result Measure(std::vector<uint8_t>& buf, size_t sectors, int rounds, Encode encode, Check check) {
  Result best;
  for (int r = 0; r < rounds; ++r) {
    auto a = Clock::now();
    for (size_t i = 0; i < sectors; ++i) encode(buf.data() + i * kRaw, static_cast<int32_t>(i));
    auto b = Clock::now();
    size_t good = 0;
    // Counting the passes uses every result, so the checks can't be optimised away, and one
    // failure ends the run.
    for (size_t i = 0; i < sectors; ++i) good += check(buf.data() + i * kRaw) ? 1 : 0;
    auto c = Clock::now();
    if (good != sectors) {
      std::fprintf(stderr, "a freshly encoded sector failed its check\n");
      std::exit(1);
    }
    // With the default 20,000 sectors this is 47.04 MB, so 600 MB/s means about 0.078 s a pass.
    const double mb = double(sectors * kRaw) / 1e6;
    best.encode = std::max(best.encode, mb / std::chrono::duration<double>(b - a).count());
    best.check = std::max(best.check, mb / std::chrono::duration<double>(c - b).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  size_t sectors = 20000;
  int rounds = 3;
  orv::bench::CheckOptions(argc, argv, {"--sectors", "--rounds"},
                           "sector_codec [--sectors N] [--rounds R]");
  // Options come in name and value pairs, hence the step of two.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--sectors") sectors = std::strtoul(argv[i + 1], nullptr, 10);
    else if (a == "--rounds") rounds = std::atoi(argv[i + 1]);
  }
  std::vector<uint8_t> source(sectors * kRaw);
  // The fixed seed gives the same data on every run.
  std::mt19937 g(1);
  for (auto& b : source) b = static_cast<uint8_t>(g());

  bool met = true;
  std::printf("%-8s %10s %10s %10s %10s %8s %8s\n", "form", "enc ours", "enc plain", "chk ours",
              "chk plain", "enc x", "chk x");
  for (Form f : {Form::Mode1, Form::Form1, Form::Form2}) {
    const char* name = f == Form::Mode1 ? "Mode1" : f == Form::Form1 ? "Form1" : "Form2";
    std::vector<uint8_t> buf = source;
    // The loop condition skips Mode 1, which has no subheader. The four bytes are written twice,
    // as Mode 2 requires, and bit 0x20 of the third marks Form 2.
    for (size_t i = 0; f != Form::Mode1 && i < sectors; ++i) {
      uint8_t* sub = buf.data() + i * kRaw + 16;  // a consistent subheader for the form
      sub[0] = sub[4] = 1, sub[1] = sub[5] = 0, sub[2] = sub[6] = f == Form::Form2 ? 0x20 : 0x08, sub[3] = sub[7] = 0;
    }
    // Taken before the first measurement, which overwrites buf, so both coders start from equal
    // bytes.
    std::vector<uint8_t> copy = buf;
    Result ours = Measure(buf, sectors, rounds, [f](uint8_t* s, int32_t l) { EncodeOurs(s, l, f); },
                          [](const uint8_t* s) { return codec::CheckSector(s); });
    Result pl = Measure(copy, sectors, rounds, [f](uint8_t* s, int32_t l) { EncodePlain(s, l, f); },
                        [f](const uint8_t* s) { return CheckPlain(s, f); });
    // Compares whole sectors, so a speed is printed only for output identical to the plain forms'.
    if (buf != copy) {
      std::fprintf(stderr, "%s: our sectors differ from the plain forms'\n", name);
      return 1;
    }
    std::printf("%-8s %10.0f %10.0f %10.0f %10.0f %8.2f %8.2f\n", name, ours.encode, pl.encode,
                ours.check, pl.check, ours.encode / pl.encode, ours.check / pl.check);
    met = met && ours.encode >= 600 && ours.check >= 600;
  }
  // The parts of a Mode 1 sector alone, in MB/s of sectors.
  std::printf("%-10s %10s %10s %8s\n", "part", "ours", "plain", "x");
  // Times one step through Measure's encode side; the check that always passes only satisfies its
  // count, and its figure is not used. Both sides start from the same source and run the same
  // number of rounds, so their buffers must end equal.
  auto part = [&](const char* name, auto ours, auto pl) {
    std::vector<uint8_t> a = source, b = source;
    const Result ro = Measure(a, sectors, rounds, ours, [](const uint8_t*) { return true; });
    const Result rp = Measure(b, sectors, rounds, pl, [](const uint8_t*) { return true; });
    if (a != b) {
      std::fprintf(stderr, "%s: our bytes differ from the plain form's\n", name);
      std::exit(1);
    }
    std::printf("%-10s %10.0f %10.0f %8.2f\n", name, ro.encode, rp.encode, ro.encode / rp.encode);
  };
  part("edc", [](uint8_t* s, int32_t) { PutLe(s + 2064, codec::ComputeEdc(s, 2064)); },
       [](uint8_t* s, int32_t) { PutLe(s + 2064, plain::Edc(s, 2064)); });
  part("ecc", [](uint8_t* s, int32_t) { codec::ComputeEcc(s, false); }, [](uint8_t* s, int32_t) { plain::Ecc(s, false); });
  part("subchannel", [](uint8_t* s, int32_t) { codec::MakeRawSubchannel(s + 16, s[0] & 1, s); },
       [](uint8_t* s, int32_t) { plain::RawSubchannel(s + 16, s[0] & 1, s); });
  std::printf("goal (ours >= 600 MB/s on one core): %s\n", met ? "met" : "NOT met");
  return 0;
}
