// Copy profiles and the copier's settings in the registry: precisions and their read modes,
// machine profiles read and saved as the user's copy, name checks.
#include <gtest/gtest.h>

#include <QMetaEnum>

#include "copier/Settings.h"
#include "platform/registry/RegistryQt.h"
#include "tests/support/TestSupport.h"

namespace {
QString ReadUserOrMachine(HKEY root, const QString& key, const QString& value) {
  TQtRegistry reg;
  reg.SetRootKey(root);
  if (!reg.OpenKeyReadOnly(QStringLiteral("\\") + key) || !reg.ValueExists(value)) return QStringLiteral("<none>");
  return reg.ReadString(value);
}
}  // namespace

TEST(CopyProfile, PrecisionSetsTheThreeReadModes) {
  struct Case {
    TCopyProfile::TCopyPrecision p;
    int m1, m2, audio;
  } cases[] = {
      {TCopyProfile::cpLow, 0, 13, 17},  {TCopyProfile::cpStandard, 16, 21, 20},
      {TCopyProfile::cpHigh, 23, 25, 20}, {TCopyProfile::cpRaw, 22, 24, 18},
      {TCopyProfile::cpRaw96, 23, 25, 19}, {TCopyProfile::cpRawSC, 16, 21, 17},
  };
  TCopyProfile p(QStringLiteral("Test"), false);
  // Before any setter runs, the profile already has the modes of the cpStandard row: 16, 21 and
  // 20.
  EXPECT_EQ(p.ReadModeMode1(), 16);
  EXPECT_EQ(p.ReadModeMode2(), 21);
  EXPECT_EQ(p.ReadModeAudio(), 20);
  for (const Case& c : cases) {
    p.SetCopyPrecision(c.p);
    EXPECT_EQ(p.ReadModeMode1(), c.m1) << c.p;
    EXPECT_EQ(p.ReadModeMode2(), c.m2) << c.p;
    EXPECT_EQ(p.ReadModeAudio(), c.audio) << c.p;
    // Kind 1 gets the audio mode and kind 4 the Mode 2 one; kind 7 has no read mode, which is told
    // as -1.
    EXPECT_EQ(p.ReadModeOfTrackKind(1), c.audio);
    EXPECT_EQ(p.ReadModeOfTrackKind(4), c.m2);
    EXPECT_EQ(p.ReadModeOfTrackKind(7), -1);
  }
  // Loading the precision sets the modes too.
  p.SetCopyPrecision(TCopyProfile::cpRaw96);
  p.Save();
  TCopyProfile back(QStringLiteral("Test"), false);
  back.Load();
  // In the table 19 belongs to cpRaw96 alone, so the 20 that a new profile starts with cannot pass
  // for a loaded value.
  EXPECT_EQ(back.CopyPrecision(), TCopyProfile::cpRaw96);
  EXPECT_EQ(back.ReadModeAudio(), 19);
}

TEST(CopyProfile, DefaultsAreNotStoredAndOthersAreByName) {
  TCopyProfile p(QStringLiteral("Named"), false);
  p.SetErrorHandling(TCopyProfile::ehCopy);
  p.SetReadRetriesSoftware(7);
  p.Save();
  const QString key = kCopierKey + QStringLiteral("\\Profiles\\Named");
  EXPECT_EQ(ReadUserOrMachine(HKEY_CURRENT_USER, key, QStringLiteral("ErrorHandling")), QStringLiteral("ehCopy"));
  EXPECT_EQ(ReadUserOrMachine(HKEY_CURRENT_USER, key, QStringLiteral("CopyPrecision")), QStringLiteral("<none>"));
  TQtRegistry reg;
  // No root key is set here, so this also relies on TQtRegistry opening the user's hive by
  // default.
  ASSERT_TRUE(reg.OpenKeyReadOnly(QStringLiteral("\\") + key));
  EXPECT_EQ(reg.ReadInteger(QStringLiteral("ReadRetriesSoftware")), 7);
  EXPECT_FALSE(reg.ValueExists(QStringLiteral("ReadRetriesHardware")));
}

TEST(CopyProfile, MachineProfileIsSavedAsTheUsersCopy) {
  const QString key = kCopierKey + QStringLiteral("\\Profiles\\Shared");
  {
    TQtRegistry m;
    m.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(m.OpenKey(QStringLiteral("\\") + key, true));
    m.WriteString(QStringLiteral("CopyPrecision"), QStringLiteral("cpRaw"));
    m.WriteString(QStringLiteral("Verify"), QStringLiteral("True"));
  }
  TCopySettings settings;
  auto p = settings.CreateProfile(QStringLiteral("Shared"), true);
  p->Load();
  EXPECT_EQ(p->CopyPrecision(), TCopyProfile::cpRaw);
  EXPECT_EQ(p->ReadModeAudio(), 18);
  EXPECT_TRUE(p->Verify());
  p->SetVerify(false);
  p->Save();
  EXPECT_EQ(ReadUserOrMachine(HKEY_LOCAL_MACHINE, key, QStringLiteral("Verify")), QStringLiteral("True"));
  // The precision was not edited after loading, yet it must reach the user's key: a save that
  // wrote only the edited Verify would leave the user's copy at the standard precision.
  EXPECT_EQ(ReadUserOrMachine(HKEY_CURRENT_USER, key, QStringLiteral("CopyPrecision")), QStringLiteral("cpRaw"));

  const auto names = settings.GetProfileNames();
  ASSERT_EQ(names.size(), 2u) << "one name twice, the user's first";
  EXPECT_EQ(names[0], std::make_pair(QStringLiteral("Shared"), false));
  EXPECT_EQ(names[1], std::make_pair(QStringLiteral("Shared"), true));

  // A machine profile that does not exist is read as the defaults and not created.
  auto none = settings.CreateProfile(QStringLiteral("Nowhere"), true);
  none->Load();
  TQtRegistry m;
  m.SetRootKey(HKEY_LOCAL_MACHINE);
  EXPECT_FALSE(m.KeyExists(QStringLiteral("\\") + kCopierKey + QStringLiteral("\\Profiles\\Nowhere")));
}

TEST(CopyProfile, NamesTheStoreRefuses) {
  TCopySettings settings;
  // ".CURRENT" shows that the reserved name is refused in any case; a backslash would otherwise
  // split the name into nested registry keys.
  for (const char* bad : {".Current", ".CURRENT", "a\\b", "a/b", "tab\there", "", "  "})
    EXPECT_THROW(settings.CreateProfile(QString::fromUtf8(bad), false), Exception) << bad;
  EXPECT_NO_THROW(settings.CreateProfile(QStringLiteral("Audio CDs (fast)"), false));
}

TEST(CopySettings, CurrentProfileComesBackFromTheUsersHive) {
  {
    TCopySettings s;
    s.Load();
    EXPECT_EQ(s.CurrentProfile().CopyPrecision(), TCopyProfile::cpStandard);
    s.CurrentProfile().SetCopyPrecision(TCopyProfile::cpHigh);
    s.SetLastProfile(QStringLiteral("Mine"));
    s.Save();
  }
  // The first settings object is already destroyed, so the new one has to get its values from the
  // store.
  TCopySettings again;
  again.Load();
  EXPECT_EQ(again.CurrentProfile().CopyPrecision(), TCopyProfile::cpHigh);
  EXPECT_EQ(again.LastProfile(), QStringLiteral("Mine"));
  TCopyProfile byHand(QStringLiteral("x"), false);
  byHand.DeleteKey();   // deleting a profile that is not there changes nothing
}

TEST(CopyProfile, DeleteKeyRemovesOnlyThatProfile) {
  TCopySettings settings;
  for (const char* n : {"One", "Two"}) {
    auto p = settings.CreateProfile(QString::fromUtf8(n), false);
    p->Save();
  }
  auto one = settings.CreateProfile(QStringLiteral("One"), false);
  // This object was never loaded: the name alone decides which key goes.
  one->DeleteKey();
  const auto names = settings.GetProfileNames();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].first, QStringLiteral("Two"));
}
