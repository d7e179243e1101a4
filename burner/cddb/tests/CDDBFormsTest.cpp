// Title recognition's stored settings and queue, its windows against the local test server,
// and the browser of the binary title index.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTreeWidget>

#include "base/titledb/CDDBUtil.h"
#include "base/tools/DateTime.h"
#include "burner/cddb/CDDBForms.h"
#include "burner/cddb/CDDBSettings.h"
#include "burner/cddb/tests/FakeCddbServer.h"
#include "platform/registry/RegistryQt.h"
#include "platform/win/DialogService.h"
#include "tests/support/EventLoopWatch.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using orv::test::TFakeCddbServer;

namespace {

// The key a default-constructed TCDDBSettings uses, so Put and Get work on the same values as the
// settings objects in the tests.
const QString kKey = TCDDBSettings::DefaultKeyPath();

// One offset for each track, from 150 in steps of 15000: Query("0c0d0e02", 2) gives "cddb query
// 0c0d0e02 2 150 15150 2400" and the line end.
std::string Query(const std::string& id, int tracks) {
  std::string q = "cddb query " + id + " " + std::to_string(tracks);
  for (int i = 0; i < tracks; ++i) q += " " + std::to_string(150 + 15000 * i);
  return q + " 2400\r\n";
}

// The id 7a0b1c2d has one entry, while 0c0d0e02 stands in both jazz and misc, so that a query for
// it has two matches to choose from.
fs::path Database() {
  const fs::path db = fs::path(orv::test::CaseDir()) / "cddb-db";
  TFakeCddbServer::AddEntry(db, "rock", "7a0b1c2d", "DTITLE=The Band / Songs\nTTITLE0=First\nTTITLE1=Second\n");
  TFakeCddbServer::AddEntry(db, "jazz", "0c0d0e02", "DTITLE=Trio - Night\nTTITLE0=Blue\nTTITLE1=Green\n");
  TFakeCddbServer::AddEntry(db, "misc", "0c0d0e02", "DTITLE=Other / Night Too\nTTITLE0=Red\nTTITLE1=Black\n");
  return db;
}

// Creates the folder only, not the catalogue file: the windows need the path to find the files
// beside it, the ".usr" file and the index.
QString Catalog() {
  const fs::path dir = fs::path(orv::test::CaseDir()) / "titles";
  fs::create_directories(dir);
  return QString::fromStdString((dir / "catalog.cdd").string());
}

// Writes the text as it is, without ToCommaText, so a test can store damaged values. A failing
// ASSERT_TRUE leaves just this function; the calling test goes on.
void Put(const QString& subkey, const QString& name, const QString& value) {
  TQtRegistry reg(HKEY_CURRENT_USER);
  ASSERT_TRUE(reg.OpenKey(kKey + "\\" + subkey, true));
  reg.WriteString(name, value);
  reg.CloseKey();
}

// A missing key and a missing value both give an empty string, so comparing with "" also checks
// that a value is gone.
QString Get(const QString& subkey, const QString& name) {
  TQtRegistry reg(HKEY_CURRENT_USER);
  if (!reg.OpenKeyReadOnly(kKey + "\\" + subkey)) return {};
  return reg.ValueExists(name) ? reg.ReadString(name) : QString();
}

// Changes the object in memory only. The port belongs to the running test server, so the server
// has to outlive the lookups that are meant to reach it.
void Point(TCDDBSettings& s, const TFakeCddbServer& server) {
  s.CurrentServer = "127.0.0.1";
  s.CurrentPort = server.Port();
  s.EMail = "tester@example.org";
}

}  // namespace

// ---- the stored queue and site list --------------------------------------------------------

TEST(CddbSettings, QueueIsStoredInIsoFormAndReadBack) {
  TCDDBSettings settings;
  TCDDBRequestList queue;
  // The blank and the comma in this key force quotes; without them it would come back as three
  // items and the time would be looked for in the wrong one.
  queue.Add(Query("7a0b1c2d", 12), {"DISC KEY, 1", EncodeDateTime(2026, 12, 24, 20, 15, 0)});
  queue.Add(Query("0c0d0e02", 2), {"K2", EncodeDateTime(2027, 1, 2, 3, 4, 5)});
  settings.SaveRequests(queue);
  // The time holds no blank and stays unquoted, while the query is quoted for its blanks and
  // stored without its two line end characters.
  EXPECT_EQ(Get("Requests", "Item0"),
            "\"DISC KEY, 1\",2026-12-24T20:15:00,\"" + QString::fromStdString(Query("7a0b1c2d", 12)).chopped(2) + "\"");

  // A second settings object and an empty list, so that what is compared can only come from the
  // registry.
  TCDDBSettings other;
  TCDDBRequestList loaded;
  other.LoadRequests(loaded);
  ASSERT_EQ(loaded.Count(), 2u);
  EXPECT_EQ(loaded.Item(0).Query, Query("7a0b1c2d", 12));
  EXPECT_EQ(loaded.Item(0).Info.Key, "DISC KEY, 1");
  // The time went from a double to text and back, hence a tolerance instead of an exact
  // comparison.
  EXPECT_NEAR(loaded.Item(1).Info.Queued, EncodeDateTime(2027, 1, 2, 3, 4, 5), 1e-6);
}

TEST(CddbSettings, OlderAndDamagedEntriesLoadOneByOne) {
  const QString q = QString::fromStdString(Query("7a0b1c2d", 12)).chopped(2);
  Put("Requests", "Item0", "K0,\"24.12.2026 20:15:00\",\"" + q + "\"");   // older form, German
  Put("Requests", "Item1", "K1,\"not a time\",\"" + q + "\"");            // unreadable
  Put("Requests", "Item2", "K2");                                         // items missing
  Put("Requests", "Item3", "K3,\"12/24/2026 8:15:00 PM\",\"" + q + "\"");  // older form, US
  Put("Requests", "Item10", "K10,2026-12-24T20:15:00,\"" + q + "\"");      // after Item3, not Item1
  TCDDBSettings settings;
  TCDDBRequestList loaded;
  settings.LoadRequests(loaded);
  // Items 1 and 2 are dropped. Sorted as plain text, Item10 would stand before Item3 and K10 would
  // come ahead of K3.
  ASSERT_EQ(loaded.Count(), 3u);
  EXPECT_EQ(loaded.Item(0).Info.Key, "K0");
  EXPECT_EQ(loaded.Item(1).Info.Key, "K3");
  EXPECT_EQ(loaded.Item(2).Info.Key, "K10");
  // Three spellings of one moment: the German form, the US form with PM and ISO 8601.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(loaded.Item(i).Info.Queued, EncodeDateTime(2026, 12, 24, 20, 15, 0), 1e-6);

  Put("Servers", "Server0", "a.host,8880,\"Some City, Country\"");
  Put("Servers", "Server1", "b.host,eighty,Nowhere");
  settings.LoadServers();
  ASSERT_EQ(settings.Sites.size(), 1u);
  EXPECT_EQ(settings.Sites[0].Location, "Some City, Country");
  // The load kept one site, since "eighty" is no port number. Saving makes the subkey anew with
  // that site as Server0, so the unreadable Server1 is gone afterwards.
  settings.SaveServers();
  EXPECT_EQ(Get("Servers", "Server0"), "a.host,8880,\"Some City, Country\"");
  EXPECT_EQ(Get("Servers", "Server1"), "");
}

// ---- "Title Recognition Requests" ----------------------------------------------------------

TEST(CddbStatusForm, FoundTitlesGoToTheUserFileAndLeaveTheQueue) {
  TFakeCddbServer server(Database());
  TCDDBSettings settings;
  Point(settings, server);
  TCDDBRequestList queue;
  queue.Add(Query("7a0b1c2d", 12), {"KEY-A", EncodeDateTime(2026, 12, 12, 20, 0, 0)});
  // No entry of the test database has this id, so the disc gets "No match" and has to stay queued.
  queue.Add(Query("00000001", 1), {"KEY-B", EncodeDateTime(2026, 12, 12, 20, 1, 0)});
  const QString catalog = Catalog();
  TCDDBStatusForm form(settings, queue, catalog);
  ASSERT_EQ(form.lvRequests->topLevelItemCount(), 2);
  EXPECT_EQ(form.lvRequests->topLevelItem(0)->text(0), "7a0b1c2d");
  EXPECT_EQ(form.lvRequests->topLevelItem(0)->text(1), "12");
  EXPECT_TRUE(form.btnProcesslist->isEnabled());

  // Returns only when the lookup on the other thread is over, so the results can be checked right
  // after it.
  form.ProcessList();
  EXPECT_TRUE(form.DataFound);
  EXPECT_EQ(form.lvRequests->topLevelItem(0)->text(3), "Data found");
  // The entry's "The Band / Songs" is split at the slash; this column shows the title part alone,
  // and the performer is checked in the user file below.
  EXPECT_EQ(form.lvRequests->topLevelItem(0)->text(4), "Songs");
  EXPECT_EQ(form.lvRequests->topLevelItem(1)->text(3), "No match");
  // The found disc left the queue, as stored; the other one waits.
  ASSERT_EQ(queue.Count(), 1u);
  EXPECT_EQ(queue.Item(0).Info.Key, "KEY-B");
  TCDDBRequestList stored;
  // The test itself saves nothing: a fresh object reading the registry shows that processing
  // stored the shortened queue.
  TCDDBSettings().LoadRequests(stored);
  ASSERT_EQ(stored.Count(), 1u);
  EXPECT_EQ(stored.Item(0).Info.Key, "KEY-B");
  // The titles are in the user file under the disc's key.
  const std::string userFile = QString(catalog).replace(".cdd", ".usr").toStdString();
  TCDDataBase db(userFile);
  ASSERT_TRUE(db.FindInTextFile("KEY-A"));
  EXPECT_EQ(db.Names()->Performer(), "The Band");
  EXPECT_EQ(db.Names()->Title(), "Songs");
  // The entry's two TTITLE lines decide the count, not the 12 tracks named in the query. TTITLE
  // counts from 0 and GetTrackName from 1, so track 2 is TTITLE1.
  ASSERT_EQ(db.Names()->Count(), 2);
  EXPECT_EQ(db.Names()->GetTrackName(2), "Second");
}

TEST(CddbStatusForm, TheUserChoosesAmongMatches) {
  // Each pass has its own server, settings and queue, so the cancelled choice leaves no disc for
  // the pass that takes the second match.
  for (int choice : {-1, 1}) {
    TFakeCddbServer server(Database());
    TCDDBSettings settings;
    Point(settings, server);
    // With 1 the form asks ChooseMatch; with the default 0 it would take the first match and
    // "offered" would stay 0.
    settings.NotExactAction = 1;
    TCDDBRequestList queue;
    queue.Add(Query("0c0d0e02", 2), {"KEY-N", EncodeDateTime(2026, 12, 12, 20, 0, 0)});
    TCDDBStatusForm form(settings, queue, Catalog());
    int offered = 0;
    // Replaces the "Select Match" window, which would wait for a user. The callback runs inside
    // ProcessList and refers to locals that are still alive then.
    form.ChooseMatch = [&](const TMMCDDBMatches& m) {
      offered = static_cast<int>(m.size());
      return choice;
    };
    form.ProcessList();
    EXPECT_EQ(offered, 2);
    if (choice < 0) {
      EXPECT_EQ(queue.Count(), 1u) << "a cancelled choice keeps the disc queued";
      EXPECT_FALSE(form.DataFound);
    } else {
      EXPECT_EQ(queue.Count(), 0u);
      EXPECT_EQ(form.lvRequests->topLevelItem(0)->text(4), "Night Too");  // misc sorts after jazz
    }
  }
}

TEST(CddbStatusForm, NoConnectionIsShownAndKeepsTheQueue) {
  TCDDBSettings settings;
  {
    // The server ends with this block, but its port number stays in the settings, so the lookup
    // goes to a port where nobody listens any more.
    TFakeCddbServer gone(Database());
    Point(settings, gone);
  }
  TCDDBRequestList queue;
  queue.Add(Query("7a0b1c2d", 12), {"KEY-A", EncodeDateTime(2026, 12, 12, 20, 0, 0)});
  TCDDBStatusForm form(settings, queue, Catalog());
  form.ProcessList();
  EXPECT_EQ(form.lblState->text(), "No connection");
  EXPECT_EQ(queue.Count(), 1u);
  // The button is usable again after the failure, so the user can try once more with the disc
  // still queued.
  EXPECT_TRUE(form.btnProcesslist->isEnabled());
}

// The lookup runs away from the window's thread: with 20,000 titles coming the window keeps its
// turns (a timer every 5 ms never waits 100 ms) and at most 99 titles are stored; a server that
// never answers the entry read is left at once by "Cancel", the disc staying queued.
TEST(CddbStatusForm, TheLookupLeavesTheWindowLiveAndIsCancelled) {
  struct Case {
    const char* Name;
    TFakeCddbServer::TConfig Config;
    bool Cancel;
  };
  TFakeCddbServer::TConfig many;
  // Sends the whole reply itself: titles T0 to T19999 under TTITLE0 to TTITLE19999, then the line
  // with a single dot that ends an entry.
  many.readReply = [](int fd, const std::atomic<bool>& stop) {
    std::string entry = "210 rock 7a0b1c2d CD database entry follows (until terminating `.')\r\nDTITLE=Many / Titles\r\n";
    for (int n = 0; n < 20000; ++n) entry += "TTITLE" + std::to_string(n) + "=T" + std::to_string(n) + "\r\n";
    entry += ".\r\n";
    // A send may take just a part of the data, so the loop goes on from where it stopped. Testing
    // the stop flag lets the server shut down in the middle of the reply.
    for (std::size_t at = 0; at < entry.size() && !stop;) {
      // MSG_NOSIGNAL turns a connection closed by the client into an error result; without it the
      // SIGPIPE signal could end the test program.
      const ssize_t n = ::send(fd, entry.data() + at, entry.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += static_cast<std::size_t>(n);
    }
    return true;
  };
  TFakeCddbServer::TConfig silent;
  // Only the entry read stays unanswered. Greeting and query work as usual, so the lookup is
  // waiting for the entry when the cancel comes.
  silent.silentOn = "cddb read";
  const Case cases[] = {{"20,000 titles", many, false}, {"silent", silent, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TFakeCddbServer server(Database(), c.Config);
    TCDDBSettings settings;
    Point(settings, server);
    TCDDBRequestList queue;
    queue.Add(Query("7a0b1c2d", 12), {"KEY-A", EncodeDateTime(2026, 12, 12, 20, 0, 0)});
    TCDDBStatusForm form(settings, queue, Catalog());
    QElapsedTimer whole;
    // Started after the window is built, so the time for building it does not count as a delay.
    orv::test::TEventLoopWatch watch;
    if (c.Cancel) {
      // Set before ProcessList, which does not return until the lookup ends; the timer fires
      // during that call because the window's events are still handled. The close button reads
      // "Cancel" for as long as the lookup runs.
      QTimer::singleShot(300, &form, [&] {
        EXPECT_TRUE(form.Running());
        EXPECT_EQ(form.btnClose->text(), "Cancel");
        form.btnClose->click();
      });
    }
    whole.start();
    form.ProcessList();
    watch.Stop();
    EXPECT_LT(watch.LongestMs(), 100) << watch.Describe();
    EXPECT_FALSE(form.Running());
    EXPECT_EQ(form.btnClose->text(), "Close");
    if (c.Cancel) {
      // Includes the 300 ms before the click. The server would stay silent for good, so only the
      // cancel can end the call this early.
      EXPECT_LT(whole.elapsed(), 5000) << "the cancel did not end the lookup";
      EXPECT_EQ(form.lblState->text(), "Cancelled");
      EXPECT_FALSE(form.DataFound);
      EXPECT_EQ(queue.Count(), 1u);
    } else {
      EXPECT_TRUE(form.DataFound);
      EXPECT_EQ(queue.Count(), 0u);
      TCDDataBase db(QString(Catalog()).replace(".cdd", ".usr").toStdString());
      ASSERT_TRUE(db.FindInTextFile("KEY-A"));
      EXPECT_EQ(db.Names()->Count(), 99);
      // Titles count from T0, so the 99th and last one kept is T98.
      EXPECT_EQ(db.Names()->GetTrackName(99), "T98");
    }
  }
}

TEST(CddbStatusForm, DeleteRemovesTheSelectedRequest) {
  TCDDBSettings settings;
  TCDDBRequestList queue;
  queue.Add(Query("7a0b1c2d", 12), {"A", 0});
  queue.Add(Query("0c0d0e02", 2), {"B", 0});
  TCDDBStatusForm form(settings, queue, Catalog());
  EXPECT_FALSE(form.btnDelete->isEnabled());
  form.lvRequests->topLevelItem(0)->setSelected(true);
  // Sets the selection and the current item alike, so the test does not depend on which of the two
  // the form looks at.
  form.lvRequests->setCurrentItem(form.lvRequests->topLevelItem(0));
  EXPECT_TRUE(form.btnDelete->isEnabled());
  form.DeleteSelected();
  ASSERT_EQ(queue.Count(), 1u);
  // Row and queue entry go together; B moves up to index 0.
  EXPECT_EQ(queue.Item(0).Info.Key, "B");
  EXPECT_EQ(form.lvRequests->topLevelItemCount(), 1);
}

// ---- "Title Recognition Settings" ----------------------------------------------------------

TEST(CddbSettingsForm, SiteListsOfBothServers) {
  TFakeCddbServer::TConfig first, second;
  first.sites = "one.host 8880 N0 W0 First\r\ntwo.host 8880 N0 W0 Second\r\nthree.host 8880 N0 W0 Third\r\n";
  // %PORT% has to come out as this server's own port: the port is not known before the server
  // runs, and the row must match CurrentPort to be selected.
  second.sites = "four.host 8880 N0 W0 Fourth\r\n127.0.0.1 %PORT% N0 W0 Here\r\n";
  TFakeCddbServer a(Database(), first), b(Database(), second);
  TCDDBSettings settings;
  settings.CurrentServer = "127.0.0.1";
  settings.CurrentPort = b.Port();
  TCDDBSettingsForm form(settings);
  // Both members are set before GetSites so that the first list comes from the local server and
  // not from the real default one.
  form.DefaultServer = "127.0.0.1";
  form.DefaultPort = a.Port();
  form.edEMail->setText("me@example.org");
  // The last row names the second server itself: its port is the one we connected to.
  form.GetSites();
  ASSERT_EQ(form.lvCDDBSites->topLevelItemCount(), 5);
  // The sites are in the settings object as soon as they are fetched, before OK is pressed.
  EXPECT_EQ(settings.Sites.size(), 5u);
  EXPECT_EQ(form.lvCDDBSites->topLevelItem(3)->text(0), "four.host");
  // Three rows of the first server are followed by two of the second, so the user's current server
  // is the last, index 4.
  EXPECT_EQ(form.lvCDDBSites->currentItem(), form.lvCDDBSites->topLevelItem(4));
  // The address comes from the edit field, since the settings hold none yet; the greeting sends it
  // split at the @ into user and host.
  EXPECT_TRUE(a.Received("cddb hello me@example.org example.org testapp 1.0"));
  EXPECT_TRUE(b.Received("sites"));

  // OK stores the address, the match rule and the selected server.
  form.lvCDDBSites->setCurrentItem(form.lvCDDBSites->topLevelItem(1));
  form.rbChooseMatch->setChecked(true);
  form.accept();
  EXPECT_EQ(settings.EMail, "me@example.org");
  EXPECT_EQ(settings.NotExactAction, 1);
  EXPECT_EQ(settings.CurrentServer, "two.host");
  EXPECT_EQ(settings.CurrentPort, 8880);
}

// A server typed in (one no fetched list names) is what OK stores; picking a row fills the fields;
// a name with a blank is refused and the dialog stays open.
TEST(CddbSettingsForm, AServerCanBeTypedIn) {
  TCDDBSettings settings;
  // This server is not in the site list, so the fields must start from the settings and not from a
  // row.
  settings.CurrentServer = "old.host";
  settings.CurrentPort = 8880;
  settings.Sites = {{"listed.host", 888, "Somewhere"}};
  TCDDBSettingsForm form(settings);
  EXPECT_EQ(form.edServer->text(), "old.host");
  EXPECT_EQ(form.edPort->value(), 8880);
  form.lvCDDBSites->setCurrentItem(form.lvCDDBSites->topLevelItem(0));
  EXPECT_EQ(form.edServer->text(), "listed.host");
  EXPECT_EQ(form.edPort->value(), 888);
  // The blanks around the name are trimmed and accepted; only a blank inside it, as in "two words"
  // below, is refused.
  form.edServer->setText(" my.own.server ");
  form.edPort->setValue(18880);
  form.accept();
  EXPECT_EQ(form.result(), QDialog::Accepted);
  EXPECT_EQ(settings.CurrentServer, "my.own.server");
  EXPECT_EQ(settings.CurrentPort, 18880);
  // Stored and read back by a fresh settings object.
  settings.Save();
  TCDDBSettings back;
  back.Load();
  EXPECT_EQ(back.CurrentServer, "my.own.server");
  EXPECT_EQ(back.CurrentPort, 18880);

  TCDDBSettingsForm again(settings);
  orv::dialogs::TDialogService::Instance().SetScripted(true);
  // The refusal shows a message; the queued answer closes it, where otherwise the test would wait
  // for a user.
  orv::dialogs::TDialogService::Instance().QueueAnswer(IDOK);
  again.edServer->setText("two words");
  // Without this the window would be hidden anyway and could not show that accept left it open.
  again.show();
  again.accept();
  EXPECT_TRUE(again.isVisible());
  EXPECT_EQ(settings.CurrentServer, "my.own.server");
  again.reject();
  // The dialog service is one shared instance, so scripted mode is switched off again for the
  // tests that follow.
  orv::dialogs::TDialogService::Instance().SetScripted(false);
}

// ---- "Browse Database" ---------------------------------------------------------------------

namespace {

using Bytes = std::string;
// Low byte first: 0x7a0b1c2d becomes 2d 1c 0b 7a.
Bytes Le32(std::uint32_t v) {
  return Bytes{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}
// The zero is added as a string of length 1; appending the literal "\0" would add nothing, as it
// counts as empty.
Bytes Z(const std::string& s) { return s + Bytes(1, '\0'); }

struct TDisc {
  std::uint32_t id;
  std::string text;
  std::vector<std::string> tracks;
};

// An index "CDDB001.DWI" and one data file "DISCS.DWD" with the discs, in the catalogue's folder.
void WriteIndex(const QString& catalog, const std::vector<TDisc>& discs) {
  // These five bytes put the first disc's record at position 5 of the data file.
  Bytes data = "CDDB" + Bytes(1, '\1'), entries;
  for (const TDisc& d : discs) {
    // An index entry has ten bytes: id, position of the record and two zero bytes. The position is
    // the data size before this disc is appended, so this line has to come before the next.
    entries += Le32(d.id) + Le32(static_cast<std::uint32_t>(data.size())) + Bytes("\0\0", 2);
    // The track count is a single byte, so a disc here can have at most 255 tracks. Each track
    // follows as four zero bytes and its zero-terminated name.
    data += Le32(d.id) + Z(d.text) + Bytes(1, static_cast<char>(d.tracks.size()));
    for (const std::string& t : d.tracks) data += Le32(0) + Z(t);
  }
  // The entries start at 9, after the mark, a byte and the four-byte position of the file table.
  // The table follows the entries: with four discs it stands at 9 + 40 = 49.
  const Bytes index = "CDIX" + Bytes(1, '\2') + Le32(9 + static_cast<std::uint32_t>(entries.size())) + entries +
                      Bytes("\1\0", 2) + Z("DISCS") + Bytes("\0\0\0", 3);
  const fs::path dir = fs::path(catalog.toStdString()).parent_path();
  orv::test::WriteFileBytes((dir / "CDDB001.DWI").string(), index);
  orv::test::WriteFileBytes((dir / "DISCS.DWD").string(), data);
}

QStringList Shown(const TCDDBBrowseForm& f) {
  QStringList out;
  for (int i = 0; i < f.SearchListView->topLevelItemCount(); ++i) out << f.SearchListView->topLevelItem(i)->text(0);
  return out;
}

}  // namespace

TEST(CddbBrowser, SearchesTitlesTracksAndIds) {
  const QString catalog = Catalog();
  // Three of the four texts hold "rock" in different case, the first does not, so the search must
  // skip one entry and ignore case.
  WriteIndex(catalog, {{0x11111111, "Quiet / Songs", {"Calm"}},
                       {0x7a0b1c2d, "Hard Rock Band / Live", {"Intro", "Loud"}},
                       {0x22222222, "Soft rock / Ballads", {"Rain", "Wind", "All my love"}},
                       {0x33333333, "Punk Rock / Fast", {"Short"}}});
  TCDDBBrowseForm form(catalog);

  form.SearchEdit->setText("rock");
  form.Search();
  EXPECT_EQ(form.CDTitleLabel->text(), "Hard Rock Band / Live");
  EXPECT_EQ(Shown(form), (QStringList{"Intro", "Loud"}));
  EXPECT_EQ(form.SearchListView->topLevelItem(1)->text(1), "2");
  // Goes on behind the entry shown last, while Search starts again from the beginning of the
  // index.
  form.Next();
  EXPECT_EQ(form.CDTitleLabel->text(), "Soft rock / Ballads");
  form.Next();
  EXPECT_EQ(form.CDTitleLabel->text(), "Punk Rock / Fast");
  EXPECT_FALSE(form.NextBtn->isEnabled());  // the last entry stays shown

  // A track pattern: only the disc with such a track, its last track included and selected.
  form.TrackEdit->setText("love");
  form.Search();
  EXPECT_EQ(form.CDTitleLabel->text(), "Soft rock / Ballads");
  ASSERT_EQ(form.SearchListView->topLevelItemCount(), 3);
  EXPECT_TRUE(form.SearchListView->topLevelItem(2)->isSelected());
  EXPECT_FALSE(form.SearchListView->topLevelItem(0)->isSelected());

  // Disc ids in hexadecimal.
  form.TrackEdit->clear();
  form.SearchDiscIDBtn->setChecked(true);
  form.SearchEdit->setText("7a0b1c2d");
  form.Search();
  EXPECT_EQ(form.CDTitleLabel->text(), "Hard Rock Band / Live");
  // Not a hexadecimal number, so no disc can match; the rows of the hit before it are cleared.
  form.SearchEdit->setText("xyz");
  form.Search();
  EXPECT_EQ(form.CDTitleLabel->text(), "No more entries availible.");
  EXPECT_TRUE(Shown(form).isEmpty());

  // An empty search only beeps: the list keeps its rows.
  form.SearchTitleBtn->setChecked(true);
  // Puts one known row into the list, so that the empty search after it has something it could
  // wrongly clear.
  form.SearchEdit->setText("quiet");
  form.Search();
  EXPECT_EQ(Shown(form), QStringList{"Calm"});
  form.SearchEdit->clear();
  form.Search();
  EXPECT_EQ(form.BeepCount, 1);
  EXPECT_EQ(Shown(form), QStringList{"Calm"});
}

// Without an index (a fresh install) the browser opens, says so and finds nothing; an index
// written as "Cddb001.dwi" is read as the same file; a damaged index is an error.
TEST(CddbBrowser, MissingIndexOpensAnIndexOfAnyCaseIsReadDamagedIsAnError) {
  const QString catalog = Catalog();
  const fs::path dir = fs::path(catalog.toStdString()).parent_path();
  {
    TCDDBBrowseForm empty(catalog);
    EXPECT_EQ(empty.StatusPanels[2]->text(),
              QString::fromStdString("No title index \"" + (dir / "CDDB001.DWI").string() +
                                     "\"; titles found by title recognition are kept in \"" +
                                     (dir / "catalog.usr").string() + "\"."));
    empty.SearchEdit->setText("a");
    // Searching without an index must end like a search without a hit, not with an error.
    empty.Search();
    EXPECT_EQ(empty.CDTitleLabel->text(), "No more entries availible.");
    EXPECT_FALSE(empty.NextBtn->isEnabled());
  }
  WriteIndex(catalog, {{0x11223344, "Lower / Case", {"Only"}}});
  fs::rename(dir / "CDDB001.DWI", dir / "Cddb001.dwi");
  {
    TCDDBBrowseForm lower(catalog);
    EXPECT_EQ(lower.StatusPanels[2]->text(), "");
    lower.SearchEdit->setText("case");
    lower.Search();
    EXPECT_EQ(lower.CDTitleLabel->text(), "Lower / Case");
  }
  // Removed first: where file names are case-sensitive, this file would otherwise lie beside the
  // damaged index written next.
  fs::remove(dir / "Cddb001.dwi");

  // The file is nine bytes long but puts its table at 4000, which the constructor already refuses.
  orv::test::WriteFileBytes((dir / "CDDB001.DWI").string(), "CDIX\2" + Le32(4000));  // table past the end
  EXPECT_ANY_THROW(TCDDBBrowseForm form(catalog));
  // An entry pointing past its data file.
  WriteIndex(catalog, {{1, "A / B", {}}});
  Bytes index = orv::test::ReadFileBytes((dir / "CDDB001.DWI").string());
  // Position 13 is the record position of the first entry: 9 bytes of header and 4 of id. The true
  // value is 5 and the data file has 16 bytes, so 100000 lies far outside.
  index.replace(13, 4, Le32(100000));
  orv::test::WriteFileBytes((dir / "CDDB001.DWI").string(), index);
  // Opening succeeds, as the table itself is intact; the wrong position shows only when the search
  // reads the record.
  TCDDBBrowseForm form(catalog);
  form.SearchEdit->setText("a");
  EXPECT_ANY_THROW(form.Search());
  // The panel has to be enabled again on the way out of a search that throws, or the window could
  // not be used for another one.
  EXPECT_TRUE(form.SearchEdit->isEnabled());  // the search panel is usable again
}
