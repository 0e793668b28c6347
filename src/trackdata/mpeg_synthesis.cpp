// Polyphase synthesis filterbank (ISO/IEC 11172-3, 2.4.3.2 / annex A figure A.2).
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "trackdata/mpeg_decoder.h"
#include "trackdata/mpeg_tables.h"

namespace vx::mpeg {
namespace {

struct SynthTables {
  // Window D[i] scaled to 16-bit output (x 32768), in the order the windowing loop reads it.
  alignas(32) float window[512];
  // 1 / (2 cos(pi (2n + 1) / (2N))) for the butterfly stages of the fast DCT, N = 32, 16, 8, 4, 2.
  float inv32[16], inv16[8], inv8[4], inv4[2], inv2[1];
  SynthTables() {
    for (int i = 0; i < 512; ++i) {
      double d;
      if (i <= 256) {
        d = kSynthWindowHalf[i];
      } else {
        const int m = 512 - i;
        d = (m % 64 == 0) ? kSynthWindowHalf[m] : -kSynthWindowHalf[m];
      }
      window[i] = static_cast<float>(d / 65536.0 * 32768.0);
    }
    auto fill = [](float* t, int n) {
      for (int i = 0; i < n / 2; ++i)
        t[i] = static_cast<float>(1.0 / (2.0 * std::cos(M_PI * (2 * i + 1) / (2.0 * n))));
    };
    fill(inv32, 32);
    fill(inv16, 16);
    fill(inv8, 8);
    fill(inv4, 4);
    fill(inv2, 2);
  }
  const float* Inv(int n) const {
    switch (n) {
      case 32:
        return inv32;
      case 16:
        return inv16;
      case 8:
        return inv8;
      case 4:
        return inv4;
      default:
        return inv2;
    }
  }
};

const SynthTables& Tables() {
  static const SynthTables t;
  return t;
}

// Unnormalised DCT-II, X[k] = sum x[n] cos(pi (2n + 1) k / 2N), by even/odd splitting.
template <int N>
inline void Dct(const float* x, float* X, const SynthTables& t) {
  if constexpr (N == 1) {
    X[0] = x[0];
  } else {
    constexpr int H = N / 2;
    float a[H], b[H], A[H], B[H];
    const float* inv = t.Inv(N);
    for (int n = 0; n < H; ++n) {
      a[n] = x[n] + x[N - 1 - n];
      b[n] = (x[n] - x[N - 1 - n]) * inv[n];
    }
    Dct<H>(a, A, t);
    Dct<H>(b, B, t);
    for (int k = 0; k < H - 1; ++k) {
      X[2 * k] = A[k];
      X[2 * k + 1] = B[k] + B[k + 1];
    }
    X[N - 2] = A[H - 1];
    X[N - 1] = B[H - 1];
  }
}

}  // namespace

TSynthesisFilter::TSynthesisFilter() {
  Tables();
  Reset();
}

void TSynthesisFilter::Reset() {
  std::memset(v_, 0, sizeof v_);
  offset_ = 0;
}

void TSynthesisFilter::Synthesize(const float* subbands, int16_t* out, int stride) {
  const SynthTables& t = Tables();
  float X[32];
  Dct<32>(subbands, X, t);

  // V[i] = sum_k cos((16 + i)(2k + 1) pi / 64) S[k] follows from X[m] by the symmetries
  // X[64 - m] = -X[m], X[m + 64] = -X[m], X[32] = 0.
  offset_ = (offset_ - 64) & 1023;
  float* v = v_ + offset_;
  float* v2 = v + 1024;  // offset_ <= 960, so the mirror stays inside v_
  for (int i = 0; i < 16; ++i) v[i] = X[i + 16];
  v[16] = 0.0f;
  for (int i = 17; i < 48; ++i) v[i] = -X[48 - i];
  for (int i = 48; i < 64; ++i) v[i] = -X[i - 48];
  std::memcpy(v2, v, 64 * sizeof(float));

  // Windowing: out[j] = sum_i D[64i + j] V[128i + j] + D[64i + 32 + j] V[128i + 96 + j].
  const float* w = t.window;
#if defined(__SSE2__)
  __m128 acc[8];
  for (int k = 0; k < 8; ++k) acc[k] = _mm_setzero_ps();
  for (int i = 0; i < 8; ++i) {
    const float* va = v + 128 * i;
    const float* vb = va + 96;
    const float* wa = w + 64 * i;
    const float* wb = wa + 32;
    for (int k = 0; k < 8; ++k) {
      const __m128 a = _mm_mul_ps(_mm_load_ps(wa + 4 * k), _mm_load_ps(va + 4 * k));
      const __m128 b = _mm_mul_ps(_mm_load_ps(wb + 4 * k), _mm_load_ps(vb + 4 * k));
      acc[k] = _mm_add_ps(acc[k], _mm_add_ps(a, b));
    }
  }
  // Round to nearest and saturate to 16 bits.
  alignas(16) int16_t pcm[32];
  for (int k = 0; k < 8; k += 2) {
    const __m128i lo = _mm_cvtps_epi32(acc[k]);
    const __m128i hi = _mm_cvtps_epi32(acc[k + 1]);
    _mm_store_si128(reinterpret_cast<__m128i*>(pcm + 4 * k), _mm_packs_epi32(lo, hi));
  }
  if (stride == 1) {
    std::memcpy(out, pcm, sizeof pcm);
  } else {
    for (int j = 0; j < 32; ++j) out[j * stride] = pcm[j];
  }
#else
  alignas(32) float acc[32] = {};
  for (int i = 0; i < 8; ++i) {
    const float* va = v + 128 * i;
    const float* vb = v + 128 * i + 96;
    const float* wa = w + 64 * i;
    const float* wb = w + 64 * i + 32;
    for (int j = 0; j < 32; ++j) acc[j] += wa[j] * va[j] + wb[j] * vb[j];
  }
  for (int j = 0; j < 32; ++j) {
    float s = acc[j];
    s = s > 32767.0f ? 32767.0f : (s < -32768.0f ? -32768.0f : s);
    out[j * stride] = static_cast<int16_t>(std::lrintf(s));
  }
#endif
}

}  // namespace vx::mpeg
