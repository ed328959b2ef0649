/*
 * Builds a cosine basis on each call and multiplies the dB mel matrix by it, so every frame
 * (column) is transformed independently.
 */
#include "dsp/mfcc.h"

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

namespace kestrun::dsp {

Eigen::MatrixXd dct_ii_ortho(int n_out, int n_in) {
  if (n_in < 1 || n_out < 0 || n_out > n_in) {
    throw std::invalid_argument("dct_ii_ortho: need 0 <= n_out <= n_in and n_in >= 1");
  }
  Eigen::MatrixXd basis(n_out, n_in);
  for (int k = 0; k < n_out; ++k) {
    // Before scaling, row 0's squares sum to n_in and any other row's to n_in / 2, so this gives
    // unit-length rows: for n_in = 4, 0.5 and about 0.707.
    const double scale = std::sqrt((k == 0 ? 1.0 : 2.0) / n_in);
    for (int n = 0; n < n_in; ++n) {
      basis(k, n) = scale * std::cos(std::numbers::pi * k * (2 * n + 1) / (2.0 * n_in));
    }
  }
  return basis;
}

namespace {

void check(int n_mfcc, long long n_mels) {
  if (n_mfcc < 1 || n_mfcc > n_mels) {
    throw std::invalid_argument("mfcc: n_mfcc (" + std::to_string(n_mfcc) + ") must be between 1 and the " +
                                std::to_string(n_mels) + " mel bands");
  }
}

}  // namespace

Eigen::MatrixXf mfcc_from_db(const Eigen::MatrixXf& mel_db, const MfccParams& params) {
  check(params.n_mfcc, mel_db.rows());
  const Eigen::MatrixXd basis = dct_ii_ortho(params.n_mfcc, static_cast<int>(mel_db.rows()));
  // The product is summed in double and rounded to float once, at the end.
  return (basis * mel_db.cast<double>()).cast<float>();
}

Eigen::MatrixXf mfcc(std::span<const float> y, double sample_rate, const MfccParams& params) {
  // Rejects a bad n_mfcc before the spectrogram is computed; mfcc_from_db checks again, against
  // the actual row count.
  check(params.n_mfcc, params.mel.n_mels);
  return mfcc_from_db(power_to_db(mel_spectrogram(y, sample_rate, params.stft, params.mel), params.db),
                      params);
}

}  // namespace kestrun::dsp
