// TMMCDDB: looks disc titles up on a CDDB server over the CDDB line protocol (cddbp, TCP).
//
// A session: connect and read the greeting (200/201 let us in; 432-434 and anything else are
// the server's refusal, raised as an error with the server's line), "cddb hello" (200, or 402
// "already shook hands"; anything else is a refusal), "proto 6" so that replies come in UTF-8
// (a server that knows only lower levels is read as ISO-8859-1), then per disc "cddb query" and,
// for an exact or chosen inexact match, "cddb read"; "quit" at the end.
//
// Replies are read line by line whatever the TCP segments: a reply is complete with its first
// line unless its code says that data follow (second digit 1: 210, 211, 212 ...), then with
// the "." line. Each piece that arrives is looked at once (the work grows with the reply, not
// with its square), and a reply longer than kMaxReplyBytes drops the connection: a CD has at
// most 99 tracks and an entry's texts are small, so nothing longer is an entry. At most 99
// track titles are kept. Every wait runs a local event loop (the window stays responsive) and ends with
// the reply, the time-out (the connection is dropped and the reader starts afresh) or a socket
// error (raised as ECDDBSocketError). One operation at a time: a second one started while the
// first waits (from an event handler of the window) is refused.
//
// Main thread only.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

#include "platform/vcl/Exception.h"

class QTcpSocket;
class QTimer;
class QEventLoop;
class TCDDBRequestList;

// An error of the client; raised when no OnError handler declares it handled.
class EMMCDDBError : public Exception {
 public:
  using Exception::Exception;
};

// The connection failed or broke (host not found, refused, reset, closed by the server).
class ECDDBSocketError : public Exception {
 public:
  using Exception::Exception;
};

struct TMMCDDBSite {
  QString Site;
  int Port = 0;
  QString Location;
};
using TMMCDDBSites = std::vector<TMMCDDBSite>;

struct TMMCDDBMatch {
  QString Category, DiscTitle, Title, Artist, DiscID;
};
using TMMCDDBMatches = std::vector<TMMCDDBMatch>;

namespace orv::cddb {
// "Artist / Title" (or "Artist - Title") into its parts, trimmed; without a separator both are
// the whole text.
void SplitDiscTitle(const QString& text, QString& artist, QString& title);
// The concatenated values of every line "<key>value" of an entry (CR LF or LF lines), in order.
QString ExtractValue(const QString& entry, const QString& key);
// The reply code of a reply (its first three characters as a number), 0 when they are none.
int ReplyCode(const QByteArray& reply);
// The titles of an entry's text (one pass over its lines): the disc title (DTITLE= lines joined)
// and the track titles of TTITLE0=, TTITLE1= ... as far as the numbers go on without a gap, at
// most MaxTracks of them; escapes resolved.
struct TEntryTitles {
  QString DiscTitle;
  QStringList TrackTitles;
};
TEntryTitles ParseEntryTitles(const QString& text, int maxTracks);
}  // namespace orv::cddb

class TMMCDDB : public QObject {
  Q_OBJECT

 public:
  using TMMCDDBErrorEvent = std::function<void(TMMCDDB* sender, const QString& msg, bool& handled)>;
  using TMMCDDBSendData = std::function<void(TMMCDDB* sender, const QString& msg)>;
  using TMMCDDBReceivedData = std::function<void(TMMCDDB* sender, const QString& msg)>;
  using TMMCDDBSelectMatch = std::function<void(TMMCDDB* sender, const TMMCDDBMatches& matches, int& match)>;
  using TMMCDDBState = std::function<void(TMMCDDB* sender, const QString& msg)>;
  using TMMCDDBDataFound = std::function<void(TMMCDDB* sender, int itemIndex)>;

  static constexpr int DefaultPort = 8880;
  // The longest reply taken from a server.
  static constexpr qsizetype kMaxReplyBytes = 1 << 20;
  static constexpr qsizetype kTurnBytes = 64 << 10;  // taken from the socket per turn of the loop
  // The most track titles an entry gives (a CD's tracks).
  static constexpr int kMaxTracks = 99;
  // The server used when none is set.
  static QString DefaultServer() { return QStringLiteral("gnudb.gnudb.org"); }
  // Sent as the user when the e-mail address set is empty or has no at sign.
  static QString PlaceholderEmail() { return QStringLiteral("user@localhost.invalid"); }

  explicit TMMCDDB(QObject* owner = nullptr);
  ~TMMCDDB() override;

  TMMCDDBErrorEvent OnError;
  TMMCDDBSendData OnSendData;
  TMMCDDBReceivedData OnReceiveData;
  TMMCDDBSelectMatch OnSelectMatch;
  TMMCDDBState OnState;
  TMMCDDBDataFound OnDataFound;

  int ConnectTimeOut() const { return FConnectTimeOut; }
  void SetConnectTimeOut(int ms);  // clamped to 5000..65535
  QString HostName() const { return FHostName; }
  void SetHostName(const QString& v) { SetWord(FHostName, v, QStringLiteral("HostName")); }
  QString AppName() const { return FAppName; }
  void SetAppName(const QString& v) { SetWord(FAppName, v, QStringLiteral("AppName")); }
  QString Revision() const { return FRevision; }
  void SetRevision(const QString& v) { SetWord(FRevision, v, QStringLiteral("Revision")); }
  QString Email() const { return FEmail; }
  void SetEmail(const QString& v) { SetWord(FEmail, v, QStringLiteral("Email")); }
  int Port = DefaultPort;
  QString Server = DefaultServer();
  bool UseFirstMatch = false;

  // Works through the queue: every request string is a whole "cddb query" command. For every
  // disc the server knows, the entry is read into the results and OnDataFound(index) fires.
  // Result: the last entry parsed or the last error text. Errors go through DoError (raised
  // unless handled); connection failures raise ECDDBSocketError.
  void ProcessRequests(const TCDDBRequestList& requests, QString& result);
  // The server's site list into Sites; the number of sites, 0 on any failure.
  int FetchSites();

  // True while an operation waits for the server.
  bool Busy() const { return FBusy; }
  // Ends the running operation at its wait: the connection is dropped and the operation raises
  // ECDDBSocketError with CancelledText(). Called on the object's own thread (post it there).
  void Cancel();
  static QString CancelledText() { return QStringLiteral("The title lookup was cancelled."); }

  // Results of the last entry read.
  QStringList TrackTitles;
  QString DiscTitle, Title, Artist, Category;
  QString QueryCategory, QueryDiscID, QueryTitle;
  int CurrentIndex = -1;
  TMMCDDBSites Sites;
  TMMCDDBMatches Matches;

  // Test hook: the time-out below the user's minimum (milliseconds).
  void SetTimeOutForTests(int ms) { FConnectTimeOut = ms; }

 protected:
  void DoError(const QString& msg);
  void DoSendData(const QString& msg);
  void DoReceiveData(const QString& msg);
  void DoState(const QString& msg);

 private:
  enum class TReply { SingleLine, MayFollow };
  enum class TWait { Replied, TimedOut, Closed, TooLarge };

  bool Connect();
  // 1 reply received, 0 nothing sent, -1 timed out.
  int SendCommand(const QByteArray& cmd, TReply form);
  bool Handshake();
  void SetProtocolLevel();
  QByteArray Query(const QByteArray& command);
  QByteArray ReadEntry(const QString& category, const QString& discId);
  QByteArray GetSites();
  void Disconnect();
  void ClearResults();
  bool Connected() const;

  TWait Wait(TReply form);
  void OnReadyRead();
  // The line of the reply that ends at End (its line feed): told, and looked at for the end.
  void TakeLine(qsizetype end);
  bool ReplyComplete() const;
  QString Decode(const QByteArray& bytes) const;
  // The titles of a "cddb read" reply into the results; false (after DoError) when it holds none.
  bool ParseEntry(const QByteArray& entry, QString& result);
  void ParseMatches(const QByteArray& reply);
  void SetWord(QString& field, const QString& value, const QString& name);
  void RequireIdle();

  std::unique_ptr<QTcpSocket> FSocket;
  std::unique_ptr<QTimer> FTimer;
  QEventLoop* FLoop = nullptr;       // the running wait's loop
  int FConnectTimeOut = 30000;
  QString FHostName, FAppName, FRevision = QStringLiteral("1.0"), FEmail;
  bool FBusy = false;
  bool FUtf8 = false;                // "proto 6" accepted
  TReply FForm = TReply::SingleLine;
  QByteArray FReplyBuffer;
  QString FSocketError;              // set by a socket error during a wait
  QString FFailure;                  // why the last Connect failed
  qsizetype FReported = 0;           // reply bytes passed to OnReceiveData
  int FLines = 0;                    // lines of the reply taken
  bool FComplete = false;            // the reply's last line has come
  bool FTimedOutNow = false;
  bool FTooLarge = false;            // the reply passed kMaxReplyBytes
  bool FCancelled = false;           // Cancel came during this operation
};
