/*
 * Converts the five default fonts to and from one line of text each and keeps them in the
 * registry. The single shared instance is created and loaded on the first call of LabelSettings,
 * and callers change its fonts in memory. SaveLabelSettings compares their texts with those
 * remembered from the last load or save and writes only on a difference.
 */
#include "label/forms/LabelSettings.h"

#include <QString>
#include <QStringList>

#include <cstdio>

#include "base/ui/MsgBoxes.h"
#include "platform/registry/Registry.h"

namespace {
constexpr const char* kKey = "\\Software\\Orv\\Discwright\\Label";

// A number as the class library reads it: decimal, or hexadecimal after "$".
bool ParseNumber(const QString& s, long long& out) {
  bool ok = false;
  if (s.startsWith('$')) out = s.mid(1).toLongLong(&ok, 16);
  else out = s.toLongLong(&ok, 10);
  return ok;
}
}  // namespace

TLabelSettings::TLabelSettings() {
  for (TLabelFont* f : Fonts) *f = FontFromText(std::string());
}

std::string TLabelSettings::FontToText(const TLabelFont& font) {
  char tail[64];
  // The colour goes out as eight hex digits of its unsigned bits, so 255 becomes $000000FF, and
  // ParseNumber recognises it by the dollar sign.
  std::snprintf(tail, sizeof tail, ",%d,%d,$%08X", font.Size, font.Style, static_cast<unsigned>(font.Color));
  return font.Name + tail;
}

TLabelFont TLabelSettings::FontFromText(const std::string& stored) {
  const QString text = stored.empty() ? QStringLiteral("Arial, 12, 0, 0") : QString::fromStdString(stored);
  QStringList parts = text.split(',');
  for (QString& p : parts) p = p.trimmed();
  while (parts.size() < 4) parts.append(parts.back());
  TLabelFont f;
  f.Name = parts[0].toStdString();
  long long v = 0;
  f.Size = ParseNumber(parts[1], v) ? static_cast<std::int32_t>(v) : 12;
  f.Style = ParseNumber(parts[2], v) ? static_cast<std::uint8_t>(v) : 0;
  // Going through 32 unsigned bits restores negative colours: $FF000008 gives back -16777208.
  f.Color = ParseNumber(parts[3], v) ? static_cast<std::int32_t>(static_cast<std::uint32_t>(v)) : 0;
  return f;
}

void TLabelSettings::Load() {
  TRegistry reg(HKEY_LOCAL_MACHINE);
  // A key that does not open or a missing value leads to an empty text, which stands for the
  // default font.
  const bool open = reg.OpenKeyReadOnly(kKey);
  for (int i = 0; i < 5; ++i)
    *Fonts[i] = FontFromText(open && reg.ValueExists(kValueNames[i]) ? reg.ReadString(kValueNames[i]) : std::string());
}

void TLabelSettings::Save() const {
  TRegistry reg(HKEY_LOCAL_MACHINE);
  if (!reg.OpenKey(kKey, true))
    throw Exception(std::string("The label fonts could not be saved: the key \"") + (kKey + 1) + "\" cannot be opened.");
  for (int i = 0; i < 5; ++i) reg.WriteString(kValueNames[i], FontToText(*Fonts[i]));
  reg.CloseKey();
}

namespace {
TLabelSettings* gLabelSettings = nullptr;
// The five values as the registry holds them (as loaded or last saved).
std::string gStoredFonts[5];

void RememberStored(const TLabelSettings& settings) {
  for (int i = 0; i < 5; ++i) gStoredFonts[i] = TLabelSettings::FontToText(*settings.Fonts[i]);
}
}  // namespace

TLabelSettings& LabelSettings() {
  if (gLabelSettings == nullptr) {
    auto* s = new TLabelSettings;
    s->Load();
    RememberStored(*s);
    // Set last, so an exception from Load leaves the pointer null and the next call tries again.
    gLabelSettings = s;
  }
  return *gLabelSettings;
}

bool SaveLabelSettings() {
  // A program that never used the label fonts, or left them as stored, writes nothing: the
  // machine key need not be writable for it.
  if (gLabelSettings == nullptr) return false;
  bool changed = false;
  for (int i = 0; i < 5; ++i) changed |= TLabelSettings::FontToText(*gLabelSettings->Fonts[i]) != gStoredFonts[i];
  if (!changed) return false;
  try {
    gLabelSettings->Save();
    // Reached only after a successful write; after a failure the old texts stay and the next call
    // tries again.
    RememberStored(*gLabelSettings);
    return true;
  } catch (const Exception& e) {
    ShowErrorBox(e, QStringLiteral("Labels"));
  } catch (const std::exception& e) {
    ShowErrorBox(Exception(std::string("The label fonts could not be saved: ") + e.what()), QStringLiteral("Labels"));
  }
  return false;
}
