// The net-cache run's windows answered as a user does: recorder E in the recorder list, the given
// title in the description; any other modal window is named and rejected.
#pragma once

#include <QDialog>
#include <QStringList>
#include <QWidget>

#include "burner/WEProgressForm.h"
#include "device/dialogs/DeviceQueryDlgs.h"

namespace orv::test {

// Answers w and notes what it was in seen ("recorder", "description" or its class name).
inline void AnswerNetCacheWindow(QWidget* w, QStringList& seen, const QString& title) {
  if (auto* q = qobject_cast<TQueryCDDlg*>(w)) {
    seen << "recorder";
    for (int i = 0; i < q->DeviceListView->topLevelItemCount(); ++i)
      if (q->DeviceListView->topLevelItem(i)->text(0).startsWith("E:"))
        q->DeviceListView->setCurrentItem(q->DeviceListView->topLevelItem(i));
    q->accept();
  } else if (auto* d = qobject_cast<TNewNetVCDDlg*>(w)) {
    seen << "description";
    d->TitleEdit->setText(title);
    d->accept();
  } else {
    seen << QString::fromLatin1(w->metaObject()->className());
    if (auto* other = qobject_cast<QDialog*>(w)) other->reject();
  }
}

}  // namespace orv::test
