// Helpers of the tests that look at the explorer's tree and list views.
#pragma once

#include <QString>
#include <QStringList>
#include <QTreeWidget>
#include <ostream>

#include "project/tests/TestHelpers.h"

// Readable failures.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace testing_views {

using testing_project::WriteWave;

// The captions of a tree node's children, in order.
inline QStringList Children(QTreeWidgetItem* node) {
  QStringList names;
  for (int i = 0; i < node->childCount(); ++i) names << node->child(i)->text(0);
  return names;
}

// One column of a list view, top to bottom.
inline QStringList Column(const QTreeWidget& list, int column) {
  QStringList texts;
  for (int i = 0; i < list.topLevelItemCount(); ++i) texts << list.topLevelItem(i)->text(column);
  return texts;
}
inline QStringList Column(const QTreeWidget* list, int column) { return Column(*list, column); }

}  // namespace testing_views
