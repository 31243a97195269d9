# Sourced by the difference benchmarks: install_peers installs what they
# compare against and need (xdelta3, bsdiff, zstd, GNU time, and the headers
# the pair tools build with) when the machine lacks it; timed and timedn
# time one command the same way for ours and for every peer.
install_peers() {
  local need=()
  command -v xdelta3 >/dev/null || need+=(xdelta3)
  command -v bsdiff >/dev/null || need+=(bsdiff)
  command -v zstd >/dev/null || need+=(zstd)
  [ -x /usr/bin/time ] || need+=(time)
  [ -f /usr/include/bzlib.h ] || need+=(libbz2-dev)
  [ -f /usr/include/zlib.h ] || need+=(zlib1g-dev)
  if [ ${#need[@]} -gt 0 ]; then
    apt-get update -qq && apt-get install -y -qq "${need[@]}" >/dev/null
  fi
}

# bench_release ROOT [TARGET...]: the Release build the difference
# benchmarks measure ours with, in $WYX_BUILD/bench-release (default
# ROOT/build/bench-release): no sanitizers, linked statically like the
# shipped Windows builder (so that no shared-library pages count in its
# peak memory), wyxpack and the bench tool built, and TARGETs beside them.
# Sets release, wyxpack and tool.
bench_release() {
  local top=$1
  shift
  release=${WYX_BUILD:-$top/build}/bench-release
  cmake -S "$top" -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DWYX_SANITIZE=OFF -DWYX_TESTS=OFF \
    -DCMAKE_EXE_LINKER_FLAGS=-static -DZLIB_LIBRARY=/usr/lib/x86_64-linux-gnu/libz.a >/dev/null
  quiet_build "$release" --target wyxpack diff_bench_tool "$@"
  wyxpack=$release/builder/wyxpack
  tool=$release/bench/diff_bench_tool
}

# timed OUT_PREFIX CMD...: runs CMD, leaves "seconds peak_kb cpu_seconds"
# in OUT_PREFIX.t (cpu: user + system)
timed() {
    local out=$1
    shift
    /usr/bin/time -f "%e %M %U %S" -o "$out.t" "$@" > "$out.log" 2>&1 ||
        { echo "FAILED: $*" >&2; cat "$out.log" >&2; exit 1; }
    awk '{ printf "%s %s %.2f\n", $1, $2, $3 + $4 }' "$out.t" > "$out.t2" && mv "$out.t2" "$out.t"
}
# timedn N OUT_PREFIX CMD...: timed, N runs, the fastest kept (applying
# takes hundredths of a second on the small pairs: three runs there).
timedn() {
    local n=$1 out=$2 best=""
    shift 2
    for _ in $(seq "$n"); do
        timed "$out" "$@"
        if [ -z "$best" ] || awk -v a="$(cut -d' ' -f1 "$out.t")" -v b="$(cut -d' ' -f1 <<<"$best")" 'BEGIN { exit !(a < b) }'; then
            best=$(cat "$out.t")
        fi
    done
    echo "$best" > "$out.t"
}
