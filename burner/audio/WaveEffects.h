// TWaveEffectsForm ("Effect settings"): the tool window that sets the wave editor's effects:
// de-noise, pitch, reverb, flanger, delay and phase shift. Each change reaches the editor's
// chain at once (playback hears it) and is used when the editor saves.
#pragma once

#include <QDialog>

#include <vector>

#include "platform/audio/Effects.h"

class QCheckBox;
class QLineEdit;
class QSlider;
class QSpinBox;
class QTabWidget;
class TWaveEditForm;

class TWaveEffectsForm : public QDialog {
  Q_OBJECT
 public:
  explicit TWaveEffectsForm(TWaveEditForm* editor);

  // Shows the window on a page: 1 Pitch, 2 Reverb, 3 Flanger, 4 Delay, 5 Phase shifting,
  // 6 Denoise/Decrackle (0 keeps the page).
  void ShowPage(int tag);
  // Fills the controls from the editor's settings.
  void FillFromEditor();
  QTabWidget* Pages() const { return PageControl1; }

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  // A slider with its edit field, mirrored; Scale divides the slider for the edit (rates).
  struct TPair {
    QSlider* Slider = nullptr;
    QLineEdit* Edit = nullptr;
    double Scale = 1;
  };
  TPair AddPair(QWidget* page, const QString& sliderName, const QString& editName, const QString& caption, int lo,
                int hi, double scale = 1);
  // Dry mix, wet mix, feedback, rate and depth of a modulated effect: sliders named
  // SliderPrefix + "DryMix" ..., edit fields "ed" + EditPrefix + "DryMix" ...
  struct TModulationPairs {
    TPair DryMix, WetMix, FeedBack, Rate, Depth;
    std::vector<TPair*> All() { return {&DryMix, &WetMix, &FeedBack, &Rate, &Depth}; }
  };
  TModulationPairs AddModulation(QWidget* page, const QString& sliderPrefix, const QString& editPrefix);
  static void ReadModulation(orv::audio::TModulatedEffect& effect, const TModulationPairs& pairs);
  static void FillModulation(const orv::audio::TModulatedEffect& effect, TModulationPairs& pairs);
  void Apply();
  void PairsFromEdits(const std::vector<TPair*>& pairs);

  TWaveEditForm* FEditor;
  bool FFilling = false;
  QTabWidget* PageControl1 = nullptr;
  QCheckBox *cbDeNoise = nullptr, *cbPitchEnabled = nullptr, *cbReverbEnabled = nullptr, *cbReverbFilter = nullptr,
            *cbFlangerEnabled = nullptr, *cbDelayEnabled = nullptr, *cbPhaseEnabled = nullptr;
  QSlider *DenoiseSlider = nullptr, *PitchSlider = nullptr, *LeftDelaySlider = nullptr, *RightDelaySlider = nullptr;
  TPair FInputGain, FReverbPan, FOutputGain;
  QSpinBox* udRevDelay[6] = {};
  QSpinBox* udRevGain[6] = {};
  TPair FDelay, FPhaseSweep;
  TModulationPairs FFlanger, FPhase;
};
