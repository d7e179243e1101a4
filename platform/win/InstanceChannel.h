// The hand-over from a second start of a program to its running first instance, in place of
// finding the first instance's window (and of WM_COPYDATA to a hidden window).
//
// The first instance, while it holds its single-instance TNamedMutex, listens on the local
// socket "<RuntimeDir>/<escaped name>.sock"; a second start connects, sends one message and
// reads the answer: accepted or refused. Wire format: u32 little-endian length (at most
// kMaxMessage) then the message bytes; the answer is one byte, 1 accepted, 0 refused.
// Only a peer of the instance's own user is heard (its uid from the socket); any other is refused.
// Every wait is bounded: the sender by its timeout, the listener drops a peer that has not
// sent its whole message within kPeerTimeoutMs.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>

class QLocalServer;

class TInstanceChannel : public QObject {
  Q_OBJECT

 public:
  static constexpr int kMaxMessage = 64 * 1024;
  static constexpr int kPeerTimeoutMs = 5000;

  enum class TSendResult { Accepted, Refused, NoInstance };

  // Name: the channel's name, as the mutex name of the instance (e.g. "DISCWRIGHT").
  explicit TInstanceChannel(const QString& name, QObject* parent = nullptr);
  ~TInstanceChannel() override;

  // Listens. Call only while holding the instance's mutex: a socket file left by a crashed
  // instance is removed first. Returns false when listening fails.
  bool Listen();
  // Decides whether a message is accepted (default: every message). Runs on the thread of the
  // channel; messageReceived is emitted for accepted messages after it.
  void SetHandler(std::function<bool(const QByteArray&)> handler) { FHandler = std::move(handler); }

  // Sends Message to the running instance and waits at most TimeoutMs for its answer; any thread.
  // An instance that holds its mutex but does not listen yet (it is starting) is waited for.
  static TSendResult Send(const QString& name, const QByteArray& message, int timeoutMs = 5000);
  static QString SocketFileName(const QString& name);

 signals:
  void messageReceived(const QByteArray& message);

 private:
  void OnNewConnection();

  QString FName;
  QLocalServer* FServer = nullptr;
  std::function<bool(const QByteArray&)> FHandler;
};
