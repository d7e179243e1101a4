// The authoring program's small stores and helpers: the INI file store read back as bytes, the
// settings in the registry as a second registry object sees them, and the path and size helpers.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "authoring/core/DiskUtil.h"
#include "authoring/core/IniFiles32.h"
#include "authoring/core/SettingsObject.h"
#include "base/tools/PathUtil.h"
#include "platform/registry/Registry.h"
#include "platform/win/Paths.h"

#include "tests/support/TestSupport.h"

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Each pair of sizes sits on both sides of a threshold. The unit changes at 900 of the smaller one
// rather than 1024: 921599 is one byte under 900 * 1024 and rounds to 900 KB, while 921600 is
// 0.8789 of a megabyte and shows as 0.88 MB. GB is the largest unit, so 1024 GB keeps it and gets
// a thousands separator.
TEST(DiskUtil, FormatByteSizeStepsAt1024AndAt900) {
  // The separators are shared by later calls, so they are fixed here to make the texts independent
  // of the machine and put back to the default at the end. EXPECT rather than ASSERT in the loop
  // lets that reset run after a mismatch.
  SetFormatSettings({".", ","});
  const struct {
    std::int64_t n;
    const char* text;
  } cases[] = {{0, "0 Bytes"},           {1023, "1023 Bytes"},     {1024, "1 KB"},
               {921599, "900 KB"},       {921600, "0.88 MB"},      {943718399, "900.00 MB"},
               {943718400, "0.88 GB"},   {5368709120LL, "5.00 GB"}, {1099511627776LL, "1,024.00 GB"}};
  for (const auto& c : cases) EXPECT_EQ(FormatByteSize(c.n).toStdString(), c.text) << c.n;
  SetFormatSettings({});
}

TEST(DiskUtil, PathsJoinWithOneSlashAndFoldersAreMadeFromTheTop) {
  EXPECT_EQ(IncludeBackslash(QStringLiteral("/a/b")), QStringLiteral("/a/b/"));
  EXPECT_EQ(IncludeBackslash(QStringLiteral("/a/b/")), QStringLiteral("/a/b/"));
  // An empty path stays empty; a slash added to it would turn it into the root folder.
  EXPECT_EQ(IncludeBackslash(QString()), QString());
  EXPECT_EQ(JoinPath(QStringLiteral("/a/"), QStringLiteral("/b")), QStringLiteral("/a/b"));
  EXPECT_EQ(JoinPath3(QStringLiteral("/a"), QStringLiteral("b"), QStringLiteral("c.vcp")), QStringLiteral("/a/b/c.vcp"));
  EXPECT_EQ(FileTypeText(QStringLiteral("/x/clip.mpg")), QStringLiteral("MPG FILE"));
  // A name without an extension keeps the blank that separates extension and word, hence the
  // leading space.
  EXPECT_EQ(FileTypeText(QStringLiteral("/x/README")), QStringLiteral(" FILE"));

  const QString root = Q(orv::test::MakeTempDir("force"));
  const QString deep = root + QStringLiteral("/one/two/three/");
  // None of the three levels exists yet, and the path ends in a slash, so every parent has to be
  // made before its child.
  ForceFolder(deep);
  EXPECT_TRUE(FolderExists(root + QStringLiteral("/one/two/three")));
  EXPECT_FALSE(FolderExists(root + QStringLiteral("/missing")));

  std::int64_t free = 0, total = 0;
  EXPECT_EQ(GetDiskSpace(root, free, total), 1);
  EXPECT_GT(total, 0);
  EXPECT_GE(total, free);
  // -1 marks a path that cannot be measured, which keeps it apart from 0, a disk that is really
  // full.
  EXPECT_EQ(GetDiskFree(root + QStringLiteral("/missing/x")), -1);
  EXPECT_EQ(GetDiskSize(root + QStringLiteral("/missing/x")), -1);
}

// ---- The INI store -----------------------------------------------------------------------------

class IniStore : public ::testing::Test {
 protected:
  // Only the folder is made; the file is absent until Write or a save by the store creates it.
  void SetUp() override { File = Q(orv::test::MakeTempDir("ini")) + QStringLiteral("/p.vcp"); }
  std::string Bytes() const { return orv::test::ReadFileBytes(File.toStdString()); }
  void Write(const std::string& text) { orv::test::WriteFileBytes(File.toStdString(), text); }
  QString File;
};

TEST_F(IniStore, ReadsTrimmedValuesWithSectionsFoundAnyCaseAndKeysExactly) {
  Write("[General]\r\nProjectName = My Disc  \r\nEmpty=\r\nCount=0x1F\r\nBadHex=0X\r\nMixed=12abc\r\n"
        "Sixteen=0x10\r\nFlag=2\r\nProjectName=second\r\n[Other]\r\nKey=v\r\n");
  TIniFile32 ini(File);
  const QString g = QStringLiteral("general");
  EXPECT_EQ(ini.ReadString(g, QStringLiteral("ProjectName"), QStringLiteral("d")), QStringLiteral("My Disc"));
  EXPECT_EQ(ini.ReadString(g, QStringLiteral("projectname"), QStringLiteral("d")), QStringLiteral("d"));
  // A key with nothing after the equals sign reads like a missing key and yields the default.
  EXPECT_EQ(ini.ReadString(g, QStringLiteral("Empty"), QStringLiteral("d")), QStringLiteral("d"));
  EXPECT_EQ(ini.ReadString(g, QStringLiteral("Key"), QStringLiteral("d")), QStringLiteral("d"));  // next section's
  EXPECT_EQ(ini.ReadString(QStringLiteral("OTHER"), QStringLiteral("Key"), QString()), QStringLiteral("v"));
  EXPECT_EQ(ini.ReadInteger(g, QStringLiteral("Count"), 7), 31);
  // A number must be valid as a whole: 0X has no digits and 12abc has letters left over, so both
  // give the default 7, not 0 or 12.
  EXPECT_EQ(ini.ReadInteger(g, QStringLiteral("BadHex"), 7), 7);
  EXPECT_EQ(ini.ReadInteger(g, QStringLiteral("Mixed"), 7), 7);
  EXPECT_EQ(ini.ReadInteger(g, QStringLiteral("Sixteen"), 7), 16);
  EXPECT_EQ(ini.ReadInteger(g, QStringLiteral("Missing"), 7), 7);
  // Any doubt about the source of this true is removed by the default false: the 2 in the file
  // counts as true, not just 1.
  EXPECT_TRUE(ini.ReadBool(g, QStringLiteral("Flag"), false));
  EXPECT_TRUE(ini.ReadBool(g, QStringLiteral("Missing"), true));
  EXPECT_EQ(ini.FindSection(QStringLiteral("oThEr")), 9);
  EXPECT_EQ(ini.FindSection(QStringLiteral("Nope")), -1);
}

TEST_F(IniStore, WritesAppendSectionsAndInsertKeysBeforeTheNextSection) {
  {
    TIniFile32 ini(File);
    ini.WriteString(QStringLiteral("General"), QStringLiteral("A"), QStringLiteral("1"));
    // A new section brings a blank line ahead of its header, even when it is the first in the
    // file.
    EXPECT_EQ(Bytes(), "\r\n[General]\r\nA=1\r\n");  // every write saves the file
    ini.WriteString(QStringLiteral("Second"), QStringLiteral("X"), QStringLiteral("y"));
    // The key goes directly before [Second], which puts it below the blank line that came with
    // that section. That is why the expected bytes have an empty line between A=3 and B=2.
    ini.WriteString(QStringLiteral("general"), QStringLiteral("B"), QStringLiteral("2"));
    // An existing key is replaced on its own line, so A stays ahead of B.
    ini.WriteString(QStringLiteral("General"), QStringLiteral("A"), QStringLiteral("3"));
    ini.WriteInteger(QStringLiteral("Second"), QStringLiteral("N"), -5);
    ini.WriteBool(QStringLiteral("Second"), QStringLiteral("F"), true);
  }
  EXPECT_EQ(Bytes(), "\r\n[General]\r\nA=3\r\n\r\nB=2\r\n[Second]\r\nX=y\r\nN=-5\r\nF=1\r\n");
  TIniFile32 again(File);
  EXPECT_EQ(again.ReadString(QStringLiteral("GENERAL"), QStringLiteral("B"), QString()), QStringLiteral("2"));
}

TEST_F(IniStore, AValueNeverMakesLinesOfItsOwnAndNamesThatCouldNotBeReadBackAreRefused) {
  TIniFile32 ini(File);
  // Written as it stands, this value would add a second [General] and a ProgramName key to the
  // file. Each line break becomes one blank, with CR LF counting as a single break, so the store
  // holds just the blank line, the header and one key line.
  ini.WriteString(QStringLiteral("General"), QStringLiteral("ProjectName"),
                  QStringLiteral("evil\n[General]\nProgramName=ORV Reelmark\r\nX"));
  EXPECT_EQ(ini.Lines.size(), 3);
  TIniFile32 back(File);
  EXPECT_EQ(back.ReadString(QStringLiteral("General"), QStringLiteral("ProgramName"), QStringLiteral("none")),
            QStringLiteral("none"));
  EXPECT_EQ(back.ReadString(QStringLiteral("General"), QStringLiteral("ProjectName"), QString()),
            QStringLiteral("evil [General] ProgramName=ORV Reelmark X"));
  // These names would break the line format: a bracket or line break spoils the header. Among the
  // keys below, K=1 would read back as key K with value 1=v, since a line is split at its first
  // equals sign.
  for (const char* section : {"A]B", "[A", "A\nB", ""})
    EXPECT_THROW(ini.WriteString(QString::fromLatin1(section), QStringLiteral("K"), QStringLiteral("v")), EIniFileError)
        << section;
  for (const char* key : {"K=1", "K\n[S]", "[K"})
    EXPECT_THROW(ini.WriteString(QStringLiteral("S"), QString::fromLatin1(key), QStringLiteral("v")), EIniFileError) << key;
}

TEST_F(IniStore, BatchedWritesSaveOnceAndAFailedSaveIsAnError) {
  Write("[General]\r\nA=old\r\n");
  {
    TIniFile32 ini(File);
    ini.BeginUpdate();
    ini.WriteString(QStringLiteral("General"), QStringLiteral("A"), QStringLiteral("new"));
    // Between BeginUpdate and EndUpdate the change lives in memory only, so the file still has the
    // old value.
    EXPECT_EQ(Bytes(), "[General]\r\nA=old\r\n");
    ini.EndUpdate();
  }
  EXPECT_EQ(Bytes(), "[General]\r\nA=new\r\n");
  // A save that cannot be made (the name is a folder's) reaches the caller as its error.
  const QString folder = QFileInfo(File).absolutePath() + QStringLiteral("/folder.vcp");
  QDir().mkdir(folder);
  // The braces matter: with QString() in their place this line would declare a function. The name
  // is assigned after construction, so the folder is first met by the save and not by a load.
  TIniFile32 ini(QString{});
  ini.FileName = folder;
  // No update is open, so the write saves at once and the error comes out of WriteString itself.
  EXPECT_ANY_THROW(ini.WriteString(QStringLiteral("General"), QStringLiteral("A"), QStringLiteral("lost")));
  EXPECT_TRUE(QFileInfo(folder).isDir());
}

// A file written section by section (as a project is saved) and written into again out of order
// reads back every value, with the lines where the rules put them.
TEST_F(IniStore, ManySectionsAndWritesOutOfOrderLandWhereTheRulesPutThem) {
  {
    TIniFile32 ini(QString{});
    ini.FileName = File;
    // Without the batch each of the 20000 writes below would save the whole file.
    ini.BeginUpdate();
    // The value s * 100 + k is different for every key, as k stays below 10, so a read that lands
    // in the wrong section shows up: Album1234 and Key7 give 123407.
    for (int s = 0; s < 2000; ++s)
      for (int k = 0; k < 10; ++k)
        ini.WriteInteger(QStringLiteral("Album%1").arg(s), QStringLiteral("Key%1").arg(k), s * 100 + k);
    ini.WriteString(QStringLiteral("album5"), QStringLiteral("Key3"), QStringLiteral("replaced"));
    ini.WriteString(QStringLiteral("Album5"), QStringLiteral("Extra"), QStringLiteral("inserted"));
    ini.WriteString(QStringLiteral("Album1999"), QStringLiteral("Key9"), QStringLiteral("last"));
    // Album1999 is still the last section here, so Tail is added right after Key9. Written after
    // [New], it would land below the blank line that section brings.
    ini.WriteString(QStringLiteral("Album1999"), QStringLiteral("Tail"), QStringLiteral("t"));
    ini.WriteString(QStringLiteral("New"), QStringLiteral("A"), QStringLiteral("1"));
    ini.WriteString(QStringLiteral("Album0"), QStringLiteral("Key0"), QStringLiteral("first"));
    ini.EndUpdate();
  }
  TIniFile32 back(File);
  // Each album takes 12 lines: a blank, the header and ten keys. Extra and Tail add 2, and the New
  // section adds 3 with its blank, header and key, for 24005 in all.
  EXPECT_EQ(back.Lines.size(), 2000 * 12 + 2 + 3);
  EXPECT_EQ(back.ReadInteger(QStringLiteral("ALBUM1234"), QStringLiteral("Key7"), -1), 123407);
  EXPECT_EQ(back.ReadString(QStringLiteral("Album5"), QStringLiteral("Key3"), QString()), QStringLiteral("replaced"));
  EXPECT_EQ(back.ReadString(QStringLiteral("Album0"), QStringLiteral("Key0"), QString()), QStringLiteral("first"));
  // The inserted key stands right before the next section line, after the blank line there.
  const int five = back.FindSection(QStringLiteral("Album5"));
  // Counted from the header, the ten keys are at 1 to 10, the blank line of [Album6] at 11, the
  // inserted key at 12 and the next header at 13.
  EXPECT_EQ(back.Lines[five + 11], QString());
  EXPECT_EQ(back.Lines[five + 12], QStringLiteral("Extra=inserted"));
  EXPECT_EQ(back.Lines[five + 13], QStringLiteral("[Album6]"));
  const int last = back.FindSection(QStringLiteral("Album1999"));
  EXPECT_EQ(back.Lines[last + 10], QStringLiteral("Key9=last"));
  EXPECT_EQ(back.Lines[last + 11], QStringLiteral("Tail=t"));
  EXPECT_EQ(back.Lines.last(), QStringLiteral("A=1"));
}

// Reading the keys of a large section one after the other (an album's pictures) and writing
// between the reads: every read answers what the lines hold at that moment.
TEST_F(IniStore, ReadsAnswerWhatTheLinesHoldBetweenWrites) {
  TIniFile32 ini(QString{});
  ini.FileName = File;
  ini.BeginUpdate();
  const QString album = QStringLiteral("Album1"), other = QStringLiteral("Album2");
  for (int k = 0; k < 4000; ++k) ini.WriteInteger(album, QStringLiteral("File%1").arg(k), k);
  ini.WriteString(other, QStringLiteral("File0"), QStringLiteral("other"));
  // ASSERT stops at the first wrong key instead of reporting thousands of them.
  for (int k = 0; k < 4000; ++k) ASSERT_EQ(ini.ReadInteger(album, QStringLiteral("File%1").arg(k), -1), k);
  EXPECT_EQ(ini.ReadString(album, QStringLiteral("Missing"), QStringLiteral("d")), QStringLiteral("d"));
  // Replaced in place, inserted into the section, in another section, a new section before it.
  ini.WriteString(album, QStringLiteral("File7"), QStringLiteral("seven"));
  EXPECT_EQ(ini.ReadString(album, QStringLiteral("File7"), QString()), QStringLiteral("seven"));
  // This key was just read as missing, so an earlier miss must not be remembered past the insert.
  // The insert also moves every line of the other section down by one.
  ini.WriteString(album, QStringLiteral("Missing"), QStringLiteral("now"));
  EXPECT_EQ(ini.ReadString(album, QStringLiteral("Missing"), QString()), QStringLiteral("now"));
  EXPECT_EQ(ini.ReadString(other, QStringLiteral("File0"), QString()), QStringLiteral("other"));
  EXPECT_EQ(ini.ReadInteger(album, QStringLiteral("File3999"), -1), 3999);
  // The lines are changed directly, not through WriteString, so no call tells the store that all
  // sections have moved down by two. The reads below must still find the right lines, and File0 of
  // the new first section must not answer for the one in Album1.
  ini.Lines.insert(0, QStringLiteral("[First]"));
  ini.Lines.insert(1, QStringLiteral("File0=first"));
  EXPECT_EQ(ini.ReadString(QStringLiteral("First"), QStringLiteral("File0"), QString()), QStringLiteral("first"));
  EXPECT_EQ(ini.ReadInteger(album, QStringLiteral("File0"), -1), 0);
  EXPECT_EQ(ini.ReadString(album, QStringLiteral("File7"), QString()), QStringLiteral("seven"));
  ini.EndUpdate();
}

TEST_F(IniStore, WindowsTextIsReadAndLinesOfOtherKindsStayAsTheyAre) {
  // The byte E9 alone is not valid UTF-8, so the text has to be taken as Windows text to become an
  // accented e.
  Write("; a comment\n[General]\nName=Caf\xE9\n\njunk line\n");
  TIniFile32 ini(File);
  EXPECT_EQ(ini.ReadString(QStringLiteral("General"), QStringLiteral("Name"), QString()), QString::fromUtf8("Caf\xC3\xA9"));
  ini.WriteString(QStringLiteral("General"), QStringLiteral("Other"), QStringLiteral("1"));
  // Saving rewrites the whole file: the accented letter becomes two UTF-8 bytes and each LF
  // becomes CR LF. The comment, the blank and the junk line keep their places, and the new key
  // goes to the end because no section follows.
  EXPECT_EQ(Bytes(), "; a comment\r\n[General]\r\nName=Caf\xC3\xA9\r\n\r\njunk line\r\nOther=1\r\n");
}

// ---- Settings ----------------------------------------------------------------------------------

void WriteProjectFile(const std::string& path, const std::string& name, int mode) {
  orv::test::WriteFileBytes(path, "[General]\r\nProgramName=ORV Reelmark\r\nProjectName=" + name +
                                      "\r\nWorkMode=" + std::to_string(mode) + "\r\n");
}

// The expected values hold only if the registry has none of these settings when the test starts.
TEST(SettingsObject, MissingValuesGetTheirDefaultsAndAreWrittenWhereTheyShouldBe) {
  TSettingsObject s;
  s.Load();
  EXPECT_TRUE(s.ShowWelcomeForm);
  EXPECT_TRUE(s.UseProjectWizard);
  EXPECT_FALSE(s.LargeIcons);
  EXPECT_EQ(s.TempFolder.toStdString(), orv::paths::TempDir());
  EXPECT_EQ(s.WebHome, QString::fromLatin1(TSettingsObject::kDefaultWebHome));
  // As another reader of the registry sees it.
  TRegistry reg(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKeyReadOnly(TSettingsObject::kMachineKey));
  EXPECT_TRUE(reg.ValueExists("SHOWWELCOMEFORM"));
  EXPECT_TRUE(reg.ReadBool("SHOWWELCOMEFORM"));
  EXPECT_EQ(reg.ReadString("TEMPFOLDER"), orv::paths::TempDir());
  // Not every default is stored: LargeIcons is false in the object, but Load leaves no value for
  // it.
  EXPECT_FALSE(reg.ValueExists("LARGEICONS"));
  reg.CloseKey();
  ASSERT_TRUE(reg.OpenKeyReadOnly(TSettingsObject::kWebKey));
  EXPECT_EQ(reg.ReadString("EXEC1"), TSettingsObject::kDefaultWebHome);
}

TEST(SettingsObject, TheRecentListLoadsEachFileOnceAndDropsFilesThatAreGone) {
  const std::string dir = orv::test::MakeTempDir("recent");
  WriteProjectFile(dir + "/a.vcp", "Disc A", 1);
  WriteProjectFile(dir + "/b.vcp", "Disc B", 3);
  {
    TRegistry reg(HKEY_CURRENT_USER);
    // The second argument creates the key if it does not exist yet.
    ASSERT_TRUE(reg.OpenKey(TSettingsObject::kUserProjectListKey, true));
    reg.WriteString("Project0", dir + "/a.vcp");
    reg.WriteString("Project1", dir + "/gone.vcp");
    reg.WriteString("Project2", dir + "/a.vcp");
    reg.WriteString("Project3", dir + "/b.vcp");
  }
  TSettingsObject s;
  s.Load();
  // Of the four entries the missing file and the second a.vcp drop out, leaving a and b in their
  // order. ASSERT guards the indexing below.
  ASSERT_EQ(s.ProjectList.size(), 2u);
  // The registry holds paths only, so the name and the work mode must come from the project file.
  EXPECT_EQ(s.ProjectList[0].ProjectName, QStringLiteral("Disc A"));
  EXPECT_EQ(s.ProjectList[0].WorkMode, 1);
  EXPECT_EQ(s.ProjectList[1].FileName, Q(dir + "/b.vcp"));
  // The path alone decides whether a project is listed already; another name or mode does not make
  // a second entry.
  s.AddProject(Q(dir + "/a.vcp"), QStringLiteral("again"), 0);  // a path listed already
  EXPECT_EQ(s.ProjectList.size(), 2u);
  s.Save();
  TRegistry reg(HKEY_CURRENT_USER);
  ASSERT_TRUE(reg.OpenKeyReadOnly(TSettingsObject::kUserProjectListKey));
  // Save numbers the list afresh from 0, so b.vcp moves from Project3 to Project1, and the old
  // higher-numbered values must be gone or the count would be 4.
  EXPECT_EQ(reg.GetValueNames().size(), 2u);
  EXPECT_EQ(reg.ReadString("Project0"), dir + "/a.vcp");
  EXPECT_EQ(reg.ReadString("Project1"), dir + "/b.vcp");
}

TEST(SettingsObject, FoldersThatAreGoneAreReplacedAndFlagsRoundTrip) {
  {
    TRegistry reg(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey(TSettingsObject::kMachineKey, true));
    reg.WriteString("VIDEOFOLDER", "/no/such/folder");
    reg.WriteBool("LARGEICONS", true);
  }
  TSettingsObject s;
  s.Load();
  EXPECT_EQ(s.VideoFolder.toStdString(), orv::paths::TempDir());
  EXPECT_TRUE(s.LargeIcons);
  // The flag is set against its default of true, so the second object can get false only from the
  // saved value.
  s.ShowWelcomeForm = false;
  // The folder has to exist, or the next Load would replace it with the temporary folder.
  s.VideoFolder = Q(orv::test::MakeTempDir("videos"));
  s.Save();
  TSettingsObject t;
  t.Load();
  EXPECT_FALSE(t.ShowWelcomeForm);
  EXPECT_EQ(t.VideoFolder, s.VideoFolder);
}

// The burner's path and the help folder are read by the load that wrote the defaults, after its
// transaction, as another program left them.
TEST(SettingsObject, TheBurnersPathAndTheHelpFolderAreReadAfterTheDefaults) {
  const std::string help = orv::test::MakeTempDir("help");
  // The help file is named after the running program, and the same name serves as the registry
  // value that holds its folder.
  const std::string helpName = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName().toStdString() + ".HLP";
  orv::test::WriteFileBytes(help + "/" + helpName, "help");
  {
    TRegistry reg(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey(TSettingsObject::kHelpKey, true));
    reg.WriteString(helpName, help);
    // The help key is still open, and the leading backslash names the burner key from the root
    // instead of below it.
    ASSERT_TRUE(reg.OpenKey(std::string("\\") + TSettingsObject::kBurnerKey, true));
    reg.WriteString("PROGPATH", "/opt/discwright/bin");
  }
  TSettingsObject s;
  s.Load();
  EXPECT_EQ(s.HelpFolder.toStdString(), help);
  EXPECT_EQ(s.BurnerPath, QStringLiteral("/opt/discwright/bin"));
  EXPECT_EQ(s.WebHome, QString::fromLatin1(TSettingsObject::kDefaultWebHome));
  // A help file that is gone leaves the folder unset.
  QFile::remove(QString::fromStdString(help + "/" + helpName));
  // The registry value still names the folder, so only the missing file can empty HelpFolder.
  // Loading into the same object also shows that the earlier folder is not kept.
  s.Load();
  EXPECT_TRUE(s.HelpFolder.isEmpty());
  EXPECT_EQ(s.BurnerPath, QStringLiteral("/opt/discwright/bin"));
}

}  // namespace
