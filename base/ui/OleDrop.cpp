/*
 * Translates Qt's drag events on a control into the OnDragOver and OnDragDrop callbacks kept in
 * its TControlDragEvents. An event filter on the receiving surface passes each event to DragEnter,
 * DragOver, DragLeave or Drop, and Ask puts the question to the callback. The callbacks object and
 * the drop target are both direct children of the control, which is how they are found again and
 * why they are freed with it. The dragged data is only borrowed from the event, so its pointers
 * are cleared when the drag leaves or drops.
 */
#include "base/ui/OleDrop.h"

#include <QAbstractScrollArea>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QUrl>
#include <QWidget>

// Dragged URLs that are not local files are skipped, so one disk file and one web address give one
// name. Outside a drag the list is empty.
QStringList TDragDataObject::Files() const {
  QStringList files;
  if (DataObject == nullptr || !DataObject->hasUrls()) return files;
  for (const QUrl& url : DataObject->urls())
    if (url.isLocalFile()) files << url.toLocalFile();
  return files;
}

TControlDragEvents* ControlDragEvents(QWidget* control) {
  auto* events = control->findChild<TControlDragEvents*>(QString(), Qt::FindDirectChildrenOnly);
  if (events == nullptr) events = new TControlDragEvents(control);
  return events;
}

IControlDropTarget* ControlDropTarget(QWidget* control) {
  return control->findChild<IControlDropTarget*>(QString(), Qt::FindDirectChildrenOnly);
}

// Without setAcceptDrops the surface would get no drag events for the filter to see.
IControlDropTarget::IControlDropTarget(QWidget* control) : QObject(control), FControl(control) {
  Surface()->setAcceptDrops(true);
  Surface()->installEventFilter(this);
}

IControlDropTarget::~IControlDropTarget() {
  if (QWidget* s = Surface()) {
    s->removeEventFilter(this);
    s->setAcceptDrops(false);
  }
}

// Scroll areas (tree and list views) receive drags on their viewport.
QWidget* IControlDropTarget::Surface() const {
  if (auto* area = qobject_cast<QAbstractScrollArea*>(FControl)) return area->viewport();
  return FControl;
}

// accept starts as true, so a callback that leaves it alone accepts the drag.
bool IControlDropTarget::Ask(QPoint point, TDragState state) {
  bool accept = true;
  auto* events = ControlDragEvents(FControl);
  if (!events->OnDragOver) return false;  // a control without the event accepts nothing
  events->OnDragOver(&FDragObject, FControl->mapFromGlobal(point), state, accept);
  return accept;
}

Qt::DropAction IControlDropTarget::DragEnter(const QMimeData* data, QPoint point) {
  FDataObject = data;
  FDragObject.DataObject = data;
  return Ask(point, dsDragEnter) ? Qt::CopyAction : Qt::IgnoreAction;
}

Qt::DropAction IControlDropTarget::DragOver(QPoint point) {
  return Ask(point, dsDragMove) ? Qt::CopyAction : Qt::IgnoreAction;
}

void IControlDropTarget::DragLeave() {
  // Asked before the pointers are cleared, so the callback can still read the data. The answer is
  // dropped and the point is not a real cursor position.
  Ask(QPoint(), dsDragLeave);
  FDataObject = nullptr;
  FDragObject.DataObject = nullptr;
}

Qt::DropAction IControlDropTarget::Drop(const QMimeData* data, QPoint point) {
  FDataObject = data;
  FDragObject.DataObject = data;
  auto* events = ControlDragEvents(FControl);
  if (events->OnDragDrop) events->OnDragDrop(&FDragObject, FControl->mapFromGlobal(point));
  // A drop brings no leave event of its own, so the leave step is run here to notify the callback
  // and clear the data.
  DragLeave();
  return Qt::CopyAction;
}

bool IControlDropTarget::eventFilter(QObject* watched, QEvent* event) {
  if (watched != Surface()) return false;
  // Event positions are relative to the surface, while callbacks expect control coordinates; going
  // through global ones bridges the two. With a viewport at (1, 21) in its control, (10, 5)
  // reaches the callback as (11, 26).
  auto global = [&](QDropEvent* e) { return Surface()->mapToGlobal(e->position().toPoint()); };
  switch (event->type()) {
    case QEvent::DragEnter: {
      auto* e = static_cast<QDragEnterEvent*>(event);
      const Qt::DropAction effect = DragEnter(e->mimeData(), global(e));
      if (effect == Qt::IgnoreAction) {
        // Accept the enter anyway so that moves keep asking; the effect says "none".
        e->setDropAction(Qt::IgnoreAction);
        e->accept();
      } else {
        e->setDropAction(effect);
        e->accept();
      }
      // Returning true keeps the event from the control's own drag handling.
      return true;
    }
    case QEvent::DragMove: {
      auto* e = static_cast<QDragMoveEvent*>(event);
      const Qt::DropAction effect = DragOver(global(e));
      if (effect == Qt::IgnoreAction) {
        e->ignore();
      } else {
        e->setDropAction(effect);
        e->accept();
      }
      return true;
    }
    case QEvent::DragLeave:
      DragLeave();
      return true;
    case QEvent::Drop: {
      auto* e = static_cast<QDropEvent*>(event);
      e->setDropAction(Drop(e->mimeData(), global(e)));
      e->accept();
      return true;
    }
    default:
      return false;
  }
}

// A null control is ignored and still gives true.
bool RegisterControlDropTarget(QWidget* control) {
  if (control != nullptr && ControlDropTarget(control) == nullptr) new IControlDropTarget(control);
  return true;
}

bool RevokeControlDropTarget(QWidget* control) {
  // Deleting the target runs its destructor, which removes the filter and turns drops off; the
  // callbacks stay for a later registration.
  if (control != nullptr) delete ControlDropTarget(control);
  return true;
}
