# The generated song that the benchmarks run on; sourced by the bench scripts
# from the repository root. bench/support/song.cpp makes the same song for
# the benchmark programs run on their own: change both together.

# The groove, as an ffmpeg aevalsrc expression: 128 BPM, a pitch-swept kick
# on every beat, a noisy snare on 2 and 4, a noise hi-hat on eighths and a
# three-note chord changing every bar.
bench_groove_expr() {
  local B=0.46875  # seconds per beat: 128 BPM
  local expr="0.5*(0.8*sin(2*PI*55*mod(t,$B)*(1+2*exp(-30*mod(t,$B))))*exp(-9*mod(t,$B))"
  expr+=" + (0.5*(random(0)*2-1)+0.3*sin(2*PI*180*t))*exp(-18*mod(t+$B,2*$B))"
  expr+=" + 0.15*(random(1)*2-1)*exp(-70*mod(t,$B/2))"
  expr+=" + 0.08*(sin(2*PI*st(0,if(eq(mod(floor(t/1.875),4),0),220,if(eq(mod(floor(t/1.875),4),1),174.61,"
  expr+="if(eq(mod(floor(t/1.875),4),2),261.63,196))))*t)+sin(2*PI*1.26*ld(0)*t)+sin(2*PI*1.5*ld(0)*t)))"
  printf '%s' "$expr"
}

# The groove with a sung-like line on top: a tone with vibrato and two
# overtones, 392 Hz and 523 Hz a bar each, swelling with every bar.
bench_vocal_song_expr() {
  local expr
  expr=$(bench_groove_expr)
  expr+=" + 0.2*pow(sin(PI*mod(t,1.875)/1.875),2)*(sin(st(1,2*PI*if(lt(mod(t,3.75),1.875),392,523.25)*t"
  expr+="+1.2*sin(2*PI*5.5*t)))+0.5*sin(2*ld(1))+0.25*sin(3*ld(1)))"
  printf '%s' "$expr"
}

# make_bench_song EXPR RATE SECONDS [OUTPUT OPTION...] FILE
# Renders the expression EXPR at RATE Hz for SECONDS with ffmpeg, and writes
# it with the given output options to FILE (replaced if it exists).
make_bench_song() {
  local expr=$1 rate=$2 seconds=$3
  shift 3
  ffmpeg -y -v error -f lavfi -i "aevalsrc='$expr':s=$rate:d=$seconds" "$@"
}
