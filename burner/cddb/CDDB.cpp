#include "burner/cddb/CDDB.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <vector>

#include "base/titledb/CDDBUtil.h"

namespace orv::cddb {

namespace {

// The lines of a reply without their line ends (CR LF, or LF alone from lax servers); text
// after the last line end is no line yet.
QList<QByteArray> Lines(const QByteArray& reply) {
  QList<QByteArray> out;
  qsizetype start = 0;
  for (;;) {
    const qsizetype nl = reply.indexOf('\n', start);
    if (nl < 0) break;
    QByteArray line = reply.mid(start, nl - start);
    if (line.endsWith('\r')) line.chop(1);
    out.append(line);
    start = nl + 1;
  }
  return out;
}

// The escapes of entry values: "\n" and "\t" (shown as blanks in a title) and "\\".
QString Unescape(const QString& value) {
  QString out;
  out.reserve(value.size());
  for (qsizetype i = 0; i < value.size(); ++i) {
    if (value[i] == u'\\' && i + 1 < value.size()) {
      const QChar c = value[i + 1];
      if (c == u'n' || c == u't') { out += u' '; ++i; continue; }
      if (c == u'\\') { out += u'\\'; ++i; continue; }
    }
    out += value[i];
  }
  return out;
}

}  // namespace

void SplitDiscTitle(const QString& text, QString& artist, QString& title) {
  const qsizetype slash = text.indexOf(u'/');
  if (slash >= 0) {
    artist = text.left(slash).trimmed();
    title = text.mid(slash + 1).trimmed();
    return;
  }
  const qsizetype dash = text.indexOf(QStringLiteral(" - "));
  if (dash >= 0) {
    artist = text.left(dash).trimmed();
    title = text.mid(dash + 3).trimmed();
    return;
  }
  artist = title = text;
}

QString ExtractValue(const QString& entry, const QString& key) {
  QString value;
  for (QStringView line : QStringView(entry).split(u'\n')) {
    if (line.endsWith(u'\r')) line.chop(1);
    if (line.startsWith(key)) value += line.mid(key.size());
  }
  return value;
}

TEntryTitles ParseEntryTitles(const QString& text, int maxTracks) {
  // One pass over the lines: the values of a key repeated over several lines are joined.
  maxTracks = std::max(maxTracks, 0);
  QString discTitle;
  std::vector<QString> titles(static_cast<std::size_t>(maxTracks));
  std::vector<bool> present(static_cast<std::size_t>(maxTracks), false);
  const QString dtitle = QStringLiteral("DTITLE="), ttitle = QStringLiteral("TTITLE");
  for (QStringView line : QStringView(text).split(u'\n')) {
    if (line.endsWith(u'\r')) line.chop(1);
    if (line.startsWith(dtitle)) {
      discTitle += line.mid(dtitle.size());
      continue;
    }
    if (!line.startsWith(ttitle)) continue;
    // "TTITLE" and one or two digits before the "=": no other number is a track of a CD.
    const qsizetype eq = line.indexOf(u'=');
    if (eq <= ttitle.size() || eq > ttitle.size() + 2) continue;
    const QStringView digits = line.mid(ttitle.size(), eq - ttitle.size());
    if (!std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; })) continue;
    if (digits.size() == 2 && digits[0] == u'0') continue;  // the key of track n is "TTITLE" n "="
    const int n = digits.toInt();
    if (n >= maxTracks) continue;
    titles[static_cast<std::size_t>(n)] += line.mid(eq + 1);
    present[static_cast<std::size_t>(n)] = true;
  }
  TEntryTitles out;
  out.DiscTitle = Unescape(discTitle);
  for (int n = 0; n < maxTracks && present[static_cast<std::size_t>(n)]; ++n)
    out.TrackTitles.append(Unescape(titles[static_cast<std::size_t>(n)]));
  return out;
}

int ReplyCode(const QByteArray& reply) {
  if (reply.size() < 3) return 0;
  bool ok = false;
  const int code = reply.left(3).toInt(&ok);
  return ok ? code : 0;
}

}  // namespace orv::cddb

using orv::cddb::ReplyCode;

namespace {

const QByteArray kCrLf = QByteArrayLiteral("\r\n");
const QString kNoExactMatch = QStringLiteral("202 No exact match");
const QString kHandshakeFailed = QStringLiteral("431 Handshake not successful, closing connection");
const QString kTimeout = QStringLiteral("600 Timeout");
const QString kNoConnection = QStringLiteral("000 Failure to Connect");

// A reply's first line.
QByteArray FirstLine(const QByteArray& reply) {
  qsizetype end = reply.indexOf('\n');
  QByteArray line = end < 0 ? reply : reply.left(end);
  if (line.endsWith('\r')) line.chop(1);
  return line;
}

// Clears the busy mark and drops the connection however an operation ends.
class TOperation {
 public:
  TOperation(bool& busy, std::function<void()> done) : FBusy(busy), FDone(std::move(done)) { FBusy = true; }
  ~TOperation() {
    try {
      FDone();
    } catch (...) {
      // Closing a connection that failed already: nothing more to report.
    }
    FBusy = false;
  }
  TOperation(const TOperation&) = delete;
  TOperation& operator=(const TOperation&) = delete;

 private:
  bool& FBusy;
  std::function<void()> FDone;
};

}  // namespace

TMMCDDB::TMMCDDB(QObject* owner)
    : QObject(owner), FSocket(std::make_unique<QTcpSocket>()), FTimer(std::make_unique<QTimer>()) {
  // What the server sends beyond this waits in the system's buffers until it is read: a server
  // that sends without end fills no memory here.
  FSocket->setReadBufferSize(64 * 1024);
  FTimer->setSingleShot(true);
  FTimer->setInterval(FConnectTimeOut);
  connect(FSocket.get(), &QTcpSocket::readyRead, this, &TMMCDDB::OnReadyRead);
  connect(FSocket.get(), &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
    if (FSocketError.isEmpty()) FSocketError = FSocket->errorString();
    if (FLoop != nullptr) FLoop->quit();
  });
  connect(FSocket.get(), &QTcpSocket::disconnected, this, [this] {
    if (FSocketError.isEmpty()) FSocketError = QStringLiteral("The server closed the connection");
    if (FLoop != nullptr) FLoop->quit();
  });
  connect(FTimer.get(), &QTimer::timeout, this, [this] {
    if (FLoop == nullptr) return;
    FTimedOutNow = true;
    FLoop->quit();
  });
}

TMMCDDB::~TMMCDDB() {
  FSocket->disconnect(this);
  FSocket->abort();
}

void TMMCDDB::SetConnectTimeOut(int ms) {
  ms = std::clamp(ms, 5000, 65535);
  if (ms == FConnectTimeOut) return;
  FConnectTimeOut = ms;
  FTimer->setInterval(ms);
}

void TMMCDDB::SetWord(QString& field, const QString& value, const QString& name) {
  if (value.contains(u' ')) DoError(QStringLiteral("No spaces allowed in ") + name);
  field = value;
}

// ---- events --------------------------------------------------------------------------------

void TMMCDDB::DoError(const QString& msg) {
  bool handled = false;
  if (OnError) OnError(this, msg, handled);
  if (!handled) throw EMMCDDBError(msg.toStdString());
}

void TMMCDDB::DoSendData(const QString& msg) {
  if (!OnSendData) return;
  const qsizetype end = msg.indexOf(QStringLiteral("\r\n"));
  OnSendData(this, end < 0 ? msg : msg.left(end));
}

void TMMCDDB::DoReceiveData(const QString& msg) {
  if (OnReceiveData) OnReceiveData(this, msg);
}

void TMMCDDB::DoState(const QString& msg) {
  if (OnState) OnState(this, msg);
}

// ---- the wait ------------------------------------------------------------------------------

bool TMMCDDB::Connected() const { return FSocket->state() == QAbstractSocket::ConnectedState; }

QString TMMCDDB::Decode(const QByteArray& bytes) const {
  return FUtf8 ? QString::fromUtf8(bytes) : QString::fromLatin1(bytes);
}

bool TMMCDDB::ReplyComplete() const { return FComplete; }

void TMMCDDB::TakeLine(qsizetype end) {
  QByteArray line = FReplyBuffer.mid(FReported, end - FReported);
  if (line.endsWith('\r')) line.chop(1);
  FReported = end + 1;
  if (FComplete) return;   // text after the reply belongs to none
  DoReceiveData(Decode(line));
  if (FLines++ == 0) {
    // Data follow only when the code's middle digit is 1 (210, 211, 212 ...); an error such as
    // 401 or 403 is one line.
    const int code = ReplyCode(line);
    FComplete = FForm == TReply::SingleLine || (code / 10) % 10 != 1;
  } else if (line == ".") {
    FComplete = true;
  }
}

void TMMCDDB::OnReadyRead() {
  if (FLoop == nullptr) return;  // stale text is dropped before the next command
  // No more than one byte past the limit is ever kept, and no more than kTurnBytes are taken in
  // one turn of the loop: a reply that arrived in one piece is split over turns, so the window
  // keeps its turns however much a server sends at once.
  const qsizetype old = FReplyBuffer.size();
  FReplyBuffer += FSocket->read(std::min(kMaxReplyBytes + 1 - old, kTurnBytes));
  if (FReplyBuffer.size() > kMaxReplyBytes) {
    FTooLarge = true;
    FLoop->quit();
    return;
  }
  // Only the new bytes are searched for line ends: each byte is looked at once.
  for (qsizetype from = old;;) {
    const qsizetype nl = FReplyBuffer.indexOf('\n', from);
    if (nl < 0) break;
    TakeLine(nl);
    from = nl + 1;
  }
  if (FComplete)
    FLoop->quit();
  else if (FSocket->bytesAvailable() > 0)
    QMetaObject::invokeMethod(this, &TMMCDDB::OnReadyRead, Qt::QueuedConnection);
}

TMMCDDB::TWait TMMCDDB::Wait(TReply form) {
  FForm = form;
  FReported = 0;
  FLines = 0;
  FComplete = false;
  FTimedOutNow = false;
  FTooLarge = false;
  QEventLoop loop;
  FLoop = &loop;
  FTimer->start(FConnectTimeOut);
  if (!ReplyComplete() && !FCancelled) loop.exec();
  FTimer->stop();
  FLoop = nullptr;
  if (FTooLarge) {
    // What follows belongs to no reply: the connection goes, and the reader starts afresh.
    FSocket->abort();
    FReplyBuffer.clear();
    FForm = TReply::SingleLine;
    return TWait::TooLarge;
  }
  if (FCancelled) {
    FSocket->abort();
    FSocketError = CancelledText();
    return TWait::Closed;
  }
  if (ReplyComplete()) return TWait::Replied;
  if (FTimedOutNow) {
    // The connection is dropped and the reader starts afresh: what arrives late belongs to no
    // command.
    FSocket->abort();
    FReplyBuffer.clear();
    FForm = TReply::SingleLine;
    return TWait::TimedOut;
  }
  return TWait::Closed;
}

namespace {
ECDDBSocketError TooLargeError() {
  return ECDDBSocketError(QStringLiteral("The server's reply is longer than %1 KB, which no disc entry is; the connection was dropped.")
                              .arg(TMMCDDB::kMaxReplyBytes / 1024)
                              .toStdString());
}
}  // namespace

void TMMCDDB::Cancel() {
  if (!FBusy) return;
  FCancelled = true;
  FSocketError = CancelledText();
  FSocket->abort();
  if (FLoop != nullptr) FLoop->quit();
}

// ---- commands ------------------------------------------------------------------------------

bool TMMCDDB::Connect() {
  FFailure.clear();
  if (Connected()) {
    DoSendData(QStringLiteral("Socket was already open"));
    return true;
  }
  DoState(QStringLiteral("Finding Host..."));
  if (Server.isEmpty()) Server = DefaultServer();
  if (Port == 0) Port = DefaultPort;
  FSocketError.clear();
  FReplyBuffer.clear();
  FUtf8 = false;
  FSocket->abort();
  FSocket->connectToHost(Server, static_cast<quint16>(Port));
  DoSendData(QStringLiteral("Connecting to: %1 Port: %2\r\n").arg(Server).arg(Port));
  switch (Wait(TReply::SingleLine)) {
    case TWait::TooLarge:
      throw TooLargeError();
    case TWait::TimedOut:
      FFailure = kNoConnection;
      return false;
    case TWait::Closed:
      FSocket->abort();
      throw ECDDBSocketError(FSocketError.toStdString());
    case TWait::Replied:
      break;
  }
  // 200 and 201 (read-only) let us in; 432, 433 and 434 are refusals.
  const int code = ReplyCode(FReplyBuffer);
  if (code != 200 && code != 201) {
    FFailure = Decode(FirstLine(FReplyBuffer));
    if (FFailure.isEmpty()) FFailure = kNoConnection;
    FSocket->abort();
    return false;
  }
  return true;
}

int TMMCDDB::SendCommand(const QByteArray& cmd, TReply form) {
  if (!Connected()) Connect();
  if (cmd.isEmpty() || !Connected()) return 0;
  FSocket->readAll();  // text nobody waited for is no part of this reply
  FReplyBuffer.clear();
  FSocketError.clear();
  DoSendData(QString::fromUtf8(cmd));
  FSocket->write(cmd);
  switch (Wait(form)) {
    case TWait::TooLarge:
      throw TooLargeError();
    case TWait::TimedOut:
      return -1;
    case TWait::Closed:
      FSocket->abort();
      throw ECDDBSocketError(FSocketError.toStdString());
    case TWait::Replied:
      break;
  }
  return 1;
}

bool TMMCDDB::Handshake() {
  QString email = FEmail;
  if (email.isEmpty() || !email.contains(u'@')) email = PlaceholderEmail();
  DoState(QStringLiteral("Logging in..."));
  QString host = FHostName;
  if (host.isEmpty()) host = email.mid(email.indexOf(u'@') + 1);
  const QString app = FAppName.isEmpty() ? QStringLiteral("discwright") : FAppName;
  const QString revision = FRevision.isEmpty() ? QStringLiteral("1.0") : FRevision;
  const QByteArray cmd = QStringLiteral("cddb hello %1 %2 %3 %4").arg(email, host, app, revision).toUtf8() + kCrLf;
  if (SendCommand(cmd, TReply::SingleLine) != 1) return false;
  // 200 welcomes; 402 says we are known already; 431 and anything else refuse.
  const int code = ReplyCode(FReplyBuffer);
  return code == 200 || code == 402;
}

void TMMCDDB::SetProtocolLevel() {
  // Level 6 makes the server send UTF-8; a server that refuses stays at its level, read as
  // ISO-8859-1.
  const int sent = SendCommand(QByteArrayLiteral("proto 6\r\n"), TReply::SingleLine);
  if (sent == -1) DoError(QStringLiteral("Timeout"));
  const int code = ReplyCode(FReplyBuffer);
  FUtf8 = sent == 1 && (code == 201 || (code == 502 && FirstLine(FReplyBuffer).trimmed().endsWith(" 6")));
}

QByteArray TMMCDDB::Query(const QByteArray& command) {
  DoState(QStringLiteral("Querying database..."));
  switch (SendCommand(command, TReply::MayFollow)) {
    case -1: return kTimeout.toLatin1();
    case 1: return FReplyBuffer;
    default: return {};
  }
}

QByteArray TMMCDDB::ReadEntry(const QString& category, const QString& discId) {
  if (category.isEmpty() || discId.isEmpty()) return {};
  DoState(QStringLiteral("Retrieving data..."));
  const QByteArray cmd = QStringLiteral("cddb read %1 %2").arg(category, discId).toUtf8() + kCrLf;
  switch (SendCommand(cmd, TReply::MayFollow)) {
    case -1: return kTimeout.toLatin1();
    case 1: return FReplyBuffer;
    default: return {};
  }
}

QByteArray TMMCDDB::GetSites() {
  Sites.clear();
  DoState(QStringLiteral("Asking for server list..."));
  const int sent = SendCommand(QByteArrayLiteral("sites\r\n"), TReply::MayFollow);
  if (sent == -1) return kTimeout.toLatin1();
  if (sent != 1) return {};
  const int code = ReplyCode(FReplyBuffer);
  if (code == 401) return QByteArrayLiteral("401 No site information available.");
  if (code != 210) return FReplyBuffer;
  const QList<QByteArray> lines = orv::cddb::Lines(FReplyBuffer);
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QString line = Decode(lines[i]);
    if (line.startsWith(u'.')) break;
    QStringList words = line.split(u' ', Qt::SkipEmptyParts);
    if (words.size() < 2) continue;
    TMMCDDBSite site;
    site.Site = words.takeFirst();
    // Servers at protocol level 3 and above put the protocol and an address path in each line
    // ("host cddbp 8880 - N000.00 W000.00 City"); this client speaks cddbp only.
    bool numeric = false;
    words.first().toInt(&numeric);
    if (!numeric) {
      const QString protocol = words.takeFirst();
      if (protocol.compare(QStringLiteral("cddbp"), Qt::CaseInsensitive) != 0 || words.size() < 2) continue;
      site.Port = words.takeFirst().toInt();
      words.removeFirst();  // address path
    } else {
      site.Port = words.takeFirst().toInt();
    }
    for (int skip = 0; skip < 2 && !words.isEmpty(); ++skip) words.removeFirst();  // latitude, longitude
    site.Location = words.join(u' ');
    Sites.push_back(site);
  }
  return QByteArrayLiteral("210 Ok, site information follows.");
}

void TMMCDDB::Disconnect() {
  if (!Connected()) return;
  DoState(QStringLiteral("Disconnecting..."));
  try {
    SendCommand(QByteArrayLiteral("quit\r\n"), TReply::SingleLine);
  } catch (const ECDDBSocketError&) {
    // The server may close before or instead of its goodbye.
  }
  FReplyBuffer.clear();
  FSocket->abort();
  DoState(QStringLiteral("Closed"));
}

void TMMCDDB::ClearResults() {
  TrackTitles.clear();
  Matches.clear();
  DiscTitle.clear();
  Title.clear();
  Artist.clear();
  Category.clear();
}

void TMMCDDB::RequireIdle() {
  if (FBusy) throw EMMCDDBError("A title lookup is running already; wait for it to end.");
}

// ---- replies -------------------------------------------------------------------------------

bool TMMCDDB::ParseEntry(const QByteArray& entry, QString& result) {
  if (entry.startsWith("600")) {
    result = kTimeout;
    DoError(QStringLiteral("Timeout"));
    return false;
  }
  if (entry.startsWith("700")) {
    result = QStringLiteral("700 Timeout");
    return false;
  }
  // Only a 210 reply holds an entry: 401 (no such entry), 402, 403 and 409 are errors, never
  // an entry of empty titles.
  if (ReplyCode(entry) != 210) {
    result = Decode(FirstLine(entry));
    if (result.isEmpty()) result = QStringLiteral("No answer to the entry request");
    DoError(result);
    return false;
  }
  const QString text = Decode(entry);
  Category = Decode(FirstLine(entry)).mid(4).section(u' ', 0, 0);
  orv::cddb::TEntryTitles titles = orv::cddb::ParseEntryTitles(text, kMaxTracks);
  DiscTitle = titles.DiscTitle;
  orv::cddb::SplitDiscTitle(DiscTitle, Artist, Title);
  TrackTitles = std::move(titles.TrackTitles);
  result = DiscTitle + QStringLiteral("\r\n") + QString::number(TrackTitles.size()) + QStringLiteral("\r\n") +
           TrackTitles.join(QStringLiteral("\r\n"));
  return true;
}

void TMMCDDB::ParseMatches(const QByteArray& reply) {
  const QList<QByteArray> lines = orv::cddb::Lines(reply);
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QString line = Decode(lines[i]);
    if (line == QStringLiteral(".")) break;
    TMMCDDBMatch m;
    m.Category = line.section(u' ', 0, 0);
    m.DiscID = line.section(u' ', 1, 1);
    m.DiscTitle = line.section(u' ', 2);
    if (m.Category.isEmpty() || m.DiscID.isEmpty()) continue;
    orv::cddb::SplitDiscTitle(m.DiscTitle, m.Artist, m.Title);
    Matches.push_back(m);
  }
}

// ---- operations ----------------------------------------------------------------------------

void TMMCDDB::ProcessRequests(const TCDDBRequestList& requests, QString& result) {
  RequireIdle();
  FCancelled = false;
  TOperation operation(FBusy, [this] { Disconnect(); });
  result.clear();
  ClearResults();
  if (!Connect()) {
    result = FFailure;
    DoError(result);
    return;
  }
  if (!Handshake()) {
    result = kHandshakeFailed;
    DoError(result);
    return;
  }
  SetProtocolLevel();
  for (std::size_t i = 0; i < requests.Count(); ++i) {
    ClearResults();
    CurrentIndex = static_cast<int>(i);
    // One line only: a stored request can never send a second command.
    QByteArray command = QByteArray::fromStdString(requests.Item(i).Query);
    const qsizetype end = command.indexOf('\r') >= 0 ? command.indexOf('\r') : command.indexOf('\n');
    if (end >= 0) command.truncate(end);
    if (command.isEmpty()) continue;
    const QByteArray reply = Query(command + kCrLf);
    const int code = ReplyCode(reply);
    switch (code) {
      case 200: {
        const QString line = Decode(FirstLine(reply));
        QueryCategory = line.section(u' ', 1, 1);
        QueryDiscID = line.section(u' ', 2, 2);
        QueryTitle = line.section(u' ', 3);
        if (ParseEntry(ReadEntry(QueryCategory, QueryDiscID), result) && OnDataFound) {
          OnDataFound(this, static_cast<int>(i));
        }
        break;
      }
      case 202:
        result = kNoExactMatch;
        DoError(result);
        break;
      case 210:  // several exact matches (protocol level 4 and above)
      case 211: {
        ParseMatches(reply);
        if (Matches.empty()) {
          result = kNoExactMatch;
          break;
        }
        int m = 0;
        if (!UseFirstMatch && OnSelectMatch) {
          m = -1;
          OnSelectMatch(this, Matches, m);
        }
        if (m < 0 || m >= static_cast<int>(Matches.size())) break;
        QueryDiscID = Matches[static_cast<std::size_t>(m)].DiscID;
        QueryCategory = Matches[static_cast<std::size_t>(m)].Category;
        QueryTitle = Matches[static_cast<std::size_t>(m)].DiscTitle;
        const bool found = ParseEntry(ReadEntry(QueryCategory, QueryDiscID), result);
        Matches.clear();
        if (found && OnDataFound) OnDataFound(this, static_cast<int>(i));
        break;
      }
      case 403:
        result = QStringLiteral("403 Database entry Is corrupt");
        DoError(result);
        break;
      case 409:
        result = QStringLiteral("409 No handshake");
        DoError(result);
        break;
      case 600:
        DoError(QStringLiteral("Timeout"));
        break;
      default:
        break;
    }
    if (code == 700) break;
  }
}

int TMMCDDB::FetchSites() {
  RequireIdle();
  FCancelled = false;
  TOperation operation(FBusy, [this] { Disconnect(); });
  Sites.clear();
  if (!Connect()) {
    DoError(FFailure);
    return 0;
  }
  if (!Handshake()) {
    DoError(kHandshakeFailed);
    return 0;
  }
  SetProtocolLevel();
  const QByteArray reply = GetSites();
  return reply.startsWith("210") ? static_cast<int>(Sites.size()) : 0;
}
