// Answering windows in tests that run their own event loops: a dialog of a type acted on once it
// is shown, and what the scripted dialog service was asked.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>

#include "platform/win/DialogService.h"

namespace orv::test {

// Acts on the visible dialog of type W once the event loop runs (a modal dialog's own loop).
template <class W>
void OnDialog(std::function<void(W*)> act) {
  QTimer::singleShot(0, qApp, [act] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<W*>(w); d && d->isVisible()) return act(d);
    ADD_FAILURE() << "no dialog";
  });
}

// Whether a message box of the scripted dialog service held `text`.
inline bool DialogSaid(const QString& text) {
  for (const auto& r : orv::dialogs::TDialogService::Instance().Requests())
    if (r.Text.contains(text)) return true;
  return false;
}

}  // namespace orv::test
