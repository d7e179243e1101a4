/*
 * Keeps copy options in the registry as profiles, picks the current one from the user's or the
 * machine's hive, and turns a precision into three sector read modes. A profile's constructor
 * fixes its key and hive, and Load and Save then work on that pair through TAppSettings. The read
 * modes have no property of their own: they follow from the precision, so Load and Assign derive
 * them again. TCopySettings owns one current profile and hands out named ones after checking the
 * name.
 */
#include "copier/Settings.h"

#include <QMetaEnum>

#include "platform/vcl/Exception.h"

namespace orv::copier {
QString ProfileNameProblem(const QString& name) {
  if (name.trimmed().isEmpty()) return QStringLiteral("A profile needs a name.");
  if (name.compare(QStringLiteral(".Current"), Qt::CaseInsensitive) == 0)
    return QStringLiteral("The name \".Current\" is reserved.");
  for (QChar c : name) {
    // A backslash separates registry keys, so a name holding one would land in a nested key
    // instead of directly below "Profiles".
    if (c == QLatin1Char('\\') || c == QLatin1Char('/'))
      return QStringLiteral("A profile name cannot hold \"\\\" or \"/\".");
    if (c.unicode() < 32 || c.unicode() == 127) return QStringLiteral("A profile name cannot hold control characters.");
  }
  return QString();
}
}  // namespace orv::copier

namespace {
// Precision → read modes of Mode 1, Mode 2 and audio tracks.
constexpr int kReadModes[6][3] = {
    {0, 13, 17},    // cpLow
    {16, 21, 20},   // cpStandard
    {23, 25, 20},   // cpHigh
    {22, 24, 18},   // cpRaw
    {23, 25, 19},   // cpRaw96
    {16, 21, 17},   // cpRawSC
};

// "\A\CurrentSettings" gives "A\CurrentSettings", while "Fast" gives the copier key plus
// "\Profiles\Fast". CreateProfile cannot reach the first form, because ProfileNameProblem refuses
// a backslash.
QString ProfileKey(const QString& name) {
  if (name.startsWith(QLatin1Char('\\'))) return name.mid(1);
  return kCopierKey + QStringLiteral("\\Profiles\\") + name;
}
}  // namespace

TCopyProfile::TCopyProfile(const QString& name, bool machine, QObject* parent)
    : TAppSettings(ProfileKey(name), parent) {
  FRootKey = machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

void TCopyProfile::Load() {
  if (FRootKey == HKEY_LOCAL_MACHINE) {
    // The machine's profiles are read, never created or changed here.
    TQtRegistry probe;
    probe.SetRootKey(HKEY_LOCAL_MACHINE);
    bool exists = false;
    // A probe that throws counts as a missing key, so the profile keeps its present values and
    // Load returns quietly.
    try {
      exists = probe.KeyExists(QStringLiteral("\\") + FKey);
    } catch (const std::exception&) {
    }
    if (!exists) return;
  }
  TAppSettings::Load();
  // Passing the loaded value through the setter brings the read modes in line with it and replaces
  // a value outside the enum with cpStandard.
  SetCopyPrecision(FCopyPrecision);
}

void TCopyProfile::Save() {
  // The change of root lasts: after a Save, Load and DeleteKey also work on the user's hive, even
  // for a profile built for the machine.
  FRootKey = HKEY_CURRENT_USER;
  TAppSettings::Save();
}

void TCopyProfile::DeleteKey() {
  TQtRegistry reg;
  reg.SetRootKey(FRootKey);
  // The key is split at its last backslash, since a key is deleted by name from its opened parent:
  // "A\B\C" gives parent "A\B" and last "C".
  const int cut = FKey.lastIndexOf(QLatin1Char('\\'));
  const QString parent = cut < 0 ? QString() : FKey.left(cut);
  const QString last = cut < 0 ? FKey : FKey.mid(cut + 1);
  if (reg.OpenKey(QStringLiteral("\\") + parent, false)) reg.DeleteKey(last);
}

void TCopyProfile::Assign(const TCopyProfile& other) {
  for (const QMetaProperty& p : other.StoredProperties()) p.write(this, p.read(&other));
  SetCopyPrecision(other.CopyPrecision());
}

void TCopyProfile::SetCopyPrecision(TCopyPrecision v) {
  // The value indexes kReadModes, so it is bounded first. cpHigh (2) selects 23, 25 and 20; a
  // stray 9 becomes cpStandard and selects 16, 21 and 20.
  const int i = v < cpLow || v > cpRawSC ? static_cast<int>(cpStandard) : static_cast<int>(v);
  FCopyPrecision = static_cast<TCopyPrecision>(i);
  for (int k = 0; k < 3; ++k) FReadModes[k] = kReadModes[i][k];
}

int TCopyProfile::ReadModeOfTrackKind(int trackKind) const {
  if (trackKind == 1) return ReadModeAudio();
  if (trackKind == 2) return ReadModeMode1();
  if (trackKind >= 3 && trackKind <= 6) return ReadModeMode2();
  return -1;
}

bool TCopyProfile::PrecisionFromName(const QString& name, TCopyPrecision& out) {
  static const std::pair<const char*, TCopyPrecision> names[] = {
      {"low", cpLow}, {"standard", cpStandard}, {"high", cpHigh},
      {"raw", cpRaw}, {"raw96", cpRaw96},       {"rawsc", cpRawSC}};
  // An unknown name leaves out untouched, so a caller can preset it.
  for (const auto& n : names)
    if (name.compare(QLatin1String(n.first), Qt::CaseInsensitive) == 0) {
      out = n.second;
      return true;
    }
  return false;
}

bool TCopyProfile::ErrorHandlingFromName(const QString& name, TErrorHandling& out) {
  static const std::pair<const char*, TErrorHandling> names[] = {{"stop", ehStop}, {"ignore", ehIgnore}, {"copy", ehCopy}};
  for (const auto& n : names)
    if (name.compare(QLatin1String(n.first), Qt::CaseInsensitive) == 0) {
      out = n.second;
      return true;
    }
  return false;
}

// ---------------------------------------------------------------------------------------------

TCopySettings::TCopySettings(const QString& key, QObject* parent)
    : TAppSettings(key, parent),
      FCurrent(std::make_unique<TCopyProfile>(QStringLiteral("\\") + key + QStringLiteral("\\CurrentSettings"), true)) {}

TCopySettings::~TCopySettings() = default;

void TCopySettings::Load() {
  TAppSettings::Load();
  // The current profile: the user's when there is one, else the machine's, else the defaults.
  auto user = std::make_unique<TCopyProfile>(QStringLiteral("\\") + FKey + QStringLiteral("\\CurrentSettings"), false);
  TQtRegistry probe;
  probe.SetRootKey(HKEY_CURRENT_USER);
  const bool userHasOne = probe.KeyExists(QStringLiteral("\\") + FKey + QStringLiteral("\\CurrentSettings"));
  if (userHasOne) {
    user->Load();
    // The values are copied into the existing object, so a reference from CurrentProfile stays
    // valid over a Load.
    FCurrent->Assign(*user);
  } else {
    FCurrent->Load();
  }
}

void TCopySettings::Save() {
  TAppSettings::Save();
  FCurrent->Save();
}

std::vector<std::pair<QString, bool>> TCopySettings::GetProfileNames() {
  std::vector<std::pair<QString, bool>> names;
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    TQtRegistry reg;
    reg.SetRootKey(root);
    try {
      // A hive without a "Profiles" key, or one that cannot be opened, adds no names and does not
      // stop the other from being listed.
      if (!reg.OpenKeyReadOnly(QStringLiteral("\\") + FKey + QStringLiteral("\\Profiles"))) continue;
    } catch (const std::exception&) {
      continue;
    }
    for (const QString& n : reg.GetKeyNames()) names.emplace_back(n, root == HKEY_LOCAL_MACHINE);
  }
  return names;
}

std::unique_ptr<TCopyProfile> TCopySettings::CreateProfile(const QString& name, bool machine) {
  const QString problem = orv::copier::ProfileNameProblem(name);
  if (!problem.isEmpty()) throw Exception(problem.toStdString());
  return std::make_unique<TCopyProfile>(name, machine);
}
