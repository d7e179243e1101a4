#include "authoring/ui/PreviewProject.h"

#include "authoring/core/MainFormServices.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVariant>
#include <QVBoxLayout>

namespace orv::authoring::ui {

TPreviewForm::TPreviewForm(std::unique_ptr<TVideoPlayer> player, QWidget* parent)
    : QWidget(parent, Qt::Window), FPlayer(std::move(player)) {
  setObjectName(QStringLiteral("TPreviewForm"));
  auto* outer = new QVBoxLayout(this);
  // The picture on a black panel, 352 by 288 at least (a Video CD's PAL picture).
  auto* panel = new QWidget(this);
  QPalette black = panel->palette();
  black.setColor(QPalette::Window, Qt::black);
  panel->setPalette(black);
  panel->setAutoFillBackground(true);
  auto* inner = new QVBoxLayout(panel);
  inner->setContentsMargins(0, 0, 0, 0);
  QWidget* video = FPlayer->VideoWindow();
  video->setParent(panel);
  video->setMinimumSize(352, 288);
  video->setPalette(black);
  video->setAutoFillBackground(true);
  inner->addWidget(video);
  outer->addWidget(panel, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  btnCancel = new QPushButton(QStringLiteral("&Cancel"), this);
  buttons->addWidget(btnCancel);
  outer->addLayout(buttons);
  connect(btnCancel, &QPushButton::clicked, this, [this] {
    PreviewCancelled = true;
    emit Cancelled();
  });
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
      QObject::connect(owner, &QObject::destroyed, form, [form] { delete form; });
    }
  }
  TVideoPlayer& player = form->Player();
  player.Stop();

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
    if (!finished && !form->PreviewCancelled) loop.exec();
  }
  QObject::disconnect(cancel);
  player.OnFinished = nullptr;
  player.OnError = nullptr;
  player.Stop();
  form->hide();
  if (!failed.isEmpty())
    main.MessageBox(QStringLiteral("The following files could not be played:\n") + failed.join(QLatin1Char('\n')),
                    QStringLiteral("Preview ") + main.Project->ProjectName, mbOK | mbIconWarning);
}

}  // namespace orv::authoring::ui
