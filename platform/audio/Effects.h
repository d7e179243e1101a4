// The effect chain of the wave editor and the spectrum of its displays.
//
// TEffectChain runs 16-bit stereo through volume and panning, flanger, pitch (a change of speed),
// reverb (six echoes), phase shifter, stereo delay, a ten-band equaliser per channel and the
// de-noise band, in that order. Each effect keeps its state between blocks, so a stream can be
// processed a block at a time (playback) or whole (saving); Reset starts a new stream. An effect
// that is off, and an equaliser whose bands are all at 0 dB, pass the audio through unchanged
// sample for sample, so a chain with nothing switched on changes no sample.
//
// The equaliser bands are peaking filters (biquads after the audio EQ cookbook) at the bands'
// logarithmic centres; the de-noise band is a high shelf from 11,000 Hz. The spectrum is a real
// FFT (KissFFT) of 1,024 values with a Gaussian window.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/audio/WaveBuffer.h"

namespace orv::audio {

constexpr int kEqBands = 10;
// Band n spans 20·q^n to 20·q^(n+1) Hz, q = (22050/20)^(1/10).
double EqBandFrom(int band);
double EqBandCentre(int band);

// The mix, feedback and modulation of the flanger and the phase shifter (%, %, %, Hz, depth).
struct TModulatedEffect {
  bool Enabled = false;
  double DryMix = 50, WetMix = 50, Feedback = 0, Rate = 0, Depth = 0;
};

struct TEffectSettings {
  double Panning = 0;  // -1 left .. 1 right
  struct : TModulatedEffect {
    double Delay = 1;  // ms; the depth adds up to that many ms
  } Flanger;
  struct {
    bool Enabled = false;
    double Pitch = 0;  // -30 (faster) .. 30 (slower): percent of speed
  } Pitch;
  struct {
    bool Enabled = false, Filter = false;
    double InputGain = 100, InputPan = 50, OutputGain = 100;  // %
    std::array<double, 6> Delay{}, Gain{};                     // ms, %
  } Reverb;
  struct TPhase : TModulatedEffect {
    TPhase() {
      DryMix = 100;
      WetMix = 0;
    }
    double Sweep = 1;
  } Phase;
  struct {
    bool Enabled = false;
    double Left = 0, Right = 0;  // ms
  } Delay;
  std::array<double, kEqBands> EqLeft{}, EqRight{};  // dB, -16..16
  struct {
    bool Enabled = false;
    double Gain = 0;  // dB of the band 11,000 to 22,050 Hz
  } DeNoise;

  // Whether the chain changes any sample (the pitch may also change the length).
  bool ChangesAudio() const;
};

class TEffectChain {
 public:
  explicit TEffectChain(int rate = kCDRate);
  ~TEffectChain();
  TEffectChain(const TEffectChain&) = delete;
  TEffectChain& operator=(const TEffectChain&) = delete;

  // New settings take effect with the next block; the effects' memories stay.
  void SetSettings(const TEffectSettings& settings);
  const TEffectSettings& Settings() const { return FSettings; }
  // Forgets the effects' memories: the next block starts a new stream.
  void Reset();
  // Processes one block of a stereo stream (other formats pass unchanged). With the pitch on the
  // result may be shorter or longer than the input.
  TWaveBuffer Process(const TWaveBuffer& in);

 private:
  struct Impl;
  std::unique_ptr<Impl> FImpl;
  TEffectSettings FSettings;
  int FRate;
};

// Magnitudes in dB (0 = full-scale sine) of the 512 frequency bins of 1,024 values of one
// channel of Block from Start (missing values count as silence).
std::vector<float> Spectrum(const TWaveBuffer& block, std::int64_t start, int channel);

}  // namespace orv::audio
