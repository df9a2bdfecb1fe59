// Elementary functions for tables built at compile time. Every step is a plain
// double operation, so each compiler and target computes the same table bits
// (the library's functions may differ by an ulp between targets).
#pragma once

namespace mp3::ct {

inline constexpr double kPi = 3.14159265358979323846;
inline constexpr double kInvSqrt2 = 0.70710678118654752440;  // 2^-1/2

// cos(x) for any x: reduced to [-pi, pi], then its Taylor series.
constexpr double Cos(double x) {
  const double turns = x / (2 * kPi);
  const long long k = static_cast<long long>(turns < 0 ? turns - 0.5 : turns + 0.5);
  x -= static_cast<double>(k) * 2 * kPi;
  double term = 1.0, sum = 1.0;
  for (int n = 1; n < 30; ++n) {
    term *= -x * x / ((2 * n - 1) * (2 * n));
    sum += term;
  }
  return sum;
}

constexpr double Sin(double x) {
  return Cos(x - kPi / 2);
}

// Newton's iterations from above, to the fixed point.
constexpr double Sqrt(double x) {
  if (x <= 0) return 0;
  double r = x > 1 ? x : 1;
  for (int i = 0; i < 200; ++i) {
    const double next = 0.5 * (r + x / r);
    if (next >= r) break;
    r = next;
  }
  return r;
}

constexpr double Cbrt(double x) {
  if (x <= 0) return 0;
  double r = x > 1 ? x : 1;
  for (int i = 0; i < 400; ++i) {
    const double next = (2 * r + x / (r * r)) / 3;
    if (next >= r) break;
    r = next;
  }
  return r;
}

// 2^n, exactly.
constexpr double Pow2(int n) {
  double r = 1;
  for (; n > 0; --n) r *= 2;
  for (; n < 0; ++n) r /= 2;
  return r;
}

}  // namespace mp3::ct
