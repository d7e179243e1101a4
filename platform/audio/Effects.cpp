#include "platform/audio/Effects.h"

#include <kissfft/kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <deque>

namespace orv::audio {
namespace {

constexpr double kPi = 3.14159265358979323846;
const double kQ = std::pow(22050.0 / 20.0, 1.0 / kEqBands);

// A delay line of one channel with fractional reads.
class TDelayLine {
 public:
  void Resize(std::size_t n) {
    if (FBuf.size() < n) FBuf.assign(n, 0.0);
  }
  void Clear() { std::fill(FBuf.begin(), FBuf.end(), 0.0); }
  void Push(double v) {
    if (FBuf.empty()) return;
    FPos = (FPos + 1) % FBuf.size();
    FBuf[FPos] = v;
  }
  // The value pushed Samples ago (0 = the last one), linearly between two.
  double Tap(double samples) const {
    if (FBuf.empty()) return 0;
    samples = std::clamp(samples, 0.0, static_cast<double>(FBuf.size() - 2));
    const auto whole = static_cast<std::size_t>(samples);
    const double frac = samples - static_cast<double>(whole);
    const std::size_t n = FBuf.size();
    const double a = FBuf[(FPos + n - whole) % n];
    const double b = FBuf[(FPos + n - whole - 1) % n];
    return a + (b - a) * frac;
  }

 private:
  std::vector<double> FBuf;
  std::size_t FPos = 0;
};

struct TBiquad {
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  double Run(double x) {
    const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
  void Clear() { x1 = x2 = y1 = y2 = 0; }
  void Set(double nb0, double nb1, double nb2, double a0, double na1, double na2) {
    b0 = nb0 / a0, b1 = nb1 / a0, b2 = nb2 / a0, a1 = na1 / a0, a2 = na2 / a0;
  }
  // Peaking filter (audio EQ cookbook) at F0 with Q and a gain in dB.
  void Peaking(double rate, double f0, double q, double db) {
    const double A = std::pow(10.0, db / 40), w = 2 * kPi * f0 / rate, alpha = std::sin(w) / (2 * q);
    Set(1 + alpha * A, -2 * std::cos(w), 1 - alpha * A, 1 + alpha / A, -2 * std::cos(w), 1 - alpha / A);
  }
  void HighShelf(double rate, double f0, double db) {
    const double A = std::pow(10.0, db / 40), w = 2 * kPi * f0 / rate, alpha = std::sin(w) / 2 * std::sqrt(2.0);
    const double c = std::cos(w), s = 2 * std::sqrt(A) * alpha;
    Set(A * ((A + 1) + (A - 1) * c + s), -2 * A * ((A - 1) + (A + 1) * c), A * ((A + 1) + (A - 1) * c - s),
        (A + 1) - (A - 1) * c + s, 2 * ((A - 1) - (A + 1) * c), (A + 1) - (A - 1) * c - s);
  }
};

std::int16_t Clamp16(double v) {
  if (v >= 32767.0) return 32767;
  if (v <= -32768.0) return -32768;
  return static_cast<std::int16_t>(std::lround(v));
}

}  // namespace

double EqBandFrom(int band) { return 20.0 * std::pow(kQ, band); }
double EqBandCentre(int band) { return 20.0 * std::pow(kQ, band + 0.5); }

bool TEffectSettings::ChangesAudio() const {
  const auto anyBand = [](const std::array<double, kEqBands>& a) {
    return std::any_of(a.begin(), a.end(), [](double g) { return g != 0; });
  };
  return Panning != 0 || Flanger.Enabled || (Pitch.Enabled && Pitch.Pitch != 0) || Reverb.Enabled ||
         Phase.Enabled || Delay.Enabled || anyBand(EqLeft) || anyBand(EqRight) ||
         (DeNoise.Enabled && DeNoise.Gain != 0);
}

struct TEffectChain::Impl {
  double Rate;
  std::int64_t Time = 0;  // samples processed, for the modulations
  TDelayLine Flange[2], Echo[2], Late[2];
  double FlangeFeedback[2] = {0, 0};
  double EchoLow[2] = {0, 0};
  double Allpass[2][4] = {{0, 0, 0, 0}, {0, 0, 0, 0}};
  double AllpassIn[2][4] = {{0, 0, 0, 0}, {0, 0, 0, 0}};
  double PhaseFeedback[2] = {0, 0};
  TBiquad Eq[2][kEqBands];
  TBiquad Shelf[2];
  // Pitch: input frames not yet used and the fractional read position into them.
  std::deque<double> PitchIn[2];
  double PitchPos = 0;
  std::vector<double> Work[2];  // the block being processed, one channel each

  explicit Impl(int rate) : Rate(rate) {
    const std::size_t second = static_cast<std::size_t>(rate) + 4;
    for (int c = 0; c < 2; ++c) {
      Flange[c].Resize(second / 4);
      Echo[c].Resize(second / 2);
      Late[c].Resize(second / 2);
    }
  }
  void Clear() {
    Time = 0;
    for (int c = 0; c < 2; ++c) {
      Flange[c].Clear();
      Echo[c].Clear();
      Late[c].Clear();
      FlangeFeedback[c] = EchoLow[c] = PhaseFeedback[c] = 0;
      for (int i = 0; i < 4; ++i) Allpass[c][i] = AllpassIn[c][i] = 0;
      for (auto& f : Eq[c]) f.Clear();
      Shelf[c].Clear();
      PitchIn[c].clear();
    }
    PitchPos = 0;
  }
  double Ms(double ms) const { return ms * Rate / 1000.0; }
};

TEffectChain::TEffectChain(int rate) : FImpl(std::make_unique<Impl>(rate)), FRate(rate) {}
TEffectChain::~TEffectChain() = default;

void TEffectChain::SetSettings(const TEffectSettings& settings) {
  FSettings = settings;
  // New coefficients keep the filters' memories, so a moved slider does not click.
  const double q = std::sqrt(kQ) / (kQ - 1);  // one tenth of the range on the logarithmic scale
  for (int c = 0; c < 2; ++c) {
    const auto& gains = c == 0 ? settings.EqLeft : settings.EqRight;
    for (int b = 0; b < kEqBands; ++b)
      FImpl->Eq[c][b].Peaking(FRate, std::min(EqBandCentre(b), FRate * 0.45), q, gains[b]);
    FImpl->Shelf[c].HighShelf(FRate, std::min(11000.0, FRate * 0.45), settings.DeNoise.Gain);
  }
}

void TEffectChain::Reset() { FImpl->Clear(); }

TWaveBuffer TEffectChain::Process(const TWaveBuffer& in) {
  const TEffectSettings& s = FSettings;
  if (in.Format().Channels != 2 || !s.ChangesAudio()) {
    FImpl->Time += in.Samples();
    return in;
  }
  Impl& m = *FImpl;
  const std::int64_t n = in.Samples();
  // The channels' working values live as long as the chain: a block's worth of fresh memory for
  // every block would be cleared and mapped anew each time.
  std::vector<double>* ch = m.Work;
  for (int c = 0; c < 2; ++c) {
    ch[c].resize(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) ch[c][static_cast<std::size_t>(i)] = in.At(i, c);
  }
  // Volume and panning.
  if (s.Panning != 0) {
    const double p = std::clamp(s.Panning, -1.0, 1.0);
    for (auto& v : ch[0]) v *= p > 0 ? 1 - p : 1;
    for (auto& v : ch[1]) v *= p < 0 ? 1 + p : 1;
  }
  // Flanger.
  if (s.Flanger.Enabled) {
    for (std::int64_t i = 0; i < n; ++i) {
      const double t = static_cast<double>(m.Time + i) / m.Rate;
      const double lfo = (1 + std::sin(2 * kPi * s.Flanger.Rate * t)) / 2;
      const double d = m.Ms(std::max(0.0, s.Flanger.Delay + s.Flanger.Depth * lfo));
      for (int c = 0; c < 2; ++c) {
        double& x = ch[c][static_cast<std::size_t>(i)];
        m.Flange[c].Push(x + m.FlangeFeedback[c] * s.Flanger.Feedback / 100);
        const double wet = m.Flange[c].Tap(d);
        m.FlangeFeedback[c] = wet;
        x = x * s.Flanger.DryMix / 100 + wet * s.Flanger.WetMix / 100;
      }
    }
  }
  // Pitch: the stream read faster (negative) or slower (positive) by linear interpolation.
  if (s.Pitch.Enabled && s.Pitch.Pitch != 0) {
    const double step = 1.0 - std::clamp(s.Pitch.Pitch, -30.0, 30.0) / 100.0;
    for (int c = 0; c < 2; ++c) m.PitchIn[c].insert(m.PitchIn[c].end(), ch[c].begin(), ch[c].end());
    std::vector<double> out[2];
    while (m.PitchPos + 1 < static_cast<double>(m.PitchIn[0].size())) {
      const auto i = static_cast<std::size_t>(m.PitchPos);
      const double f = m.PitchPos - static_cast<double>(i);
      for (int c = 0; c < 2; ++c) out[c].push_back(m.PitchIn[c][i] + (m.PitchIn[c][i + 1] - m.PitchIn[c][i]) * f);
      m.PitchPos += step;
    }
    const auto used = static_cast<std::size_t>(m.PitchPos);
    for (int c = 0; c < 2; ++c) {
      m.PitchIn[c].erase(m.PitchIn[c].begin(), m.PitchIn[c].begin() + static_cast<std::ptrdiff_t>(used));
      ch[c] = std::move(out[c]);
    }
    m.PitchPos -= static_cast<double>(used);
  }
  const std::size_t len = ch[0].size();
  // Reverb: input gain and panning into six echoes, the sum at the output gain.
  if (s.Reverb.Enabled) {
    const double pan = std::clamp(s.Reverb.InputPan, 0.0, 100.0) / 100;
    const double gin[2] = {s.Reverb.InputGain / 100 * (1 - pan) * 2, s.Reverb.InputGain / 100 * pan * 2};
    for (std::size_t i = 0; i < len; ++i)
      for (int c = 0; c < 2; ++c) {
        double& x = ch[c][i];
        m.Echo[c].Push(x * std::min(gin[c], 1.0));
        double wet = 0;
        for (int e = 0; e < 6; ++e)
          if (s.Reverb.Gain[e] != 0) wet += m.Echo[c].Tap(m.Ms(s.Reverb.Delay[e])) * s.Reverb.Gain[e] / 100;
        if (s.Reverb.Filter) wet = m.EchoLow[c] += (wet - m.EchoLow[c]) * 0.3;
        x = (x + wet) * s.Reverb.OutputGain / 100;
      }
  }
  // Phase shifter: four first-order all-pass stages whose corner the sweep and the modulation move.
  if (s.Phase.Enabled) {
    for (std::size_t i = 0; i < len; ++i) {
      const double t = static_cast<double>(m.Time) / m.Rate + static_cast<double>(i) / m.Rate;
      const double lfo = (1 + std::sin(2 * kPi * s.Phase.Rate * t)) / 2;
      const double fc = std::clamp(200.0 + 40.0 * s.Phase.Sweep + 100.0 * s.Phase.Depth * lfo, 20.0, m.Rate * 0.45);
      const double tn = std::tan(kPi * fc / m.Rate), a = (tn - 1) / (tn + 1);
      for (int c = 0; c < 2; ++c) {
        double& x = ch[c][i];
        double y = x + m.PhaseFeedback[c] * s.Phase.Feedback / 100;
        for (int k = 0; k < 4; ++k) {
          const double out = a * y + m.AllpassIn[c][k] - a * m.Allpass[c][k];
          m.AllpassIn[c][k] = y;
          m.Allpass[c][k] = out;
          y = out;
        }
        m.PhaseFeedback[c] = y;
        x = x * s.Phase.DryMix / 100 + y * s.Phase.WetMix / 100;
      }
    }
  }
  // Stereo delay: each channel heard again after its own delay.
  if (s.Delay.Enabled) {
    const double d[2] = {m.Ms(s.Delay.Left), m.Ms(s.Delay.Right)};
    for (std::size_t i = 0; i < len; ++i)
      for (int c = 0; c < 2; ++c) {
        double& x = ch[c][i];
        m.Late[c].Push(x);
        if (d[c] > 0) x = (x + m.Late[c].Tap(d[c])) / 2;
      }
  }
  // Equalisers and the de-noise band: each channel's filters in turn on every value, a value
  // through all of them before the next one. Each filter's own recursion waits for its previous
  // output, so running them side by side lets one filter's work overlap another's; the sums are
  // the same as filter by filter over the whole block.
  for (int c = 0; c < 2; ++c) {
    const auto& gains = c == 0 ? s.EqLeft : s.EqRight;
    TBiquad* stages[kEqBands + 1];
    int count = 0;
    for (int b = 0; b < kEqBands; ++b)
      if (gains[b] != 0) stages[count++] = &m.Eq[c][b];
    if (s.DeNoise.Enabled && s.DeNoise.Gain != 0) stages[count++] = &m.Shelf[c];
    if (count == 0) continue;
    // The filters' states are worked on in locals and stored back after the block.
    TBiquad local[kEqBands + 1];
    for (int k = 0; k < count; ++k) local[k] = *stages[k];
    for (auto& v : ch[c]) {
      double x = v;
      for (int k = 0; k < count; ++k) x = local[k].Run(x);
      v = x;
    }
    for (int k = 0; k < count; ++k) *stages[k] = local[k];
  }
  m.Time += n;
  TWaveBuffer out(in.Format(), static_cast<std::int64_t>(len));
  std::int16_t* o = out.Data();
  for (std::size_t i = 0; i < len; ++i) {
    o[2 * i] = Clamp16(ch[0][i]);
    o[2 * i + 1] = Clamp16(ch[1][i]);
  }
  return out;
}

std::vector<float> Spectrum(const TWaveBuffer& block, std::int64_t start, int channel) {
  constexpr int kN = 1024;
  kiss_fftr_cfg cfg = kiss_fftr_alloc(kN, 0, nullptr, nullptr);
  if (!cfg) throw EAudioError("The spectrum cannot be computed: out of memory.");
  std::vector<kiss_fft_scalar> in(kN, 0);
  std::vector<kiss_fft_cpx> out(kN / 2 + 1);
  double windowSum = 0;
  for (int i = 0; i < kN; ++i) {
    // Gaussian window, sigma 0.4 of the half length.
    const double x = (i - (kN - 1) / 2.0) / (0.4 * (kN - 1) / 2.0);
    const double w = std::exp(-0.5 * x * x);
    windowSum += w;
    const std::int64_t at = start + i;
    const double v = at >= 0 && at < block.Samples() && channel < block.Format().Channels ? block.At(at, channel) : 0;
    in[static_cast<std::size_t>(i)] = static_cast<kiss_fft_scalar>(v / 32768.0 * w);
  }
  kiss_fftr(cfg, in.data(), out.data());
  kiss_fftr_free(cfg);
  std::vector<float> db(kN / 2);
  for (int k = 0; k < kN / 2; ++k) {
    const double mag = std::hypot(out[static_cast<std::size_t>(k)].r, out[static_cast<std::size_t>(k)].i) * 2 / windowSum;
    db[static_cast<std::size_t>(k)] = static_cast<float>(20 * std::log10(std::max(mag, 1e-7)));
  }
  return db;
}

}  // namespace orv::audio
