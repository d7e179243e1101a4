// The main window's remaining commands as a user meets them (offscreen, boxes scripted): the
// label page, the settings dialog (read back from the registry's file by sqlite3), the tips
// window and its file, the about box's rows, the help pages, the web links and the favourites.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QUrl>

#include "authoring/core/VideoCD.h"
#include "base/ui/AboutCredits.h"
#include "authoring/ui/Favourites.h"
#include "authoring/ui/HelpCommands.h"
#include "authoring/ui/LabelPage.h"
#include "authoring/ui/MainForm.h"
#include "authoring/ui/SettingsForm.h"
#include "authoring/ui/TipsForm.h"
#include "base/ui/About.h"
#include "base/ui/ShellLink.h"
#include "base/ui/WarningDialog.h"
#include "label/editor/LabelEditForm.h"
#include "platform/registry/Registry.h"
#include "platform/win/DialogService.h"
#include "platform/win/Paths.h"
#include "tests/support/DialogScript.h"
#include "tests/support/TestSupport.h"
#include "ui_MainForm.h"

using orv::dialogs::TDialogService;
using namespace orv::authoring::ui;
using orv::ui::AdvanceCreditFade;
using orv::ui::TAboutCredits;
using orv::ui::TCreditFade;
using orv::ui::TCreditsWord;

namespace {

// Records the addresses the program hands to the desktop instead of opening a browser.
class TUrlRecorder : public QObject {
  Q_OBJECT
 public:
  // Qt keeps one handler per scheme for the whole process and calls the slot by the name given
  // here, so Open must stay a slot that takes a QUrl.
  TUrlRecorder() {
    // The file and javascript schemes are caught too, so an address that got past the web-only
    // check would land in Opened and fail the test instead of reaching the desktop.
    for (const char* scheme : {"http", "https", "file", "mailto", "javascript"})
      QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "Open");
  }
  // The handlers outlive the test unless they are taken back; a later openUrl would then call into
  // a destroyed recorder. The scheme list has to match the constructor's.
  ~TUrlRecorder() override {
    for (const char* scheme : {"http", "https", "file", "mailto", "javascript"})
      QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
  }
  QList<QUrl> Opened;
 public slots:
  void Open(const QUrl& url) { Opened << url; }
};

// Gives each test its own folder and a dialog service that answers from a script, so no box waits
// for a person.
class MainWindowCommands : public ::testing::Test {
 protected:
  // The dialog service is a singleton shared by the tests of this process; requests left by an
  // earlier test are dropped so that counts start at zero.
  void SetUp() override {
    Dir = QString::fromStdString(orv::test::MakeTempDir("commands"));
    auto& d = TDialogService::Instance();
    d.SetScripted(true);
    d.ClearRequests();
  }
  void TearDown() override { TDialogService::Instance().SetScripted(false); }
  // Fixes the language and the time zone bias, so that what the window takes from them does not
  // vary with the machine running the test.
  static TMainFormEnvironment Environment() {
    TMainFormEnvironment env;
    env.UserLanguage = [] { return QLocale::German; };
    env.TimeZoneBias = []() -> std::optional<int> { return -60; };
    return env;
  }
  // Writes a project with the console form's settings to <Dir>/<name>.vcp and returns the path.
  // The check is an EXPECT because an ASSERT cannot be used in a function that returns a value.
  QString SavedProject(const QString& name) {
    TConsoleMainForm console;
    TVideoCD project;
    NewVideoProject(project, console.Settings);
    project.ProjectName = name;
    const QString path = QDir(Dir).filePath(name + QStringLiteral(".vcp"));
    EXPECT_TRUE(SaveVideoProject(console, project, path, true));
    return path;
  }
  QString Folder(const QString& name) {
    const QString path = QDir(Dir).filePath(name);
    QDir().mkpath(path);
    return path;
  }
  // Reads a value with a separate sqlite3 process, so it sees what has reached the file and not
  // what this process holds in memory. The tool ends a row with a newline, which callers add to
  // the expected text; a missing row gives an empty string. The search goes by value name alone,
  // whatever the key, and the name is pasted into the SQL unescaped, so pass plain literals.
  static std::string MachineValue(const std::string& name) {
    const auto r = orv::test::RunCommand(
        {orv::test::FindTool("sqlite3"), orv::paths::RegistryDir() + "/machine.db",
         "SELECT CAST(data AS TEXT) FROM vals WHERE name = '" + name + "';"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
  }
  QString Dir;
};

TEST_F(MainWindowCommands, TheLabelEditorLivesInItsPageAndOpensWithAProject) {
  TMainForm form(Environment());
  form.show();
  ASSERT_TRUE(form.FLabelEditor);  // made when the window was first shown
  EXPECT_EQ(form.FLabelEditor->parentWidget(), form.ui()->LabelEditClientPanel);
  EXPECT_FALSE(form.FLabelEditor->isWindow());
  // Asking again must hand back the editor already embedded, not make a second one.
  EXPECT_EQ(EmbedLabelEditor(form), form.FLabelEditor);  // one editor

  EXPECT_FALSE(ShowLabelEditorPage(form));  // no project: nothing changes
  EXPECT_NE(form.ContentPageIndex(), TMainForm::cpLabelEdit);
  // Opening a project is what enables the toolbar action checked next.
  ASSERT_TRUE(form.FileActions().OpenFile(SavedProject(QStringLiteral("Holiday"))));
  QAction* action = form.Action(TMainAction::LabelEditor, asToolBar);
  ASSERT_TRUE(action && action->isEnabled());
  action->trigger();
  EXPECT_EQ(form.ContentPageName(), QStringLiteral("Labeleditpage"));
  EXPECT_TRUE(form.FLabelEditor->isVisible());
  // SetUp cleared the list, so this covers the whole test, including the refused page change
  // without a project.
  EXPECT_TRUE(TDialogService::Instance().Requests().empty());  // no "not available" box
}

TEST_F(MainWindowCommands, SettingsOkWritesTheFoldersAndCancelPutsThemBack) {
  ORV_REQUIRE_TOOL("sqlite3");
  TSettingsObject settings;
  settings.Load();
  const QString before = settings.TempFolder;
  const QString first = Folder(QStringLiteral("first")), second = Folder(QStringLiteral("second"));
  auto& d = TDialogService::Instance();
  {
    // Modify twice on the same row, then Cancel: the folder from before the dialog, nothing written.
    TSettingsForm form(settings);
    form.show();
    ASSERT_EQ(form.PathListView->topLevelItemCount(), 6);
    EXPECT_EQ(form.PathListView->topLevelItem(0)->text(0), QStringLiteral("Temporary Directory"));
    EXPECT_EQ(form.PathListView->topLevelItem(5)->text(0), QStringLiteral("Image Archive Directory"));
    // The answer has to be queued before ModifyRow, which asks for the folder while it runs.
    d.QueueFolderAnswer(first);
    ASSERT_TRUE(form.ModifyRow(0));
    EXPECT_EQ(settings.TempFolder, first);  // at once
    EXPECT_EQ(form.PathListView->topLevelItem(0)->text(1), first);
    // The second change tells two kinds of undo apart: the folder goes from before to first to
    // second, and Cancel must give before, not first.
    d.QueueFolderAnswer(second);
    ASSERT_TRUE(form.ModifyRow(0));
    d.QueueFolderAnswer(QString());  // the folder window cancelled: row and settings stay
    EXPECT_FALSE(form.ModifyRow(0));
    EXPECT_EQ(settings.TempFolder, second);
    form.btnCancel->click();
  }
  EXPECT_EQ(settings.TempFolder, before);
  // The comparison includes sqlite3's newline, so a value absent from the file would fail here as
  // well as a changed one.
  EXPECT_EQ(MachineValue("TEMPFOLDER"), before.toStdString() + "\n");
  {
    // A new dialog on the same settings object, which Cancel has just put back, so the only change
    // OK can save is the one made below.
    TSettingsForm form(settings);
    form.show();
    d.QueueFolderAnswer(second);
    // Row 2 is the video folder, as the value read back afterwards shows; a different row from
    // before proves that rows map to their own settings.
    ASSERT_TRUE(form.ModifyRow(2));
    form.btnOK->click();
  }
  EXPECT_EQ(MachineValue("VIDEOFOLDER"), second.toStdString() + "\n");
  // OK must leave the rows nobody touched at their old values.
  EXPECT_EQ(MachineValue("TEMPFOLDER"), before.toStdString() + "\n");
}

// The image archive folder is row 5. Its path does not exist, so both size columns show -1 instead
// of staying empty or stopping the list from being filled.
TEST_F(MainWindowCommands, ARowOfAFolderThatCannotBeMeasuredShowsMinusOne) {
  TSettingsObject settings;
  settings.ImageArchiveFolder = QDir(Dir).filePath(QStringLiteral("not/there"));
  TSettingsForm form(settings);
  form.FillList();
  EXPECT_EQ(form.PathListView->topLevelItem(5)->text(2), QStringLiteral("-1 Bytes"));
  EXPECT_EQ(form.PathListView->topLevelItem(5)->text(3), QStringLiteral("-1 Bytes"));
}

TEST(TipsFile, SectionsByLanguageWithEnglishAsFallback) {
  // A doubled quote inside a tip stands for one quote, so 'it''s two' reads as "it's two". Comma
  // and semicolon both end a tip, and one may follow the last tip.
  const QByteArray file =
      "LANG EN { 'one' , 'it''s two' , }\n"
      "LANG de { 'eins' ; 'zwei' ; 'drei' ; }\n"
      "LANG FR { }\n";
  // Language codes match in any case: "DE" finds the section "de". English steps in only when the
  // section is missing; "fr" has one without tips, so its list stays empty.
  struct Case {
    const char* Language;
    QStringList Tips;
  } const cases[] = {
      {"EN", {QStringLiteral("one"), QStringLiteral("it's two")}},
      {"DE", {QStringLiteral("eins"), QStringLiteral("zwei"), QStringLiteral("drei")}},
      {"it", {QStringLiteral("one"), QStringLiteral("it's two")}},  // no section: English
      {"fr", {}},                                                   // a section without tips
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Language);
    const TTipsReading r = ReadTipsFile(file, QString::fromLatin1(c.Language));
    // Falling back to English and finding an empty section both count as a complete reading, not
    // as a problem.
    EXPECT_TRUE(r.Complete) << r.Problem.toStdString();
    EXPECT_EQ(r.Tips, c.Tips);
  }
}

TEST(TipsFile, ADamagedFileKeepsWhatWasReadAndSaysWhereItStopped) {
  const QByteArray file = "LANG EN {\n 'one' ,\n 'two' ,\n 'three\n";
  const TTipsReading r = ReadTipsFile(file, QStringLiteral("EN"));
  EXPECT_FALSE(r.Complete);
  EXPECT_EQ(r.Tips, (QStringList{QStringLiteral("one"), QStringLiteral("two")}));
  // The quote left open before "three" stands on the fourth line, and that line is reported
  // although the text ends with one more newline.
  EXPECT_EQ(r.Line, 4);
  // A round bracket where the brace belongs stops the reading before any tip is taken, so 'x' must
  // not appear.
  const TTipsReading junk = ReadTipsFile("LANG EN ( 'x' , )", QStringLiteral("EN"));
  EXPECT_FALSE(junk.Complete);
  EXPECT_TRUE(junk.Tips.isEmpty());
}

TEST_F(MainWindowCommands, TheTipsWindowGoesOnFromTheTipShownLast) {
  TSettingsObject settings;
  TRegistry reg(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKey("SOFTWARE\\ORV\\Reelmark", true));
  // Progress holds the index of the tip shown last. With 13 built-in tips the window opens on 11 +
  // 1 = 12, the last one, and the next step wraps to 0.
  reg.WriteInteger("Progress", 11);
  reg.CloseKey();
  // The path is used twice: first with no file there, later with a damaged one written to it.
  const QString none = QDir(Dir).filePath(QStringLiteral("TIPS.INF"));  // missing: the built-in tips
  {
    TWelcomeForm form(settings, nullptr, QStringLiteral("EN"), none);
    ASSERT_EQ(form.Tips().size(), 13);
    EXPECT_EQ(form.TipIndex(), 12);
    EXPECT_EQ(form.lblTip->text(), QString());  // the empty 13th entry
    form.btnNextTip->click();
    EXPECT_EQ(form.TipIndex(), 0);
    EXPECT_EQ(form.lblTip->text(), BuiltInTips()[0]);
    // The tick and the current index are checked after closing, both in the settings object and in
    // the registry.
    form.cbShowAtStart->setChecked(false);
    form.btnClose->click();
  }
  EXPECT_FALSE(settings.ShowWelcomeForm);
  ASSERT_TRUE(reg.OpenKeyReadOnly("SOFTWARE\\ORV\\Reelmark"));
  // The wrapped index 0 was stored, replacing the 11 written above.
  EXPECT_EQ(reg.ReadInteger("Progress"), 0);
  EXPECT_FALSE(reg.ReadBool("SHOWWELCOMEFORM"));
  reg.CloseKey();

  // A stored index beyond a shorter list from the file is clamped; a damaged file says where.
  orv::test::WriteFileBytes(none.toStdString(), "LANG DE { 'eins' , 'zwei' , 'drei");
  // The third tip has no closing quote, so two tips remain and the stored 40 lies far outside the
  // list.
  ASSERT_TRUE(reg.OpenKey("SOFTWARE\\ORV\\Reelmark", true));
  reg.WriteInteger("Progress", 40);
  reg.CloseKey();
  // The lower-case "de" has to find the section written as "DE".
  TWelcomeForm german(settings, nullptr, QStringLiteral("de"), none);
  EXPECT_EQ(german.Tips(), (QStringList{QStringLiteral("eins"), QStringLiteral("zwei")}));
  // An index out of range must lead to a tip that exists, here the first of the two.
  EXPECT_EQ(german.TipIndex(), 0);
  EXPECT_TRUE(german.TipsProblem().contains(QStringLiteral("line 1"))) << german.TipsProblem().toStdString();
}

TEST_F(MainWindowCommands, TheAboutBoxListsTheProgramAndItsLibraries) {
  TAboutDlg about;
  AddReelmarkModules(about, QString());
  QStringList names;
  for (int i = 0; i < about.lvModules->topLevelItemCount(); ++i) names << about.lvModules->topLevelItem(i)->text(0);
  // value(0) gives an empty string for an empty list, so a box without rows fails the check
  // instead of crashing the test.
  EXPECT_EQ(names.value(0), QStringLiteral("Reelmark"));
  EXPECT_TRUE(names.contains(QStringLiteral("FFmpeg avcodec"))) << names.join(',').toStdString();
  EXPECT_TRUE(names.contains(QStringLiteral("Video CD encoder"))) << names.join(',').toStdString();
  EXPECT_FALSE(names.contains(QStringLiteral("Platemark Wizard")));  // no burning program recorded
}

// Typing the word in the about box turns it into the credits; other letters on the way do not.
TEST_F(MainWindowCommands, TheAboutBoxShowsItsCreditsWhenTheWordIsTyped) {
  // Case does not matter, and the letters must follow each other directly. In "OXRV" the X
  // discards the O, so R and V count for nothing; in "OORV" the second O starts the word again.
  const struct {
    const char* typed;
    bool credits;
  } words[] = {{"ORV", true}, {"orv", true}, {"OXRV", false}, {"RV", false}, {"OORV", true}, {"OR", false}};
  for (const auto& w : words) {
    SCOPED_TRACE(w.typed);
    // A new matcher for each case, since it remembers the letters fed so far.
    TCreditsWord word;
    for (const char* c = w.typed; *c; ++c) word.Feed(QLatin1Char(*c));
    EXPECT_EQ(word.Complete(), w.credits);
  }
  // Label one fades in over 12 ticks and out over 12, then moves on to the next line without
  // word wrap; label two starts 5 ticks later and moves on as it first reaches 0.
  TCreditFade one{0, 20, true}, two{-100, 20, false};
  // Both labels share one line counter. The first climbs by 20 to 240 and is back at 0 on tick 24;
  // the second goes from -100 to 0 on tick 5, then up to 240 on tick 17 and down to 100 by tick
  // 24. Each therefore moves on once and the counter ends at 2.
  int line = 0, movedOne = 0, movedTwo = 0;
  for (int tick = 1; tick <= 24; ++tick) {
    if (AdvanceCreditFade(one, line, 6)) movedOne = tick;
    if (AdvanceCreditFade(two, line, 6)) movedTwo = tick;
  }
  EXPECT_EQ(movedTwo, 5);
  EXPECT_EQ(movedOne, 24);
  EXPECT_EQ(line, 2);
  EXPECT_FALSE(one.WordWrapped);
  // The step has turned positive again, ready to fade in the next line.
  EXPECT_EQ(one.Step, 20);
  // The counter's wrap around makes the label word-wrapped again.
  TCreditFade last{20, -20, false};
  line = 5;
  EXPECT_TRUE(AdvanceCreditFade(last, line, 6));
  EXPECT_EQ(line, 0);
  EXPECT_TRUE(last.WordWrapped);

  TAboutDlg about;
  TAboutCredits* credits = AddAboutCredits(about);
  ASSERT_TRUE(credits);
  about.show();
  // The wrong word goes to the same box first, to show that its leftover letters neither start the
  // credits nor spoil the right word typed after it.
  QTest::keyClicks(&about, QStringLiteral("OXRV"));
  EXPECT_FALSE(credits->Showing());
  EXPECT_TRUE(about.lvModules->isVisible());
  QTest::keyClicks(&about, QStringLiteral("ORV"));
  ASSERT_TRUE(credits->Showing());
  EXPECT_FALSE(about.lvModules->isVisible());
  // The credits take over the whole screen, and the module list gives way to them.
  EXPECT_EQ(about.geometry(), about.screen()->geometry());
  auto* ok = about.findChild<QDialogButtonBox*>();
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->isVisible());
  // Both sides are pixel positions counted from 0, leaving 8 pixels at the right edge: in a box
  // 800 wide the buttons end at 791, and 791 + 8 = 799.
  EXPECT_EQ(ok->geometry().bottomRight().x() + 8, about.width() - 1);
  EXPECT_TRUE(credits->Label(0)->isVisible());
  EXPECT_EQ(credits->Label(0)->text(), credits->Lines().front());
  EXPECT_EQ(credits->Label(0)->font().pointSize(), 60);
  // The timer fades the first label in: red of rising brightness.
  ASSERT_TRUE(orv::test::RunEventsUntil([&] { return credits->Label(0)->palette().color(QPalette::WindowText).red() >= 40; },
                                        std::chrono::seconds(10)));
  EXPECT_EQ(credits->Label(0)->palette().color(QPalette::WindowText).green(), 0);
}

// The word typed into the box the window's About command opens (modal): the credits show in that
// box, which stays open until OK closes it.
TEST_F(MainWindowCommands, TheCreditsShowInTheModalAboutBoxOfTheWindow) {
  TMainForm form(Environment());
  bool shownAfterTyping = false, creditsShowing = false;
  int ticks = 0;
  // ShowAboutBox does not return while the box is open, so the test acts from a timer that fires
  // inside the box's own event loop.
  QTimer poll;
  poll.setInterval(20);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    // Null until the box is up and again once it has closed, so ticks counts only the turns on
    // which it was found open.
    auto* about = qobject_cast<TAboutDlg*>(QApplication::activeModalWidget());
    if (!about) return;
    if (ticks++ == 0) {
      // The keys go to the widget with the focus, as from a real keyboard, or to the box itself
      // when nothing has it.
      QTest::keyClicks(QApplication::focusWidget() ? QApplication::focusWidget() : about, QStringLiteral("ORV"));
      return;
    }
    // Typing happens on the first turn and the look on the tenth, nine intervals of 20 ms or about
    // 180 ms later.
    if (ticks < 10) return;  // a few turns of the box's own loop
    // Visibility has to be read before accept, which hides the box.
    shownAfterTyping = about->isVisible();
    auto* credits = about->findChild<TAboutCredits*>();
    creditsShowing = credits && credits->Showing() && credits->Label(0)->isVisible();
    // Ends the modal loop; without it ShowAboutBox would never return and the test would hang.
    about->accept();
  });
  poll.start();
  ShowAboutBox(form);
  poll.stop();
  // Had the typing closed the box, ticks would have stopped early, and this check tells that case
  // from credits that failed to show.
  EXPECT_GE(ticks, 10) << "the box closed before the credits were looked at";
  EXPECT_TRUE(shownAfterTyping);
  EXPECT_TRUE(creditsShowing);
}

TEST_F(MainWindowCommands, HelpOpensItsLocalPageOrSaysItIsMissing) {
  TUrlRecorder urls;
  TMainForm form(Environment());
  if (ReelmarkHelpFolder().isEmpty()) GTEST_SKIP() << "the help pages are not in the build tree";
  ASSERT_TRUE(ShowHelpTopic(form, 200));
  ASSERT_EQ(urls.Opened.size(), 1);
  EXPECT_TRUE(urls.Opened[0].isLocalFile());
  // The topic number becomes the page's fragment, 200 giving "topic200".
  EXPECT_EQ(urls.Opened[0].fragment(), QStringLiteral("topic200"));
  // The opened page must really contain that anchor, since a browser shows the top of the page
  // without complaint when a fragment is unknown.
  QFile page(urls.Opened[0].toLocalFile());
  ASSERT_TRUE(page.open(QIODevice::ReadOnly));
  EXPECT_TRUE(page.readAll().contains("id=\"topic200\""));
  // Pages that are not there are said, and nothing is opened.
  auto& d = TDialogService::Instance();
  d.ClearRequests();
  EXPECT_FALSE(ShowHelpPage(form, QDir(Dir).filePath(QStringLiteral("no-help")), 0));
  ASSERT_EQ(d.Requests().size(), 1u);
  EXPECT_TRUE(d.Requests()[0].Text.contains(QStringLiteral("no-help/index.html is missing"))) << d.Requests()[0].Text.toStdString();
  // Still the one address from the topic above; the missing page added none.
  EXPECT_EQ(urls.Opened.size(), 1);
}

TEST_F(MainWindowCommands, WebLinksOpenOnlyWebAddressesAfterTheNotice) {
  TUrlRecorder urls;
  // Each link is a pair, ITEMn for the caption and EXECn for the address. The pairs are written
  // before the window is built because its menu is checked straight afterwards.
  TRegistry web(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(web.OpenKey("SOFTWARE\\ORV\\REELMARK\\WEB", true));
  web.WriteString("ITEM2", "Guide");
  web.WriteString("EXEC2", "https://example.org/guide");
  web.WriteString("ITEM3", "Local");
  web.WriteString("EXEC3", "file:///etc/passwd");
  web.WriteString("ITEM4", "Script");
  web.WriteString("EXEC4", "javascript:alert(1)");
  web.WriteString("ITEM5", "No address");
  web.CloseKey();
  TMainForm form(Environment());
  auto* menu = form.findChild<QMenu*>(QStringLiteral("mnuWebResources"));
  ASSERT_TRUE(menu);
  QStringList captions;
  for (QAction* a : menu->actions())
    if (!a->isSeparator()) captions << a->text();
  // "No address" has no EXEC5 and is left out. "Local" and "Script" are listed all the same: the
  // address is judged when a link is opened, not when the menu is filled.
  EXPECT_EQ(captions, (QStringList{QStringLiteral("ORV Websites"), QStringLiteral("Guide"), QStringLiteral("Local"),
                                   QStringLiteral("Script")}));
  auto& d = TDialogService::Instance();
  for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "notepad.exe"}) {
    SCOPED_TRACE(bad);
    d.ClearRequests();
    EXPECT_FALSE(OpenWebPage(form, QString::fromLatin1(bad)));
    ASSERT_EQ(d.Requests().size(), 1u);  // the refusal, before any notice
    EXPECT_TRUE(d.Requests()[0].Text.contains(QStringLiteral("is no web address")));
  }
  EXPECT_TRUE(urls.Opened.isEmpty());
  // The notice cancelled: nothing opens. Confirmed with "do not show again": later links open at once.
  d.ClearRequests();
  QString notice;
  // Has to be set up before OpenWebPage, which waits for the notice to be closed. The title is
  // copied out here for the check afterwards.
  orv::test::OnDialog<TWarningDialog>([&](TWarningDialog* w) {
    notice = w->windowTitle();
    w->reject();
  });
  EXPECT_FALSE(OpenWebPage(form, QStringLiteral("https://example.org/guide")));
  EXPECT_EQ(notice, QStringLiteral("Establish Internet Connection"));
  EXPECT_TRUE(urls.Opened.isEmpty());
  TRegistry user(HKEY_CURRENT_USER);
  ASSERT_TRUE(user.OpenKey("SOFTWARE\\ORV\\REELMARK", true));
  // True stands for "do not show again" here: with it stored, the next link opens without the
  // notice.
  user.WriteBool("SHOWINETWARNING", true);
  user.CloseKey();
  d.ClearRequests();
  // The index counts separators, which the captions above leave out, so "Guide" is action 2 but
  // caption 1.
  menu->actions().at(2)->trigger();  // "Guide"
  EXPECT_TRUE(d.Requests().empty());
  ASSERT_EQ(urls.Opened.size(), 1);
  EXPECT_EQ(urls.Opened[0], QUrl(QStringLiteral("https://example.org/guide")));
}

TEST_F(MainWindowCommands, FavouritesAreShortcutsInTheFavoritesFolder) {
  TMainForm form(Environment());
  auto* menu = form.findChild<QMenu*>(QStringLiteral("mnuFavorites"));
  ASSERT_TRUE(menu);
  // Reads the menu afresh on each call, since it changes during the test. Separators appear as
  // "-", which keeps positions in this list equal to action indexes.
  const auto captions = [&] {
    QStringList out;
    for (QAction* a : menu->actions()) out << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return out;
  };
  EXPECT_EQ(captions(), (QStringList{QStringLiteral("&Add to favorites"), QStringLiteral("&Organize favorites"),
                                     QStringLiteral("-"), QStringLiteral("Video files"), QStringLiteral("Picture files"),
                                     QStringLiteral("-")}));

  // A folder whose name holds characters no file name takes; the explorer's selection.
  const QString odd = Folder(QStringLiteral("A:B?C"));
  form.SetSourceFolder(odd, QString());
  // Adds the folder selected in the explorer. The link's name loses the colon and the question
  // mark, so "A:B?C" becomes ABC.lnk, while the target keeps the real folder name.
  ASSERT_TRUE(AddFavourite(form));
  const QString link = QDir(ShellFolderPath(sfFavorites)).filePath(QStringLiteral("ABC.lnk"));
  EXPECT_TRUE(QFileInfo(link).isSymLink());
  QString target;
  EXPECT_EQ(ResolveShellLink(nullptr, link, target), 0);
  EXPECT_EQ(target, odd);
  // Other files of the folder are no favourites; a shortcut's extension counts in any case.
  orv::test::WriteFileBytes(ShellFolderPath(sfFavorites).toStdString() + "/site.url", "[InternetShortcut]\n");
  QString upper;
  // The new shortcut's path comes back in upper, which the rename then needs to give it an
  // upper-case extension.
  ASSERT_EQ(CreateShellLink(Dir, QString(), QStringLiteral("Work"), upper), 0);
  QFile::rename(upper, QDir(ShellFolderPath(sfFavorites)).filePath(QStringLiteral("Work.LNK")));
  // These files were put in the folder without the program's help, so the menu must be told to
  // read it again.
  RefreshFavouritesMenu(form);
  // site.url is absent. The favourites start at index 5, where the closing separator stood while
  // there were none.
  EXPECT_EQ(captions().mid(3), (QStringList{QStringLiteral("Video files"), QStringLiteral("Picture files"),
                                            QStringLiteral("ABC"), QStringLiteral("Work")}));

  // Selecting a favourite shows its folder in the explorer.
  form.SetSourceFolder(Dir, QString());
  // The explorer was moved to Dir just before; otherwise the check below would pass with the old
  // selection still in place.
  menu->actions().at(5)->trigger();  // "ABC"
  EXPECT_EQ(form.ui()->SourceTree->currentIndex().data(QFileSystemModel::FilePathRole).toString(), odd);

  // A favourite whose folder is gone is told and, when the user agrees, removed.
  QDir(odd).removeRecursively();
  auto& d = TDialogService::Instance();
  d.ClearRequests();
  // Queued before the call because telling the user and asking about removal happen in one box, as
  // the request count below shows.
  d.QueueAnswer(IDYES);
  EXPECT_FALSE(SelectFavourite(form, link));
  ASSERT_EQ(d.Requests().size(), 1u);
  EXPECT_TRUE(d.Requests()[0].Text.contains(QStringLiteral("does not exist any more")));
  // Asks about the link itself. exists() follows it to the target and would be false here even if
  // the dangling link had stayed.
  EXPECT_FALSE(QFileInfo(link).isSymLink());
  // The menu has dropped the entry without a refresh being asked for here.
  EXPECT_EQ(captions().mid(5), QStringList{QStringLiteral("Work")});

  // The organiser lists the shortcuts and deletes the selected one.
  TOrgFavForm organiser;
  organiser.FillList();
  // Only "Work" is left; site.url still lies in the folder but is not listed.
  ASSERT_EQ(organiser.lvFavorites->count(), 1);
  organiser.lvFavorites->setCurrentRow(0);
  EXPECT_TRUE(organiser.DeleteSelected());
  EXPECT_EQ(organiser.lvFavorites->count(), 0);
  // The shortcut itself must be gone from the folder, not just its row in the list.
  EXPECT_TRUE(FavouriteLinks().isEmpty());
}

}  // namespace

#include "MainWindowCommandsTest.moc"
