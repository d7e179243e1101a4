/*
 * Builds the tabbed effects dialog and keeps its controls and the wave editor's effect settings in
 * step. The editor owns the settings: FillFromEditor copies them into the controls, and Apply
 * gathers the controls into a full set and hands it back through SetEffects. FFilling keeps the
 * first direction from setting off the second. Sliders hold the working values, and the edit
 * fields beside some of them are a second view that is turned back into slider positions when
 * editing ends. The constructor must create every control before it connects them, because Apply
 * reads them all.
 */
#include "burner/audio/WaveEffects.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <cmath>

#include "burner/audio/WaveEdit.h"

namespace {

// Adds a tab whose layout is a QFormLayout. The other helpers cast page->layout() to that type
// without a check, so they may only be given pages made here.
QWidget* NewPage(QTabWidget* tabs, const QString& caption) {
  auto* page = new QWidget(tabs);
  page->setLayout(new QFormLayout(page));
  tabs->addTab(page, caption);
  return page;
}

QCheckBox* NewCheck(QWidget* page, const char* name, const QString& caption) {
  auto* box = new QCheckBox(caption, page);
  box->setObjectName(QLatin1String(name));
  static_cast<QFormLayout*>(page->layout())->addRow(box);
  return box;
}

// Puts the slider in a form row, with an end label on either side only where its text is not
// empty. The stretch of 1 gives the slider the width the labels leave.
QSlider* NewSlider(QWidget* page, const char* name, const QString& caption, int lo, int hi, const QString& left = {},
                   const QString& right = {}) {
  auto* slider = new QSlider(Qt::Horizontal, page);
  slider->setObjectName(QLatin1String(name));
  slider->setRange(lo, hi);
  auto* row = new QWidget(page);
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  if (!left.isEmpty()) h->addWidget(new QLabel(left, row));
  h->addWidget(slider, 1);
  if (!right.isEmpty()) h->addWidget(new QLabel(right, row));
  static_cast<QFormLayout*>(page->layout())->addRow(caption, row);
  return slider;
}

}  // namespace

// Couples a whole-number slider with a text field. The slider holds the shown value times scale,
// so lo and hi are in slider units: with scale 100, a range of 0 to 2000 stands for 0.00 to 20.00.
// The two are not connected here; the constructor does that for all pairs at once.
TWaveEffectsForm::TPair TWaveEffectsForm::AddPair(QWidget* page, const QString& sliderName, const QString& editName,
                                                  const QString& caption, int lo, int hi, double scale) {
  TPair pair;
  pair.Slider = new QSlider(Qt::Horizontal, page);
  pair.Slider->setObjectName(sliderName);
  pair.Slider->setRange(lo, hi);
  pair.Edit = new QLineEdit(page);
  pair.Edit->setObjectName(editName);
  pair.Edit->setMaximumWidth(70);
  pair.Scale = scale;
  auto* row = new QWidget(page);
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  h->addWidget(pair.Slider, 1);
  h->addWidget(pair.Edit);
  static_cast<QFormLayout*>(page->layout())->addRow(caption, row);
  return pair;
}

// Makes the five controls that the flanger and phase pages have in common. The prefixes keep the
// object names apart: DryMix becomes "sliderDryMix" and "edDryMix" on one page,
// "PhaseSliderDryMix" and "edPhaseDryMix" on the other.
TWaveEffectsForm::TModulationPairs TWaveEffectsForm::AddModulation(QWidget* page, const QString& sliderPrefix,
                                                                   const QString& editPrefix) {
  auto pair = [&](const char* name, const QString& caption, int hi, double scale = 1) {
    return AddPair(page, sliderPrefix + QLatin1String(name), QStringLiteral("ed") + editPrefix + QLatin1String(name),
                   caption, 0, hi, scale);
  };
  TModulationPairs m;
  m.DryMix = pair("DryMix", QStringLiteral("&Dry Mix (%)"), 100);
  m.WetMix = pair("WetMix", QStringLiteral("&Wet Mix (%)"), 100);
  m.FeedBack = pair("FeedBack", QStringLiteral("&Feedback (%)"), 99);
  m.Rate = pair("Rate", QStringLiteral("Mod. &Rate (Hz)"), 2000, 100);
  m.Depth = pair("Depth", QStringLiteral("Mod. &Depth (Hz)"), 2000, 100);
  return m;
}

// Takes the values from the sliders, so text still being typed in an edit field does not count
// yet. Rate and Depth are divided by the same 100 that AddModulation gives them as scale: position
// 150 yields 1.5.
void TWaveEffectsForm::ReadModulation(orv::audio::TModulatedEffect& effect, const TModulationPairs& pairs) {
  effect.DryMix = pairs.DryMix.Slider->value();
  effect.WetMix = pairs.WetMix.Slider->value();
  effect.Feedback = pairs.FeedBack.Slider->value();
  effect.Rate = pairs.Rate.Slider->value() / 100.0;
  effect.Depth = pairs.Depth.Slider->value() / 100.0;
}

// The reverse of ReadModulation. Rounding matters for the scaled values: 0.29 * 100 comes out just
// below 29 in floating point, and a plain cast would move the slider to 28.
void TWaveEffectsForm::FillModulation(const orv::audio::TModulatedEffect& effect, TModulationPairs& pairs) {
  pairs.DryMix.Slider->setValue(static_cast<int>(std::lround(effect.DryMix)));
  pairs.WetMix.Slider->setValue(static_cast<int>(std::lround(effect.WetMix)));
  pairs.FeedBack.Slider->setValue(static_cast<int>(std::lround(effect.Feedback)));
  pairs.Rate.Slider->setValue(static_cast<int>(std::lround(effect.Rate * 100)));
  pairs.Depth.Slider->setValue(static_cast<int>(std::lround(effect.Depth * 100)));
}

TWaveEffectsForm::TWaveEffectsForm(TWaveEditForm* editor) : QDialog(editor), FEditor(editor) {
  setObjectName(QStringLiteral("TWaveEffectsForm"));
  setWindowTitle(QStringLiteral("Effect settings"));
  setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint);
  auto* v = new QVBoxLayout(this);
  PageControl1 = new QTabWidget(this);
  PageControl1->setObjectName(QStringLiteral("PageControl1"));
  v->addWidget(PageControl1);

  // The order of the NewPage calls fixes the tab indexes that ShowPage's table relies on, so a
  // page added or moved here needs a change there.
  QWidget* p = NewPage(PageControl1, QStringLiteral("Denoise/Decrackle"));
  cbDeNoise = NewCheck(p, "cbDeNoise", QStringLiteral("Enable Denoise"));
  DenoiseSlider = NewSlider(p, "DenoiseSlider", QStringLiteral("Quality enhancement:"), -30, 30, QStringLiteral("Low"),
                            QStringLiteral("High"));

  p = NewPage(PageControl1, QStringLiteral("Pitch"));
  cbPitchEnabled = NewCheck(p, "cbPitchEnabled", QStringLiteral("Enable Pitch filter"));
  PitchSlider = NewSlider(p, "PitchSlider", QString(), -30, 30, QStringLiteral("Faster"), QStringLiteral("Slower"));

  p = NewPage(PageControl1, QStringLiteral("Reverb"));
  cbReverbEnabled = NewCheck(p, "cbReverbEnabled", QStringLiteral("Enable Reverb"));
  cbReverbFilter = NewCheck(p, "cbReverbFilter", QStringLiteral("Filter"));
  FInputGain = AddPair(p, QStringLiteral("SliderInputGain"), QStringLiteral("edInputGain"), QStringLiteral("Input &Gain (%)"), 0, 100);
  FReverbPan = AddPair(p, QStringLiteral("SliderReverbPan"), QStringLiteral("edReverbPan"), QStringLiteral("&Panorama (%)"), 0, 100);
  FOutputGain = AddPair(p, QStringLiteral("SliderOutputGain"), QStringLiteral("edOutputGain"), QStringLiteral("&Output gain (%)"), 0, 100);
  auto* echoes = new QWidget(p);
  auto* grid = new QGridLayout(echoes);
  grid->addWidget(new QLabel(QStringLiteral("Delay (ms)"), echoes), 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("Gain (%)"), echoes), 0, 2);
  // The arrays count from 0, the labels, object names and grid rows from 1, as row 0 holds the
  // headings. The boxes report editingFinished, not valueChanged, so Apply runs once the user
  // presses Enter or leaves the box, not at each step.
  for (int i = 0; i < 6; ++i) {
    grid->addWidget(new QLabel(QString::number(i + 1), echoes), i + 1, 0);
    udRevDelay[i] = new QSpinBox(echoes);
    udRevDelay[i]->setObjectName(QStringLiteral("udRevDelay%1").arg(i + 1));
    udRevDelay[i]->setRange(0, 250);
    udRevGain[i] = new QSpinBox(echoes);
    udRevGain[i]->setObjectName(QStringLiteral("udRevGain%1").arg(i + 1));
    udRevGain[i]->setRange(0, 100);
    grid->addWidget(udRevDelay[i], i + 1, 1);
    grid->addWidget(udRevGain[i], i + 1, 2);
    connect(udRevDelay[i], &QSpinBox::editingFinished, this, &TWaveEffectsForm::Apply);
    connect(udRevGain[i], &QSpinBox::editingFinished, this, &TWaveEffectsForm::Apply);
  }
  static_cast<QFormLayout*>(p->layout())->addRow(QStringLiteral("Echos"), echoes);

  p = NewPage(PageControl1, QStringLiteral("Flanger"));
  cbFlangerEnabled = NewCheck(p, "cbFlangerEnabled", QStringLiteral("Enable Flanger"));
  FDelay = AddPair(p, QStringLiteral("sliderDelay"), QStringLiteral("edDelay"), QStringLiteral("&Delay (ms)"), 1, 100);
  FFlanger = AddModulation(p, QStringLiteral("slider"), QString());

  p = NewPage(PageControl1, QStringLiteral("Delay"));
  cbDelayEnabled = NewCheck(p, "cbDelayEnabled", QStringLiteral("Enable Delay"));
  LeftDelaySlider = NewSlider(p, "LeftDelaySlider", QStringLiteral("Left delay (ms)"), 0, 250);
  RightDelaySlider = NewSlider(p, "RightDelaySlider", QStringLiteral("Right delay (ms)"), 0, 250);

  p = NewPage(PageControl1, QStringLiteral("Phase shifting"));
  cbPhaseEnabled = NewCheck(p, "cbPhaseEnabled", QStringLiteral("Enable Phase shifting"));
  FPhaseSweep = AddPair(p, QStringLiteral("PhaseSliderSweep"), QStringLiteral("edPhaseSweep"), QStringLiteral("Sweep"), 0, 100);
  FPhase = AddModulation(p, QStringLiteral("PhaseSlider"), QStringLiteral("Phase"));
  // The phase page keeps its own starting values.
  FPhaseSweep.Slider->setValue(1);
  // Set before the signals are connected, so neither value reaches the editor at this point.
  // FillFromEditor does not touch the phase sliders, only the page's check box; their positions go
  // to the editor with the next Apply.
  FPhase.DryMix.Slider->setValue(100);

  auto* close = new QPushButton(QStringLiteral("&Close"), this);
  close->setObjectName(QStringLiteral("btnClose"));
  connect(close, &QPushButton::clicked, this, &QDialog::close);
  v->addWidget(close, 0, Qt::AlignRight);
  resize(560, 440);

  for (QCheckBox* box : {cbDeNoise, cbPitchEnabled, cbReverbEnabled, cbReverbFilter, cbFlangerEnabled, cbDelayEnabled,
                         cbPhaseEnabled})
    connect(box, &QCheckBox::toggled, this, &TWaveEffectsForm::Apply);
  for (QSlider* s : {DenoiseSlider, PitchSlider, LeftDelaySlider, RightDelaySlider})
    connect(s, &QSlider::valueChanged, this, &TWaveEffectsForm::Apply);
  // Each group holds the pairs of one page.
  const std::vector<TPair*> reverb{&FInputGain, &FReverbPan, &FOutputGain};
  std::vector<TPair*> flanger = FFlanger.All(), phase = FPhase.All();
  // The delay and sweep pairs stand outside the modulation sets and must be added by hand, or the
  // loop below would leave them unconnected.
  flanger.insert(flanger.begin(), &FDelay);
  phase.insert(phase.begin(), &FPhaseSweep);
  for (const std::vector<TPair*>& group : {reverb, flanger, phase})
    for (TPair* pair : group) {
      // Moving a slider writes its edit field and sets the effect; leaving an edit field sets all
      // sliders of its page from their fields.
      connect(pair->Slider, &QSlider::valueChanged, this, [this, pair](int value) {
        // The text is written before Apply, which may return at once, so the field follows the
        // slider during FillFromEditor as well.
        pair->Edit->setText(pair->Scale == 1 ? QString::number(value) : QString::number(value / pair->Scale, 'f', 2));
        Apply();
      });
      // The closure copies the group, because the vectors end with this constructor while the
      // connection lives on.
      connect(pair->Edit, &QLineEdit::editingFinished, this, [this, group] { PairsFromEdits(group); });
      // Connecting sends no signal, and setValue sends none for an unchanged value, so without
      // this line a slider that stays where it is would have an empty field.
      pair->Edit->setText(QString::number(pair->Slider->value() / pair->Scale, 'f', pair->Scale == 1 ? 0 : 2));
    }
  // Comes after the connections so that the sliders it moves also update their edit fields.
  FillFromEditor();
}

void TWaveEffectsForm::PairsFromEdits(const std::vector<TPair*>& pairs) {
  for (TPair* pair : pairs) {
    bool ok = false;
    const double value = pair->Edit->text().toDouble(&ok);
    // A field that holds no number shows its slider's value again.
    const int v = ok ? static_cast<int>(std::lround(value * pair->Scale)) : pair->Slider->value();
    // setValue limits the value to the slider's range: "25" in a Rate field becomes 2500 and ends
    // at 2000.
    pair->Slider->setValue(v);
    // Reads the slider back instead of using v, so the field shows what was accepted, "20.00" in
    // that case. The valueChanged handler cannot be relied on for this, as it stays silent when
    // the slider was already there.
    pair->Edit->setText(pair->Scale == 1 ? QString::number(pair->Slider->value())
                                         : QString::number(pair->Slider->value() / pair->Scale, 'f', 2));
  }
}

// Shows the editor's settings in the controls. Values are rounded to whole slider steps and
// limited to the control's range, so a gain of 12.5 appears as 13, and the next Apply writes 13
// back.
void TWaveEffectsForm::FillFromEditor() {
  // Must be set before the first control changes. Otherwise that change would run Apply, which
  // would overwrite the editor's settings with the old state of the controls not yet filled, and s
  // refers to those very settings.
  FFilling = true;
  const orv::audio::TEffectSettings& s = FEditor->Effects();
  PitchSlider->setValue(static_cast<int>(std::lround(s.Pitch.Pitch)));
  cbPitchEnabled->setChecked(s.Pitch.Enabled);
  cbFlangerEnabled->setChecked(s.Flanger.Enabled);
  cbReverbEnabled->setChecked(s.Reverb.Enabled);
  cbDelayEnabled->setChecked(s.Delay.Enabled);
  cbPhaseEnabled->setChecked(s.Phase.Enabled);
  cbDeNoise->setChecked(s.DeNoise.Enabled);
  FDelay.Slider->setValue(static_cast<int>(std::lround(s.Flanger.Delay)));
  FillModulation(s.Flanger, FFlanger);
  cbReverbFilter->setChecked(s.Reverb.Filter);
  FInputGain.Slider->setValue(static_cast<int>(std::lround(s.Reverb.InputGain)));
  FReverbPan.Slider->setValue(static_cast<int>(std::lround(s.Reverb.InputPan)));
  FOutputGain.Slider->setValue(static_cast<int>(std::lround(s.Reverb.OutputGain)));
  for (int i = 0; i < 6; ++i) {
    udRevGain[i]->setValue(static_cast<int>(std::lround(s.Reverb.Gain[static_cast<std::size_t>(i)])));
    udRevDelay[i]->setValue(static_cast<int>(std::lround(s.Reverb.Delay[static_cast<std::size_t>(i)])));
  }
  LeftDelaySlider->setValue(static_cast<int>(std::lround(s.Delay.Left)));
  RightDelaySlider->setValue(static_cast<int>(std::lround(s.Delay.Right)));
  DenoiseSlider->setValue(static_cast<int>(std::lround(s.DeNoise.Gain)));
  FFilling = false;
}

void TWaveEffectsForm::Apply() {
  if (FFilling) return;
  // Starts from a copy of the current settings, so whatever this dialog has no control for keeps
  // its value.
  orv::audio::TEffectSettings s = FEditor->Effects();
  s.DeNoise.Enabled = cbDeNoise->isChecked();
  s.DeNoise.Gain = DenoiseSlider->value();
  s.Pitch.Enabled = cbPitchEnabled->isChecked();
  s.Pitch.Pitch = PitchSlider->value();
  s.Reverb.Enabled = cbReverbEnabled->isChecked();
  s.Reverb.Filter = cbReverbFilter->isChecked();
  s.Reverb.InputGain = FInputGain.Slider->value();
  s.Reverb.InputPan = FReverbPan.Slider->value();
  s.Reverb.OutputGain = FOutputGain.Slider->value();
  for (std::size_t i = 0; i < 6; ++i) {
    s.Reverb.Delay[i] = udRevDelay[i]->value();
    s.Reverb.Gain[i] = udRevGain[i]->value();
  }
  s.Flanger.Enabled = cbFlangerEnabled->isChecked();
  s.Flanger.Delay = FDelay.Slider->value();
  ReadModulation(s.Flanger, FFlanger);
  s.Delay.Enabled = cbDelayEnabled->isChecked();
  s.Delay.Left = LeftDelaySlider->value();
  s.Delay.Right = RightDelaySlider->value();
  s.Phase.Enabled = cbPhaseEnabled->isChecked();
  s.Phase.Sweep = FPhaseSweep.Slider->value();
  ReadModulation(s.Phase, FPhase);
  FEditor->SetEffects(s);
}

void TWaveEffectsForm::ShowPage(int tag) {
  // Tags of the editor's actions; the page order is Denoise first.
  static const int kPageOfTag[] = {-1, 1, 2, 3, 4, 5, 0};
  // Tag 1 opens tab 1 and tag 6 opens tab 0; the -1 only fills the place of tag 0, which the check
  // keeps out. With a tag outside 1 to 6 the window still appears, on the page last shown.
  if (tag >= 1 && tag <= 6) PageControl1->setCurrentIndex(kPageOfTag[tag]);
  show();
  raise();
}

// Refills the controls at each showing, because the editor can change its effects while the window
// is hidden. ShowPage on a window already visible only raises it and does not come through here.
void TWaveEffectsForm::showEvent(QShowEvent* e) {
  FillFromEditor();
  QDialog::showEvent(e);
}
