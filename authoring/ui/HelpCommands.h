// The main window's help and information commands: the help pages, the about box with its module
// rows, the web pages of the "Web Resources" menu and the tips entry of the Help menu.
#pragma once

#include <QString>
#include <QStringList>

class TMainForm;
class TMainFormServices;
class TAboutDlg;

namespace orv::ui {
class TAboutCredits;
}

namespace orv::authoring::ui {

// The folder of reelmark's help pages (with its "index.html"); empty when it is missing.
QString ReelmarkHelpFolder();
// Opens help topic `topic` (0: the contents; others: their anchor "topic<n>" of the contents
// page) in the user's browser. A missing help page is told in a box; false then.
bool ShowHelpTopic(TMainForm& main, int topic);
// The same for the help pages in `folder` (their "index.html"); an empty folder counts as missing.
bool ShowHelpPage(TMainFormServices& main, const QString& folder, int topic);

// The FFmpeg libraries loaded into the program (full paths).
QStringList LoadedFFmpegLibraries();
// The module rows of the about box: the program, the burning program, the FFmpeg libraries and
// the encoder libraries (those found).
void AddReelmarkModules(TAboutDlg& about, const QString& burnerPath);
// The credits typed into the about box (owned by the box).
orv::ui::TAboutCredits* AddAboutCredits(TAboutDlg& about);
void ShowAboutBox(TMainForm& main);

// Why an address of the web menus is not opened; empty for a parsed http or https address with
// a host. Values of the registry are never run as commands.
QString WebAddressProblem(const QString& address);
// Opens a web page after the connection notice (suppressed by its check box); an address that is
// no web address is refused with a box. True when the page was handed to the browser.
bool OpenWebPage(TMainForm& main, const QString& address);

// Builds the menus the window fills at run time: the "&Web Resources" menu from the settings'
// web links (and "ORV Websites" for the maker's pages), the Help menu's "Tips" entry and the
// Favorites menu's entries.
void InstallHelpMenus(TMainForm& main);

}  // namespace orv::authoring::ui
