// The CDDB client against a small server started on a local port, its settings and queue as
// stored, the request and settings windows, and the browser of the binary title index.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QElapsedTimer>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <cddb/cddb.h>

#include <fstream>

#include "base/titledb/CDDBUtil.h"
#include "base/tools/DateTime.h"
#include "burner/cddb/CDDB.h"
#include "burner/cddb/CDDBForms.h"
#include "burner/cddb/CDDBSettings.h"
#include "burner/cddb/tests/FakeCddbServer.h"
#include "platform/registry/RegistryQt.h"
#include "tests/support/EventLoopWatch.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using orv::test::TFakeCddbServer;

namespace {

// Twelve tracks; the third title is split over two lines.
const std::string kBandEntry =
    "# xmcd\n#\n# Track frame offsets:\n#\t150\n#\n# Disc length: 2400 seconds\n#\n# Revision: 3\n"
    "DISCID=7a0b1c2d\nDTITLE=The Band / Songs of \nDTITLE=Love\nDYEAR=1999\nDGENRE=Rock\n"
    "TTITLE0=Opening\nTTITLE1=One\nTTITLE2=Two\nTTITLE3=A very long title that \nTTITLE3=goes on\n"
    "TTITLE4=Four\nTTITLE5=Five\nTTITLE6=Six\nTTITLE7=Seven\nTTITLE8=Eight\nTTITLE9=Nine\n"
    "TTITLE10=Ten\nTTITLE11=Eleven\nEXTD=\nEXTT0=\nPLAYORDER=\n";

// The third word is the file name the fake server looks for in each category folder, so it must
// stay equal to the id used in Database(). After the track count 12 come twelve frame offsets and
// then the length, 2400 seconds. The line end is part of the request; the server strips it before
// recording the command.
const std::string kQuery = "cddb query 7a0b1c2d 12 150 15000 30000 45000 60000 75000 90000 105000 120000 135000 150000 165000 2400\r\n";

// Returns the root folder, with the entry one level below in "rock", as the server expects.
// AddEntry truncates an existing file, so a test may call this again for another server without
// doubling the entry.
fs::path Database() {
  const fs::path db = fs::path(orv::test::CaseDir()) / "cddb-db";
  TFakeCddbServer::AddEntry(db, "rock", "7a0b1c2d", kBandEntry);
  return db;
}

// With one request in the list, the index handed to OnDataFound is 0, which is why the tests
// compare the found list with {0}.
TCDDBRequestList OneRequest(const std::string& query = kQuery, const std::string& key = "KEY-1") {
  TCDDBRequestList list;
  list.Add(query, {key, EncodeDateTime(2026, 12, 12, 20, 15, 0)});
  return list;
}

// Collects what the client reports through its callbacks. The handlers capture this object's
// address, so it must not be moved after Attach and must live through each operation of the
// client.
struct TEvents {
  QStringList errors, states, sent, received;
  std::vector<int> found;
  // When true, OnError marks the error as handled, so ProcessRequests returns and the test can
  // read the collected texts. When false, the error stays unhandled.
  bool handleAll = false;
  // OnSelectMatch is left alone here, so a test that needs a choice between matches installs its
  // own handler besides this one.
  void Attach(TMMCDDB& c) {
    c.OnError = [this](TMMCDDB*, const QString& m, bool& handled) {
      errors << m;
      handled = handleAll;
    };
    c.OnState = [this](TMMCDDB*, const QString& m) { states << m; };
    c.OnSendData = [this](TMMCDDB*, const QString& m) { sent << m; };
    c.OnReceiveData = [this](TMMCDDB*, const QString& m) { received << m; };
    c.OnDataFound = [this](TMMCDDB*, int i) { found.push_back(i); };
  }
};

// The server binds to port 0 and learns its real port in its constructor, so it has to exist
// before this call. The application name has no blank because SetAppName refuses one.
void PointAt(TMMCDDB& c, const TFakeCddbServer& server) {
  c.Server = QStringLiteral("127.0.0.1");
  c.Port = server.Port();
  c.SetEmail(QStringLiteral("tester@example.org"));
  c.SetAppName(QStringLiteral("DiscWright"));
}

}  // namespace

// ---- text rules ----------------------------------------------------------------------------

TEST(CddbText, DiscTitleSplitsIntoArtistAndTitle) {
  // A text without a separator serves as both parts: "Album" gives artist Album and title Album.
  // Blanks around the two parts are trimmed, while a later " / " stays inside the title.
  struct {
    QString text, artist, title;
  } cases[] = {
      {"Band / Album", "Band", "Album"},
      {"Band - Album", "Band", "Album"},
      {"Album", "Album", "Album"},
      {"AC/DC / Back in Black", "AC", "DC / Back in Black"},  // the first slash splits
      {"  Spaced  /  Out  ", "Spaced", "Out"},
  };
  for (const auto& c : cases) {
    QString artist, title;
    orv::cddb::SplitDiscTitle(c.text, artist, title);
    EXPECT_EQ(artist, c.artist) << c.text.toStdString();
    EXPECT_EQ(title, c.title) << c.text.toStdString();
  }
}

TEST(CddbText, ValuesAreFoundByTheirWholeKeyAndJoined) {
  const QString entry = QString::fromStdString(kBandEntry);
  EXPECT_EQ(orv::cddb::ExtractValue(entry, "TTITLE1="), "One");  // not TTITLE10 or TTITLE11
  EXPECT_EQ(orv::cddb::ExtractValue(entry, "TTITLE11="), "Eleven");
  // The two TTITLE3 lines are joined with nothing in between, so the blank that ends the first one
  // must survive the reading; trimming each line would give "thatgoes on". The DTITLE pair depends
  // on the same rule.
  EXPECT_EQ(orv::cddb::ExtractValue(entry, "TTITLE3="), "A very long title that goes on");
  EXPECT_EQ(orv::cddb::ExtractValue(entry, "DTITLE="), "The Band / Songs of Love");
  EXPECT_EQ(orv::cddb::ExtractValue(entry, "TTITLE12="), "");
}

TEST(CddbText, CommaTextRoundTripsAndReadsTheOlderForm) {
  const QList<QStringList> lists = {
      {"KEY", "2026-12-12T20:15:00", "cddb query 7a0b1c2d 2 150 900 62"},
      {"a,b", "say \"hi\"", ""},
      {"plain"},
  };
  // The second list holds the hard cases for quoting: a comma inside an item and quotation marks
  // inside an item. The first has items with blanks, which would fall apart if written unquoted.
  for (const QStringList& l : lists) EXPECT_EQ(orv::cddb::FromCommaText(orv::cddb::ToCommaText(l)), l);
  // Unquoted blanks separate items, as the class library reads them.
  EXPECT_EQ(orv::cddb::FromCommaText("a b,\"c d\""), (QStringList{"a", "b", "c d"}));
}

TEST(CddbText, QueueTimesReadInIsoAndOlderForms) {
  double t = 0;
  // Day 24 cannot be a month, so a reader that swaps day and month in the dotted or the slashed
  // form fails here. The slashed form also needs its PM applied: 8:15 becomes 20:15.
  const double expected = EncodeDateTime(2026, 12, 24, 20, 15, 0);
  for (const char* text : {"2026-12-24T20:15:00", "24.12.2026 20:15:00", "12/24/2026 8:15:00 PM"}) {
    ASSERT_TRUE(orv::cddb::ParseQueueTime(QString::fromLatin1(text), t)) << text;
    EXPECT_NEAR(t, expected, 1e-6) << text;
  }
  EXPECT_FALSE(orv::cddb::ParseQueueTime("not a date", t));
  // Whatever form was read, the time is written back in the ISO form.
  EXPECT_EQ(orv::cddb::QueueTimeText(expected), "2026-12-24T20:15:00");
}

// ---- the component's properties ------------------------------------------------------------

TEST(CddbClient, PropertiesAreCheckedAsTheyAreSet) {
  TMMCDDB c;
  // Values outside the range are moved to the nearest limit instead of refused: 1000 becomes 5000
  // and 100000 becomes 65535. Shorter waits in the tests below therefore go through
  // SetTimeOutForTests.
  c.SetConnectTimeOut(1000);
  EXPECT_EQ(c.ConnectTimeOut(), 5000);
  c.SetConnectTimeOut(100000);
  EXPECT_EQ(c.ConnectTimeOut(), 65535);
  // The text of the error is checked as well as its type, which EXPECT_THROW alone cannot do.
  try {
    c.SetHostName("my host");
    FAIL() << "a blank was taken";
  } catch (const EMMCDDBError& e) {
    EXPECT_EQ(e.Message(), "No spaces allowed in HostName");
  }
  EXPECT_THROW(c.SetEmail("a b@c"), EMMCDDBError);
  EXPECT_THROW(c.SetAppName("a b"), EMMCDDBError);
  EXPECT_THROW(c.SetRevision("1 0"), EMMCDDBError);
}

// ---- against the server --------------------------------------------------------------------

TEST(CddbClient, ExactMatchGivesTheEntry) {
  TFakeCddbServer server(Database());
  TMMCDDB c;
  PointAt(c, server);
  TEvents ev;
  ev.Attach(c);
  QString result;
  c.ProcessRequests(OneRequest(), result);
  // The later checks read the titles of this entry, so the test stops here, showing the collected
  // errors, when nothing was found.
  ASSERT_EQ(ev.found, std::vector<int>{0}) << ev.errors.join("; ").toStdString();
  EXPECT_EQ(c.Category, "rock");
  EXPECT_EQ(c.QueryDiscID, "7a0b1c2d");
  EXPECT_EQ(c.Artist, "The Band");
  EXPECT_EQ(c.Title, "Songs of Love");
  ASSERT_EQ(c.TrackTitles.size(), 12);
  EXPECT_EQ(c.TrackTitles[1], "One");
  EXPECT_EQ(c.TrackTitles[3], "A very long title that goes on");
  EXPECT_EQ(c.TrackTitles[11], "Eleven");
  // The result text holds the disc title, the number of tracks and then the titles, each on a line
  // ended by CR LF.
  EXPECT_TRUE(result.startsWith("The Band / Songs of Love\r\n12\r\nOpening\r\n"));
  // The session as the server saw it.
  const auto cmds = server.Commands();
  // A full session has five commands: hello, proto, query, read and quit. The order is fixed,
  // since the query supplies the category that the read needs.
  ASSERT_GE(cmds.size(), 5u);
  // The full address goes out as the user word and its part after the at sign as the host word.
  // The closing 1.0 is the revision the client uses when none has been set.
  EXPECT_EQ(cmds[0], "cddb hello tester@example.org example.org DiscWright 1.0");
  EXPECT_EQ(cmds[1], "proto 6");
  EXPECT_EQ(cmds[2] + "\r\n", kQuery);
  EXPECT_EQ(cmds[3], "cddb read rock 7a0b1c2d");
  EXPECT_EQ(cmds.back(), "quit");
  EXPECT_TRUE(ev.states.contains("Closed"));
  EXPECT_EQ(ev.sent.front(), QString("Connecting to: 127.0.0.1 Port: %1").arg(server.Port()));
  EXPECT_TRUE(ev.received.contains("DTITLE=Love"));  // every line of the entry, one call each
}

TEST(CddbClient, PlaceholderAddressWithoutAnAtSign) {
  TFakeCddbServer server(Database());
  TMMCDDB c;
  PointAt(c, server);
  // An address without an at sign has no host part to send, so the placeholder replaces it in both
  // words of the hello line and "nobody" does not appear.
  c.SetEmail("nobody");
  QString result;
  c.ProcessRequests(OneRequest(), result);
  const QString hello = QString::fromStdString(server.Commands().at(0));
  EXPECT_EQ(hello, "cddb hello " + TMMCDDB::PlaceholderEmail() + " " + TMMCDDB::PlaceholderEmail().section('@', 1) +
                       " DiscWright 1.0");
}

// Replies cut into segments of a few bytes are read whole: the matches of a 211 reply, an
// entry of several segments.
TEST(CddbClient, InexactMatchesSplitOverSegments) {
  const fs::path db = Database();
  // The same id in a second category makes the server answer 211 with two lines. It sorts them by
  // category, so index 0 is misc and index 1 is rock.
  TFakeCddbServer::AddEntry(db, "misc", "7a0b1c2d", "DTITLE=Other / Record\nTTITLE0=X\n");
  // Size 0 sends each reply in one piece, 7 cuts lines at changing places, and 1 separates even CR
  // from LF. With 3 ms after each byte, an entry of over 400 bytes takes more than 1.2 seconds to
  // arrive.
  for (std::size_t segment : {std::size_t(0), std::size_t(7), std::size_t(1)}) {
    TFakeCddbServer::TConfig config;
    config.segmentBytes = segment;
    TFakeCddbServer server(db, config);
    TMMCDDB c;
    PointAt(c, server);
    TEvents ev;
    ev.Attach(c);
    std::vector<std::size_t> offered;
    c.OnSelectMatch = [&](TMMCDDB*, const TMMCDDBMatches& m, int& match) {
      offered.push_back(m.size());
      // Inside the handler a failed ASSERT leaves only the handler, not the test. It still
      // protects the two element accesses below.
      ASSERT_EQ(m.size(), 2u);
      EXPECT_EQ(m[0].Category, "misc");
      EXPECT_EQ(m[0].Artist, "Other");
      EXPECT_EQ(m[1].DiscTitle, "The Band / Songs of Love");
      // Choosing index 1 must lead to a read from rock, the category of that match line, which the
      // last check of the loop confirms.
      match = 1;
    };
    QString result;
    c.ProcessRequests(OneRequest(), result);
    EXPECT_EQ(offered, std::vector<std::size_t>{2}) << "segment " << segment;
    EXPECT_EQ(ev.found, std::vector<int>{0}) << "segment " << segment;
    EXPECT_EQ(c.TrackTitles.size(), 12) << "segment " << segment;
    EXPECT_TRUE(server.Received("cddb read rock 7a0b1c2d"));
  }
}

TEST(CddbClient, MatchChoice) {
  const fs::path db = Database();
  TFakeCddbServer::AddEntry(db, "misc", "7a0b1c2d", "DTITLE=Other / Record\nTTITLE0=X\n");
  {  // the first match without asking
    TFakeCddbServer server(db);
    TMMCDDB c;
    PointAt(c, server);
    // The server lists misc before rock, so taking the first match yields "Other / Record". The
    // handler is installed only to prove that it isn't called.
    c.UseFirstMatch = true;
    bool asked = false;
    c.OnSelectMatch = [&](TMMCDDB*, const TMMCDDBMatches&, int&) { asked = true; };
    QString result;
    c.ProcessRequests(OneRequest(), result);
    EXPECT_FALSE(asked);
    EXPECT_EQ(c.Title, "Record");
  }
  {  // a handler that leaves -1 skips the disc: no read, nothing found
    TFakeCddbServer server(db);
    TMMCDDB c;
    PointAt(c, server);
    TEvents ev;
    ev.Attach(c);
    c.OnSelectMatch = [&](TMMCDDB*, const TMMCDDBMatches&, int&) {};
    QString result;
    c.ProcessRequests(OneRequest(), result);
    EXPECT_TRUE(ev.found.empty());
    // Received compares the start of each recorded command, so this covers a read of either
    // category.
    EXPECT_FALSE(server.Received("cddb read"));
  }
}

// Each reply of the table gives the titles or its error; handled errors let the next request
// be asked.
TEST(CddbClient, ReplyTable) {
  using TConfig = TFakeCddbServer::TConfig;
  // Builds a default configuration with one change. The parameter is a plain function pointer, so
  // the lambdas passed in cannot capture anything.
  auto with = [](void (*set)(TConfig&)) {
    TConfig c;
    set(c);
    return c;
  };
  // The expected texts show where an error comes from. For an unknown disc the server says "202 No
  // match for disc ID ...", yet the client reports its own wording, while the 401 line arrives as
  // sent. A 500 reply to hello is reported as 431. A refused protocol level is not an error: the
  // session goes on and finds the titles.
  struct {
    const char* name;
    TConfig config;
    std::string query;
    QString error;  // empty: titles found
  } cases[] = {
      {"no match", {}, "cddb query 00000001 1 150 60\r\n", "202 No exact match"},
      {"211 without lines",
       with([](TConfig& c) { c.queryReply = "211 Found inexact matches, list follows\r\n.\r\n"; }), kQuery, ""},
      {"401 on read", with([](TConfig& c) { c.queryReply = "200 rock 0badf00d Ghost / Disc\r\n"; }), kQuery,
       "401 rock 0badf00d No such CD entry in database."},
      {"403", with([](TConfig& c) { c.queryReply = "403 Database entry is corrupt.\r\n"; }), kQuery,
       "403 Database entry Is corrupt"},
      {"409", with([](TConfig& c) { c.queryReply = "409 No handshake.\r\n"; }), kQuery, "409 No handshake"},
      {"5xx on hello", with([](TConfig& c) { c.helloReply = "500 Command syntax error."; }), kQuery,
       "431 Handshake not successful, closing connection"},
      {"431 on hello", with([](TConfig& c) { c.helloReply = "431 Handshake not successful, closing connection."; }),
       kQuery, "431 Handshake not successful, closing connection"},
      {"refused greeting", with([](TConfig& c) { c.greeting = "432 No connections allowed: permission denied."; }),
       kQuery, "432 No connections allowed: permission denied."},
      {"old protocol level", with([](TConfig& c) { c.proto6 = false; }), kQuery, ""},
  };
  for (auto& c : cases) {
    TFakeCddbServer server(Database(), c.config);
    TMMCDDB client;
    PointAt(client, server);
    TEvents ev;
    ev.Attach(client);
    // Errors must be handled here, otherwise the first failing row would leave the loop with an
    // exception.
    ev.handleAll = true;
    QString result;
    client.ProcessRequests(OneRequest(c.query), result);
    // This row fits neither branch below, as it ends with neither titles nor an error, so it is
    // checked on its own and skips the rest.
    if (std::string(c.name) == "211 without lines") {
      // No match line counts as no match, without an error.
      EXPECT_TRUE(ev.errors.isEmpty()) << c.name;
      EXPECT_EQ(result, "202 No exact match") << c.name;
      EXPECT_TRUE(ev.found.empty()) << c.name;
      continue;
    }
    if (c.error.isEmpty()) {
      EXPECT_EQ(ev.found, std::vector<int>{0}) << c.name << ": " << ev.errors.join("; ").toStdString();
      EXPECT_EQ(client.TrackTitles.size(), 12) << c.name;
    } else {
      // The whole list is compared, so a second error, for instance from the connection closing
      // after a refusal, would fail the row.
      EXPECT_EQ(ev.errors, QStringList{c.error}) << c.name;
      EXPECT_TRUE(ev.found.empty()) << c.name;
    }
  }
}

TEST(CddbClient, UnhandledErrorsAreRaised) {
  TFakeCddbServer server(Database());
  TMMCDDB c;
  PointAt(c, server);
  QString result;
  try {
    c.ProcessRequests(OneRequest("cddb query 00000001 1 150 60\r\n"), result);
    FAIL() << "no error";
  } catch (const EMMCDDBError& e) {
    EXPECT_EQ(e.Message(), "202 No exact match");
  }
  EXPECT_EQ(server.Commands().back(), "quit");  // the connection is closed all the same
}

// A silent server: the wait ends at the time-out with "Timeout", the connection is dropped, and
// the next operation starts with a fresh reader.
TEST(CddbClient, TimeOutResetsTheReader) {
  TFakeCddbServer::TConfig silent;
  // The server records the read command but sends nothing and keeps the connection open, so only
  // the client's own time-out can end the wait.
  silent.silentOn = "cddb read";
  TFakeCddbServer mute(Database(), silent);
  TMMCDDB c;
  PointAt(c, mute);
  c.SetTimeOutForTests(300);
  TEvents ev;
  ev.Attach(c);
  ev.handleAll = true;
  QString result;
  c.ProcessRequests(OneRequest(), result);
  EXPECT_EQ(ev.errors, QStringList{"Timeout"});
  EXPECT_TRUE(ev.found.empty());

  // The same client object is used again on purpose: anything left over from the broken read would
  // spoil this session. The found list needs no clearing, as it was just checked to be empty.
  TFakeCddbServer good(Database());
  PointAt(c, good);
  ev.errors.clear();
  c.ProcessRequests(OneRequest(), result);
  EXPECT_TRUE(ev.errors.isEmpty()) << ev.errors.join("; ").toStdString();
  EXPECT_EQ(ev.found, std::vector<int>{0});
}

TEST(CddbClient, ConnectionFailuresAreErrors) {
  TMMCDDB c;
  c.Server = "127.0.0.1";
  {
    // A port nobody listens on.
    TFakeCddbServer probe(Database());
    // The probe is destroyed at the end of the block, which closes its listening socket, while its
    // port number stays in the client.
    c.Port = probe.Port();
  }
  QString result;
  EXPECT_THROW(c.ProcessRequests(OneRequest(), result), ECDDBSocketError);
  // The busy mark must be cleared on the way out of a failed connection too. Otherwise FetchSites
  // below would be turned away as a second operation instead of failing on the socket.
  EXPECT_FALSE(c.Busy());
  EXPECT_THROW(c.FetchSites(), ECDDBSocketError);
  EXPECT_FALSE(c.Busy());
}

TEST(CddbClient, OneOperationAtATime) {
  TFakeCddbServer server(Database());
  TMMCDDB c;
  PointAt(c, server);
  bool refused = false;
  // The handler runs while ProcessRequests is still working, so the nested FetchSites hits a busy
  // client. The exception is caught inside the handler to let the outer operation carry on.
  c.OnState = [&](TMMCDDB* sender, const QString& msg) {
    if (msg != "Querying database...") return;
    try {
      sender->FetchSites();
    } catch (const EMMCDDBError&) {
      refused = true;
    }
  };
  QString result;
  c.ProcessRequests(OneRequest(), result);
  EXPECT_TRUE(refused);
  EXPECT_EQ(c.TrackTitles.size(), 12);
  EXPECT_FALSE(c.Busy());
}

TEST(CddbClient, SiteLists) {
  TFakeCddbServer::TConfig config;
  // Three line forms: the older one with host and port, the newer one with protocol and address
  // before the coordinates, and an http line. The http site is left out, hence two sites from
  // three lines. The location is all that follows the coordinates, blanks and comma included.
  config.sites =
      "example.host 8880 N000.00 W000.00 Some City, Country\r\n"
      "new.host cddbp 8881 - N001.00 E002.00 Another Place\r\n"
      "web.host http 80 /~cddb/cddb.cgi N001.00 E002.00 Web Only\r\n";
  TFakeCddbServer server(Database(), config);
  TMMCDDB c;
  PointAt(c, server);
  ASSERT_EQ(c.FetchSites(), 2);
  EXPECT_EQ(c.Sites[0].Site, "example.host");
  EXPECT_EQ(c.Sites[0].Port, 8880);
  EXPECT_EQ(c.Sites[0].Location, "Some City, Country");
  EXPECT_EQ(c.Sites[1].Site, "new.host");
  EXPECT_EQ(c.Sites[1].Port, 8881);
  EXPECT_EQ(c.Sites[1].Location, "Another Place");

  TFakeCddbServer none(Database());
  PointAt(c, none);
  // Without site lines the server answers 401, which counts as an empty list and not as an
  // exception.
  EXPECT_EQ(c.FetchSites(), 0);
}

// ---- hostile title servers -----------------------------------------------------------------

namespace {

// Sends Text in full (false when the client went away or the server ends).
bool SendAll(int fd, const std::string& text, const std::atomic<bool>& stop) {
  // Polling in steps of 50 ms lets the loop notice the stop flag even when the client has ceased
  // reading. The server's destructor joins this thread, so a send that blocked for good would hang
  // the test.
  for (std::size_t at = 0; at < text.size() && !stop;) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it the
    // signal could end the test process. A partial send is normal, so only the bytes taken advance
    // the position.
    const ssize_t n = ::send(fd, text.data() + at, text.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return !stop;
}

const std::string kEntryHead = "210 rock 7a0b1c2d CD database entry follows (until terminating `.')\r\nDTITLE=Many / Titles\r\n";

// Reads the resident size of the whole process, in which the fake server's thread runs too. The
// number follows the six characters of "VmRSS:"; stoll skips the blanks before it and stops at the
// unit. Without such a line the result is 0.
long long ResidentKb() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6));
  return 0;
}

}  // namespace

// Servers that send without end, one huge entry, 20,000 titles, a slow drip or a reset: the
// window's thread is never held up for long (its timers keep running every few milliseconds),
// memory stays bounded, and at most 99 track titles are stored.
TEST(CddbClient, HostileServersNeitherBlockNorFloodTheWindow) {
  using TRead = std::function<bool(int, const std::atomic<bool>&)>;
  // Read runs on the server's thread and takes over the socket once the read command has arrived;
  // returning false closes the connection. Titles counts only for rows without an Error.
  struct Case {
    const char* Name;
    TRead Read;
    const char* Error;  // the connection error, or null when the entry is read
    int Titles;
  };
  const Case cases[] = {
      {"endless",
       [](int fd, const std::atomic<bool>& stop) {
         if (!SendAll(fd, kEntryHead, stop)) return false;
         // Track numbers repeat from 0 to 98, so the limit on titles is never reached and only the
         // limit on the reply's size can end this one.
         for (long n = 0;; ++n)
           if (!SendAll(fd, "TTITLE" + std::to_string(n % 99) + "=again and again\r\n", stop)) return false;
       },
       "longer than 1024 KB", 0},
      {"huge",
       [](int fd, const std::atomic<bool>& stop) {
         // No line end comes until 100 MB later, so the size has to be checked while a line is
         // still incomplete. The same 1 MB block is sent again each time because the server's
         // memory counts in the measurement.
         if (!SendAll(fd, kEntryHead + "TTITLE0=", stop)) return false;
         const std::string mb(1 << 20, 'x');
         for (int i = 0; i < 100; ++i)
           if (!SendAll(fd, mb, stop)) return false;
         return SendAll(fd, "\r\n.\r\n", stop);
       },
       "longer than 1024 KB", 0},
      {"20,000 titles",
       [](int fd, const std::atomic<bool>& stop) {
         std::string entry = kEntryHead;
         // The lines add up to about 370 KB, well below the 1024 KB limit, so the reply is read to
         // its end and it is the limit on titles that cuts 20,000 down to 99.
         for (int n = 0; n < 20000; ++n) entry += "TTITLE" + std::to_string(n) + "=T" + std::to_string(n) + "\r\n";
         return SendAll(fd, entry + ".\r\n", stop);
       },
       nullptr, 99},
      {"slow drip",
       [](int fd, const std::atomic<bool>& stop) {
         std::string entry = kEntryHead;
         for (int n = 0; n < 3; ++n) entry += "TTITLE" + std::to_string(n) + "=Drop " + std::to_string(n) + "\r\n";
         entry += ".\r\n";
         // The reply is 142 bytes long, so at 4 ms each it takes more than half a second. A client
         // that held its thread for the whole reply would go far beyond the 100 ms allowed below.
         for (char ch : entry) {
           if (!SendAll(fd, std::string(1, ch), stop)) return false;
           std::this_thread::sleep_for(std::chrono::milliseconds(4));
         }
         return true;
       },
       nullptr, 3},
      {"reset",
       [](int fd, const std::atomic<bool>& stop) {
         SendAll(fd, kEntryHead + "TTITLE0=Half", stop);
         // Gives the client time to receive the half title before the connection breaks.
         std::this_thread::sleep_for(std::chrono::milliseconds(100));
         // Lingering switched on with a time of zero asks for an abortive close, which takes place
         // when Run closes the socket after the return.
         linger hard{1, 0};
         ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
         ::shutdown(fd, SHUT_RDWR);
         return false;
       },
       "", 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    TFakeCddbServer::TConfig config;
    config.readReply = k.Read;
    TFakeCddbServer server(Database(), config);
    TMMCDDB c;
    PointAt(c, server);
    // Long enough that the size limit or the reset, not the time-out, decides how a row ends.
    c.SetTimeOutForTests(20000);
    TEvents ev;
    ev.Attach(c);
    ev.handleAll = true;
    // The window's thread: the longest pause between the turns of its loop.
    orv::test::TEventLoopWatch watch;
    const long long before = ResidentKb();
    QString result, error;
    bool socketError = false;
    // The size limit and the broken connection arrive as ECDDBSocketError even though OnError
    // marks errors as handled, so they have to be caught here.
    try {
      c.ProcessRequests(OneRequest(), result);
    } catch (const ECDDBSocketError& e) {
      socketError = true;
      error = QString::fromStdString(e.Message());
    }
    // The turn after the operation counts too (the entry's parsing comes before it).
    QCoreApplication::processEvents();
    watch.Stop();
    EXPECT_LT(watch.LongestMs(), 100) << watch.Describe();
    // 48 MB leaves room for ordinary allocations but is less than half of what the "huge" row
    // sends, so keeping that reply whole would fail.
    EXPECT_LT(ResidentKb() - before, 48 * 1024) << "memory grew with the reply";
    EXPECT_FALSE(c.Busy());
    if (k.Error) {
      EXPECT_TRUE(socketError) << result.toStdString();
      EXPECT_TRUE(error.contains(QString::fromLatin1(k.Error))) << error.toStdString();
      EXPECT_TRUE(ev.found.empty());
    } else {
      EXPECT_FALSE(socketError) << error.toStdString();
      ASSERT_EQ(ev.found, std::vector<int>{0}) << ev.errors.join("; ").toStdString();
      ASSERT_EQ(c.TrackTitles.size(), k.Titles);
      // Numbering starts at 0, so 99 titles end with T98 and the three dripped ones with "Drop 2".
      EXPECT_EQ(c.TrackTitles.last(), k.Titles == 99 ? QString("T98") : QString("Drop 2"));
      EXPECT_EQ(c.Artist, "Many");
    }
  }
}

// ---- libcddb's client against the same server ----------------------------------------------

TEST(CddbPeer, LibcddbReadsTheSameTitles) {
  // libcddb computes the disc id from the offsets itself: the entry is stored under that id.
  cddb_disc_t* disc = cddb_disc_new();
  const int offsets[] = {150, 15000, 30000, 45000, 60000, 75000, 90000, 105000, 120000, 135000, 150000, 165000};
  // The id is known only after the tracks and the length are set, so a marker holds its place
  // while the loop adds the offsets.
  std::string query = "cddb query %ID% 12";
  for (int o : offsets) {
    cddb_track_t* t = cddb_track_new();
    cddb_track_set_frame_offset(t, o);
    // The disc takes over the track, and cddb_disc_destroy at the end frees both.
    cddb_disc_add_track(disc, t);
    query += " " + std::to_string(o);
  }
  query += " 2400\r\n";
  cddb_disc_set_length(disc, 2400);
  ASSERT_EQ(cddb_disc_calc_discid(disc), 1);
  // Eight hex digits and the closing zero.
  char id[9];
  std::snprintf(id, sizeof id, "%08x", cddb_disc_get_discid(disc));
  query.replace(query.find("%ID%"), 4, id);
  const fs::path db = fs::path(orv::test::CaseDir()) / "cddb-peer";
  // The DISCID line inside the entry still names the other id, which doesn't matter to the server:
  // it finds entries by file name.
  TFakeCddbServer::AddEntry(db, "rock", id, kBandEntry);
  TFakeCddbServer server(db);

  cddb_conn_t* conn = cddb_new();
  ASSERT_NE(conn, nullptr);
  cddb_set_server_name(conn, "127.0.0.1");
  cddb_set_server_port(conn, server.Port());
  // Keeps libcddb on the plain CDDB protocol, the one the fake server speaks. Switching off the
  // cache below makes sure the titles come from this server and not from a local copy.
  cddb_http_disable(conn);
  cddb_cache_disable(conn);
  cddb_set_email_address(conn, "tester@example.org");
  ASSERT_EQ(cddb_query(conn, disc), 1) << cddb_error_str(cddb_errno(conn));
  EXPECT_STREQ(cddb_disc_get_category_str(disc), "rock");
  // The query has filled in the category and the id that the read sends, so the order of the two
  // calls matters.
  ASSERT_EQ(cddb_read(conn, disc), 1) << cddb_error_str(cddb_errno(conn));
  EXPECT_STREQ(cddb_disc_get_artist(disc), "The Band");
  EXPECT_STREQ(cddb_disc_get_title(disc), "Songs of Love");
  // libcddb's query is ours, word for word (it puts two blanks before the length).
  EXPECT_EQ(QString::fromStdString(server.Commands().at(2)).simplified().toStdString() + "\r\n", query);
  cddb_destroy(conn);  // the server serves one client at a time

  TMMCDDB ours;
  PointAt(ours, server);
  QString result;
  ours.ProcessRequests(OneRequest(query), result);
  // The disc outlives its connection, so libcddb's titles can still be compared here. Equal counts
  // are required first, because the loop indexes both lists.
  ASSERT_EQ(ours.TrackTitles.size(), cddb_disc_get_track_count(disc));
  for (int i = 0; i < cddb_disc_get_track_count(disc); ++i) {
    EXPECT_EQ(ours.TrackTitles[i].toStdString(), cddb_track_get_title(cddb_disc_get_track(disc, i))) << i;
  }
  EXPECT_EQ(ours.Artist.toStdString(), cddb_disc_get_artist(disc));
  EXPECT_EQ(ours.Title.toStdString(), cddb_disc_get_title(disc));
  cddb_disc_destroy(disc);
}
