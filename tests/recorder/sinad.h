#pragma once

// Signal-to-noise-and-distortion of a recorded sine of known frequency: the best-fitting
// sine (with any DC offset) is the signal, everything else in the block is noise and
// distortion.

#include <QtGlobal>

#include <cmath>
#include <numbers>
#include <span>
#include <vector>

namespace kivo::test {

inline double sinadDb(std::span<const qint16> samples, int rateHz, double frequencyHz) {
  const std::size_t n = samples.size();
  if (n == 0) return 0;
  const double w = 2.0 * std::numbers::pi * frequencyHz / rateHz;
  // Least squares for a·sin + b·cos + c: the 3×3 normal equations, solved by Cramer's rule.
  double ss = 0, cc = 0, sc = 0, s1 = 0, c1 = 0, xs = 0, xc = 0, x1 = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double s = std::sin(w * double(i));
    const double c = std::cos(w * double(i));
    const double x = samples[i];
    ss += s * s;
    cc += c * c;
    sc += s * c;
    s1 += s;
    c1 += c;
    xs += x * s;
    xc += x * c;
    x1 += x;
  }
  const double m[3][3] = {{ss, sc, s1}, {sc, cc, c1}, {s1, c1, double(n)}};
  const double v[3] = {xs, xc, x1};
  const auto det = [](const double a[3][3]) {
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
           a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  };
  const double d = det(m);
  double coefficient[3];
  for (int k = 0; k < 3; ++k) {
    double mk[3][3];
    for (int r = 0; r < 3; ++r) {
      for (int col = 0; col < 3; ++col) mk[r][col] = col == k ? v[r] : m[r][col];
    }
    coefficient[k] = det(mk) / d;
  }
  double signal = 0, residual = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double fit =
        coefficient[0] * std::sin(w * double(i)) + coefficient[1] * std::cos(w * double(i));
    const double rest = double(samples[i]) - fit - coefficient[2];
    signal += fit * fit;
    residual += rest * rest;
  }
  if (residual <= 0) return 200;
  return 10.0 * std::log10(signal / residual);
}

// A sine of `amplitude` at `rateHz`, `count` samples from sample `start` on.
inline std::vector<qint16> sineBlock(double frequencyHz, int rateHz, std::size_t start,
                                     std::size_t count, double amplitude = 16000) {
  std::vector<qint16> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double t = double(start + i) / rateHz;
    out[i] = qint16(std::lround(amplitude * std::sin(2.0 * std::numbers::pi * frequencyHz * t)));
  }
  return out;
}

}  // namespace kivo::test
