/*
 * Lists the hardware library's drives and passes a job's progress, status and questions to the
 * clients connected over the bus. The job calls a TSDKStatusDisplay, which updates its own log and
 * last error and hands the report to its TCOMStatusDisplay; that one emits it as a signal and
 * posts it to the connected callbacks. Reports go out without waiting for an outcome, while a
 * question blocks until a client gives a usable answer or nobody is left to ask. The callback list
 * is shared by the whole process under one lock, the log belongs to a single display under
 * another, and neither lock is held while a client is called.
 */
#include "engine/automation/StatusAutomation.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <cstring>
#include <type_traits>
#include <variant>

#include "device/HardwareLibrary.h"
#include "engine/EngineCodes.h"
#include "engine/WritingError.h"
#include "platform/vcl/Exception.h"
#include "platform/win/DialogService.h"

namespace orv::automation {

// --- drives of the hardware library ---------------------------------------------------------------

std::vector<TLibraryDrive> LibraryDrives() {
  // Empty when the hardware library gives no device list, so callers cannot tell that case from a
  // machine without drives.
  std::vector<TLibraryDrive> out;
  ComPtr<IHardwareList> devices = HardwareDevices();
  if (!devices) return out;
  for (int i = 0; i < devices->GetCount(); ++i) {
    TLibraryDrive d;
    // Entries that cannot be fetched, are no drive or fail to give their information are left out,
    // so a position in the result need not be the library's index: with items 0, 1 and 2 and a
    // failing 1, item 2 stands at position 1.
    if (devices->GetItem(i, d.Item.Put()) != S_OK) continue;
    ComPtr<ICDRomDevice> drive = d.Item.As<ICDRomDevice>();
    if (!drive || drive->GetDeviceInfo(&d.Info) != HW_OK) continue;
    out.push_back(std::move(d));
  }
  return out;
}

// Builds the whole list anew on each call, so the drives are queried again each time. The found
// entry can be moved out because the list is a temporary that dies with the loop.
std::optional<TLibraryDrive> LibraryDriveAt(int address) {
  for (TLibraryDrive& d : LibraryDrives())
    if (d.Address() == address) return std::move(d);
  return std::nullopt;
}

// --- status display ------------------------------------------------------------------------------

namespace {

struct TCallbackEntry {
  int Id;
  TClientCallback Callback;
};

// Guards the callback list and the id counter below. It is not recursive, so a function holding it
// must not call another one here that takes it.
std::mutex gCallbackLock;
std::vector<TCallbackEntry> gCallbacks;
int gNextCallbackId = 0;

// Callers walk a copy so that the lock is free during bus calls and DropClient can take it in the
// middle of the walk. A callback disconnected meanwhile may therefore still get the report under
// way.
std::vector<TCallbackEntry> CallbacksCopy() {
  std::lock_guard<std::mutex> l(gCallbackLock);
  return gCallbacks;
}

// A 64-bit number keeps only its low 32 bits: 4294967301 arrives as 5. A kind without a branch of
// its own becomes an empty string rather than being dropped, so the arguments after it keep their
// positions.
QVariant ArgumentValue(const TFormatArg& a) {
  return std::visit(
      [](const auto& v) -> QVariant {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::int32_t>) return QVariant(int(v));
        else if constexpr (std::is_same_v<T, std::int64_t>) return QVariant(int(static_cast<std::int32_t>(v)));
        else if constexpr (std::is_same_v<T, double>) return QVariant(v);
        else if constexpr (std::is_same_v<T, QString>) return QVariant(v);
        else if constexpr (std::is_same_v<T, QChar>) return QVariant(QString(v));
        else return QVariant(QString());
      },
      a);
}

// Two upper-case digits for each byte, separated by blanks: the bytes 10 and 255 give "0A FF". A
// count of 0 gives an empty text.
QString HexBytes(const std::uint8_t* bytes, int count) {
  QStringList parts;
  for (int i = 0; i < count; ++i) parts << QStringLiteral("%1").arg(bytes[i], 2, 16, QLatin1Char('0')).toUpper();
  return parts.join(QLatin1Char(' '));
}

}  // namespace

TSDKStatusDisplay::TSDKStatusDisplay(TCOMStatusDisplay* object) : FObject(object) {}
TSDKStatusDisplay::~TSDKStatusDisplay() = default;

// Moves two families of negative codes into small positive ranges, going by the facility in bits
// 16 to 28. 0x80010005 has facility 1 and becomes 5 + 11000 = 11005; 0x80030005 has facility 3 and
// becomes 10005. Other codes pass unchanged.
std::int32_t TSDKStatusDisplay::ClientCode(std::int32_t code) {
  if (code >= 0) return code;
  const std::uint32_t facility = (static_cast<std::uint32_t>(code) >> 16) & 0x1FFF;
  if (facility == 1) return (code & 0xFFFF) + 11000;
  if (facility == 3) return (code & 0xFFFF) + 10000;
  return code;
}

QVariantList TSDKStatusDisplay::ClientArguments(std::int32_t code, const TFormatArgs& args) {
  QVariantList out;
  // The error record is passed as a pointer, which means nothing in another process, so it is
  // spread into five texts: device, error name, error text, sense bytes and command bytes. A null
  // record falls through to the general conversion.
  if (code == DWR_STAT_ERRORDETAILS && !args.empty()) {
    const TWritingErrorInfo* info = nullptr;
    if (auto p = std::get_if<const TWritingErrorInfo*>(&args[0])) info = *p;
    if (info) {
      // strnlen stops at the field's size, so a name or text that fills its field without a
      // terminating zero is not read past its end.
      const QString name = QString::fromLatin1(info->ErrorName, int(strnlen(info->ErrorName, sizeof info->ErrorName)));
      const QString text = QString::fromLatin1(info->ErrorText, int(strnlen(info->ErrorText, sizeof info->ErrorText)));
      out << WritingErrorDeviceText(*info) << name << text
          << HexBytes(reinterpret_cast<const std::uint8_t*>(&info->Sense), 14)
          << HexBytes(info->Srb.CDB, std::min<int>(info->Srb.CDBLength, int(sizeof info->Srb.CDB)));
      return out;
    }
  }
  for (const TFormatArg& a : args) out << ArgumentValue(a);
  return out;
}

void TSDKStatusDisplay::SetTotal(std::int32_t sectors) {
  TStatusDisplay::SetTotal(sectors);
  FObject->Send("OnCDStart", {sectors});
}

void TSDKStatusDisplay::SetTrackTotal(std::int32_t sectors) {
  TStatusDisplay::SetTrackTotal(sectors);
  FObject->Send("OnTrackStart", {sectors});
}

void TSDKStatusDisplay::SetProgress(std::int32_t trackPosition, std::int32_t totalPosition) {
  TStatusDisplay::SetProgress(trackPosition, totalPosition);
  FObject->Send("OnProgress", {trackPosition, totalPosition});
}

void TSDKStatusDisplay::ShowStatusEx(int kind, int flags, int device, std::int32_t code) {
  ShowStatusArgsEx(kind, flags, device, {}, code);
}

void TSDKStatusDisplay::ShowStatusArgsEx(int kind, int flags, int, const TFormatArgs& args, std::int32_t code) {
  // Log and last error keep the finished text, whereas clients get the code and its arguments and
  // can word the message themselves.
  if ((flags & sfLog) && kind != skProgressNoLog) AppendToLog(kind, FormatStatusText(code, args));
  // Only a negative code counts as an error here; an error report with a code of 0 or above leaves
  // the last error as it was.
  if (kind == skError && code < 0) {
    // The block ends the lock before Send below: Send may drop a client and write that to this
    // log, which takes the same lock.
    std::lock_guard<std::mutex> l(FLogLock);
    FLastError = FormatStatusText(code, args);
  }
  const QVariantList list = ClientArguments(code, args);
  // The argument list is wrapped as one variant, so the signature stays the same whatever number
  // and types of arguments a code has.
  FObject->Send("OnStatus", {kind, ClientCode(code), QVariant::fromValue(QDBusVariant(QVariant(list)))});
}

// Reports the text without logging it; SetText is the way that does both.
void TSDKStatusDisplay::AddText(int kind, const QString& text) {
  if (text.isEmpty()) return;
  if (kind == skError) {
    std::lock_guard<std::mutex> l(FLogLock);
    FLastError = text;
  }
  FObject->Send("OnStatusText", {kind, text});
}

void TSDKStatusDisplay::SetText(int kind, int flags, const QString& text) {
  if (text.isEmpty()) return;
  if ((flags & sfLog) && kind != skProgressNoLog) AppendToLog(kind, text);
  AddText(kind, text);
}

void TSDKStatusDisplay::ShowException(const std::exception& e) {
  // An error already recorded is kept, since the exception that follows it would otherwise replace
  // the more specific text.
  if (IsSilentException(e) || !LastError().isEmpty()) return;
  const QString text = QString::fromUtf8(e.what());
  AppendToLog(skError, text);
  // Taken only now because LastError and AppendToLog lock for themselves.
  std::lock_guard<std::mutex> l(FLogLock);
  FLastError = text;
}

int TSDKStatusDisplay::MessageBox(const QString& text, const QString&, unsigned flags) {
  // A Retry would only ask again, with nobody to change anything meanwhile: the box's way out
  // answers it instead.
  int answer = orv::dialogs::DefaultResultOf(flags);
  if (answer == IDRETRY) answer = orv::dialogs::EscapeResultOf(flags);
  QString question = text;
  question.replace(QLatin1Char('\n'), QLatin1Char(' '));
  const QString line = QStringLiteral("%1 - answered \"%2\" without asking.").arg(question.simplified(),
                                                                                 orv::dialogs::ResultName(answer));
  // Leaves a trace of the unasked answer both in the log and with the clients.
  SetText(skStatus, sfLog, line);
  return answer;
}

// Blocks the calling thread until Request has an answer.
int TSDKStatusDisplay::Query(std::int32_t code, const TFormatArgs& args, unsigned flags) {
  return FObject->Request(code, flags, ClientArguments(code, args));
}

void TSDKStatusDisplay::AppendToLog(int kind, const QString& text) {
  const QString separator = QStringLiteral("\r\n---------------------------------------------------------\r\n");
  const QStringList lines = SplitLogText(kind == skError ? separator + text + separator : text);
  std::lock_guard<std::mutex> l(FLogLock);
  FLog += lines;
}

QStringList TSDKStatusDisplay::Log() const {
  std::lock_guard<std::mutex> l(FLogLock);
  return FLog;
}

void TSDKStatusDisplay::AppendLog(const QStringList& lines) {
  std::lock_guard<std::mutex> l(FLogLock);
  FLog += lines;
}

QString TSDKStatusDisplay::LastError() const {
  std::lock_guard<std::mutex> l(FLogLock);
  return FLastError;
}

// Empties the log as well, so a caller that still needs the lines must fetch them with Log first.
void TSDKStatusDisplay::ClearLastError() {
  std::lock_guard<std::mutex> l(FLogLock);
  FLastError.clear();
  FLog.clear();
}

TCOMStatusDisplay::TCOMStatusDisplay(bool owned) {
  // Without a display of its own the object still sends to the callbacks, but has no log and
  // Cancel has no effect.
  if (owned) FDisplay = std::make_unique<TSDKStatusDisplay>(this);
}

TCOMStatusDisplay::~TCOMStatusDisplay() = default;

int TCOMStatusDisplay::ConnectCallback(const TClientCallback& callback) {
  std::lock_guard<std::mutex> l(gCallbackLock);
  // Ids start at 1 and are not given again after a disconnect. Connecting the same callback twice
  // makes two entries, each of which gets the reports.
  gCallbacks.push_back({++gNextCallbackId, callback});
  return gNextCallbackId;
}

bool TCOMStatusDisplay::DisconnectCallback(int id) {
  std::lock_guard<std::mutex> l(gCallbackLock);
  auto it = std::find_if(gCallbacks.begin(), gCallbacks.end(), [id](const TCallbackEntry& e) { return e.Id == id; });
  if (it == gCallbacks.end()) return false;
  gCallbacks.erase(it);
  return true;
}

int TCOMStatusDisplay::DropClient(const QString& client) {
  std::lock_guard<std::mutex> l(gCallbackLock);
  const auto before = gCallbacks.size();
  // Takes out every callback of the client, not just the one that failed. The count returned lets
  // a caller see whether another had already done so.
  gCallbacks.erase(std::remove_if(gCallbacks.begin(), gCallbacks.end(),
                                  [&](const TCallbackEntry& e) { return e.Callback.Service() == client; }),
                   gCallbacks.end());
  return static_cast<int>(before - gCallbacks.size());
}

void TCOMStatusDisplay::DropTroubledClient(const QString& client, const QString& why) {
  // Whoever takes the client's callbacks out tells it, so it is told once.
  if (DropClient(client) == 0) return;
  const QString line = QStringLiteral("The client %1 gets no more reports of the job: %2.").arg(client, why);
  std::fprintf(stderr, "discwright: %s\n", qPrintable(line));
  // Goes to the log alone: SetText would send the line to the clients from inside the Send or
  // Request that is still running.
  if (FDisplay) FDisplay->AppendLog({line});
}

int TCOMStatusDisplay::CallbackCount() {
  std::lock_guard<std::mutex> l(gCallbackLock);
  return static_cast<int>(gCallbacks.size());
}

void TCOMStatusDisplay::Send(const char* name, const QVariantList& args) {
  Emit(name, args);
  const QString method = QString::fromLatin1(name);
  // Progress comes often and each report stands for all before it: a client that lags behind
  // misses some. Every other report is sent.
  const int lag = qstrcmp(name, "OnProgress") == 0 ? TClientCallback::kMaxUnanswered : std::numeric_limits<int>::max();
  for (const TCallbackEntry& e : CallbacksCopy()) {
    // The job never waits for a client's report: a client that left, or stops answering, is
    // asked no more; one that answers with an error is told in the log and goes on getting them.
    if (!e.Callback.Post(method, args, TClientCallback::kPostTimeoutMs, lag)) {
      const QString why = e.Callback.Trouble();
      // A refused post without a trouble text, such as a progress report skipped for lag, leaves
      // the client connected. A dropped client's second callback may still follow in the copy;
      // dropping it again finds nothing and stays silent.
      if (!why.isEmpty()) DropTroubledClient(e.Callback.Service(), why);
      continue;
    }
    const QString error = e.Callback.TakeErrorNote();
    if (!error.isEmpty() && FDisplay)
      FDisplay->AppendLog({QStringLiteral("The client %1 answered a report with an error: %2").arg(e.Callback.Service(), error)});
  }
}

int TCOMStatusDisplay::Request(std::int32_t code, unsigned flags, const QVariantList& args) {
  // Clients are asked one after another in the order they connected, and the first valid button
  // ends the search. The waits of silent clients add up.
  for (const TCallbackEntry& e : CallbacksCopy()) {
    if (const QString why = e.Callback.Trouble(); !why.isEmpty()) {
      DropTroubledClient(e.Callback.Service(), why);
      continue;
    }
    const TClientCallback::TResult r =
        e.Callback.Call(QStringLiteral("OnRequest"), {int(code), int(flags), QVariant::fromValue(QDBusVariant(QVariant(args)))},
                        kRequestTimeoutMs);
    // The answer is the button of a message box; anything else is no answer, and the client is
    // asked no more.
    const QVariant value = r.Values.value(0);
    // An empty reply or a value of another type, even the text "1", becomes 0 and so fails the
    // range check below.
    const int answer = value.metaType().id() == QMetaType::Int ? value.toInt() : 0;
    // 1 to 7 are the platform's button results from IDOK to IDNO.
    if (r.Ok && answer >= 1 && answer <= 7) return answer;
    const QString why = r.ClientGone ? QStringLiteral("it left the bus")
                        : r.NoAnswer ? QStringLiteral("it did not answer the question %1 in time").arg(code)
                        : !r.Ok      ? QStringLiteral("it answered the question %1 with an error: %2").arg(code).arg(r.Error)
                                     : QStringLiteral("it answered the question %1 with no button").arg(code);
    DropTroubledClient(e.Callback.Service(), why);
  }
  // Nobody to ask: the question counts as answered with Cancel, and the job says so, with the
  // question's first line where it has one (its number alone tells a user nothing).
  if (FDisplay) {
    QString text;
    GetQueryText(code, &text, nullptr);
    text = text.section(QLatin1Char('\n'), 0, 0).trimmed();
    FDisplay->AddText(skWarning, text.isEmpty()
                                     ? QStringLiteral("No client answered the question %1; it was answered with Cancel.").arg(code)
                                     : QStringLiteral("No client answered the question %1 (\"%2\"); it was answered with Cancel.")
                                           .arg(code)
                                           .arg(text));
  }
  // IDCANCEL.
  return 2;
}

void TCOMStatusDisplay::Cancel() {
  // Only sets a flag and returns; it does not wait for the job to end.
  if (FDisplay) FDisplay->Cancelled = true;
}

int TCOMStatusDisplay::Connect(const QDBusObjectPath& CallBack) {
  return Guard([&] {
    const QString client = CallerName();
    if (client.isEmpty() || !Server()) Refuse(QStringLiteral("Only a client on the bus can connect a callback."));
    // Watching starts before the callback is listed, so no callback connected here belongs to an
    // unwatched client.
    Server()->WatchClient(client);
    return ConnectCallback(TClientCallback(Server()->Bus(), client, CallBack.path(),
                                           QStringLiteral("org.orv.Discwright.StatusDisplayCB")));
  });
}

bool TCOMStatusDisplay::Disconnect(int UserID) { return DisconnectCallback(UserID); }

// --- described interfaces -----------------------------------------------------------------------

void TStatusDisplayCBDescription::OnProgress(int, int) {}
void TStatusDisplayCBDescription::OnTrackStart(int) {}
void TStatusDisplayCBDescription::OnCDStart(int) {}
void TStatusDisplayCBDescription::OnStatusText(int, const QString&) {}
void TStatusDisplayCBDescription::OnStatus(int, int, const QDBusVariant&) {}
// The 0 is no button to Request, which accepts 1 to 7 only.
int TStatusDisplayCBDescription::OnRequest(int, int, const QDBusVariant&) { return 0; }

}  // namespace orv::automation
