/*
 * Works out, from a drive's medium and speed records, how a medium may be prepared and what that
 * involves. The choices narrow in steps: DiscTypes gives the disc types, FormatTypes the formats
 * for one of them, and FileSystems the revisions for that pair. FormatPlan turns the same pair
 * into the erase, physical and kind codes that EstimateFormatTime puts a time on. Nothing is kept
 * between calls, so the steps agree only when given the same medium record.
 */
#include "packetwriting/FormatRules.h"

#include <initializer_list>

namespace orv::qm {

namespace {

// Bit n stands for code n, so Set({0, 2}) is 1 | 4 = 5. Codes must stay within 0 to 7, as the
// 8-bit type cuts off higher bits.
TChoiceSet Set(std::initializer_list<int> codes) {
  TChoiceSet s = 0;
  for (int c : codes) s = static_cast<TChoiceSet>(s | (1u << c));
  return s;
}

bool AppendAllowed(const TMediumRecord& m) { return m.MediumFlags() & 0x100; }

}  // namespace

// The default is written only where a rule picks one. An empty answer, or medium 49 with a class
// other than 2 or 3, leaves the caller's value, so it must be initialised beforehand.
TChoiceSet DiscTypes(const TMediumRecord& m, int& def) {
  const uint16_t M = m.MediaTypeCode();
  const uint16_t V = m.VolumeClass();
  switch (M) {
    case 1: case 48: case 65:
      if (m.LastSessionState() != 0) return 0;
      def = dtIncremental;
      return Set({0});
    case 2: case 3: {
      TChoiceSet s = Set({0, 1});
      def = dtRandom;
      // This flag adds code 2, which becomes the default on medium 3 only. The class rules below
      // can still replace that default: with class 3 all three types are offered, but dtRandom is
      // proposed.
      if (m.Flags25() & 4) {
        s = Set({0, 1, 2});
        def = M == 3 ? dtRandomMrw : dtRandom;
      }
      if (V == 2) {
        def = (m.DiscStatus() == 1 && m.LastSessionState() != 0) ? dtIncremental : dtRandom;
        if (AppendAllowed(m)) def = dtIncremental;
      } else if (V == 3) {
        def = dtRandom;
      }
      return s;
    }
    case 32: case 33:
      def = dtRandom;
      return Set({1});
    case 49:
      if (V == 2) def = (m.DiscStatus() == 1 && m.LastSessionState() != 0) ? dtIncremental : dtRandom;
      else if (V == 3) def = dtRandom;
      return Set({0, 1});
    case 66:
      def = V == 2 ? dtIncremental : dtRandom;
      return Set({0, 1});
    default:
      return 0;
  }
}

TChoiceSet FormatTypes(const TMediumRecord& m, int D) {
  const uint16_t M = m.MediaTypeCode();
  const uint16_t V = m.VolumeClass();
  TChoiceSet s = 0;
  auto incremental = [&]() -> TChoiceSet {   // D = 0 on rewritable CD and DVD-RW
    if (V == 1 || V == 3) return Set({2});
    if (V == 2) {
      // An empty disc takes a quick or full format. Otherwise append is offered beside full only
      // while the last session is empty.
      if (m.DiscStatus() == 0) return Set({1, 2});
      return m.LastSessionState() == 0 ? Set({0, 2}) : Set({2});
    }
    return 0;
  };
  switch (M) {
    case 1: case 48: case 65:
      s = m.DiscStatus() == 0 ? Set({1}) : Set({0});
      break;
    case 2: case 3:
      if (D == 0) s = incremental();
      else if (D == 1) s = (V == 1 || V == 2) ? Set({2}) : V == 3 ? (M == 2 ? Set({1, 2}) : Set({1})) : 0;
      else if (D == 2) s = Set({1});
      break;
    case 32: s = Set({1, 2}); break;
    case 33: s = Set({1}); break;
    case 49:
      if (D == 0) s = incremental();
      else if (D == 1) s = (V == 1 || V == 2) ? ((m.Flags25() & 0x10) ? Set({1, 2}) : Set({2})) : V == 3 ? Set({1, 2}) : Set({2});
      break;
    case 66:
      if (D == 0) s = (V == 1 || V == 3) ? Set({2}) : V == 2 ? Set({0, 2}) : 0;
      else if (D == 1) s = (V == 1 || V == 2) ? Set({2}) : V == 3 ? Set({1, 2}) : 0;
      break;
    default: break;
  }
  // Append is struck out last, whichever rule offered it: 5 (append and full) becomes 4, and
  // append alone becomes 0, which leaves no format to offer.
  if (!AppendAllowed(m)) s = static_cast<TChoiceSet>(s & ~1u);
  return s;
}

TChoiceSet FileSystems(const TMediumRecord& m, int D, int T, int& def) {
  const uint16_t M = m.MediaTypeCode();
  const uint16_t V = m.VolumeClass();
  TChoiceSet s = Set({1, 2, 3});
  def = fsUdf150;
  if (M == 32 || M == 33 || D == 2) {
    s = Set({0, 1, 2, 3});
    def = fsUdf102;
  }
  if (M == 32) {
    const uint32_t K = m.Capacity();
    // Medium 32 goes by size alone: from 0xB0000 to just under 0x1A0000 sectors, about 1.48 to
    // 3.49 GB, the default is UDF 1.02, and outside that range 2.00. Returning here keeps the
    // class rules away.
    def = (K >= 0xB0000 && K < 0x1A0000) ? fsUdf102 : fsUdf200;
    return s;
  }
  if (V == 2) {
    if (D == 0) {
      if (m.DiscStatus() == 0) {
        if (M == 1 || M == 2) def = fsUdf150;
        else if (M == 33) def = fsUdf200;
        else if (M == 48 || M == 49) def = fsUdf201;
      } else if (T == 0) {
        // Appending keeps to the revision already on the disc: 0x0201 gives code 3, which becomes
        // both the default and the only choice. An unlisted revision gives -1 and leaves the set
        // and default as they were.
        const int own = FileSystemOf(m.UdfRevision());
        if (own >= 0) {
          def = own;
          s = Set({own});
        }
      } else {
        if (M == 33) def = fsUdf200;
        else if (M == 49) def = fsUdf201;
      }
    } else if (D == 1) {
      if (M == 33) def = fsUdf200;
      else if (M == 49) def = fsUdf201;
    }
  } else if (V == 3 && (D == 0 || D == 1)) {
    if (M == 33) def = fsUdf200;
    else if (M == 49) def = fsUdf201;
  }
  return s;
}

// Each `set` replaces all three codes. Medium 33 has a single plan and medium 3 goes by disc type
// alone, while 2, 32, 49 and 66 also weigh the format type.
void FormatPlan(const TMediumRecord& m, int D, int T, TFormatPlan& p) {
  const uint16_t M = m.MediaTypeCode();
  const uint16_t V = m.VolumeClass();
  auto set = [&](int e, int ph, int k) { p = TFormatPlan{e, ph, k}; };
  switch (M) {
    case 33: set(0, 2, 1); return;
    case 2:
      if (D == 0) T == 2 ? set(2, 0, 0) : set(0, 0, 0);
      else if (D == 1 && T == 1) set(0, 0, 1);
      else if (D == 1 && T == 2) set(1, 3, 1);
      else if (D == 2) set(1, 1, 1);
      return;
    case 3:
      if (D == 0) set(2, 0, 0);
      else if (D == 1) set(1, 3, 1);
      else if (D == 2) set(0, 0, 1);
      return;
    case 32:
      if (T == 1) set(0, 2, 1);
      else if (T == 2) set(0, 3, 1);
      return;
    // A quick random format depends on the volume class: 1 or 2 gets an erase and a physical
    // format (1, 2, 1), any other class only a new file system (0, 0, 1).
    case 49:
      if (D == 0) T == 2 ? set(2, 0, 0) : set(0, 0, 0);
      else if (D == 1 && T == 1) (V == 1 || V == 2) ? set(1, 2, 1) : set(0, 0, 1);
      else if (D == 1 && T == 2) set(1, 3, 1);
      return;
    case 66:
      if (D == 0 && T == 0) set(0, 0, 0);
      else if (D == 0 && T == 2) set(2, 0, 0);
      else if (D == 1 && T == 1) set(0, 0, 1);
      else if (D == 1 && T == 2) set(1, 3, 1);
      return;
    default:
      set(0, 0, 0);
      return;
  }
}

bool CheckAvailable(const TMediumRecord& m, int D, int T) {
  const uint16_t M = m.MediaTypeCode();
  if (M == 2 || M == 66) return D == 1;
  if (M == 49) {
    // Starts as zeros, so a choice without a plan has Physical 0 and no check. On medium 49 the
    // check is thus open only to a quick random format of class 1 or 2.
    TFormatPlan p;
    FormatPlan(m, D, T, p);
    return D == 1 && p.Physical == 2;
  }
  return D != 0;
}

uint32_t EstimateFormatTime(const TSpeedRecord& sp, int E, int P, bool check, int kind) {
  // Kept in 64 bits because the scaling multiplies before it divides: 5040000 * 1000 would already
  // overflow 32 bits.
  uint64_t t = E == 1 ? 120000 : E == 2 ? 4800000 : 0;
  if (P == 1 || P == 2) t += 240000;
  else if (P == 3) t += 4800000;
  if (kind == 0 || kind == 1) t += 120000;
  // Quick erase, physical format 1 and a file system make 480000 ms; with 8 at offset 32 and 4 at
  // offset 44 that becomes 960000. A zero divisor leaves the time unscaled.
  if (sp.At(44) != 0) t = t * sp.At(32) / sp.At(44);
  // Added after the scaling above, because the check has a ratio of its own, with the value at
  // offset 36 as divisor.
  if (check) t += sp.At(36) == 0 ? 4800000ull : 4800000ull * sp.At(32) / sp.At(36);
  // An oversized estimate stops at the 32-bit maximum instead of wrapping to a short time.
  return static_cast<uint32_t>(std::min<uint64_t>(t, 0xFFFFFFFFu));
}

bool CanFormat(const TMediumRecord& m) {
  if (m.NoMedium()) return false;
  switch (m.MediaTypeCode()) {
    case 2: case 3: case 32: case 33: case 49: case 66: return true;
    default: break;
  }
  // Media not listed above qualify only in class 2, and then by their flag or by how far the disc
  // has been written.
  if (m.VolumeClass() != 2) return false;
  return (m.Flags70() & 2) || m.DiscStatus() == 0 || (m.DiscStatus() == 1 && m.LastSessionState() == 0 && m.HasUdf());
}

bool CanFinalize(const TMediumRecord& m) {
  if (m.NoMedium()) return false;
  const uint16_t M = m.MediaTypeCode();
  const uint16_t V = m.VolumeClass();
  if (m.HasUdf() && ((M == 32 && !m.HasIso9660()) || (V == 2 && m.DiscStatus() == 1 && m.LastSessionState() == 1)))
    return true;
  return M == 49 && V == 3 && (m.Flags18() & 4) && !(m.Flags18() & 8) && m.Value6() < m.Value10();
}

const char* MediumName(uint16_t code) { return orv::driver::MediumTypeName(code); }

const char* VolumeClassName(uint16_t c) { return orv::driver::VolumeClassName(c); }

uint16_t UdfRevisionOf(int fs) {
  static const uint16_t revisions[] = {0x0102, 0x0150, 0x0200, 0x0201};
  return fs >= 0 && fs < 4 ? revisions[fs] : 0;
}

// Searches through UdfRevisionOf, so the two directions cannot disagree. Revision 0 matches none
// of the four entries and gives -1.
int FileSystemOf(uint16_t revision) {
  for (int fs = 0; fs < 4; ++fs)
    if (UdfRevisionOf(fs) == revision) return fs;
  return -1;
}

// The names follow the order of the revisions in UdfRevisionOf; a new entry has to go into both
// tables and extend the bound of 4.
const char* FileSystemName(int fs) {
  static const char* names[] = {"UDF 1.02", "UDF 1.50", "UDF 2.00", "UDF 2.01"};
  return fs >= 0 && fs < 4 ? names[fs] : "unknown";
}

}  // namespace orv::qm
