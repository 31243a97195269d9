# Sourced by the scripts: quiet_build ARGS... runs `cmake --build ARGS...`
# with its output in a log that is shown only when the build fails, so that
# a compiler error is never hidden and a good build stays quiet.
quiet_build() {
  local log
  log=$(mktemp)
  if ! cmake --build "$@" >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    echo "build failed: cmake --build $*" >&2
    return 1
  fi
  rm -f "$log"
}
