/*
 * Builds the dialogs of title recognition: server settings, choice among several matches, the
 * queue of pending disc requests, and a search through the title database on disk. The two network
 * dialogs keep a client object that holds values and handlers, while RunOffWindow makes a second
 * client on a worker thread, copies the values to it and brings its events back to the window. A
 * disc found there is put into the user's title file, marked in FDone and removed from the queue
 * once the lookup has ended. Browsing uses no network: Search sets the patterns and the start
 * position, and Next walks the index from there, one hit per call.
 */
#include "burner/cddb/CDDBForms.h"

#include <QApplication>
#include <QEventLoop>
#include <QThread>
#include <QDebug>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstring>
#include <exception>
#include <functional>
#include <mutex>

#include "base/streams/ExtStream.h"
#include "base/textcodec/TextCodec.h"
#include "base/titledb/CDDBUtil.h"
#include "base/tools/PathUtil.h"
#include "base/ui/MsgBoxes.h"
#include "base/vclutil/VCLUtil.h"
#include "burner/cddb/CDDBSettings.h"

namespace {

// The name is set as the object name, so the list can be found with findChild. Single selection is
// the starting mode; a caller that wants several rows chosen changes it afterwards, as the browse
// window does.
QTreeWidget* ReportList(QWidget* parent, const char* name, const QStringList& columns) {
  auto* list = new QTreeWidget(parent);
  list->setObjectName(QString::fromLatin1(name));
  list->setRootIsDecorated(false);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setHeaderLabels(columns);
  list->setAllColumnsShowFocus(true);
  return list;
}

QPushButton* Button(QWidget* parent, const char* name, const QString& caption) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(QString::fromLatin1(name));
  return b;
}

// Shows the error an operation ended with, as the application shows errors.
void ShowError(QWidget* owner, const QString& caption) {
  // std::current_exception is null outside a handler, so this has to be called from within a catch
  // block, as the button handlers do.
  ShowExceptionFor(std::current_exception(), caption, owner);
}

// Keeps a button from starting its operation again while that operation waits.
class TDisabledWhile {
 public:
  // The destructor enables the widget whatever its state was before, and it runs on an exception
  // too, so a failed operation does not leave the button dead.
  explicit TDisabledWhile(QWidget* w) : FWidget(w) { FWidget->setEnabled(false); }
  ~TDisabledWhile() { FWidget->setEnabled(true); }
  TDisabledWhile(const TDisabledWhile&) = delete;
  TDisabledWhile& operator=(const TDisabledWhile&) = delete;

 private:
  QWidget* FWidget;
};

}  // namespace

namespace {

// Runs Operation with a title server client made on a thread of its own from Settings' values:
// the server's replies are read and parsed away from the window, which keeps its turns. Every
// event of the client reaches Settings' handlers on the window's thread, the client waiting
// meanwhile (a match is chosen, a found disc is stored, before it goes on). The window's thread
// waits in an event loop, never blocked, until the worker has ended; Running points at the
// working client meanwhile (under Lock), for a cancel. StoreFound, when given, runs on the
// worker right after the window's handler of a found disc (the worker waited for it), so a
// save that waits for the disk never holds the window. What Operation raised is raised here.
void RunOffWindow(QObject* window, TMMCDDB* settings, std::mutex& lock, TMMCDDB*& running,
                  const std::function<void(TMMCDDB&)>& operation, const std::function<void()>& storeFound = {}) {
  // Written by the worker and read after wait() has returned, so the two threads never touch it at
  // the same time and it needs no lock.
  std::exception_ptr failure;
  auto onWindow = [window](const std::function<void()>& fn) {
    // The caller sleeps until fn has run on the window's thread, which is why the handlers below
    // can pass references to their locals and read back what was written to them. Called from the
    // window's own thread this would deadlock.
    QMetaObject::invokeMethod(window, fn, Qt::BlockingQueuedConnection);
  };
  // An exception that left the thread's function would end the program, so the whole body sits in
  // a try and the exception is carried over in failure.
  QThread* worker = QThread::create([&] {
    try {
      // Made inside the thread's function so that the client belongs to the worker: a call queued
      // to it, such as the cancel, then runs on the worker and not in the window.
      TMMCDDB client;
      client.Server = settings->Server;
      client.Port = settings->Port;
      client.UseFirstMatch = settings->UseFirstMatch;
      // Carries over the value the window set with SetConnectTimeOut. Despite its name this setter
      // serves every lookup made here.
      client.SetTimeOutForTests(settings->ConnectTimeOut());
      client.SetEmail(settings->Email());
      client.SetHostName(settings->HostName());
      client.SetAppName(settings->AppName());
      client.SetRevision(settings->Revision());
      client.OnError = [&](TMMCDDB* c, const QString& m, bool& handled) {
        // The test for an unset handler is made on the worker, which saves a pointless stop. The
        // handler's answer in handled is in place when onWindow returns, so the client can act on
        // it directly; match in OnSelectMatch works the same way.
        if (settings->OnError) onWindow([&] { settings->OnError(c, m, handled); });
      };
      client.OnSendData = [&](TMMCDDB* c, const QString& m) {
        if (settings->OnSendData) onWindow([&] { settings->OnSendData(c, m); });
      };
      client.OnReceiveData = [&](TMMCDDB* c, const QString& m) {
        if (settings->OnReceiveData) onWindow([&] { settings->OnReceiveData(c, m); });
      };
      client.OnState = [&](TMMCDDB* c, const QString& m) {
        if (settings->OnState) onWindow([&] { settings->OnState(c, m); });
      };
      client.OnSelectMatch = [&](TMMCDDB* c, const TMMCDDBMatches& matches, int& match) {
        if (settings->OnSelectMatch) onWindow([&] { settings->OnSelectMatch(c, matches, match); });
      };
      client.OnDataFound = [&](TMMCDDB* c, int index) {
        if (settings->OnDataFound) onWindow([&] { settings->OnDataFound(c, index); });
        if (storeFound) storeFound();
      };
      // Declared after client and therefore destroyed before it: the pointer is null again by the
      // time the client goes away, also when operation throws.
      struct TRunning {
        std::mutex& lock;
        TMMCDDB*& running;
        TRunning(std::mutex& l, TMMCDDB*& r, TMMCDDB* c) : lock(l), running(r) {
          std::lock_guard<std::mutex> g(lock);
          running = c;
        }
        ~TRunning() {
          std::lock_guard<std::mutex> g(lock);
          running = nullptr;
        }
      } mark(lock, running, &client);
      operation(client);
    } catch (...) {
      failure = std::current_exception();
    }
  });
  QEventLoop loop;
  // Connected before start(). The signal comes from the worker and is queued to the loop, so even
  // a worker that ends before exec() is entered still makes the loop quit.
  QObject::connect(worker, &QThread::finished, &loop, &QEventLoop::quit);
  worker->start();
  loop.exec();
  // The finished signal is sent while the thread is still winding down, and deleting a QThread
  // that has not ended aborts the program; wait() covers that gap.
  worker->wait();
  delete worker;
  // Raised last, when the worker is already deleted, so the caller's catch blocks see the original
  // exception type as if the operation had run on their own thread.
  if (failure) std::rethrow_exception(failure);
}

// Posts a cancel to the client of a running lookup (it belongs to the lookup's thread): its
// waiting ends at once.
void CancelRunning(std::mutex& lock, TMMCDDB* running) {
  std::lock_guard<std::mutex> g(lock);
  // With no lookup running the pointer is null and nothing happens. Otherwise the call returns at
  // once, and Cancel runs when the client's thread next handles its events.
  if (running != nullptr) QMetaObject::invokeMethod(running, [running] { running->Cancel(); }, Qt::QueuedConnection);
}

}  // namespace

// ---- "Title Recognition Settings" ----------------------------------------------------------

TCDDBSettingsForm::TCDDBSettingsForm(TCDDBSettings& settings, QWidget* parent)
    : QDialog(parent), FSettings(settings) {
  setObjectName(QStringLiteral("CDDBSettingsForm"));
  setWindowTitle(QStringLiteral("Title Recognition Settings"));
  // This client is owned by the window and holds settings, the OnState handler and the fetched
  // site list; the requests themselves are made by the client that RunOffWindow creates from it.
  MMCDDB = new TMMCDDB(this);
  MMCDDB->setObjectName(QStringLiteral("MMCDDB"));
  MMCDDB->SetAppName(QStringLiteral("testapp"));
  MMCDDB->SetRevision(QStringLiteral("1.0"));
  MMCDDB->SetConnectTimeOut(30000);
  MMCDDB->Port = TMMCDDB::DefaultPort;
  MMCDDB->Server = DefaultServer;
  // lblState does not exist yet at this point. The handler reads the member when a state message
  // arrives, which is after the constructor has finished.
  MMCDDB->OnState = [this](TMMCDDB*, const QString& msg) { lblState->setText(QStringLiteral("Status: ") + msg); };

  auto* layout = new QVBoxLayout(this);
  pcCDDB = new QTabWidget(this);
  pcCDDB->setObjectName(QStringLiteral("pcCDDB"));
  layout->addWidget(pcCDDB);

  auto* general = new QWidget(pcCDDB);
  auto* g = new QVBoxLayout(general);
  g->addWidget(new QLabel(QStringLiteral("e-mail address (required):"), general));
  edEMail = new QLineEdit(general);
  edEMail->setObjectName(QStringLiteral("edEMail"));
  g->addWidget(edEMail);
  auto* rgNotExact = new QGroupBox(QStringLiteral("If the server returns more than one match"), general);
  rgNotExact->setObjectName(QStringLiteral("rgNotExact"));
  auto* r = new QVBoxLayout(rgNotExact);
  rbFirstMatch = new QRadioButton(QStringLiteral("automatically choose the first match (best match)"), rgNotExact);
  rbChooseMatch = new QRadioButton(QStringLiteral("let the user choose from the list of matches"), rgNotExact);
  r->addWidget(rbFirstMatch);
  r->addWidget(rbChooseMatch);
  g->addWidget(rgNotExact);
  g->addStretch();
  pcCDDB->addTab(general, QStringLiteral("General"));

  auto* servers = new QWidget(pcCDDB);
  auto* s = new QVBoxLayout(servers);
  lvCDDBSites = ReportList(servers, "lvCDDBSites", {QStringLiteral("Sitename"), QStringLiteral("Port"), QStringLiteral("Location")});
  s->addWidget(lvCDDBSites);
  // The server asked: picked from the list, or typed (a server of one's own, a mirror the list
  // does not name).
  auto* typed = new QHBoxLayout();
  typed->addWidget(new QLabel(QStringLiteral("Server:"), servers));
  edServer = new QLineEdit(servers);
  edServer->setObjectName(QStringLiteral("edServer"));
  typed->addWidget(edServer, 1);
  typed->addWidget(new QLabel(QStringLiteral("Port:"), servers));
  edPort = new QSpinBox(servers);
  edPort->setObjectName(QStringLiteral("edPort"));
  edPort->setRange(1, 65535);
  typed->addWidget(edPort);
  s->addLayout(typed);
  connect(lvCDDBSites, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
    // Emptying the list, as GetSites does before refilling it, can report a null current item; the
    // server and port fields then keep their text.
    if (item == nullptr) return;
    edServer->setText(item->text(0));
    bool ok = false;
    const int port = item->text(1).toInt(&ok);
    // A port that is no number or lies outside 1 to 65535 becomes the default port. Without the
    // test the spin box would clamp it, so 70000 would turn into 65535.
    edPort->setValue(ok && port > 0 && port <= 65535 ? port : TMMCDDB::DefaultPort);
  });
  auto* row = new QHBoxLayout();
  lblState = new QLabel(QStringLiteral("Status:"), servers);
  lblState->setObjectName(QStringLiteral("lblState"));
  btnGetSites = Button(servers, "btnGetSites", QStringLiteral("Get server list"));
  row->addWidget(lblState, 1);
  row->addWidget(btnGetSites);
  s->addLayout(row);
  pcCDDB->addTab(servers, QStringLiteral("Title Database Server"));

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  connect(btnGetSites, &QPushButton::clicked, this, [this] {
    try {
      GetSites();
    } catch (...) {
      ShowError(this, windowTitle());
    }
  });

  // What the window shows.
  edEMail->setText(FSettings.EMail);
  (FSettings.NotExactAction == 1 ? rbChooseMatch : rbFirstMatch)->setChecked(true);
  // The fields are filled before the row is selected. If the saved server is in the list,
  // selecting its row writes the same server again; if it is not, this text is what stays visible.
  edServer->setText(FSettings.CurrentServer);
  edPort->setValue(FSettings.CurrentPort > 0 && FSettings.CurrentPort <= 65535 ? FSettings.CurrentPort
                                                                                : TMMCDDB::DefaultPort);
  AddSiteRows(0);
  SelectCurrentSite();
  resize(520, 380);
}

TCDDBSettingsForm::~TCDDBSettingsForm() = default;

// Appends rows for the sites from index from onwards, so a list that has grown can be shown
// without rebuilding it. The tree widget owns the new items.
void TCDDBSettingsForm::AddSiteRows(std::size_t from) {
  for (std::size_t i = from; i < FSettings.Sites.size(); ++i) {
    const TMMCDDBSite& site = FSettings.Sites[i];
    new QTreeWidgetItem(lvCDDBSites, {site.Site, QString::number(site.Port), site.Location});
  }
}

// Looks for the row with both the saved server name and the saved port, since one host may be
// listed under several ports. The first such row wins; without one the current row stays as it is.
// Selecting a row also fills the server and port fields through currentItemChanged.
void TCDDBSettingsForm::SelectCurrentSite() {
  for (int i = 0; i < lvCDDBSites->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = lvCDDBSites->topLevelItem(i);
    if (item->text(0) == FSettings.CurrentServer && item->text(1).toInt() == FSettings.CurrentPort) {
      lvCDDBSites->setCurrentItem(item);
      lvCDDBSites->scrollToItem(item);
      return;
    }
  }
}

void TCDDBSettingsForm::GetSites() {
  // RunOffWindow keeps handling window events, so without this a second click could start another
  // fetch inside the first.
  TDisabledWhile guard(btnGetSites);
  // Uses the address as typed now, before OK has stored it in the settings.
  MMCDDB->SetEmail(edEMail->text().trimmed());
  // Puts the default server and port back into MMCDDB on every way out, including the early return
  // and an exception from a fetch, because the second fetch points the client at the user's own
  // server.
  struct TRestore {
    TMMCDDB* c;
    QString server;
    int port;
    ~TRestore() { c->Server = server; c->Port = port; }
  } restore{MMCDDB, DefaultServer, DefaultPort};
  MMCDDB->Server = DefaultServer;
  MMCDDB->Port = DefaultPort;
  // Each list is read on a thread of its own (RunOffWindow); closing the window cancels it.
  auto fetch = [this] {
    // Returns the number of sites the server reported. Both found and MMCDDB->Sites are filled on
    // the worker and used once RunOffWindow has returned; a failure is thrown through to the
    // button's handler.
    int found = 0;
    RunOffWindow(this, MMCDDB, FLookupLock, FLookup, [&](TMMCDDB& client) {
      found = client.FetchSites();
      MMCDDB->Sites = client.Sites;   // the window's thread waits for the worker meanwhile
    });
    return found;
  };
  // A reply without sites leaves the known list alone. A new list goes straight into FSettings
  // rather than waiting for OK, so it remains when the dialog is cancelled.
  if (fetch() > 0) {
    FSettings.Sites = MMCDDB->Sites;
    lvCDDBSites->clear();
    AddSiteRows(0);
    SelectCurrentSite();
  }
  // The user's own server, when it is another one, adds its list.
  if (FSettings.CurrentServer.isEmpty() ||
      (FSettings.CurrentServer == DefaultServer && FSettings.CurrentPort == DefaultPort)) {
    return;
  }
  // Reached when the saved server differs from the default in name or port. The saved values are
  // asked, not what currently stands in the edit fields.
  MMCDDB->Server = FSettings.CurrentServer;
  MMCDDB->Port = FSettings.CurrentPort;
  if (fetch() > 0) {
    // Taken before the insert, so it is the index of the first new site: with 12 sites known, rows
    // are added from index 12 on. Sites that both servers name appear twice.
    const std::size_t from = FSettings.Sites.size();
    FSettings.Sites.insert(FSettings.Sites.end(), MMCDDB->Sites.begin(), MMCDDB->Sites.end());
    AddSiteRows(from);
    SelectCurrentSite();
  }
}

void TCDDBSettingsForm::reject() {
  // GetSites may still be waiting in its event loop further down the stack. Cancelling first lets
  // that wait end, while QDialog::reject merely hides the window.
  CancelRunning(FLookupLock, FLookup);
  QDialog::reject();
}

void TCDDBSettingsForm::accept() {
  FSettings.EMail = edEMail->text().trimmed();
  FSettings.NotExactAction = rbChooseMatch->isChecked() ? 1 : 0;
  // The server fields hold the row picked last, or what the user typed over it.
  const QString server = edServer->text().trimmed();
  // The text is already trimmed, so this finds a space inside the name. The dialog stays open and
  // shows the server page, which is tab 1.
  if (server.contains(u' ')) {
    MessageBoxCentered(this, QStringLiteral("\"%1\" is no server name.").arg(server), windowTitle(),
                       MB_OK | MB_ICONWARNING);
    pcCDDB->setCurrentIndex(1);
    edServer->setFocus();
    return;
  }
  // An emptied server field keeps the previous server together with its port; the port field is
  // then ignored as well.
  if (!server.isEmpty()) {
    FSettings.CurrentServer = server;
    FSettings.CurrentPort = edPort->value();
  }
  QDialog::accept();
}

// ---- "Select Match" ------------------------------------------------------------------------

TCDDBSelectForm::TCDDBSelectForm(const TMMCDDBMatches& matches, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("CDDBSelectForm"));
  setWindowTitle(QStringLiteral("Select Match"));
  auto* layout = new QVBoxLayout(this);
  lvMatches = ReportList(this, "lvMatches", {QStringLiteral("CD title"), QStringLiteral("Artist"),
                                             QStringLiteral("Category"), QStringLiteral("Disc ID")});
  // Rows are added in the order of matches, which lets Selected return a row number as the index
  // of the match.
  for (const TMMCDDBMatch& m : matches) new QTreeWidgetItem(lvMatches, {m.Title, m.Artist, m.Category, m.DiscID});
  // With the first row chosen in advance, pressing OK at once answers 0.
  if (lvMatches->topLevelItemCount() > 0) lvMatches->setCurrentItem(lvMatches->topLevelItem(0));
  layout->addWidget(lvMatches);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  resize(560, 260);
}

int TCDDBSelectForm::Selected() const {
  QTreeWidgetItem* item = lvMatches->currentItem();
  // A current row can still be unselected, for instance after a Ctrl+click on it, so both are
  // tested. The result is -1 when nothing is chosen.
  return item != nullptr && item->isSelected() ? lvMatches->indexOfTopLevelItem(item) : -1;
}

// ---- "Title Recognition Requests" ----------------------------------------------------------

TCDDBStatusForm::TCDDBStatusForm(TCDDBSettings& settings, TCDDBRequestList& requests, const QString& catalogPath,
                                 QWidget* parent)
    : QDialog(parent), FSettings(settings), FRequests(requests) {
  setObjectName(QStringLiteral("CDDBStatusForm"));
  setWindowTitle(QStringLiteral("Title Recognition Requests"));
  // Holds the server values and the handlers below; RunOffWindow passes both on to the client that
  // does the lookup. The handlers run on the window's thread, so they may use widgets freely.
  MMCDDB = new TMMCDDB(this);
  MMCDDB->setObjectName(QStringLiteral("MMCDDB"));
  MMCDDB->SetAppName(QStringLiteral("DiscWright"));
  MMCDDB->SetRevision(QStringLiteral("5.0"));
  MMCDDB->SetConnectTimeOut(30000);

  auto* layout = new QVBoxLayout(this);
  lvRequests = ReportList(this, "lvRequests", {QStringLiteral("Disc Identifier"), QStringLiteral("Tracks"),
                                               QStringLiteral("Date"), QStringLiteral("Status"), QStringLiteral("Title")});
  layout->addWidget(lvRequests, 2);
  lblState = new QLabel(QStringLiteral("Status:"), this);
  lblState->setObjectName(QStringLiteral("lblState"));
  layout->addWidget(lblState);
  memState = new QPlainTextEdit(this);
  memState->setObjectName(QStringLiteral("memState"));
  memState->setReadOnly(true);
  layout->addWidget(memState, 1);
  auto* row = new QHBoxLayout();
  btnProcesslist = Button(this, "btnProcesslist", QStringLiteral("Process List"));
  btnDelete = Button(this, "btnDelete", QStringLiteral("Delete"));
  btnClose = Button(this, "btnClose", QStringLiteral("Close"));
  row->addWidget(btnProcesslist);
  row->addWidget(btnDelete);
  row->addStretch();
  row->addWidget(btnClose);
  layout->addLayout(row);
  btnDelete->setEnabled(false);
  connect(lvRequests, &QTreeWidget::itemSelectionChanged, this,
          [this] { btnDelete->setEnabled(!lvRequests->selectedItems().isEmpty()); });
  // While a lookup runs the button cancels it (and shows so); afterwards it closes the window.
  connect(btnClose, &QPushButton::clicked, this, [this] {
    if (Running())
      CancelLookup();
    else
      accept();
  });
  connect(btnDelete, &QPushButton::clicked, this, &TCDDBStatusForm::DeleteSelected);
  connect(btnProcesslist, &QPushButton::clicked, this, [this] {
    try {
      ProcessList();
    } catch (...) {
      ShowError(this, windowTitle());
    }
  });

  MMCDDB->OnState = [this](TMMCDDB*, const QString& msg) {
    lblState->setText(msg);
    memState->appendPlainText(msg);
  };
  MMCDDB->OnError = [this](TMMCDDB* c, const QString& msg, bool& handled) {
    // "No match" (202, or 401 when the server lists a disc it has no entry for) concerns one
    // disc: the others are still asked for.
    const int code = orv::cddb::ReplyCode(msg.toLatin1());
    // An error with another code leaves handled as it came. The client passed in is the worker's,
    // and its CurrentIndex may be read here because the worker is waiting for this handler; the
    // index serves as the row number.
    if (code == 202 || code == 401) {
      handled = true;
      SetRowStatus(c->CurrentIndex, QStringLiteral("No match"));
    }
  };
  MMCDDB->OnSelectMatch = [this](TMMCDDB*, const TMMCDDBMatches& matches, int& match) {
    // The setting is read anew for each question: 0 takes the first match without asking, any
    // other value opens the choice.
    if (FSettings.NotExactAction == 0) {
      match = 0;
      return;
    }
    match = ChooseMatch(matches);
  };
  // Kept as a replaceable function so that the question can be answered without this dialog. The
  // answer is the index of a match, or -1 when the dialog is cancelled or no row is selected.
  ChooseMatch = [this](const TMMCDDBMatches& matches) {
    TCDDBSelectForm select(matches, this);
    return select.exec() == QDialog::Accepted ? select.Selected() : -1;
  };
  MMCDDB->OnDataFound = [this](TMMCDDB* c, int index) {
    DataFound = true;
    const auto& request = FRequests.Item(static_cast<std::size_t>(index));
    // Sized by the number of titles the server sent, not by the track count in the request.
    auto names = std::make_unique<TTrackNames>(static_cast<std::int32_t>(c->TrackTitles.size()));
    names->SetTitle(c->Title.toStdString());
    names->SetPerformer(c->Artist.toStdString());
    for (qsizetype n = 0; n < c->TrackTitles.size(); ++n) {
      // Track numbers start at 1 while the list starts at 0, so TrackTitles[0] becomes track 1.
      names->SetTrackName(static_cast<std::int32_t>(n + 1), c->TrackTitles[n].toStdString());
    }
    // Filed under the key of the queued request, with ownership of the names passing to FUserFile.
    // The request is marked below rather than deleted, because a deletion would shift the indexes
    // the client still reports for later discs.
    FUserFile->SetDiscNames(request.Info.Key, std::move(names));
    // Written to the disk by the lookup's thread as soon as this returns (ProcessList).
    FDone[static_cast<std::size_t>(index)] = true;
    SetRowStatus(index, QStringLiteral("Data found"), c->Title);
  };

  // The user's title file beside the catalogue.
  const std::string catalog = catalogPath.toStdString();
  // Same folder and name as the catalogue with the last extension replaced: "discs.old.cat" gives
  // "discs.old.usr".
  FUserFile = std::make_unique<TCDDataBase>(QFileInfo(catalogPath).dir().filePath(QFileInfo(catalogPath).completeBaseName() + QStringLiteral(".usr")).toStdString());
  FUserFile->SetCatalogPath(catalog);
  // Address, server and port are copied once, when the window is made; a later change in FSettings
  // does not reach this client.
  MMCDDB->SetEmail(FSettings.EMail);
  MMCDDB->Server = FSettings.CurrentServer;
  MMCDDB->Port = FSettings.CurrentPort;
  DataFound = false;
  FillRows();
  resize(640, 420);
}

TCDDBStatusForm::~TCDDBStatusForm() = default;

void TCDDBStatusForm::FillRows() {
  lvRequests->clear();
  // One flag per request, all cleared, so FDone has the same length and order as the queue.
  FDone.assign(FRequests.Count(), false);
  for (std::size_t i = 0; i < FRequests.Count(); ++i) {
    const auto& r = FRequests.Item(i);
    const QString query = QString::fromStdString(r.Query);
    // "cddb query 7a0b1c2d 12 ...": the disc id and the track count.
    const QString id = query.mid(11, 8);
    // The 11 characters of "cddb query ", the 8 of the disc id and one space make 20, so mid(20)
    // starts at the track count and section cuts it at the next space: "12 150 ..." gives "12".
    const QString tracks = query.mid(20).section(u' ', 0, 0);
    // The Status and Title columns are left empty here; SetRowStatus fills them as replies arrive.
    new QTreeWidgetItem(lvRequests, {id, tracks, orv::cddb::QueueTimeText(r.Info.Queued).replace(u'T', u' ')});
  }
  btnProcesslist->setEnabled(FRequests.Count() > 0);
  btnDelete->setEnabled(false);
}

void TCDDBStatusForm::SetRowStatus(int index, const QString& status, const QString& title) {
  // topLevelItem gives null for an index outside the list, a negative one included, and the
  // message is then dropped.
  QTreeWidgetItem* item = lvRequests->topLevelItem(index);
  if (item == nullptr) return;
  item->setText(3, status);
  // An empty title means "no change", so a plain status such as "No match" does not wipe a title
  // already shown.
  if (!title.isEmpty()) item->setText(4, title);
}

// In automatic mode both buttons are hidden; ProcessList still brings btnClose back as "Cancel"
// for as long as a lookup runs.
void TCDDBStatusForm::SetAutomatic(bool automatic) {
  btnProcesslist->setVisible(!automatic);
  btnClose->setVisible(!automatic);
}

void TCDDBStatusForm::ProcessList() {
  // The three guards in this method unwind in reverse order: the Close button is restored first,
  // then the finished requests leave the queue and it is saved, and this button is enabled last.
  TDisabledWhile guard(btnProcesslist);
  memState->clear();
  // Whatever happens below, the discs that got their titles leave the queue.
  struct TRemoveDone {
    TCDDBStatusForm* f;
    ~TRemoveDone() {
      // Runs from the last request to the first, so a deletion does not move those still to be
      // looked at. With requests 0 and 2 of three done, 2 goes first, then 0, and the former 1
      // remains. The form i-- > 0 also ends properly for an empty queue, where an unsigned index
      // could not fall below zero.
      for (std::size_t i = f->FRequests.Count(); i-- > 0;) {
        if (i < f->FDone.size() && f->FDone[i]) f->FRequests.Delete(i);
      }
      f->FDone.assign(f->FRequests.Count(), false);
      // An exception leaving a destructor would end the program, so a failed save is written to
      // the log as a warning instead.
      try {
        f->FSettings.SaveRequests(f->FRequests);
      } catch (const std::exception& e) {
        qWarning().noquote() << "The title request queue cannot be saved:" << e.what();
      }
    }
  } removeDone{this};
  // The lookup runs on a thread of its own (RunOffWindow): the window keeps its turns, and
  // "Cancel" or closing it ends the lookup.
  QString result, socketError;
  // Remembered because the button may be hidden in automatic mode; TEnd returns it to exactly this
  // state and caption.
  const bool closeShown = btnClose->isVisible();
  const QString closeText = btnClose->text();
  btnClose->setText(QStringLiteral("Cancel"));
  btnClose->setVisible(true);
  FRunning = true;
  struct TEnd {
    TCDDBStatusForm* f;
    bool shown;
    QString text;
    ~TEnd() {
      f->FRunning = false;
      f->btnClose->setText(text);
      f->btnClose->setVisible(shown);
    }
  } end{this, closeShown, closeText};
  // Socket failures are reported in the window itself. Any other exception passes through, with
  // the guards still doing their work, and reaches the caller.
  try {
    // The window's thread does not touch the title file while the lookup runs: the worker saves
    // each disc's titles after the window's handler has put them in.
    RunOffWindow(
        this, MMCDDB, FLookupLock, FLookup, [&](TMMCDDB& client) { client.ProcessRequests(FRequests, result); },
        [this] { FUserFile->SaveChanges(); });
  } catch (const ECDDBSocketError& e) {
    socketError = QString::fromStdString(e.Message());
  }
  // A cancel arrives as a socket error too and is told apart by its text alone, so CancelledText
  // has to stay the text that a cancelled client raises.
  if (socketError == TMMCDDB::CancelledText()) {
    lblState->setText(QStringLiteral("Cancelled"));
    memState->appendPlainText(socketError);
  } else if (!socketError.isEmpty()) {
    lblState->setText(QStringLiteral("No connection"));
    memState->appendPlainText(QStringLiteral("No connection: ") + socketError);
  }
}

void TCDDBStatusForm::CancelLookup() { CancelRunning(FLookupLock, FLookup); }

void TCDDBStatusForm::reject() {
  // Closing the window must end a running lookup, since ProcessList is still waiting for it
  // further down the stack. With none running the call does nothing.
  CancelLookup();
  QDialog::reject();
}

void TCDDBStatusForm::DeleteSelected() {
  QTreeWidgetItem* item = lvRequests->currentItem();
  // A row can be current without being selected, and nothing is deleted then.
  if (item == nullptr || !item->isSelected()) return;
  FRequests.Delete(static_cast<std::size_t>(lvRequests->indexOfTopLevelItem(item)));
  // Every later request moves up by one, so rows and FDone flags are rebuilt together rather than
  // patched.
  FillRows();
}

// ---- "Browse Database" ---------------------------------------------------------------------

namespace {

std::uint32_t Le32At(const std::uint8_t* p) {
  // Lowest byte first: 78 56 34 12 gives 0x12345678. The top byte is cast before the shift because
  // as a plain int a value of 0x80 or more would run into the sign bit. Four readable bytes are
  // required.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Decodes bytes from a data file and returns them as upper-case UTF-8. The search patterns are
// made with the same toUpper and toStdString, which is what makes the comparison independent of
// case.
std::string UpperText(const std::string& bytes) { return orv::text::TextFromFile(bytes).toUpper().toStdString(); }

}  // namespace

TCDDBBrowseForm::TCDDBBrowseForm(const QString& catalogPath, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("CDDBBrowseForm"));
  setWindowTitle(QStringLiteral("Browse Database"));
  const QString folder = QFileInfo(catalogPath).absolutePath() + u'/';
  FFolder = folder.toStdString();
  FIndexName = IndexFileName(FFolder, 1);
  const std::string badIndex = BadDatabaseIndexText(FIndexName);
  // A fresh install has no index yet: the window opens and says so, and a search finds nothing.
  const bool haveIndex = QFileInfo::exists(QString::fromStdString(FIndexName));
  if (haveIndex) {
    FIndex = std::make_unique<TMappedFileStream>(FIndexName);
    // The header takes 9 bytes, and the offset read next lies in bytes 5 to 8, so a shorter file
    // must be refused before that read.
    if (FIndex->Size() < 9) throw Exception(badIndex);
    FTableEnd = Le32At(FIndex->Memory() + 5);
    // Index entries fill the space from 9 up to FTableEnd, where the table of data files begins.
    // The check keeps both the entry loop in Next and the table's start within the mapped file.
    if (FTableEnd < 9 || FTableEnd > FIndex->Size()) throw Exception(badIndex);
    // The table is read from the stream's current position, so this has to come before TFileTable
    // is made.
    FIndex->SetPosition(FTableEnd);
    FTable = std::make_unique<TFileTable>(*FIndex, FFolder, badIndex);
  } else {
    // Equal to the start position that Search sets, so the loop in Next ends before its first pass
    // and the null FIndex and FTable are never used.
    FTableEnd = 9;
  }

  auto* layout = new QVBoxLayout(this);
  FSearchPanel = new QWidget(this);
  auto* grid = new QGridLayout(FSearchPanel);
  grid->setContentsMargins(0, 0, 0, 0);
  auto edit = [&](const char* name, const QString& caption, int row) {
    grid->addWidget(new QLabel(caption, FSearchPanel), row, 0);
    auto* e = new QLineEdit(FSearchPanel);
    e->setObjectName(QString::fromLatin1(name));
    grid->addWidget(e, row, 1, 1, 2);
    return e;
  };
  SearchEdit = edit("SearchEdit", QStringLiteral("Search topic:"), 0);
  TrackEdit = edit("TrackEdit", QStringLiteral("Track name:"), 1);
  FileNameEdit = edit("FileNameEdit", QStringLiteral("Filename:"), 2);
  SearchTitleBtn = new QRadioButton(QStringLiteral("Title"), FSearchPanel);
  SearchTitleBtn->setObjectName(QStringLiteral("SearchTitleBtn"));
  SearchTitleBtn->setChecked(true);
  SearchDiscIDBtn = new QRadioButton(QStringLiteral("Disc ID"), FSearchPanel);
  SearchDiscIDBtn->setObjectName(QStringLiteral("SearchDiscIDBtn"));
  grid->addWidget(SearchTitleBtn, 3, 1);
  grid->addWidget(SearchDiscIDBtn, 3, 2);
  layout->addWidget(FSearchPanel);

  auto* buttons = new QHBoxLayout();
  SearchBtn = Button(this, "SearchBtn", QStringLiteral("&Search"));
  NextBtn = Button(this, "NextBtn", QStringLiteral("&Next"));
  StopBtn = Button(this, "StopBtn", QStringLiteral("S&top"));
  NextBtn->setEnabled(false);
  SearchBtn->setDefault(true);
  buttons->addWidget(SearchBtn);
  buttons->addWidget(NextBtn);
  buttons->addWidget(StopBtn);
  buttons->addStretch();
  layout->addLayout(buttons);
  CDTitleLabel = new QLabel(QStringLiteral("(Unknown)"), this);
  CDTitleLabel->setObjectName(QStringLiteral("CDTitleLabel"));
  auto* titleRow = new QHBoxLayout();
  titleRow->addWidget(new QLabel(QStringLiteral("CD Title:"), this));
  titleRow->addWidget(CDTitleLabel, 1);
  layout->addLayout(titleRow);
  SearchListView = ReportList(this, "SearchListView", {QStringLiteral("Title"), QStringLiteral("Track number")});
  // Replaces the single selection set by ReportList, since FillTracks may mark several tracks of
  // one disc as hits.
  SearchListView->setSelectionMode(QAbstractItemView::MultiSelection);
  SearchListView->headerItem()->setTextAlignment(1, Qt::AlignRight);
  layout->addWidget(SearchListView, 1);
  StatusBar = new QStatusBar(this);
  for (int i = 0; i < 3; ++i) {
    StatusPanels[i] = new QLabel(StatusBar);
    StatusBar->addWidget(StatusPanels[i], i == 2 ? 1 : 0);
  }
  StatusPanels[1]->setText(QStringLiteral("Filename"));
  if (!haveIndex) {
    const QFileInfo catalog(catalogPath);
    const QString userFile = catalog.dir().filePath(catalog.completeBaseName() + QStringLiteral(".usr"));
    StatusPanels[2]->setText(QStringLiteral("No title index \"%1\"; titles found by title recognition are kept in \"%2\".")
                                 .arg(QString::fromStdString(FIndexName), userFile));
  }
  layout->addWidget(StatusBar);

  connect(SearchBtn, &QPushButton::clicked, this, [this] {
    try {
      Search();
    } catch (...) {
      ShowError(this, windowTitle());
    }
  });
  connect(NextBtn, &QPushButton::clicked, this, [this] {
    try {
      Next();
    } catch (...) {
      ShowError(this, windowTitle());
    }
  });
  connect(StopBtn, &QPushButton::clicked, this, &TCDDBBrowseForm::Stop);
  // Editing a search text makes Enter start a new search instead of going on with the old one.
  // textEdited is sent for the user's typing, not for text set by code.
  auto searchDefault = [this] {
    SearchBtn->setDefault(true);
    NextBtn->setDefault(false);
  };
  connect(SearchEdit, &QLineEdit::textEdited, this, searchDefault);
  connect(TrackEdit, &QLineEdit::textEdited, this, searchDefault);
  resize(520, 460);
}

TCDDBBrowseForm::~TCDDBBrowseForm() = default;

void TCDDBBrowseForm::Search() {
  FStop = false;
  // The first index entry follows the 9-byte header.
  FPos = 9;
  const QString text = SearchEdit->text();
  if (text.isEmpty()) {
    ++BeepCount;
    QApplication::beep();
    return;
  }
  if (SearchDiscIDBtn->isChecked()) {
    // The "$" takes the place of the leading "*" of a title pattern, and Matches strips it with
    // substr(1) before reading the rest as hexadecimal.
    FTitlePattern = (QStringLiteral("$") + text).toStdString();
  } else {
    // Stars on both sides let the text stand anywhere in the title: "love" becomes "*LOVE*".
    FTitlePattern = (QStringLiteral("*") + text.toUpper() + QStringLiteral("*")).toStdString();
  }
  // An empty pattern stands for "any track" and is tested as such in Matches and FillTracks.
  FTrackPattern = TrackEdit->text().isEmpty()
                      ? std::string()
                      : (QStringLiteral("*") + TrackEdit->text().toUpper() + QStringLiteral("*")).toStdString();
  NextBtn->setEnabled(true);
  Next();
}

// Tests the record at recordPos in the open data file, so FData and FDataNumber must already be
// set. A record is a 4-byte disc id, a zero-terminated title, a count byte, and for each track 4
// bytes and a zero-terminated name. These parts have no fixed places, so they must be read in this
// order. A record that breaks off raises the bad-database error.
bool TCDDBBrowseForm::Matches(std::int64_t recordPos) {
  const std::string badData = BadDatabaseText(FTable->FileName(FDataNumber));
  FData->SetPosition(recordPos);
  std::uint8_t id[4];
  if (FData->Read(id, 4) != 4) throw Exception(badData);
  const std::string discText = ReadCString(*FData, badData);
  if (SearchDiscIDBtn->isChecked()) {
    bool ok = false;
    // "$7a0b1c2d" is read as 0x7a0b1c2d. Text that is not hexadecimal, or a value above 32 bits,
    // matches no disc instead of raising an error. The track pattern plays no part in a search by
    // disc id.
    const qulonglong wanted = QString::fromStdString(FTitlePattern.substr(1)).toULongLong(&ok, 16);
    return ok && wanted <= 0xFFFFFFFFull && wanted == Le32At(id);
  }
  // A distance of 0 counts as a match; any other value rejects the disc before its tracks are
  // read.
  if (WildcardDistance(UpperText(discText), FTitlePattern, 50) != 0) return false;
  if (FTrackPattern.empty()) return true;
  std::uint8_t count = 0;
  if (FData->Read(&count, 1) != 1) throw Exception(badData);
  bool any = false;
  for (int t = 0; t < count; ++t) {
    std::uint8_t number[4];
    if (FData->Read(number, 4) != 4) throw Exception(badData);
    // The loop goes on after a hit, so a record damaged further down is still reported.
    if (WildcardDistance(UpperText(ReadCString(*FData, badData)), FTrackPattern, 50) == 0) any = true;
  }
  return any;
}

void TCDDBBrowseForm::FillTracks(std::int64_t recordPos) {
  const std::string badData = BadDatabaseText(FTable->FileName(FDataNumber));
  SearchListView->clear();
  // Starts again from the record, because Matches has moved the stream. The 4 bytes of the disc id
  // are skipped, and the title is read just to get past it.
  FData->SetPosition(recordPos + 4);
  ReadCString(*FData, badData);
  std::uint8_t count = 0;
  if (FData->Read(&count, 1) != 1) throw Exception(badData);
  for (int t = 0; t < count; ++t) {
    std::uint8_t number[4];
    if (FData->Read(number, 4) != 4) throw Exception(badData);
    const std::string name = ReadCString(*FData, badData);
    // The number shown is the position within the record, counted from 1; the 4 stored bytes are
    // read over and not used.
    auto* item = new QTreeWidgetItem(SearchListView, {orv::text::TextFromFile(name), QString::number(t + 1)});
    item->setTextAlignment(1, Qt::AlignRight);
    // Marks the tracks that fit the track pattern. This also happens in a search by disc id, where
    // the pattern does not influence which disc is found.
    if (!FTrackPattern.empty() && WildcardDistance(UpperText(name), FTrackPattern, 50) == 0) item->setSelected(true);
  }
}

void TCDDBBrowseForm::Next() {
  // Window events are handled during the loop, so the search fields are locked to keep the
  // criteria from changing halfway.
  EnableControls(FSearchPanel, false);
  StopBtn->setEnabled(true);
  FStop = false;
  struct TEnd {
    TCDDBBrowseForm* f;
    // Runs on every exit, exceptions included: the data file is closed and its number set to -1,
    // so the next call opens it again, and the search fields are released.
    ~TEnd() {
      f->StatusPanels[0]->clear();
      f->FData.reset();
      f->FDataNumber = -1;
      EnableControls(f->FSearchPanel, true);
    }
  } end{this};
  bool found = false;
  const std::uint8_t* index = FIndex ? FIndex->Memory() : nullptr;
  const std::string badIndex = BadDatabaseIndexText(FIndexName);
  // Each entry takes 10 bytes. With FTableEnd at 29 there are entries at 9 and 19, and the loop
  // stops at 29; a remainder shorter than 10 bytes is ignored.
  while (FPos + 10 <= FTableEnd) {
    // Lets a click on StopBtn be handled between entries. FStop is tested before FPos moves, so a
    // stopped search skips no entry when it is continued.
    QCoreApplication::processEvents();
    if (FStop) break;
    const std::uint8_t* e = index + FPos;
    // Moved on before any test, so a skipped entry, a hit and an error all leave FPos at the
    // following entry, where the next click resumes.
    FPos += 10;
    const std::uint32_t offset = Le32At(e + 4);
    // Within an entry, bytes 4 to 7 hold the record's offset and bytes 8 and 9 the data file's
    // number, low byte first: 2 and 1 give 258. The first four bytes are not used here.
    const int number = e[8] | (e[9] << 8);
    if (number >= FTable->Count()) throw Exception(badIndex);
    // Neighbouring entries of the same data file share one open stream. The old file is closed
    // before the next is opened.
    if (number != FDataNumber) {
      FData.reset();
      StatusPanels[1]->setText(QFileInfo(QString::fromStdString(FTable->FileName(number))).fileName());
      FData = FTable->OpenDataFile(number);
      FDataNumber = number;
    }
    // The filter wants the complete file name without its folder, in any case. An empty field lets
    // every file through.
    if (!FileNameEdit->text().isEmpty() &&
        FileNameEdit->text().compare(QFileInfo(QString::fromStdString(FTable->FileName(number))).fileName(),
                                     Qt::CaseInsensitive) != 0) {
      continue;
    }
    // The offset comes from the index file, so it is checked against the data file's size before
    // anything is read there.
    if (offset < 5 || offset >= FData->Size()) {
      throw Exception(BadDatabaseText(FTable->FileName(number)));
    }
    if (!Matches(offset)) continue;
    // Matches has left the stream somewhere behind the title, so it is set back to just after the
    // disc id.
    FData->SetPosition(offset + 4);
    CDTitleLabel->setText(orv::text::TextFromFile(ReadCString(*FData, FTable->FileName(number))));
    FillTracks(offset);
    found = true;
    break;
  }
  // More entries follow this hit, so Enter now continues with NextBtn.
  if (found && FPos + 10 <= FTableEnd) {
    NextBtn->setDefault(true);
    SearchBtn->setDefault(false);
  } else if (found) {
    // The last entry matched: it stays shown.
    NextBtn->setEnabled(false);
    SearchBtn->setDefault(true);
  } else if (!FStop) {
    NextBtn->setEnabled(false);
    SearchBtn->setDefault(true);
    CDTitleLabel->setText(QStringLiteral("No more entries availible."));
    SearchListView->clear();
  }
}
