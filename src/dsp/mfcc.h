#pragma once

// Mel-frequency cepstral coefficients: the orthonormal DCT-II of each frame of
// a dB mel spectrogram, first coefficients only.

#include <span>

#include <Eigen/Core>

#include "dsp/mel.h"
#include "dsp/stft.h"

namespace kestrun::dsp {

struct MfccParams {
  int n_mfcc = 13;  // coefficients kept (librosa's own default is 20)
  StftParams stft;  // n_fft 2048, hop 512, centred
  MelParams mel;    // 128 bands, 0 Hz to half the sample rate
  DbParams db;      // power_to_db: ref 1, amin 1e-10, top_db 80
};

// The first n_out rows of the orthonormal DCT-II matrix of size n_in:
// row k is c_k cos(pi k (2n + 1) / (2 n_in)), with c_0 = sqrt(1 / n_in) and
// c_k = sqrt(2 / n_in) otherwise.
Eigen::MatrixXd dct_ii_ortho(int n_out, int n_in);

// MFCCs of an already computed dB mel spectrogram (bands x frames),
// n_mfcc x frames. Throws std::invalid_argument when n_mfcc is not between 1
// and the number of bands.
Eigen::MatrixXf mfcc_from_db(const Eigen::MatrixXf& mel_db, const MfccParams& params = {});

// MFCCs of a signal: power mel spectrogram, power_to_db, mfcc_from_db.
Eigen::MatrixXf mfcc(std::span<const float> y, double sample_rate, const MfccParams& params = {});

}  // namespace kestrun::dsp
