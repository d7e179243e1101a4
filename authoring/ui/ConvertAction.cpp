/*
 * Runs the conversion window for the open project and waits in a local event loop until it hides,
 * with the main window disabled meanwhile. The outcome comes back through the global flag
 * ConversionCancelled, which is cleared before the window is made and read at the end.
 * MarkForConversion sets the marks on the chosen items.
 */
#include "authoring/ui/ConvertAction.h"

#include "authoring/convert/ConvertPump.h"
#include "authoring/convert/ui/uDSConvForm.h"
#include "authoring/ui/OverWindow.h"
#include "authoring/ui/ProjectWindow.h"

#include <QEvent>
#include <QFileInfo>
#include <QEventLoop>
#include <QTimer>

namespace {

// Ends the wait when the window hides or closes.
class THideWatch : public QObject {
 public:
  explicit THideWatch(QEventLoop& loop) : FLoop(loop) {}
  bool eventFilter(QObject* o, QEvent* e) override {
    // The quit is queued, not called, so the window finishes handling its event first. With the
    // loop as context object, a quit still pending when the loop is gone is dropped.
    if (e->type() == QEvent::Hide || e->type() == QEvent::Close) QTimer::singleShot(0, &FLoop, &QEventLoop::quit);
    return QObject::eventFilter(o, e);
  }

 private:
  QEventLoop& FLoop;
};

}  // namespace

bool RunProjectConversion(TDialogMainForm& main, bool forAction, QWidget* parent,
                          const std::function<void(TDirectShowConvertForm&)>& shown, bool several) {
  if (!main.Project) return true;
  orv::convert::ConversionCancelled = false;
  orv::convert::CloseAfterConversion = forAction;
  const TConversionSources sources(*main.Project);
  {
    // The main window waits, disabled, while the window shows; the window is no child of it.
    orv::authoring::ui::TMainWindowDisabled disabled(main);
    TDirectShowConvertForm form(main);
    orv::authoring::ui::PlaceOverOwner(form, parent);
    if (several) form.SetupMultiFiles(*main.Project);
    else form.SetupSingleFile();
    QEventLoop loop;
    THideWatch watch(loop);
    form.installEventFilter(&watch);
    form.show();
    form.raise();
    if (shown) shown(form);
    // The shown callback may already have hidden the window; a wait begun then would have no hide
    // left to end it.
    if (form.isVisible()) loop.exec();
  }
  orv::convert::CloseAfterConversion = false;
  // The project is tested again because events ran during the wait.
  if (main.Project) {
    sources.Restore(*main.Project);
    main.RefreshVideoList();
  }
  main.RepaintSizeBar();
  return !orv::convert::ConversionCancelled;
}

bool MarkForConversion(TDialogMainForm& main, const std::vector<TVideoObject*>& items) {
  for (TVideoObject* v : items) {
    if (!v) continue;
    const QString upper = v->VideoRealFileName.toUpper();
    const bool mpeg = upper.endsWith(QLatin1String(".MPG")) || upper.endsWith(QLatin1String(".MPEG"));
    // A file clip.mpg compares as CLIP.MPG and is marked without a question, even when already
    // processed.
    if (!mpeg && v->VideoFileProcessed &&
        main.MessageBox(QStringLiteral("The file %1 is already converted. Do you want to convert anyway ?")
                            .arg(QFileInfo(v->VideoRealFileName).fileName()),
                        QStringLiteral("Conversion"), mbOKCancel | mbIconQuestion) != idOK)
      return false;
    v->ConversionMark = true;
  }
  return true;
}
