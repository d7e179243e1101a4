// qmshex: the packet-writing file system's entries in the file managers' menus of a folder.
//
//   qmshex menu PATH       the items for PATH, one per line: offset, verb, label, help text
//                          (tab-separated); none unless the control centre runs and PATH is a
//                          folder on a disc that orvqm serves. Why there are none goes to stderr.
//   qmshex format PATH     asks the running control centre to format the disc of PATH
//   qmshex finalize PATH   asks it to finalize the disc (it asks the user first)
//   qmshex settings PATH   the drive's Settings page
//   --boxes (before the command): failures are shown in a message box too
//
// Dolphin's service menu and Nautilus's menu provider run these commands (with --boxes: their
// user reads no stderr). A request that cannot be passed on is said on stderr. Exit status: 0
// done, 1 refused or failed, 2 wrong usage.
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "base/tools/StartFlags.h"
#include "base/ui/DialogWindows.h"
#include "packetwriting/QMDevice.h"
#include "packetwriting/QmTools.h"
#include "packetwriting/shell/PropPageDlg.h"
#include "packetwriting/shell/ShellMenu.h"
#include "platform/vcl/ThreadQt.h"
#include "platform/win/DialogService.h"

using orv::dialogs::TDialogService;

namespace {

const char* kUsage =
    "usage: qmshex [--boxes] menu PATH | format PATH | finalize PATH | settings PATH\n"
    "  the packet-writing file system's menu items for the folder PATH (on a disc that orvqm\n"
    "  serves, while the control centre qmctrl runs), and their commands\n";

std::string Label(std::string caption) {
  std::string out;
  for (size_t i = 0; i < caption.size(); ++i) {
    if (caption[i] == '&' && i + 1 < caption.size() && caption[i + 1] != '&') continue;
    out += caption[i];
  }
  return out;
}

// Said on stderr, and in a box when nobody reads stderr (started from a file manager).
int Fail(const std::string& text, bool gui) {
  std::cerr << "qmshex: " << text << "\n";
  if (gui && qobject_cast<QApplication*>(QCoreApplication::instance()))
    TDialogService::Instance().MessageBox(nullptr, QString::fromStdString(text),
                                          QString::fromStdString(orv::qm::ProductName()), MB_OK | MB_ICONWARNING);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  bool boxes = false;
  if (!a.empty() && a[0] == "--boxes") {
    boxes = true;
    a.erase(a.begin());
  }
  if (a.size() == 1 && (a[0] == "--help" || a[0] == "-h")) {
    std::cout << kUsage;
    return 0;
  }
  if (a.size() != 2 || (a[0] != "menu" && a[0] != "format" && a[0] != "finalize" && a[0] != "settings")) {
    std::cerr << kUsage;
    return 2;
  }
  const std::string& verb = a[0];
  const std::string& path = a[1];
  const bool gui = verb != "menu";
  const bool say = gui && boxes;
  std::unique_ptr<QCoreApplication> app;
  if (gui) {
    app = MakeWindowApplication<QApplication>(argc, argv, "qmshex",
                                              "its format, finalize and settings commands show windows (qmshex menu "
                                              "needs none)");
    if (!app) return 1;
    orv::dialogs::InstallDialogWindows();
  } else {
    app = std::make_unique<QCoreApplication>(argc, argv);
  }
  orv::vcl::InstallQtSynchronizer();
  orv::qm::SetMessagePump([] { QCoreApplication::processEvents(); });
  // The extension hears only directory reading and finalize progress, and drops them.
  TFileSysDriver::SetListenerMask(orv::qm::kShellMask);

  int rc = 0;
  {
    orv::qm::TShellMenu menu;
    const orv::qm::TMenuRefusal refusal = menu.Initialize({path});
    if (verb == "menu") {
      if (refusal != orv::qm::TMenuRefusal::None) {
        std::cerr << "qmshex: no items: " << orv::qm::RefusalText(refusal);
        if (refusal == orv::qm::TMenuRefusal::DriveNotServed && TFileSysDriver::Exists() &&
            !TFileSysDriver::Instance().Connected())
          std::cerr << " (" << TFileSysDriver::Instance().LastError() << ")";
        std::cerr << "\n";
      }
      for (const auto& item : menu.QueryContextMenu())
        std::cout << item.Offset << "\t" << item.Verb << "\t" << Label(item.Caption) << "\t" << item.HelpText << "\n";
    } else if (refusal != orv::qm::TMenuRefusal::None) {
      rc = Fail(std::string("nothing done: ") + orv::qm::RefusalText(refusal), say);
    } else if (verb == "settings") {
      TPropPageDlg page;
      page.LoadDrive(menu.DriveIndex());
      page.exec();
    } else {
      const int offset = menu.OffsetOfVerb(verb);
      if (offset < 0) {
        rc = Fail(verb == "format" ? "the medium in drive " + std::string(1, orv::qm::DriveLetter(menu.DriveIndex())) +
                                         ": cannot be formatted"
                                   : "the medium in drive " + std::string(1, orv::qm::DriveLetter(menu.DriveIndex())) +
                                         ": cannot be finalized",
                  say);
      } else {
        switch (menu.InvokeCommand(offset)) {
          case orv::qm::TShellMenu::TInvokeResult::Sent:
            std::cout << "qmshex: " << verb << " of drive " << orv::qm::DriveLetter(menu.DriveIndex())
                      << ": passed to the control centre\n";
            break;
          case orv::qm::TShellMenu::TInvokeResult::Refused:
            rc = Fail("the control centre refused the request", say);
            break;
          case orv::qm::TShellMenu::TInvokeResult::NoControlCentre:
            rc = Fail("the control centre (qmctrl) did not answer; nothing was done", say);
            break;
          case orv::qm::TShellMenu::TInvokeResult::NoSuchItem:
            rc = Fail("no such menu item", say);
            break;
        }
      }
    }
  }
  TFileSysDriver::Shutdown();
  return rc;
}
