// Shell shortcuts as symbolic links in the user's Favorites folder: made, resolved, replaced only
// when they are links, and the names a file can carry.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <cerrno>

#include "base/ui/ShellLink.h"
#include "tests/support/TestSupport.h"

TEST(ShellLink, MadeResolvedAndReplacedOnlyWhenALink) {
  const QString dir = QString::fromStdString(orv::test::MakeTempDir("links"));
  const QString a = QDir(dir).filePath(QStringLiteral("a")), b = QDir(dir).filePath(QStringLiteral("b"));
  QDir().mkpath(a);
  QDir().mkpath(b);
  QString link, target;
  ASSERT_EQ(CreateShellLink(a, QStringLiteral("ignored"), QStringLiteral("Holiday"), link), 0);
  EXPECT_EQ(link, QDir(ShellFolderPath(sfFavorites)).filePath(QStringLiteral("Holiday.lnk")));
  EXPECT_EQ(ResolveShellLink(nullptr, link, target), 0);
  EXPECT_EQ(target, a);
  ASSERT_EQ(CreateShellLink(b, QString(), QStringLiteral("Holiday"), link), 0);  // a link of that name is replaced
  EXPECT_EQ(ResolveShellLink(nullptr, link, target), 0);
  EXPECT_EQ(target, b);

  // A plain file of that name stays as it is; names that would leave the folder are refused.
  const std::string plain = ShellFolderPath(sfFavorites).toStdString() + "/Notes.lnk";
  orv::test::WriteFileBytes(plain, "keep me");
  EXPECT_EQ(CreateShellLink(a, QString(), QStringLiteral("Notes"), link), EEXIST);
  EXPECT_EQ(orv::test::ReadFileBytes(plain), "keep me");
  EXPECT_EQ(ResolveShellLink(nullptr, QString::fromStdString(plain), target), EINVAL);
  EXPECT_TRUE(target.isEmpty());
  for (const char* bad : {"", ".", "..", "../up", "a/b"}) EXPECT_EQ(CreateShellLink(a, QString(), QString::fromLatin1(bad), link), EINVAL) << bad;
  EXPECT_EQ(ResolveShellLink(nullptr, QDir(dir).filePath(QStringLiteral("none.lnk")), target), ENOENT);
  EXPECT_EQ(CreateShellLink(a, QString(), QStringLiteral("x"), link, QString(), 99), EINVAL);
}

TEST(ShellLink, NamesLoseOnlyTheCharactersAFileNameCannotHold) {
  struct Case {
    QString In, Out;
  } const cases[] = {
      {QStringLiteral("A:B?C"), QStringLiteral("ABC")},
      {QStringLiteral("a\"*/:<>?\\|b"), QStringLiteral("ab")},
      {QStringLiteral("tab\there\n"), QStringLiteral("tabhere")},
      {QStringLiteral("Café; 50% (2026)"), QStringLiteral("Café; 50% (2026)")},
  };
  for (const Case& c : cases) EXPECT_EQ(RemoveInvalidFileNameChars(c.In), c.Out) << c.In.toStdString();
}
