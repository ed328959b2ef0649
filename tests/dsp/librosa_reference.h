#pragma once

// Test signals made with ffmpeg's expression generator, and librosa's answers
// for them from tests/python/librosa_parity.py, stored or computed once per
// process.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "media/process.h"
#include "support/reference_store.h"
#include "support/test_support.h"

namespace kestrun::test {

// A click every 0.6 s (100 BPM), first at 0.1 s: a decaying 2 kHz burst.
inline const std::string CLICK_TRACK_EXPR = "0.8*sin(2*PI*2000*t)*exp(-120*mod(t+0.5,0.6))";

// A 128 BPM groove: pitch-swept kick on every beat, noisy snare on beats 2
// and 4, noise hi-hat on eighths and a three-note chord changing every bar.
inline std::string music_expr() {
  const std::string b = "0.46875";  // seconds per beat
  const std::string root =
      "if(eq(mod(floor(t/1.875),4),0),220,if(eq(mod(floor(t/1.875),4),1),174.61,"
      "if(eq(mod(floor(t/1.875),4),2),261.63,196)))";
  return "0.5*(0.8*sin(2*PI*55*mod(t," + b + ")*(1+2*exp(-30*mod(t," + b + "))))*exp(-9*mod(t," + b + "))" +
         " + (0.5*(random(0)*2-1)+0.3*sin(2*PI*180*t))*exp(-18*mod(t+" + b + ",2*" + b + "))" +
         " + 0.15*(random(1)*2-1)*exp(-70*mod(t," + b + "/2))" + " + 0.08*(sin(2*PI*st(0," + root +
         ")*t)+sin(2*PI*1.26*ld(0)*t)+sin(2*PI*1.5*ld(0)*t)))";
}

// A sung-like line over noise: a tone with vibrato (5.5 Hz, about 1.3 %) and
// three overtones, alternating between 392 Hz and 523 Hz every 1.5 s and faded
// in and out with each note, so that its energy lies within 300-3000 Hz; weak
// broadband noise; and a decaying noise burst every 0.5 s, first at 0.25 s.
inline const std::string VOCAL_EXPR =
    "0.3*pow(sin(PI*mod(t,1.5)/1.5),2)*(sin(st(1,2*PI*if(lt(mod(t,3),1.5),392,523.25)*t+1.2*sin(2*PI*5.5*t)))"
    "+0.5*sin(2*ld(1))+0.25*sin(3*ld(1))+0.12*sin(4*ld(1)))"
    "+0.03*(random(0)*2-1)+0.3*(random(1)*2-1)*exp(-80*mod(t+0.25,0.5))";

// The shared signals of the parity tests, at 22050 Hz mono so that no
// resampler stands between the two implementations.
struct ParitySignals {
  TempDir dir;
  std::string click = dir.file("click.wav");              // 30 s
  std::string music = dir.file("music.wav");              // 30 s
  std::string short_music = dir.file("short.wav");        // 2 s, for full spectra
  std::string vocal = dir.file("vocal.wav");              // 10 s
  std::string short_vocal = dir.file("short_vocal.wav");  // 3 s, for whole signals

  ParitySignals() {
    make_expr_wav(click, CLICK_TRACK_EXPR, 30.0);
    make_expr_wav(music, music_expr(), 30.0);
    make_expr_wav(short_music, music_expr(), 2.0);
    make_expr_wav(vocal, VOCAL_EXPR, 10.0);
    make_expr_wav(short_vocal, VOCAL_EXPR, 3.0);
  }
};

inline const ParitySignals& parity_signals() {
  static const ParitySignals signals;
  return signals;
}

// One run of tests/python/librosa_parity.py for `requests`: {request: answer}.
inline nlohmann::json run_librosa_parity(const std::vector<std::string>& requests) {
  return run_reference_script(KESTRUN_TEST_PYTHON, std::string(KESTRUN_TEST_SCRIPTS) + "/librosa_parity.py",
                              requests);
}

// librosa's answer to each request ("analyze:WAV", "spectra:WAV",
// "mel:SR:N_FFT", ...) computed now by the installed librosa: one Python run
// for all requests not asked before. For the few tests that catch a change
// of the library itself; the others read the stored answers.
inline nlohmann::json live_librosa_reference(const std::vector<std::string>& requests) {
  static std::map<std::string, nlohmann::json> cache;
  std::vector<std::string> missing;
  for (const auto& r : requests) {
    if (!cache.contains(r)) missing.push_back(r);
  }
  if (!missing.empty()) {
    const nlohmann::json answers = run_librosa_parity(missing);
    for (const auto& [key, value] : answers.items()) cache[key] = value;
  }
  nlohmann::json answer;
  for (const auto& r : requests) answer[r] = cache.at(r);
  return answer;
}

// The fields of a request: its parts between ':'.
inline std::vector<std::string> request_fields(const std::string& request) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t colon; (colon = request.find(':', start)) != std::string::npos; start = colon + 1) {
    fields.push_back(request.substr(start, colon - start));
  }
  fields.push_back(request.substr(start));
  return fields;
}

// librosa's answer to each request, as stored for these very inputs (see
// support/reference_store.h); while recording, computed and stored.
inline nlohmann::json librosa_reference(const std::vector<std::string>& requests) {
  static const ReferenceStore store("librosa");
  static std::map<std::string, nlohmann::json> cache;
  if (recording_references()) {
    static const bool versions_saved = [] {
      store.save_versions(run_librosa_parity({"versions"})["versions"]);
      return true;
    }();
    (void)versions_saved;
    const nlohmann::json answers = live_librosa_reference(requests);
    for (const auto& r : requests) store.save(reference_key(request_fields(r)), answers[r]);
    return answers;
  }
  nlohmann::json answer;
  for (const auto& r : requests) {
    if (!cache.contains(r)) cache[r] = store.answer(reference_key(request_fields(r)));
    answer[r] = cache.at(r);
  }
  return answer;
}

// Pearson correlation of two equally long sequences.
template <class A, class B>
double correlation(const A& a, const B& b) {
  const auto n = static_cast<double>(a.size());
  const double ma = std::accumulate(a.begin(), a.end(), 0.0) / n;
  const double mb = std::accumulate(b.begin(), b.end(), 0.0) / n;
  double sab = 0, saa = 0, sbb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    sab += (a[i] - ma) * (b[i] - mb);
    saa += (a[i] - ma) * (a[i] - ma);
    sbb += (b[i] - mb) * (b[i] - mb);
  }
  return sab / std::sqrt(saa * sbb);
}

// Largest absolute difference divided by the largest absolute reference value.
template <class A, class B>
double relative_max_error(const A& actual, const B& expected) {
  double diff = 0, scale = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    diff = std::max(diff, std::abs(static_cast<double>(actual[i]) - static_cast<double>(expected[i])));
    scale = std::max(scale, std::abs(static_cast<double>(expected[i])));
  }
  return scale > 0 ? diff / scale : diff;
}

}  // namespace kestrun::test
