# bench/lib.sh: what the benchmark scripts share; sourced, never run. Every script runs from
# the repository's top folder.

# bench_build TARGET...: builds the targets that are missing from $build (TAM_BUILD, default
# build/) and leaves nothing else behind.
bench_build() {
  local missing=0 target path
  for target in "$@"; do
    path=$(bench_tool "$target")
    [ -x "$path" ] || missing=1
  done
  if [ "$missing" = 1 ]; then
    [ -f "$build/CMakeCache.txt" ] || cmake --preset default >/dev/null
    cmake --build "$build" -j 4 --target "$@" >/dev/null
  fi
}

# bench_tool TARGET: where the build puts the program.
bench_tool() {
  case "$1" in
    tamhost) echo "$build/tests/host/tamhost" ;;
    tamenc) echo "$build/app/tamenc/tamenc" ;;
    vbvcheck) echo "$build/tests/vbv/vbvcheck" ;;
    mpvstat) echo "$build/tests/streamstat/mpvstat" ;;
    *) echo "bench_tool: unknown target $1" >&2; return 1 ;;
  esac
}

# bench_graph WIDTH HEIGHT RATE: the filter graph of the benchmarks' source, from ffmpeg's
# generators: a fractal zoom seen through a panning window, the moving test pattern passing
# over it and a light grain that changes every frame, 4:2:0.
bench_graph() {
  local w=$1 h=$2 rate=$3
  local graph="mandelbrot=size=$((w + 240))x$((h + 160)):rate=$rate,crop=$w:$h:x='120+110*sin(t*0.7)':y='80+70*cos(t*0.5)'[bg];"
  graph+="testsrc2=size=320x240:rate=$rate[fg];"
  graph+="[bg][fg]overlay=x='40+320*(0.5+0.5*sin(t*0.9))':y='40+180*(0.5+0.5*cos(t*0.6))',"
  graph+="noise=alls=6:allf=t,format=yuv420p"
  echo "$graph"
}

# bench_machine: one line naming the machine: processors, model, ffmpeg's version.
bench_machine() {
  local cpu
  cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)
  echo "$(nproc) processors, ${cpu:-unknown CPU}; $(ffmpeg -version | head -1 | cut -d' ' -f1-3)"
}
