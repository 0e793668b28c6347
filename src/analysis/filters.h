// Small IIR filters for the analysis stages: second-order sections after the usual audio
// cookbook formulas, and a decimator that keeps what the tempo and key stages need.
#pragma once

#include <cmath>
#include <numbers>
#include <vector>

namespace vx::analysis {

class Biquad {
 public:
  enum Kind { kLowPass, kHighPass };
  Biquad() = default;
  Biquad(Kind kind, double rate, double freq, double q = std::numbers::sqrt2 / 2) {
    const double w = 2 * std::numbers::pi * freq / rate;
    const double alpha = std::sin(w) / (2 * q), c = std::cos(w);
    const double a0 = 1 + alpha;
    const double b1 = kind == kLowPass ? 1 - c : -(1 + c);
    b0_ = static_cast<float>(b1 / 2 / a0 * (kind == kLowPass ? 1 : -1));
    b1_ = static_cast<float>(b1 / a0);
    b2_ = b0_;
    a1_ = static_cast<float>(-2 * c / a0);
    a2_ = static_cast<float>((1 - alpha) / a0);
  }
  float Process(float x) {
    const float y = b0_ * x + s1_;
    s1_ = b1_ * x - a1_ * y + s2_;
    s2_ = b2_ * x - a2_ * y;
    return y;
  }

 private:
  float b0_ = 1, b1_ = 0, b2_ = 0, a1_ = 0, a2_ = 0, s1_ = 0, s2_ = 0;
};

// Lowers the rate by an integer factor behind a fourth-order low-pass at 0.4 of the new rate.
class Decimator {
 public:
  Decimator(double rate, int factor) : factor_(factor) {
    const double cutoff = 0.4 * rate / factor;
    // Butterworth fourth order as two sections.
    a_ = Biquad(Biquad::kLowPass, rate, cutoff, 0.5412);
    b_ = Biquad(Biquad::kLowPass, rate, cutoff, 1.3066);
  }
  void Process(const float* in, size_t n, std::vector<float>& out) {
    for (size_t i = 0; i < n; ++i) {
      const float y = b_.Process(a_.Process(in[i]));
      if (++phase_ == factor_) {
        phase_ = 0;
        out.push_back(y);
      }
    }
  }

 private:
  int factor_;
  int phase_ = 0;
  Biquad a_, b_;
};

}  // namespace vx::analysis
