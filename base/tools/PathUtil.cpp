/*
 * Builds paths, file names and size texts and answers questions about the file system a path lies
 * on. The free-name functions try the numbers 0, 1, 2 and so on through a callback, either testing
 * a candidate or creating it. Mount lookups parse the kernel's table and pick the deepest entry,
 * which the optical-disc test turns to when its cheaper checks find nothing. Number texts share
 * one format override behind a lock, with the process locale as fallback.
 */
#include "base/tools/PathUtil.h"

#include "base/streams/Bigfiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <cstring>

#include <QString>
#include <algorithm>
#include <chrono>
#include <clocale>
#include <cmath>
#include <fstream>
#include <sstream>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

bool DirExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string TextBefore(const std::string& separator, const std::string& text) {
  std::size_t at = text.find(separator);
  return at == std::string::npos ? text : text.substr(0, at);
}

std::string TextAfter(const std::string& separator, const std::string& text) {
  if (text.empty()) return text;
  std::size_t at = text.find(separator);
  return at == std::string::npos ? text : text.substr(at + 1);
}

std::string AddBackslash(const std::string& path, char delim) {
  if (path.empty() || path.back() == delim) return path;
  return path + delim;
}

std::string RemoveBackslash(const std::string& path, char delim) {
  if (!path.empty() && path.back() == delim) return path.substr(0, path.size() - 1);
  return path;
}

std::string JoinPath(const std::string& folder, const std::string& name, char delim) {
  if (folder.empty()) return name;
  // One leading delimiter is dropped so that "a/" and "/b" join to "a/b"; with an empty folder the
  // name keeps it.
  std::string n = (!name.empty() && name.front() == delim) ? name.substr(1) : name;
  return AddBackslash(folder, delim) + n;
}

std::string JoinPath3(const std::string& a, const std::string& b, const std::string& c, char delim) {
  return JoinPath(JoinPath(a, b, delim), c, delim);
}

// Counts the edits between text and pattern in a table with a row for each pattern character and a
// column for each text character; 80 stands for no match within limit. With limit 1, "cart"
// against "cat" gives 1 and against "c*t" gives 0.
int WildcardDistance(const std::string& textUtf8, const std::string& patternUtf8, int limit) {
  const std::u32string text = QString::fromStdString(textUtf8).toStdU32String();
  const std::u32string pattern = QString::fromStdString(patternUtf8).toStdU32String();
  constexpr int kNoMatch = 80;
  const int n = static_cast<int>(text.size());
  const int m = static_cast<int>(pattern.size());
  auto wild = [](char32_t c) { return c == U'*' || c == U'?'; };
  if (limit == 0 && n > 0 && m > 0 && !wild(pattern[0]) && pattern[0] != text[0]) return kNoMatch;
  if (limit == 1 && n >= 2 && m >= 2 && !wild(pattern[0]) && !wild(pattern[1]) && pattern[0] != text[0] &&
      pattern[1] != text[1])
    return kNoMatch;
  int stars = static_cast<int>(std::count(pattern.begin(), pattern.end(), U'*'));
  if (m - stars > n + limit) return kNoMatch;
  if (stars == 0 && m < n - limit) return kNoMatch;

  std::vector<int> row(static_cast<std::size_t>(n) + 1), next(row.size());
  if (m == 0) {
    for (int j = 0; j <= n; ++j) row[static_cast<std::size_t>(j)] = j;
  } else if (pattern[0] == U'*') {
    std::fill(row.begin(), row.end(), 0);
  } else {
    // The first row costs j - 1 once the character has occurred among the first j, since one
    // position is then free; before that it costs j.
    row[0] = 1;
    bool seen = pattern[0] == U'?';
    for (int j = 1; j <= n; ++j) {
      if (text[static_cast<std::size_t>(j - 1)] == pattern[0]) seen = true;
      row[static_cast<std::size_t>(j)] = seen ? j - 1 : j;
    }
  }
  int least = *std::min_element(row.begin(), row.end());
  for (int i = 1; i < m; ++i) {
    char32_t c = pattern[static_cast<std::size_t>(i)];
    // A star costs nothing to replace, skip or stretch; a question mark replaces one character for
    // nothing but costs one when left out.
    int s = wild(c) ? 0 : 1;
    int d = c == U'*' ? 0 : 1;
    next[0] = row[0] + d;
    for (int j = 1; j <= n; ++j) {
      std::size_t k = static_cast<std::size_t>(j);
      int sub = row[k - 1] + (text[k - 1] == c ? 0 : s);
      next[k] = std::min({sub, row[k] + d, next[k - 1] + d});
    }
    row.swap(next);
    least = *std::min_element(row.begin(), row.end());
    // Costs are never negative, so the least value of a row cannot fall in later rows and the
    // search can stop.
    if (least > limit) return kNoMatch;
  }
  int result = row[static_cast<std::size_t>(n)];
  return (result <= limit && least <= limit) ? result : kNoMatch;
}

std::string ProperCaseName(const std::string& name) {
  QString q = QString::fromStdString(name);
  // A name with a lower-case letter is kept; README.TXT becomes Readme.txt. The test for empty
  // also guards q[0] below.
  if (q.isEmpty() || std::any_of(q.begin(), q.end(), [](QChar c) { return c.isLower(); })) return name;
  q = q.toLower();
  if (q[0] >= QLatin1Char('a') && q[0] <= QLatin1Char('z')) q[0] = q[0].toUpper();
  return q.toStdString();
}

std::int64_t DiskFreeBytes(const std::string& root) {
  struct statvfs st {};
  if (::statvfs(root.c_str(), &st) != 0) return -1;
  // f_bavail leaves out the blocks reserved for root. Block counts are in units of f_frsize, not
  // f_bsize, and the casts make the product 64 bits wide.
  return static_cast<std::int64_t>(st.f_bavail) * static_cast<std::int64_t>(st.f_frsize);
}

std::int64_t DiskTotalBytes(const std::string& root) {
  struct statvfs st {};
  if (::statvfs(root.c_str(), &st) != 0) return -1;
  return static_cast<std::int64_t>(st.f_blocks) * static_cast<std::int64_t>(st.f_frsize);
}

namespace {

// Mount-table fields escape blanks, tabs, newlines and backslashes as octal ("\040").
std::string UnescapeMountField(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The first digit stops at 3 so that the value fits a byte: \040 gives 0 * 64 + 4 * 8 + 0 =
    // 32. Other backslashes are copied.
    if (s[i] == '\\' && s.size() - i >= 4 && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' && s[i + 2] <= '7' &&
        s[i + 3] >= '0' && s[i + 3] <= '7') {
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool InsideMount(const std::string& path, const std::string& point) {
  if (point == "/") return true;
  // The slash after the match is needed, or /mnt/cd would hold /mnt/cdrom.
  return path == point ||
         (path.size() > point.size() && path.compare(0, point.size(), point) == 0 && path[point.size()] == '/');
}

}  // namespace

std::optional<TMountEntry> MountOf(const std::string& path, const std::string& mountInfo) {
  char resolved[PATH_MAX];
  // Mount points are compared with the real path, so links and relative parts are resolved first;
  // a path that does not exist has no entry.
  if (!::realpath(path.c_str(), resolved)) return std::nullopt;
  const std::string full = resolved;
  std::istringstream lines(mountInfo);
  std::string line;
  std::optional<TMountEntry> best;
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    std::vector<std::string> f;
    std::string w;
    while (in >> w) f.push_back(w);
    // The number of optional fields before the dash varies, so the type and the source are found
    // from the dash; lines too short for them are skipped.
    std::size_t dash = 0;
    while (dash < f.size() && f[dash] != "-") ++dash;
    if (f.size() < 5 || dash + 2 >= f.size()) continue;
    const std::string point = UnescapeMountField(f[4]);
    // Later lines are mounted over earlier ones: the last that holds the path at the greatest
    // depth is the one the path lies on.
    if (!InsideMount(full, point) || (best && point.size() < best->Point.size())) continue;
    best = TMountEntry{point, f[dash + 1], UnescapeMountField(f[dash + 2])};
  }
  return best;
}

std::optional<TMountEntry> MountOf(const std::string& path) {
  std::ifstream in("/proc/self/mountinfo");
  std::stringstream text;
  text << in.rdbuf();
  return MountOf(path, text.str());
}

bool IsOrvqmMount(const TMountEntry& mount) {
  // rfind at position 0 tests the start, so types such as fuse.name fit too; a fitting source
  // looks like orvqm:D.
  return mount.Type.rfind("fuse", 0) == 0 && mount.Source.size() == 7 && mount.Source.compare(0, 6, "orvqm:") == 0 &&
         mount.Source[6] >= 'A' && mount.Source[6] <= 'Z';
}

bool IsOnOpticalDisc(const std::string& path) {
  constexpr unsigned long kIsoFsMagic = 0x9660, kUdfMagic = 0x15013346;
  constexpr unsigned kScsiCdRomMajor = 11;
  struct statfs fs {};
  if (::statfs(path.c_str(), &fs) != 0) return false;
  const auto type = static_cast<unsigned long>(fs.f_type);
  if (type == kIsoFsMagic || type == kUdfMagic) return true;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && major(st.st_dev) == kScsiCdRomMajor) return true;
  // The suite's own disc mounts: FUSE file systems, known by their entry in the mount table.
  const std::optional<TMountEntry> mount = MountOf(path);
  return mount && IsOrvqmMount(*mount);
}

std::string RemoveInvalidFileNameChars(const std::string& text) {
  std::string out;
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    // Bytes from 128 up pass, which keeps UTF-8 text whole, and so do blanks. A name made only of
    // dropped characters comes out empty.
    if (u < 32 || std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos) continue;
    out += c;
  }
  return out;
}

std::string NumberedFileName(const std::string& fileName, int n) {
  if (n == 0) return fileName;
  std::size_t slash = fileName.rfind('/');
  std::size_t dot = fileName.rfind('.');
  // A dot in a folder name or at the start of the file name begins no extension. Without a slash,
  // slash + 1 wraps to 0, so ".profile" is covered too: number 1 gives ".profile (1)", while
  // "/a/photo.jpg" gives "/a/photo (1).jpg".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1)
    dot = fileName.size();
  return fileName.substr(0, dot) + " (" + std::to_string(n) + ")" + fileName.substr(dot);
}

std::string FirstFreeName(const std::function<std::string(int n)>& name,
                          const std::function<bool(const std::string&)>& taken) {
  for (int n = 0;; ++n) {
    std::string candidate = name(n);
    if (!taken(candidate)) return candidate;
  }
}

std::string CreateFirstFreeFile(const std::function<std::string(int n)>& name) {
  for (int n = 0;; ++n) {
    const std::string candidate = name(n);
    // O_EXCL: the name is this caller's only when the call itself made the file (a link of that
    // name, even a dangling one, counts as taken).
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) {
      ::close(fd);
      // The empty file stays and holds the name until the caller writes or removes it.
      return candidate;
    }
    // Only a taken name leads to the next number; a missing folder or a lack of rights would fail
    // for each one and the loop would not end.
    if (errno != EEXIST) throw EFCreateError("Cannot create file " + candidate + ": " + std::strerror(errno));
  }
}

std::string UniqueFileName(const std::string& fileName) {
  return FirstFreeName([&](int n) { return NumberedFileName(fileName, n); },
                       [](const std::string& candidate) {
                         struct stat st {};
                         // lstat does not follow links, so a dangling link counts as taken. The
                         // name is only found free here, not reserved as in CreateUniqueFile.
                         return ::lstat(candidate.c_str(), &st) == 0;
                       });
}

std::string CreateUniqueFile(const std::string& fileName) {
  return CreateFirstFreeFile([&](int n) { return NumberedFileName(fileName, n); });
}

namespace {
std::mutex gFormatLock;
TFormatSettings gFormatOverride;
}  // namespace

TFormatSettings CurrentFormatSettings() {
  {
    std::lock_guard<std::mutex> lock(gFormatLock);
    // An empty decimal separator marks the override as not set, so setting such a value returns to
    // the locale.
    if (!gFormatOverride.DecimalSeparator.empty()) return gFormatOverride;
  }
  TFormatSettings s;
  const std::lconv* lc = std::localeconv();
  s.DecimalSeparator = (lc && lc->decimal_point && *lc->decimal_point) ? lc->decimal_point : ".";
  s.ThousandSeparator = (lc && lc->thousands_sep) ? lc->thousands_sep : "";
  // One character assigned, not a literal: g++ 12 at -O3 misreads the literal's copy as an
  // overlapping one (-Werror=restrict).
  if (s.ThousandSeparator.empty()) s.ThousandSeparator.assign(1, s.DecimalSeparator == "," ? '.' : ',');
  return s;
}

void SetFormatSettings(const TFormatSettings& settings) {
  std::lock_guard<std::mutex> lock(gFormatLock);
  gFormatOverride = settings;
}

std::string FormatNumberN(double value, int decimals) {
  TFormatSettings fs = CurrentFormatSettings();
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, std::fabs(value));
  std::string digits(buf);
  std::size_t dot = digits.find('.');
  std::string whole = digits.substr(0, dot), frac = dot == std::string::npos ? "" : digits.substr(dot + 1);
  std::string grouped;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    // The separator goes where a multiple of three digits remains: 1234567 gets it before the 2
    // and the 5.
    if (i && (whole.size() - i) % 3 == 0) grouped += fs.ThousandSeparator;
    grouped += whole[i];
  }
  // The minus sign needs a digit other than zero after rounding: -0.004 with two decimals gives
  // 0.00.
  bool negative = value < 0 && std::any_of(digits.begin(), digits.end(), [](char c) { return c >= '1' && c <= '9'; });
  return (negative ? "-" : "") + grouped + (frac.empty() ? "" : fs.DecimalSeparator + frac);
}

std::string SizeToKBText(std::int64_t bytes) {
  // Without this a file of 100 bytes would show as 0 KB; zero bytes still do.
  if (bytes > 0 && bytes < 1024) bytes = 1024;
  return FormatNumberN(static_cast<double>(bytes) / 1024.0, 0) + " KB";
}

std::string SizeToText(std::int64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " Bytes";
  double k = static_cast<double>(bytes) / 1024.0;
  // The unit changes at 900, not 1024: 950,000 bytes are 927.7 KB and show as 0.91 MB.
  if (k < 900) return FormatNumberN(k, 0) + " KB";
  double m = k / 1024.0;
  if (m < 100) return FormatNumberN(m, 2) + " MB";
  if (m < 900) return FormatNumberN(m, 0) + " MB";
  return FormatNumberN(m / 1024.0, 2) + " GB";
}

void SleepMs(int milliseconds) {
  // Zero or a negative time returns at once.
  if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
