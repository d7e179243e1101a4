/*
 * Runs the QString layer through one round trip: values are written under one key, a subkey is
 * opened, and the first key is opened again to read them back.
 */
#include "platform/registry/RegistryQt.h"

#include <gtest/gtest.h>

TEST(RegistryQt, QStringOverloads) {
  TQtRegistry reg;
  ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\Software\\Tests\\Qt"), true));
  reg.WriteString("Name", QString::fromUtf8("Ärger"));
  reg.WriteMultiString("List", {"one", "two"});
  reg.WriteBinaryData("Bytes", QByteArray("\x01\x02", 2));
  reg.WriteInteger("Int", 5);
  ASSERT_TRUE(reg.OpenKey("Sub", true));
  EXPECT_EQ(reg.CurrentPath(), QStringLiteral("Software\\Tests\\Qt\\Sub"));
  // Coming back from "Sub" shows that the values written before it outlived the change of key, and
  // that "qt" finds "Qt".
  ASSERT_TRUE(reg.OpenKey("\\Software\\Tests\\qt", false));
  EXPECT_EQ(reg.ReadString("NAME"), QString::fromUtf8("Ärger"));
  EXPECT_EQ(reg.ReadMultiString("list"), (QStringList{"one", "two"}));
  EXPECT_EQ(reg.ReadBinary("bytes"), QByteArray("\x01\x02", 2));
  EXPECT_EQ(reg.ReadInteger("Int"), 5);
  EXPECT_EQ(reg.GetKeyNames(), QStringList{"Sub"});
  EXPECT_EQ(reg.GetValueNames(), (QStringList{"Bytes", "Int", "List", "Name"}));
  EXPECT_EQ(orv::registry::EscapeKeyComponent(QStringLiteral("a\\b")), QStringLiteral("a%5Cb"));
  std::string viaBase = reg.base().ReadString(std::string("Name"));
  EXPECT_EQ(viaBase, "Ärger");
}
