/*
 * Passes one message from a later start of a program to the running instance and brings back a
 * one-byte answer. Listen opens the server once; OnNewConnection gives each connection its own
 * buffer and time limit, and the read slot gathers bytes until the announced length is there, asks
 * FHandler, answers and then emits messageReceived. Send is the blocking counterpart: it needs no
 * event loop and spends a single deadline over connecting, writing and reading.
 */
#include "platform/win/InstanceChannel.h"

#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <memory>

#include <sys/socket.h>
#include <unistd.h>

#include "platform/win/NamedMutex.h"
#include "platform/win/Paths.h"

namespace {

// Lowest byte first, whatever the host's byte order: 300 (0x12C) becomes 2C 01 00 00.
QByteArray LengthPrefix(quint32 n) {
  QByteArray b(4, '\0');
  for (int i = 0; i < 4; ++i) b[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
  return b;
}

quint32 ReadLength(const QByteArray& b) {
  quint32 n = 0;
  // Where char is signed, the step through unsigned char keeps a byte of 0x80 or more from being
  // sign-extended, which would set the higher bits of n too.
  for (int i = 0; i < 4; ++i) n |= static_cast<quint32>(static_cast<unsigned char>(b[i])) << (8 * i);
  return n;
}

}  // namespace

TInstanceChannel::TInstanceChannel(const QString& name, QObject* parent) : QObject(parent), FName(name) {}

TInstanceChannel::~TInstanceChannel() = default;

QString TInstanceChannel::SocketFileName(const QString& name) {
  return QString::fromStdString(orv::paths::RuntimeDir() + "/" + TNamedMutex::EscapeName(name.toStdString()) +
                                ".sock");
}

bool TInstanceChannel::Listen() {
  // A further call only reports the server's state; it makes no new attempt.
  if (FServer) return FServer->isListening();
  QString path = SocketFileName(FName);
  QLocalServer::removeServer(path);
  FServer = new QLocalServer(this);
  FServer->setSocketOptions(QLocalServer::UserAccessOption);
  connect(FServer, &QLocalServer::newConnection, this, &TInstanceChannel::OnNewConnection);
  return FServer->listen(path);
}

void TInstanceChannel::OnNewConnection() {
  struct Peer {
    QByteArray buffer;
    bool done = false;
  };
  // One signal may stand for several waiting connections, so the queue is emptied here.
  while (QLocalSocket* peer = FServer->nextPendingConnection()) {
    // Only the instance's own user hands it commands: a peer of another user (root included) is
    // refused before anything it sends is read.
    ucred cred{};
    socklen_t length = sizeof cred;
    if (::getsockopt(static_cast<int>(peer->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 ||
        cred.uid != ::geteuid()) {
      peer->write("\0", 1);
      peer->flush();
      peer->disconnectFromServer();
      peer->deleteLater();
      continue;
    }
    auto state = std::make_shared<Peer>();
    auto finish = [peer, state] {
      if (state->done) return;
      // Set before disconnecting, which can emit disconnected at once and so enter finish again.
      state->done = true;
      peer->disconnectFromServer();
      peer->deleteLater();
    };
    QTimer::singleShot(kPeerTimeoutMs, peer, finish);
    connect(peer, &QLocalSocket::disconnected, peer, finish);
    connect(peer, &QLocalSocket::readyRead, this, [this, peer, state, finish] {
      if (state->done) return;
      state->buffer.append(peer->readAll());
      // A read may bring any part of the message: the buffer keeps it until the prefix, and then
      // the body, is whole.
      if (state->buffer.size() < 4) return;
      quint32 length = ReadLength(state->buffer);
      if (length > static_cast<quint32>(kMaxMessage)) {
        finish();
        return;
      }
      if (state->buffer.size() < 4 + static_cast<qsizetype>(length)) return;
      QByteArray message = state->buffer.mid(4, length);
      bool accepted = !FHandler || FHandler(message);
      // The length is given because the refusal is a zero byte, which would otherwise end the
      // string.
      peer->write(accepted ? "\1" : "\0", 1);
      peer->flush();
      finish();
      // Comes after the answer is flushed, so that slow slots do not use up the sender's timeout.
      if (accepted) emit messageReceived(message);
    });
  }
}

TInstanceChannel::TSendResult TInstanceChannel::Send(const QString& name, const QByteArray& message,
                                                     int timeoutMs) {
  if (message.size() > kMaxMessage) return TSendResult::Refused;
  QDeadlineTimer deadline(timeoutMs);
  QLocalSocket socket;
  for (;;) {
    socket.connectToServer(SocketFileName(name));
    if (socket.waitForConnected(static_cast<int>(deadline.remainingTime()))) break;
    // An instance that holds its mutex but does not listen yet is still starting (it listens once
    // its main window is made): it is asked again until the bound. Without one, nobody is waited for.
    if (deadline.hasExpired() || !TNamedMutex::Exists(name.toStdString())) return TSendResult::NoInstance;
    socket.abort();
    // Pauses 50 ms between tries, or less when the deadline is nearer.
    QThread::msleep(static_cast<unsigned long>(std::min<qint64>(50, deadline.remainingTime())));
  }
  socket.write(LengthPrefix(static_cast<quint32>(message.size())) + message);
  while (socket.bytesToWrite() > 0) {
    if (!socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) return TSendResult::NoInstance;
  }
  while (socket.bytesAvailable() < 1) {
    if (deadline.hasExpired() || !socket.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
      return TSendResult::NoInstance;
  }
  char answer = 0;
  socket.read(&answer, 1);
  return answer == 1 ? TSendResult::Accepted : TSendResult::Refused;
}
