// The writing summary window: shows the log read-only in a fixed-pitch font and saves it to the
// file chosen in its save dialog.
#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QPushButton>

#include "base/ui/VerifyLogForm.h"
#include "platform/win/DialogService.h"
#include "tests/support/TestSupport.h"

namespace {

TEST(VerifyLogForm, ShowsTheLinesReadOnlyAndSavesThemToTheChosenFile) {
  auto& service = orv::dialogs::TDialogService::Instance();
  service.SetScripted(true);
  service.ClearRequests();
  TVerifyLogForm form;
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Writing Summary"));
  EXPECT_TRUE(form.memLogText->isReadOnly());
  // The form asks for the desktop's fixed-pitch font; whether the machine's font for it really is
  // fixed-pitch is the desktop's business, not the form's.
  EXPECT_EQ(form.memLogText->font(), QFontDatabase::systemFont(QFontDatabase::FixedFont));
  EXPECT_EQ(form.btnClose->text(), QStringLiteral("Close"));
  EXPECT_EQ(form.btnSave->text(), QStringLiteral("Save as..."));
  const QStringList lines = {QStringLiteral("Versions:"), QStringLiteral("  Operating System: x"), QString(),
                             QStringLiteral("Destination Device:")};
  form.SetLines(lines);
  EXPECT_EQ(form.Lines(), lines);

  const std::string file = orv::test::MakeTempDir("summary") + "/job.log";
  service.QueueFileAnswer({QString::fromStdString(file)});
  form.btnSave->click();
  EXPECT_EQ(orv::test::ReadFileBytes(file), "Versions:\n  Operating System: x\n\nDestination Device:\n");
  const auto requests = service.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Kind, orv::dialogs::TRequestKind::SaveFile);
  EXPECT_EQ(requests[0].Caption, QStringLiteral("Save Error Log"));
  EXPECT_EQ(requests[0].Filter, QStringLiteral("LOG Files|*.log|All Files|*.*"));

  // A cancelled dialog writes nothing.
  service.ClearRequests();
  form.btnSave->click();
  EXPECT_EQ(service.UnansweredCount(), 1);

  form.show();
  form.btnClose->click();
  EXPECT_FALSE(form.isVisible());
}

}  // namespace
