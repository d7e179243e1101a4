// TIniFile32: an INI text file kept in memory as its lines and written back whole. Section names
// are found without regard to letter case, keys with regard to it; lines that are neither section
// nor entry lines stay as they are. Every write saves the whole file (through the safe save, so
// the old file stands until the new one is complete), unless writes are gathered between
// BeginUpdate and EndUpdate, which then saves once.
#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>

#include "platform/vcl/Exception.h"

class EIniFileError : public Exception {
 public:
  using Exception::Exception;
};

class TIniFile32 {
 public:
  // Loads the file when it exists (a file that cannot be read raises EFOpenError); else empty.
  explicit TIniFile32(const QString& fileName);
  ~TIniFile32();
  TIniFile32(const TIniFile32&) = delete;
  TIniFile32& operator=(const TIniFile32&) = delete;

  QString FileName;
  QStringList Lines;

  void LoadFile();
  // Writes all lines to the file (created or replaced); raises the file error.
  void UpdateFile();
  void BeginUpdate();
  void EndUpdate();  // saves when the outermost update ends

  QString ReadString(const QString& section, const QString& key, const QString& defaultValue) const;
  std::int32_t ReadInteger(const QString& section, const QString& key, std::int32_t defaultValue) const;
  std::int64_t ReadInt64(const QString& section, const QString& key, std::int64_t defaultValue) const;
  bool ReadBool(const QString& section, const QString& key, bool defaultValue) const;
  // A line break in the value becomes a blank, so a value never makes lines of its own; a section
  // or key that could not be read back as written (empty section, "[", "]", "=" or a line break
  // in it) raises EIniFileError.
  void WriteString(const QString& section, const QString& key, const QString& value);
  void WriteInteger(const QString& section, const QString& key, std::int64_t value);
  void WriteBool(const QString& section, const QString& key, bool value);

  static QString GetLineKey(const QString& line);
  static QString GetLineValue(const QString& line, const QString& key);
  static bool IsSectionLine(const QString& line);
  int FindSection(const QString& section) const;

  // Largest file read (a project file is a few hundred kilobytes at most).
  static constexpr std::int64_t kMaxFileSize = 64ll << 20;

 private:
  int FindKeyLine(int sectionLine, const QString& key, int* sectionEnd) const;
  void Appended(const QString& sectionLine, int index);
  int FUpdating = 0;
  bool FDirty = false;
  // The first line of each section (by its lower-case text), valid while Lines has
  // FSectionsFor lines; and the keys of the file's last section while only appends follow it, so
  // that a file written section by section is not searched for every key.
  mutable QHash<QString, int> FSections;
  mutable qsizetype FSectionsFor = -1;
  int FTail = -1;
  qsizetype FTailSize = -1;
  QSet<QString> FTailKeys;
  // The first line of each key of one section (the one read last), valid while Lines has
  // FKeysFor lines: reading every key of a large section (an album's thousands of pictures)
  // does not search the section for each key.
  int ReadKeyLine(int sectionLine, const QString& key) const;
  mutable QHash<QString, int> FKeys;
  mutable int FKeysSection = -1;
  mutable qsizetype FKeysFor = -1;
};

// The text of an integer as the store reads it: decimal, or "0x"/"0X" and hexadecimal digits.
bool ParseIniInteger(const QString& text, std::int64_t& value);
