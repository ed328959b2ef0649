#pragma once

// A generated song whose music changes the way the energy map, the build-up
// detection and the vocal presence look for: a quiet sung verse, a rising
// build-up, a loud drop and a fade-out.

#include <string>

#include "support/test_support.h"

namespace kestrun::test {

// Time runs in units u of 22016 samples (43 analysis frames, about 0.998 s),
// so that every repeating part repeats a whole number of times in the
// smoothing windows. A soft kick every half unit throughout.
//   u 0-8    verse: a sung-like line (392 / 523 Hz with vibrato and two
//            overtones), one note per unit, faded in and out
//   u 8-16   build-up: an inharmonic tone cluster gliding up three octaves
//            while its level rises from -40 dB to 0 dB
//   u 16-22  drop: four frequency-modulated tones with overtones (below the
//            level the build-up ends on)
//   u 22-28  the drop fading out by 40 dB
inline const std::string FLOW_SONG_EXPR =
    "st(0,t*22050/22016)*0+st(3,(ld(0)-8)/8)*0"
    "+lt(ld(0),8)*0.15*pow(sin(PI*mod(ld(0),1)),2)*(sin(st(1,2*PI*if(lt(mod(ld(0),2),1),392,523.25)*t"
    "+1.2*sin(2*PI*6*ld(0))))+0.5*sin(2*ld(1))+0.25*sin(3*ld(1)))"
    "+gte(ld(0),8)*lt(ld(0),16)*pow(10,(-40"
    "+40*ld(3))/20)*(sin(st(2,2*PI*150*8/log(2)*(pow(2,(ld(0)-8)*3/8)-1)*22016/22050))"
    "+sin(1.37*ld(2))+sin(1.93*ld(2))+sin(2.61*ld(2))+sin(3.29*ld(2))+sin(4.13*ld(2))"
    "+sin(5.07*ld(2))+sin(6.11*ld(2))+sin(7.03*ld(2))+sin(7.9*ld(2)))/8"
    "+gte(ld(0),16)*0.06*pow(10,-2*max(0,ld(0)-22)/6)*(sin(st(5,2*PI*450*t"
    "+150.00*sin(2*PI*ld(0)+0*PI/4)))+0.5*sin(2*ld(5))+0.3*sin(3*ld(5))+sin(st(6,2*PI*600*t"
    "+200.00*sin(2*PI*ld(0)+1*PI/4)))+0.5*sin(2*ld(6))+0.3*sin(3*ld(6))+sin(st(7,2*PI*800*t"
    "+266.67*sin(2*PI*ld(0)+2*PI/4)))+0.5*sin(2*ld(7))+0.3*sin(3*ld(7))+sin(st(8,2*PI*1067*t"
    "+355.67*sin(2*PI*ld(0)+3*PI/4)))+0.5*sin(2*ld(8))+0.3*sin(3*ld(8)))"
    "+0.1*sin(2*PI*55*mod(ld(0),0.5)*(1+2*exp(-30*mod(ld(0),0.5))))*exp(-12*mod(ld(0),0.5))";

// Section bounds in seconds.
inline constexpr double kFlowUnit = 22016.0 / 22050.0;
inline constexpr double kVerseEnd = 8 * kFlowUnit;
inline constexpr double kBuildEnd = 16 * kFlowUnit;
inline constexpr double kDropEnd = 22 * kFlowUnit;
inline constexpr double kFlowSongSeconds = 28.0;

inline void make_flow_song(const std::string& path, int sample_rate = 22050) {
  make_expr_wav(path, FLOW_SONG_EXPR, kFlowSongSeconds, sample_rate);
}

// One long build-up and its drop: the inharmonic cluster gliding up three
// octaves over 16 units while its level rises from -50 dB to 0 dB, then the
// loud tones of the drop fading by 20 dB over 14 units; 30 s.
inline const std::string RISER_SONG_EXPR =
    "st(0,t*22050/22016)*0+st(3,ld(0)/16)*0+lt(ld(0),16)*pow(10,(-50"
    "+50*ld(3))/20)*(sin(st(2,2*PI*150*32/log(2)*(pow(2,ld(0)*3/32)-1)*22016/22050))"
    "+sin(1.37*ld(2))+sin(1.93*ld(2))+sin(2.61*ld(2))+sin(3.29*ld(2))+sin(4.13*ld(2))"
    "+sin(5.07*ld(2))+sin(6.11*ld(2))+sin(7.03*ld(2))+sin(7.9*ld(2)))/8"
    "+gte(ld(0),16)*0.06*pow(10,-1*(ld(0)-16)/14)*(sin(st(5,2*PI*450*t+150.00*sin(2*PI*ld(0)"
    "+0*PI/4)))+0.5*sin(2*ld(5))+0.3*sin(3*ld(5))+sin(st(6,2*PI*600*t+200.00*sin(2*PI*ld(0)"
    "+1*PI/4)))+0.5*sin(2*ld(6))+0.3*sin(3*ld(6))+sin(st(7,2*PI*800*t+266.67*sin(2*PI*ld(0)"
    "+2*PI/4)))+0.5*sin(2*ld(7))+0.3*sin(3*ld(7))+sin(st(8,2*PI*1067*t+355.67*sin(2*PI*ld(0)"
    "+3*PI/4)))+0.5*sin(2*ld(8))+0.3*sin(3*ld(8)))";

inline constexpr double kRiserSongSeconds = 30.0;
inline constexpr double kRiserDrop = 16 * kFlowUnit;

}  // namespace kestrun::test
