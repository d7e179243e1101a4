/*
 * Builds one tab per entry of Effects(), with a slider and a spin box for each parameter, and
 * shows the current effect on a reduced picture. A tab, its entry in Effects() and its row in
 * Fields share the same index, and Values, Result and Refresh rely on that. Edits and tab changes
 * lead to Refresh, which works on the small copy; Result applies the effect to the full picture
 * when asked.
 */
#include "authoring/ui/EffectsForm.h"

#include "authoring/picture/PictureOps.h"
#include "authoring/ui/PictureDialogs.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

namespace orv::authoring::ui {

TEffectsForm::TEffectsForm(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("EffectsForm"));
  setWindowTitle(QStringLiteral("Effects"));
  Pages = new QTabWidget(this);
  ivPreview = new QLabel(this);
  ivPreview->setFixedSize(320, 240);
  ivPreview->setAlignment(Qt::AlignCenter);
  ivPreview->setFrameShape(QFrame::StyledPanel);
  for (const orv::picture::TEffect& e : orv::picture::Effects()) {
    auto* page = new QWidget(Pages);
    auto* form = new QFormLayout(page);
    std::vector<QSpinBox*> fields;
    for (const orv::picture::TEffectParameter& p : e.Parameters) {
      auto* slider = new QSlider(Qt::Horizontal, page);
      auto* spin = new QSpinBox(page);
      for (auto* w : {static_cast<QAbstractSlider*>(slider)}) w->setRange(p.Minimum, p.Maximum);
      spin->setRange(p.Minimum, p.Maximum);
      slider->setValue(p.Default);
      spin->setValue(p.Default);
      // The two controls set each other; the exchange ends because setValue with the value already
      // held emits nothing. The defaults are set before connecting, so they set off no Refresh.
      connect(slider, &QSlider::valueChanged, spin, &QSpinBox::setValue);
      connect(spin, &QSpinBox::valueChanged, slider, &QSlider::setValue);
      connect(spin, &QSpinBox::valueChanged, this, [this] { Refresh(); });
      auto* row = new QHBoxLayout;
      row->addWidget(slider, 1);
      row->addWidget(spin);
      form->addRow(p.Name, row);
      fields.push_back(spin);
    }
    Fields.push_back(fields);
    Pages->addTab(page, e.Name);
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // Connected after the tabs are added, as the first addTab already changes the current index.
  connect(Pages, &QTabWidget::currentChanged, this, [this] { Refresh(); });
  auto* v = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  row->addWidget(Pages, 1);
  row->addWidget(ivPreview);
  v->addLayout(row);
  v->addWidget(buttons);
}

void TEffectsForm::SetPicture(const QImage& picture) {
  FPicture = picture;
  // Fits the picture into 320 by 240 and keeps its proportions: 640 by 360 becomes 320 by 180.
  FSmall = picture.isNull() ? picture : picture.scaled(ivPreview->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
  Refresh();
}

bool TEffectsForm::ShowPage(int page) {
  const auto& all = orv::picture::Effects();
  for (std::size_t i = 0; i < all.size(); ++i)
    if (all[i].Page == page) {
      Pages->setCurrentIndex(int(i));
      // currentChanged stays silent when the page is already the current one, so the preview is
      // renewed here.
      Refresh();
      return true;
    }
  return false;
}

std::vector<int> TEffectsForm::Values() const {
  std::vector<int> v;
  const int page = Pages->currentIndex();
  if (page < 0) return v;
  for (const QSpinBox* s : Fields[std::size_t(page)]) v.push_back(s->value());
  return v;
}

QImage TEffectsForm::Result() const {
  const int page = Pages->currentIndex();
  if (page < 0 || FPicture.isNull()) return FPicture;
  return orv::picture::Effects()[std::size_t(page)].Apply(FPicture, Values());
}

void TEffectsForm::Refresh() {
  const int page = Pages->currentIndex();
  if (page < 0 || FSmall.isNull()) return;
  FPreview = orv::picture::Effects()[std::size_t(page)].Apply(FSmall, Values());
  ShowPictureIn(ivPreview, FPreview);
}

}  // namespace orv::authoring::ui
