// The interactive effects of the picture editor: each has a name, a few whole-number parameters
// with their ranges and defaults, and an operation on a picture. The editor's effects window shows
// one page per effect with a preview.
#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace orv::picture {

struct TEffectParameter {
  QString Name;
  int Minimum = 0, Maximum = 100, Default = 0;
};

struct TEffect {
  QString Name;
  int Page = 0;  // the page selector value: 2, 4, 8, ... 4096
  std::vector<TEffectParameter> Parameters;
  std::function<QImage(const QImage&, const std::vector<int>&)> Apply;
};

// Contrast, HSV, HSL, RGB, user filter, equalise, bump map, lens, wave, morph, rotation and the
// Fourier filter (page values 2 to 4096, in that order).
const std::vector<TEffect>& Effects();
// The effect of a page value; null when there is none.
const TEffect* EffectOfPage(int page);

}  // namespace orv::picture
