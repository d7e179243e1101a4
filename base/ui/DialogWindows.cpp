#include "base/ui/DialogWindows.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTreeView>
#include <QVBoxLayout>

#include "base/tools/DWRUtil.h"
#include "base/ui/BoxService.h"
#include "base/ui/TaskWindows.h"
#include "platform/win/DialogService.h"

namespace orv::dialogs {

namespace {

QMessageBox::StandardButton StandardOf(int id) {
  switch (id) {
    case IDOK: return QMessageBox::Ok;
    case IDCANCEL: return QMessageBox::Cancel;
    case IDABORT: return QMessageBox::Abort;
    case IDRETRY: return QMessageBox::Retry;
    case IDIGNORE: return QMessageBox::Ignore;
    case IDYES: return QMessageBox::Yes;
    case IDNO: return QMessageBox::No;
    default: return QMessageBox::NoButton;
  }
}

QMessageBox::Icon IconOf(unsigned flags) {
  switch (flags & MB_ICONMASK) {
    case MB_ICONHAND: return QMessageBox::Critical;
    case MB_ICONQUESTION: return QMessageBox::Question;
    case MB_ICONEXCLAMATION: return QMessageBox::Warning;
    case MB_ICONASTERISK: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
  }
}

// "Executable files|*.exe|All files|*.*" -> "Executable files (*.exe);;All files (*.*)"
QStringList QtFilters(const QString& filter) {
  QStringList result;
  const QStringList parts = filter.split('|');
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    QString patterns = parts[i + 1];
    patterns.replace(';', ' ');
    // A description that names its patterns already ("Projects (*.vcp)") keeps its own words.
    const QString named = QStringLiteral("(%1)").arg(patterns);
    result << (parts[i].trimmed().endsWith(named) ? parts[i].trimmed() : QStringLiteral("%1 %2").arg(parts[i], named));
  }
  return result;
}

QScreen* ScreenOf(QWidget* w) {
  if (w == nullptr) return nullptr;
  QWidget* top = w->window();
  if (auto* s = QGuiApplication::screenAt(top->frameGeometry().center())) return s;
  return top->screen();
}

// The interactive browser: a title, a tree of folders, a status line, OK and Cancel.
class TFolderBrowser : public QDialog, public TFolderBrowseHandle {
 public:
  explicit TFolderBrowser(TFolderRequest& request) : QDialog(request.Owner), FRequest(request) {
    setWindowTitle(QStringLiteral("Browse for Folder"));
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(request.Title, this);
    title->setWordWrap(true);
    layout->addWidget(title);
    FModel = new QFileSystemModel(this);
    FModel->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    const QString root = request.RootPath.isEmpty() ? QDir::rootPath() : request.RootPath;
    FModel->setRootPath(root);
    FTree = new QTreeView(this);
    FTree->setModel(FModel);
    for (int c = 1; c < FModel->columnCount(); ++c) FTree->hideColumn(c);
    FTree->header()->hide();
    FTree->setRootIndex(FModel->index(root));
    layout->addWidget(FTree, 1);
    FStatus = new QLabel(this);
    FStatus->setVisible(request.ShowStatusText);
    layout->addWidget(FStatus);
    FButtons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(FButtons);
    connect(FButtons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(FButtons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(FTree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
              const QString path = current.isValid() ? FModel->filePath(current) : QString();
              FSelection = path;
              if (FRequest.OnSelectionChange) FRequest.OnSelectionChange(*this, path);
            });
    resize(360, 400);
    // Centred horizontally, its top at a third of the free height.
    if (auto* screen = QGuiApplication::primaryScreen()) {
      const QRect area = screen->availableGeometry();
      move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 3);
    }
    if (!request.Path.isEmpty()) SetSelection(request.Path);
    if (!request.StatusText.isEmpty()) SetStatusText(request.StatusText);
    SetOkEnabled(request.OkEnabled);
    if (request.OnInitialized) request.OnInitialized(*this, request.Path);
  }
  void SetStatusText(const QString& text) override { FStatus->setText(text); }
  void SetOkEnabled(bool enabled) override {
    FButtons->button(QDialogButtonBox::Ok)->setEnabled(enabled);
  }
  void SetSelection(const QString& path) override {
    const QModelIndex index = FModel->index(path);
    if (index.isValid()) {
      FTree->setCurrentIndex(index);
      FTree->scrollTo(index);
    }
  }
  QString Selection() const { return FSelection; }

 private:
  TFolderRequest& FRequest;
  QFileSystemModel* FModel = nullptr;
  QTreeView* FTree = nullptr;
  QLabel* FStatus = nullptr;
  QDialogButtonBox* FButtons = nullptr;
  QString FSelection;
};

class TDialogWindows : public IDialogWindows {
 public:
  std::function<QWidget*()> Guard(QWidget* owner) override {
    QPointer<QWidget> guarded(owner);
    return [guarded] { return guarded.data(); };
  }

  int ShowMessageBox(QWidget* owner, const QString& text, const QString& caption, unsigned flags) override {
    // A box for a window that a modal window blocks (or for none while one is open) belongs to
    // the modal window: it shows over it. When the box has closed, the window that was active
    // before it is active again (or, blocked meanwhile, the modal window over it), as the
    // system gives an owner its activation back; nothing else does that where no window
    // manager runs (the offscreen platform).
    QPointer<QWidget> before = QApplication::activeWindow();
    // A hidden owner (the main window of a program serving automation clients, never shown) is
    // no place for a box: the box would be centred on where that window would be, at the
    // screen's corner. It goes where a box of no window goes (the screen's centre).
    if (owner != nullptr && !owner->window()->isVisible()) owner = nullptr;
    if (owner != nullptr || QApplication::activeModalWidget() != nullptr)
      owner = orv::ui::WindowNotBlocked(owner != nullptr ? owner : QApplication::activeModalWidget());
    QPointer<QWidget> guardedOwner = owner;
    // A box without a caption of its own carries the program's title (no display name is set for
    // the window system to fill in, see ApplicationTitle).
    QMessageBox box(IconOf(flags), caption.isEmpty() ? ApplicationTitle() : caption, text, QMessageBox::NoButton,
                    owner);
    const auto buttons = ButtonsOf(flags);
    for (int id : buttons) box.addButton(StandardOf(id));
    box.setDefaultButton(StandardOf(DefaultResultOf(flags)));
    box.setEscapeButton(box.button(StandardOf(EscapeResultOf(flags))));
    if (flags & MB_RTLREADING) box.setLayoutDirection(Qt::RightToLeft);
    if (flags & (MB_TOPMOST | MB_SYSTEMMODAL)) box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    box.exec();
    int result = EscapeResultOf(flags);
    if (auto* clicked = box.clickedButton()) {
      const auto standard = box.standardButton(clicked);
      for (int id : buttons)
        if (StandardOf(id) == standard) result = id;
    }
    box.hide();
    QWidget* back = before && before->isVisible() ? before.data()
                    : guardedOwner && guardedOwner->isVisible() ? guardedOwner.data() : nullptr;
    back = orv::ui::WindowNotBlocked(back);
    if (back != nullptr && back->isVisible() && QApplication::activeWindow() != back) back->activateWindow();
    return result;
  }

  int AroundCenteredBox(QWidget* owner, unsigned flags, const std::function<int(unsigned)>& ask) override {
    QPointer<QWidget> active = QApplication::activeWindow();
    QPointer<QWidget> ownerWindow = owner != nullptr ? owner->window() : nullptr;
    QPoint savedPos;
    bool moved = false;
    if (ownerWindow && active && ownerWindow != active) {
      QScreen* ownerScreen = ScreenOf(ownerWindow);
      QScreen* activeScreen = ScreenOf(active);
      if (ownerScreen != nullptr && activeScreen != nullptr && ownerScreen != activeScreen) {
        savedPos = ownerWindow->pos();
        ownerWindow->move(activeScreen->availableGeometry().topLeft());
        moved = true;
      }
    }
    if (QGuiApplication::layoutDirection() == Qt::RightToLeft) flags |= MB_RTLREADING;
    int result = 0;
    {
      // The task's windows are disabled for the time of the box (the box itself comes after
      // this); the lock gives them back and activates the window that was active, also on an
      // exception.
      orv::ui::TTaskWindowsLock lock;
      lock.Acquire(nullptr);
      result = ask(flags);
    }
    if (moved && ownerWindow) ownerWindow->move(savedPos);
    return result;
  }

  bool ShowFileDialog(TFileDialogRequest& request, bool save) override {
    QFileDialog dialog(request.Owner, request.Caption, request.InitialDir);
    const QStringList filters = QtFilters(request.Filter);
    if (!filters.isEmpty()) {
      dialog.setNameFilters(filters);
      const int index = request.FilterIndex - 1;
      if (index >= 0 && index < filters.size()) dialog.selectNameFilter(filters[index]);
    }
    if (!request.DefaultExt.isEmpty()) dialog.setDefaultSuffix(request.DefaultExt);
    if (!request.FileName.isEmpty()) dialog.selectFile(request.FileName);
    if (save) {
      dialog.setAcceptMode(QFileDialog::AcceptSave);
      dialog.setFileMode(QFileDialog::AnyFile);
      dialog.setOption(QFileDialog::DontConfirmOverwrite, !request.OverwritePrompt);
    } else {
      dialog.setAcceptMode(QFileDialog::AcceptOpen);
      dialog.setFileMode(request.MultiSelect ? QFileDialog::ExistingFiles
                                             : (request.FileMustExist ? QFileDialog::ExistingFile
                                                                      : QFileDialog::AnyFile));
    }
    if (dialog.exec() == QDialog::Accepted) request.Files = dialog.selectedFiles();
    return !request.Files.isEmpty();
  }

  bool ShowFolderBrowser(TFolderRequest& request) override {
    TFolderBrowser browser(request);
    const bool ok = browser.exec() == QDialog::Accepted && !browser.Selection().isEmpty();
    if (ok) request.Path = browser.Selection();
    return ok;
  }
};

}  // namespace

void InstallDialogWindows() {
  static TDialogWindows windows;
  TDialogService::Instance().SetWindows(&windows);
}

void InstallUtilityBoxes() {
  // A worker's box is shown by the main thread (the dialog service); only there is there an
  // active window to own it.
  auto owner = [] { return IsMainThread() ? QApplication::activeWindow() : nullptr; };
  SetErrorBox([owner](const std::string& text) {
    TDialogService::Instance().MessageBox(owner(), ErrorBoxText(QString::fromStdString(text)), QStringLiteral("Error"),
                                          MB_OK | MB_ICONERROR);
  });
  SetRetryCancelBox([owner](const std::string& text) {
    return TDialogService::Instance().MessageBox(owner(), QString::fromStdString(text), QStringLiteral("Error"),
                                                 MB_RETRYCANCEL | MB_ICONERROR) == IDRETRY;
  });
}

}  // namespace orv::dialogs
