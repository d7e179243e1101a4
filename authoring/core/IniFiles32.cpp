/*
 * Keeps an INI file as a list of text lines and answers reads and writes by searching that list.
 * Reads go through FindSection and then ReadKeyLine, and the typed readers convert the text that
 * ReadString returns. Writes all end in WriteString, which replaces, inserts or appends one line
 * and then saves, or only marks the file as changed while an update is open. Three indexes
 * (sections, keys of the section read last, keys of the section being appended to) spare repeated
 * searches; each is tied to the line count for which it was built.
 */
#include "authoring/core/IniFiles32.h"

#include "base/streams/Bigfiles.h"
#include "platform/fileio/SafeFile.h"
#include "base/textcodec/TextCodec.h"

#include <QFile>

#include <limits>

TIniFile32::TIniFile32(const QString& fileName) : FileName(fileName) {
  if (QFile::exists(fileName)) LoadFile();
}

TIniFile32::~TIniFile32() = default;

void TIniFile32::LoadFile() {
  Lines.clear();
  FTail = -1;
  FSectionsFor = -1;
  QFile f(FileName);
  if (!f.open(QIODevice::ReadOnly))
    throw EFOpenError("Cannot open file \"" + FileName.toStdString() + "\". " + f.errorString().toStdString());
  // The size is tested before anything is read, so an oversized file is refused without being
  // loaded into memory.
  if (f.size() > kMaxFileSize)
    throw EFOpenError("The file \"" + FileName.toStdString() + "\" is too large (" + std::to_string(f.size()) +
                      " bytes) to be a settings or project file.");
  const QByteArray all = f.readAll();
  if (f.error() != QFileDevice::NoError)
    throw EReadError("Cannot read file \"" + FileName.toStdString() + "\". " + f.errorString().toStdString());
  // Lines end in CR LF (files made on Windows) or LF; each line is UTF-8, else Windows-1252.
  qsizetype start = 0;
  // A line break at the very end adds no empty line: the six bytes of "a", CR LF, "b", CR LF give
  // two lines. UpdateFile ends each line with CR LF, so loading and saving keeps the line count.
  while (start < all.size()) {
    qsizetype end = all.indexOf('\n', start);
    if (end < 0) end = all.size();
    qsizetype stop = end;
    if (stop > start && all[stop - 1] == '\r') --stop;
    Lines << orv::text::TextFromFile(std::string(all.constData() + start, static_cast<std::size_t>(stop - start)));
    start = end + 1;
  }
}

void TIniFile32::UpdateFile() {
  std::string bytes;
  for (const QString& line : Lines) {
    bytes += orv::text::TextToFile(line);
    bytes += "\r\n";
  }
  orv::fileio::SaveFileSafely(FileName.toStdString(), bytes.data(), bytes.size());
  // Reached only when the save did not raise, so after a failure within an update the changes
  // still count as unsaved.
  FDirty = false;
}

void TIniFile32::BeginUpdate() { ++FUpdating; }

void TIniFile32::EndUpdate() {
  // The count drops before it is compared, so inner calls of nested updates save nothing; an
  // EndUpdate without a BeginUpdate is ignored.
  if (FUpdating > 0 && --FUpdating == 0 && FDirty) UpdateFile();
}

QString TIniFile32::GetLineKey(const QString& line) {
  const qsizetype eq = line.indexOf(QLatin1Char('='));
  return eq < 0 ? QString() : line.left(eq).trimmed();
}

QString TIniFile32::GetLineValue(const QString& line, const QString& key) {
  // Only the first "=" separates, so "a=b=c" gives the value "b=c".
  const qsizetype eq = line.indexOf(QLatin1Char('='));
  if (eq < 0 || key.isEmpty() || !line.left(eq).contains(key)) return QString();
  return line.mid(eq + 1).trimmed();
}

bool TIniFile32::IsSectionLine(const QString& line) {
  const QString t = line.trimmed();
  return t.startsWith(QLatin1Char('[')) && t.endsWith(QLatin1Char(']'));
}

int TIniFile32::FindSection(const QString& section) const {
  const QString wanted = QLatin1Char('[') + section + QLatin1Char(']');
  const QString folded = wanted.toLower();
  if (FSectionsFor == Lines.size()) {
    const auto it = FSections.constFind(folded);
    if (it == FSections.constEnd()) return -1;
    // A hit is checked against the line itself, because Lines is public and may have changed while
    // its count stayed the same.
    if (*it < Lines.size() && Lines[*it].compare(wanted, Qt::CaseInsensitive) == 0) return *it;
  }
  // The index is built again when lines were inserted or changed behind it.
  FSections.clear();
  // When a section name occurs twice, the first one is kept and the later one is not found.
  for (int i = 0; i < Lines.size(); ++i)
    if (Lines[i].startsWith(QLatin1Char('[')) && !FSections.contains(Lines[i].toLower())) FSections.insert(Lines[i].toLower(), i);
  FSectionsFor = Lines.size();
  const auto it = FSections.constFind(folded);
  return it == FSections.constEnd() ? -1 : *it;
}

// Moves the section index along with an append instead of having it rebuilt. If the index covered
// 10 lines and there are now 11, it was current before the append and now counts as covering 11.
// An index that was already out of date stays so, and FindSection rebuilds it.
void TIniFile32::Appended(const QString& sectionLine, int index) {
  if (FSectionsFor == Lines.size() - 1 || (FSectionsFor == Lines.size() - 2 && !sectionLine.isEmpty())) {
    if (!sectionLine.isEmpty() && !FSections.contains(sectionLine.toLower())) FSections.insert(sectionLine.toLower(), index);
    FSectionsFor = Lines.size();
  }
}

int TIniFile32::FindKeyLine(int sectionLine, const QString& key, int* sectionEnd) const {
  int i = sectionLine + 1;
  int found = -1;
  // The loop runs on after a match because WriteString needs the section's end, the place where a
  // new key is inserted. Of duplicate keys the first one counts.
  for (; i < Lines.size(); ++i) {
    if (IsSectionLine(Lines[i])) break;
    if (found < 0 && GetLineKey(Lines[i]) == key) found = i;
  }
  if (sectionEnd) *sectionEnd = i;
  return found;
}

int TIniFile32::ReadKeyLine(int sectionLine, const QString& key) const {
  if (FKeysSection != sectionLine || FKeysFor != Lines.size()) {
    FKeys.clear();
    for (int i = sectionLine + 1; i < Lines.size() && !IsSectionLine(Lines[i]); ++i) {
      const QString k = GetLineKey(Lines[i]);
      if (!FKeys.contains(k)) FKeys.insert(k, i);
    }
    FKeysSection = sectionLine;
    FKeysFor = Lines.size();
  }
  const auto it = FKeys.constFind(key);
  if (it == FKeys.constEnd()) return -1;
  if (*it < Lines.size() && GetLineKey(Lines[*it]) == key) return *it;
  // A line changed behind the index with the count the same: searched, and indexed anew next time.
  FKeysSection = -1;
  return FindKeyLine(sectionLine, key, nullptr);
}

QString TIniFile32::ReadString(const QString& section, const QString& key, const QString& defaultValue) const {
  if (Lines.isEmpty()) return defaultValue;
  const int s = FindSection(section);
  if (s < 0) return defaultValue;
  const int k = ReadKeyLine(s, key);
  if (k < 0) return defaultValue;
  const QString v = GetLineValue(Lines[k], key);
  // An entry with nothing after the "=" counts as missing and gives the default.
  return v.isEmpty() ? defaultValue : v;
}

bool ParseIniInteger(const QString& text, std::int64_t& value) {
  bool ok = false;
  qlonglong v = 0;
  if (text.size() > 2 && text[0] == QLatin1Char('0') && (text[1] == QLatin1Char('x') || text[1] == QLatin1Char('X'))) {
    const QString digits = text.mid(2);
    // toLongLong would accept a sign here, so "0x-5" has to be refused by hand. "0x1F" gives 31.
    // On failure value keeps what it held.
    if (digits.startsWith(QLatin1Char('+')) || digits.startsWith(QLatin1Char('-'))) return false;
    v = digits.toLongLong(&ok, 16);
  } else {
    v = text.toLongLong(&ok, 10);
  }
  if (ok) value = v;
  return ok;
}

std::int64_t TIniFile32::ReadInt64(const QString& section, const QString& key, std::int64_t defaultValue) const {
  std::int64_t v = 0;
  // The empty default does not parse as a number, so a missing key, an empty value and unreadable
  // text all lead to defaultValue.
  return ParseIniInteger(ReadString(section, key, QString()), v) ? v : defaultValue;
}

std::int32_t TIniFile32::ReadInteger(const QString& section, const QString& key, std::int32_t defaultValue) const {
  const std::int64_t v = ReadInt64(section, key, defaultValue);
  // A number beyond 32 bits gives the default instead of being cut: 4294967296 would otherwise
  // turn into 0.
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
    return defaultValue;
  return static_cast<std::int32_t>(v);
}

bool TIniFile32::ReadBool(const QString& section, const QString& key, bool defaultValue) const {
  return ReadInt64(section, key, defaultValue ? 1 : 0) != 0;
}

namespace {
// An empty name passes; WriteString tests the section for that itself and takes an empty key as a
// request to create only the section.
bool UsableName(const QString& name) {
  for (QChar c : name)
    if (c == QLatin1Char('[') || c == QLatin1Char(']') || c == QLatin1Char('=') || c == QLatin1Char('\n') ||
        c == QLatin1Char('\r'))
      return false;
  return true;
}
}  // namespace

void TIniFile32::WriteString(const QString& section, const QString& key, const QString& value) {
  // A key with outer blanks is refused because GetLineKey trims what it reads and would never
  // match it again.
  if (section.trimmed().isEmpty() || !UsableName(section) || !UsableName(key) || key != key.trimmed())
    throw EIniFileError("\"" + section.toStdString() + "\" / \"" + key.toStdString() +
                        "\" cannot be a section and key of an INI file.");
  QString v = value;
  // The pair is replaced first so that CR LF becomes one blank, not two.
  v.replace(QLatin1String("\r\n"), QLatin1String(" "));
  v.replace(QLatin1Char('\r'), QLatin1Char(' '));
  v.replace(QLatin1Char('\n'), QLatin1Char(' '));
  const QString line = key + QLatin1Char('=') + v;
  const QString sectionLine = QLatin1Char('[') + section + QLatin1Char(']');
  // True while the section last added is still where it was put and the line count is unchanged,
  // so a new key can be appended without a search.
  const bool tail = FTail >= 0 && FTailSize == Lines.size() && FTail < Lines.size() &&
                    Lines[FTail].compare(sectionLine, Qt::CaseInsensitive) == 0;
  if (tail && !key.isEmpty() && !FTailKeys.contains(key)) {
    // A new key of the last section: it goes at the end.
    Lines << line;
    Appended(QString(), 0);
    FTailKeys.insert(key);
    FTailSize = Lines.size();
  } else if (const int s = tail ? FTail : FindSection(section); s < 0) {
    Lines << QString();
    Appended(QString(), 0);
    Lines << sectionLine;
    Appended(sectionLine, static_cast<int>(Lines.size() - 1));
    FTail = static_cast<int>(Lines.size() - 1);
    FTailKeys.clear();
    if (!key.isEmpty()) {
      Lines << line;
      Appended(QString(), 0);
      FTailKeys.insert(key);
    }
    FTailSize = Lines.size();
  } else if (!key.isEmpty()) {
    int end = 0;
    const int k = FindKeyLine(s, key, &end);
    if (k >= 0) {
      // Replacing a line in place keeps the count, so the indexes stay valid.
      Lines[k] = line;
    } else {
      Lines.insert(end, line);
      // Tests whether the insertion was in fact an append to the tail section: with 10 lines
      // before and end at 10, there are now 11 and end equals 11 - 1.
      if (end == Lines.size() - 1 && s == FTail && FTailSize == Lines.size() - 1) {
        FTailKeys.insert(key);
        FTailSize = Lines.size();
        Appended(QString(), 0);
      } else {
        FTail = -1;  // lines moved: the general search from now on
      }
    }
  }
  if (FUpdating) FDirty = true;
  else UpdateFile();
}

void TIniFile32::WriteInteger(const QString& section, const QString& key, std::int64_t value) {
  WriteString(section, key, QString::number(value));
}

void TIniFile32::WriteBool(const QString& section, const QString& key, bool value) {
  WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}
