# Sourced by the difference benchmarks: install_peers installs what they
# compare against and need (xdelta3, bsdiff, zstd, GNU time, and the headers
# the pair tools build with) when the machine lacks it.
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
