// The exposure value of a source photo as the menus show it: no decimals for a whole number,
// one for an exact half, else two (a negative half such as −1.5 has a fraction of −50 and
// shows two: "-1.50"). No sign is added: the callers put "+" before positive values.
#pragma once

#include <QString>

#include <cmath>

namespace vt::app {

inline QString evNumberText(float x) {
  const int d = static_cast<int>((x - std::trunc(x)) * 100.0f);
  const int decimals = d == 0 ? 0 : (d == 50 ? 1 : 2);
  return QString::number(static_cast<double>(x), 'f', decimals);
}

}  // namespace vt::app
