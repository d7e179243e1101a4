/*
 * Plays the videos of the open project one after another in a window of its own, which a property
 * of the owner keeps for the next preview. RunPreviewProject takes the list of files first, then
 * starts one file at a time and waits in a local event loop until the player's finish or error
 * handler, or the form's Cancelled signal, ends the wait. Those two handlers capture locals of
 * that function, so they are cleared before it returns.
 */
#include "authoring/ui/PreviewProject.h"

#include "authoring/core/MainFormServices.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScreen>
#include <QVariant>
#include <QVBoxLayout>

#include <algorithm>

namespace orv::authoring::ui {

// A height of 1200 holds four pictures, which becomes 2; 1080 holds three, which stays 3. Below
// 288 the division gives 0, and std::max turns that into 1.
int PreviewScale(int screenHeight) {
  int n = screenHeight / 288;
  if (n % 2 == 0 && n <= 10) n /= 2;
  return std::max(n, 1);
}

// With a height of 1200 and a strip of 40 the scale is 2 and the size 704 by 619 (576 + 40 + 3).
QSize PreviewWindowSize(int screenHeight, int stripHeight) {
  const int n = PreviewScale(screenHeight);
  return QSize(n * 352, n * 288 + stripHeight + 3);
}

TPreviewForm::TPreviewForm(std::unique_ptr<TVideoPlayer> player, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint), FPlayer(std::move(player)) {
  setObjectName(QStringLiteral("TPreviewForm"));
  QPalette black = palette();
  black.setColor(QPalette::Window, Qt::black);
  setPalette(black);
  setAutoFillBackground(true);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  // The picture fills the window above the strip with Cancel.
  QWidget* video = FPlayer->VideoWindow();
  video->setParent(this);
  video->setMinimumSize(352, 288);
  video->setPalette(black);
  video->setAutoFillBackground(true);
  outer->addWidget(video, 1);
  BottomStrip = new QWidget(this);
  BottomStrip->setObjectName(QStringLiteral("BottomStrip"));
  auto* buttons = new QHBoxLayout(BottomStrip);
  buttons->addStretch();
  btnCancel = new QPushButton(QStringLiteral("&Cancel"), BottomStrip);
  buttons->addWidget(btnCancel);
  outer->addWidget(BottomStrip);
  // PreviewCancelled is set beside the signal because quit does nothing to an event loop that is
  // not running yet; RunPreviewProject reads the flag between files.
  connect(btnCancel, &QPushButton::clicked, this, [this] {
    PreviewCancelled = true;
    emit Cancelled();
  });
}

void TPreviewForm::showEvent(QShowEvent* event) {
  if (const QScreen* s = screen()) {
    resize(PreviewWindowSize(s->geometry().height(), BottomStrip->sizeHint().height()));
    QRect r(QPoint(), size());
    r.moveCenter(s->availableGeometry().center());
    move(r.topLeft());
  }
  QWidget::showEvent(event);
}

TPreviewForm::~TPreviewForm() = default;

void TPreviewForm::closeEvent(QCloseEvent* event) {
  PreviewCancelled = true;
  emit Cancelled();
  QWidget::closeEvent(event);
}

void RunPreviewProject(TMainFormServices& main, QWidget* owner, const TPreviewHooks& hooks) {
  if (!main.Project || main.Project->WorkMode == wmPhotoAlbum) return;
  // The window is no child of the owner, which the lock disables (its Cancel must stay usable);
  // it goes with the owner.
  const char* const kProperty = "orvPreviewForm";
  auto* form = owner ? qobject_cast<TPreviewForm*>(owner->property(kProperty).value<QObject*>()) : nullptr;
  if (!form) {
    form = new TPreviewForm(hooks.MakePlayer ? hooks.MakePlayer() : std::make_unique<TMultimediaPlayer>());
    if (owner) {
      owner->setProperty(kProperty, QVariant::fromValue<QObject*>(form));
      // The form is the connection's context object, so the connection ends with it and a form
      // already gone is not deleted a second time.
      QObject::connect(owner, &QObject::destroyed, form, [form] { delete form; });
    }
  }
  TVideoPlayer& player = form->Player();
  player.Stop();
  player.OnNotice = [&main](const QString& text) { TellPlayerNotice(main, text); };

  // The main window is unlocked however the preview ends.
  struct TLock {
    const TPreviewHooks& Hooks;
    explicit TLock(const TPreviewHooks& h) : Hooks(h) {
      if (Hooks.Lock) Hooks.Lock();
    }
    ~TLock() {
      if (Hooks.Unlock) Hooks.Unlock();
    }
  } lock(hooks);

  // The window may come from an earlier preview that ended with Cancel; a flag left set would end
  // this one before its first file.
  form->PreviewCancelled = false;
  form->setWindowTitle(QStringLiteral("Preview ") + main.Project->ProjectName);
  form->show();
  form->raise();

  // The files in project order (the project may change under an event loop; the list may not).
  QStringList files;
  for (const auto& v : main.Project->Videos)
    files << (v->VideoFileProcessed && !v->ProcessedRealFileName.isEmpty() ? v->ProcessedRealFileName : v->VideoRealFileName);
  QStringList failed;
  QEventLoop loop;
  bool finished = false;
  player.OnFinished = [&](const QString&) {
    finished = true;
    loop.quit();
  };
  // A clip that cannot be played does not hold the preview: it is told at the end.
  player.OnError = [&](const QString& path, const QString& reason) {
    if (!failed.contains(path + QStringLiteral(": ") + reason)) failed << path + QStringLiteral(": ") + reason;
    finished = true;
    loop.quit();
  };
  const QMetaObject::Connection cancel = QObject::connect(form, &TPreviewForm::Cancelled, &loop, &QEventLoop::quit);
  for (const QString& file : files) {
    if (form->PreviewCancelled) break;
    finished = false;
    player.PlayFile(file);
    // A handler may already have run inside PlayFile. Its quit would then be lost and exec would
    // wait on, so both flags are tested first.
    if (!finished && !form->PreviewCancelled) loop.exec();
  }
  QObject::disconnect(cancel);
  player.OnFinished = nullptr;
  player.OnError = nullptr;
  player.Stop();
  // The window stays on top, so it is hidden before the message box, which it could cover.
  form->hide();
  if (!failed.isEmpty())
    main.MessageBox(QStringLiteral("The following files could not be played:\n") + failed.join(QLatin1Char('\n')),
                    QStringLiteral("Preview ") + main.Project->ProjectName, mbOK | mbIconWarning);
}

}  // namespace orv::authoring::ui
