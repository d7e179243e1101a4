// Drag and drop from the file manager or other programs into a control, turned into the control's
// own drag-over and drag-drop events, as the class library's controls have them.
//
// A control gets the two events through TControlDragEvents (ControlDragEvents(control)); the drop
// target that RegisterControlDropTarget installs asks OnDragOver on enter ("enter") and on every
// move ("move") and tells it when the drag leaves ("leave"); a drop calls OnDragDrop and then
// OnDragOver with "leave". The source of these events is the target's TDragDataObject, whose
// DataObject is the dragged data (file URLs, text...). Effects: copy when the control accepts,
// none otherwise. Main thread only.
#pragma once

#include <QMimeData>
#include <QObject>
#include <QPoint>
#include <QPointer>

#include <functional>

class QWidget;

// The base of everything that can be the source of a drag over a view object: view objects
// themselves and the data of a drag from outside.
class TDropSource {
 public:
  virtual ~TDropSource() = default;
};

// The class library's drag object for a drag from outside: DataObject is the dragged data while a
// drag is over the control (nullptr otherwise).
class TDragDataObject : public TDropSource {
 public:
  const QMimeData* DataObject = nullptr;
  // The local file names among the dragged URLs.
  QStringList Files() const;
};

enum TDragState { dsDragEnter, dsDragLeave, dsDragMove };

class TControlDragEvents : public QObject {
  Q_OBJECT
 public:
  using TDragOver =
      std::function<void(TDropSource* source, QPoint point, TDragState state, bool& accept)>;
  using TDragDrop = std::function<void(TDropSource* source, QPoint point)>;
  explicit TControlDragEvents(QObject* parent) : QObject(parent) {}
  TDragOver OnDragOver;
  TDragDrop OnDragDrop;
};

// The control's drag events (created on first use, owned by the control).
TControlDragEvents* ControlDragEvents(QWidget* control);

// The drop target of one control (created by RegisterControlDropTarget, owned by the control).
class IControlDropTarget : public QObject {
  Q_OBJECT
 public:
  explicit IControlDropTarget(QWidget* control);
  ~IControlDropTarget() override;
  // The drop-target interface; points are global (screen) coordinates; Effect: Qt::CopyAction or
  // Qt::IgnoreAction.
  Qt::DropAction DragEnter(const QMimeData* data, QPoint point);
  Qt::DropAction DragOver(QPoint point);
  void DragLeave();
  Qt::DropAction Drop(const QMimeData* data, QPoint point);

  QWidget* FControl;
  const QMimeData* FDataObject = nullptr;
  TDragDataObject FDragObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool Ask(QPoint point, TDragState state);
  QWidget* Surface() const;
};

// Registers a drop target for the control (a control that already has one keeps it); true.
bool RegisterControlDropTarget(QWidget* control);
// Removes the control's drop target; true.
bool RevokeControlDropTarget(QWidget* control);
// The control's drop target, or nullptr.
IControlDropTarget* ControlDropTarget(QWidget* control);
