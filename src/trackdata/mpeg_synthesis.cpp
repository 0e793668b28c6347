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

#if defined(__SSE2__)
inline __m128 Reverse(__m128 v) {
  return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3));
}

// One butterfly stage on blocks of n >= 8 values: [x] -> [x[i] + x[n-1-i] | (x[i] - x[n-1-i])
// c[i]].
inline void Butterfly(const float* in, float* out, int n, const float* c) {
  const int h = n / 2;
  for (int base = 0; base < 32; base += n) {
    for (int i = 0; i < h; i += 4) {
      const __m128 lo = _mm_loadu_ps(in + base + i);
      const __m128 hi = Reverse(_mm_loadu_ps(in + base + n - 4 - i));
      _mm_store_ps(out + base + i, _mm_add_ps(lo, hi));
      _mm_store_ps(out + base + h + i, _mm_mul_ps(_mm_sub_ps(lo, hi), _mm_loadu_ps(c + i)));
    }
  }
}

// Recombination of a level: each block [A | B] of n values becomes
// A0, B0 + B1, A1, B1 + B2, ..., A(h-1), B(h-1).
inline void Recombine(const float* in, float* out, int n) {
  const int h = n / 2;
  for (int base = 0; base < 32; base += n) {
    const float* A = in + base;
    const float* B = in + base + h;
    for (int i = 0; i < h; i += 4) {
      const __m128 b = _mm_load_ps(B + i);
      // B[i+1 .. i+4], with B[h] = 0 past the block.
      const __m128 next = i + 4 < h ? _mm_loadu_ps(B + i + 1)
                                    : _mm_castsi128_ps(_mm_srli_si128(_mm_castps_si128(b), 4));
      const __m128 a = _mm_load_ps(A + i);
      const __m128 sum = _mm_add_ps(b, next);
      _mm_store_ps(out + base + 2 * i, _mm_unpacklo_ps(a, sum));
      _mm_store_ps(out + base + 2 * i + 4, _mm_unpackhi_ps(a, sum));
    }
  }
}

// The same DCT-II as Dct<32>, stage by stage on four values at a time.
inline void Dct32Sse(const float* x, float* X, const SynthTables& t) {
  alignas(16) float p[32], q[32];
  Butterfly(x, p, 32, t.inv32);
  Butterfly(p, q, 16, t.inv16);
  Butterfly(q, p, 8, t.inv8);
  // Blocks of 4: [u0 u1 u2 u3] -> [u0 + u3, u1 + u2, (u0 - u3) c0, (u1 - u2) c1].
  const __m128 c4 = _mm_set_ps(0.0f, 0.0f, t.inv4[1], t.inv4[0]);
  for (int base = 0; base < 32; base += 4) {
    const __m128 v = _mm_load_ps(p + base);
    const __m128 r = Reverse(v);
    const __m128 sum = _mm_add_ps(v, r);
    const __m128 dif = _mm_mul_ps(_mm_sub_ps(v, r), c4);
    _mm_store_ps(q + base, _mm_shuffle_ps(sum, dif, _MM_SHUFFLE(1, 0, 1, 0)));
  }
  // Blocks of 2: [u0 u1] -> [u0 + u1, (u0 - u1) c].
  const __m128 keep = _mm_set_ps(0.0f, 1.0f, 0.0f, 1.0f);
  const __m128 c2 = _mm_set_ps(-t.inv2[0], 0.0f, -t.inv2[0], 0.0f);
  for (int base = 0; base < 32; base += 4) {
    const __m128 v = _mm_load_ps(q + base);
    const __m128 sw = _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1));
    const __m128 sum = _mm_mul_ps(_mm_add_ps(v, sw), keep);
    const __m128 dif = _mm_mul_ps(_mm_sub_ps(v, sw), c2);
    _mm_store_ps(p + base, _mm_add_ps(sum, dif));
  }
  // Blocks of 4 from their two 2-point transforms: [A0 A1 B0 B1] -> [A0, B0 + B1, A1, B1].
  for (int base = 0; base < 32; base += 4) {
    q[base] = p[base];
    q[base + 1] = p[base + 2] + p[base + 3];
    q[base + 2] = p[base + 1];
    q[base + 3] = p[base + 3];
  }
  Recombine(q, p, 8);
  Recombine(p, q, 16);
  Recombine(q, X, 32);
}
#endif

}  // namespace

TSynthesisFilter::TSynthesisFilter() {
  Tables();
  Reset();
}

void TSynthesisFilter::Reset() {
  std::memset(v_, 0, sizeof v_);
  offset_ = 0;
}

void TSynthesisFilter::Compute(const float* subbands, int16_t* pcm) {
  const SynthTables& t = Tables();
  alignas(16) float X[32];
#if defined(__SSE2__)
  Dct32Sse(subbands, X, t);
#else
  Dct<32>(subbands, X, t);
#endif

  // V[i] = sum_k cos((16 + i)(2k + 1) pi / 64) S[k] follows from X[m] by the symmetries
  // X[64 - m] = -X[m], X[m + 64] = -X[m], X[32] = 0.
  offset_ = (offset_ - 64) & 1023;
  float* v = v_ + offset_;
  float* v2 = v + 1024;  // offset_ <= 960, so the mirror stays inside v_
#if defined(__SSE2__)
  // Built in registers and stored to both copies, so that no load waits on a partial store.
  const __m128 sign = _mm_set1_ps(-0.0f);
  auto put = [&](int i, __m128 val) {
    _mm_store_ps(v + i, val);
    _mm_store_ps(v2 + i, val);
  };
  for (int k = 0; k < 4; ++k) {
    put(4 * k, _mm_load_ps(X + 16 + 4 * k));
    put(48 + 4 * k, _mm_xor_ps(_mm_load_ps(X + 4 * k), sign));
  }
  // v[16 + 4j .. 19 + 4j] = -X[32 - 4j], -X[31 - 4j], -X[30 - 4j], -X[29 - 4j] with X[32] = 0.
  __m128 above = _mm_setzero_ps();
  for (int j = 0; j < 8; ++j) {
    const __m128 a = _mm_load_ps(X + 28 - 4 * j);
    const __m128 c = _mm_move_ss(a, above);
    put(16 + 4 * j, _mm_xor_ps(_mm_shuffle_ps(c, c, _MM_SHUFFLE(1, 2, 3, 0)), sign));
    above = a;
  }
#else
  for (int i = 0; i < 16; ++i) v[i] = X[i + 16];
  v[16] = 0.0f;
  for (int i = 17; i < 48; ++i) v[i] = -X[48 - i];
  for (int i = 48; i < 64; ++i) v[i] = -X[i - 48];
  std::memcpy(v2, v, 64 * sizeof(float));
#endif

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
  for (int k = 0; k < 8; k += 2) {
    const __m128i lo = _mm_cvtps_epi32(acc[k]);
    const __m128i hi = _mm_cvtps_epi32(acc[k + 1]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pcm + 4 * k), _mm_packs_epi32(lo, hi));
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
    pcm[j] = static_cast<int16_t>(std::lrintf(s));
  }
#endif
}

void TSynthesisFilter::Synthesize(const float* subbands, int16_t* out, int stride) {
  alignas(16) int16_t pcm[32];
  Compute(subbands, pcm);
  if (stride == 1) {
    std::memcpy(out, pcm, sizeof pcm);
  } else {
    for (int j = 0; j < 32; ++j) out[j * stride] = pcm[j];
  }
}

void TSynthesisFilter::SynthesizeStereo(TSynthesisFilter& left, TSynthesisFilter& right,
                                        const float* l, const float* r, int16_t* out) {
  alignas(16) int16_t a[32], b[32];
  left.Compute(l, a);
  right.Compute(r, b);
#if defined(__SSE2__)
  for (int k = 0; k < 32; k += 8) {
    const __m128i x = _mm_load_si128(reinterpret_cast<const __m128i*>(a + k));
    const __m128i y = _mm_load_si128(reinterpret_cast<const __m128i*>(b + k));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * k), _mm_unpacklo_epi16(x, y));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * k + 8), _mm_unpackhi_epi16(x, y));
  }
#else
  for (int j = 0; j < 32; ++j) {
    out[2 * j] = a[j];
    out[2 * j + 1] = b[j];
  }
#endif
}

}  // namespace vx::mpeg
