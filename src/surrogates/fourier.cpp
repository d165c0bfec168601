#include "surrogates/fourier.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <kissfft/kissfft.hh>
#include <numbers>

namespace surrogates::detail {

std::size_t largest_prime_factor(std::size_t n) {
  assert(n >= 1);
  std::size_t largest = 1;
  for (std::size_t p = 2; p * p <= n; ++p) {
    while (n % p == 0) {
      largest = p;
      n /= p;
    }
  }
  return n > 1 ? n : largest;
}

std::size_t next_smooth(std::size_t n) {
  for (std::size_t m = std::max<std::size_t>(n, 1);; ++m) {
    std::size_t r = m;
    for (const std::size_t p :
         {std::size_t{2}, std::size_t{3}, std::size_t{5}}) {
      while (r % p == 0) r /= p;
    }
    if (r == 1) return m;
  }
}

struct Fft::Plan {
  // Forward transform of length n (direct) or of the convolution length.
  kissfft<double> kiss;
  bool chirp = false;
  std::vector<Complex> chirp_factor;  // exp(i pi m^2 / n), m < n
  std::vector<Complex> kernel;        // forward transform of the chirp kernel
  std::vector<Complex> a, b;          // convolution work space

  explicit Plan(std::size_t length) : kiss(length, false) {}
};

namespace {

// The plan's forward transform of length `in.size()`; `out` distinct.
void kiss_forward(kissfft<double>& kiss, std::span<const Complex> in,
                  std::span<Complex> out) {
  kiss.transform(in.data(), out.data());
}

}  // namespace

Fft::Fft(std::size_t n, std::size_t max_direct_prime) : n_(n) {
  if (n_ <= 1) return;
  if (largest_prime_factor(n_) <= max_direct_prime) {
    plan_ = std::make_unique<Plan>(n_);
    return;
  }
  const std::size_t m = next_smooth(2 * n_ - 1);
  plan_ = std::make_unique<Plan>(m);
  Plan& p = *plan_;
  p.chirp = true;
  p.chirp_factor.resize(n_);
  for (std::size_t j = 0; j < n_; ++j) {
    // j^2 mod 2n keeps the angle below 2 pi, so it is accurate for large j.
    const std::size_t r = (j % (2 * n_)) * (j % (2 * n_)) % (2 * n_);
    const double angle =
        std::numbers::pi * static_cast<double>(r) / static_cast<double>(n_);
    p.chirp_factor[j] = Complex(std::cos(angle), std::sin(angle));
  }
  p.a.assign(m, Complex());
  p.b.assign(m, Complex());
  p.b[0] = p.chirp_factor[0];
  for (std::size_t j = 1; j < n_; ++j) {
    p.b[j] = p.chirp_factor[j];
    p.b[m - j] = p.chirp_factor[j];
  }
  p.kernel.resize(m);
  kiss_forward(p.kiss, p.b, p.kernel);
}

Fft::~Fft() = default;
Fft::Fft(Fft&&) noexcept = default;
Fft& Fft::operator=(Fft&&) noexcept = default;

bool Fft::uses_chirp() const { return plan_ && plan_->chirp; }

void Fft::forward(std::span<const Complex> in, std::span<Complex> out) {
  assert(in.size() == n_ && out.size() == n_);
  if (n_ <= 1) {
    if (n_ == 1) out[0] = in[0];
    return;
  }
  Plan& p = *plan_;
  if (!p.chirp) {
    kiss_forward(p.kiss, in, out);
    return;
  }
  // X[f] = conj(c_f) sum_j (x_j conj(c_j)) c_(f - j), with c_m = exp(i pi
  // m^2 / n): a circular convolution of length M >= 2n - 1, done as
  // conj(F(conj(F(a) F(b)))) / M.
  const std::size_t m = p.a.size();
  for (std::size_t j = 0; j < n_; ++j) {
    p.a[j] = in[j] * std::conj(p.chirp_factor[j]);
  }
  std::fill(p.a.begin() + static_cast<std::ptrdiff_t>(n_), p.a.end(),
            Complex());
  kiss_forward(p.kiss, p.a, p.b);
  for (std::size_t j = 0; j < m; ++j) {
    p.b[j] = std::conj(p.b[j] * p.kernel[j]);
  }
  kiss_forward(p.kiss, p.b, p.a);
  const auto length = static_cast<double>(m);
  for (std::size_t f = 0; f < n_; ++f) {
    out[f] = std::conj(p.a[f]) / length * std::conj(p.chirp_factor[f]);
  }
}

void Fft::inverse(std::span<const Complex> in, std::span<Complex> out) {
  assert(in.size() == n_ && out.size() == n_);
  // x = conj(F(conj(X))) / n.
  conjugate_.resize(n_);
  for (std::size_t f = 0; f < n_; ++f) conjugate_[f] = std::conj(in[f]);
  forward(conjugate_, out);
  const auto length = static_cast<double>(n_);
  for (Complex& v : out) v = std::conj(v) / length;
}

}  // namespace surrogates::detail
