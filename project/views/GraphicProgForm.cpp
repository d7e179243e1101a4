/*
 * Adds two labels to the progress window, placed first only if the inherited layout is a box
 * layout, and hides them.
 */
#include "project/views/GraphicProgForm.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLayout>

TGraphicProgForm::TGraphicProgForm() : TISOProgressForm(nullptr) {
  setObjectName(QStringLiteral("GraphicProgForm"));
  Image = new QLabel(this);
  Animation = new QLabel(this);
  if (auto* box = qobject_cast<QBoxLayout*>(layout())) {
    box->insertWidget(0, Image);
    box->insertWidget(1, Animation);
  }
  Image->hide();
  Animation->hide();
}
