# Sourced by the test command's scripts: kx_stage <name> <command>... runs one stage and prints
# its wall time and the CPU time of what it ran (the CPU time tells a slow stage from a busy
# machine). The script that sources this first prints every stage's times once more when it
# ends, also when a stage fails; a script it runs adds its stages to the same list.

# Tests spend most of their time waiting (on sockets, timers and child processes): two at a time
# on two cores, the plain tests kept the cores busy less than a tenth of their time; eight at a
# time they finished in a fifth of it. So ctest runs four per core.
KX_TEST_JOBS=$(($(nproc) * 4))

# kx_ctest <build folder> <ctest arguments>...: every test of the folder, four per core, except
# the fuzz targets (label fuzz): each computes for its whole time bound and would try fewer
# inputs beside others, so they run one per core. Fails when either set fails.
kx_ctest() {
  local dir=$1 rc=0
  shift
  (cd "$dir" && ctest --output-on-failure -LE fuzz -j"$KX_TEST_JOBS" "$@") || rc=1
  (cd "$dir" && ctest --output-on-failure -L fuzz -j"$(nproc)" "$@") || rc=1
  return $rc
}

# KX_CPU: CPU seconds (user and system) of the finished children of this shell so far. Not
# called in a subshell: a subshell's children are not this shell's.
kx_stage_cpu() {
  local file
  file=$(mktemp "${TMPDIR:-/tmp}/kx-times.XXXXXX")
  times > "$file"
  KX_CPU=$(awk 'NR == 2 { s = 0; for (i = 1; i <= NF; i++) { split($i, p, "m"); sub("s", "", p[2]); s += p[1] * 60 + p[2] } printf "%d", s }' "$file")
  rm -f "$file"
}

kx_stage_line() { # <name> <wall seconds> <CPU seconds>
  printf '   %-24s %4d:%02d wall  %6d s CPU\n' "$1" $(($2 / 60)) $(($2 % 60)) "$3"
}

if [ -z "${KX_STAGE_LOG:-}" ]; then
  KX_STAGE_LOG=$(mktemp "${TMPDIR:-/tmp}/kx-stages.XXXXXX")
  export KX_STAGE_LOG
  KX_STAGE_START=$SECONDS
  kx_stage_summary() {
    local rc=$?
    kx_stage_cpu
    echo "== Stage times (wall, CPU):"
    cat "$KX_STAGE_LOG"
    if [ -f "$KX_STAGE_LOG.current" ]; then
      echo "   failed in stage: $(cat "$KX_STAGE_LOG.current")"
    fi
    kx_stage_line total $((SECONDS - KX_STAGE_START)) "$KX_CPU"
    rm -f "$KX_STAGE_LOG" "$KX_STAGE_LOG.current"
    return $rc
  }
  trap kx_stage_summary EXIT
fi

kx_stage() { # <name> <command>...
  local name=$1 start=$SECONDS cpu line
  shift
  kx_stage_cpu
  cpu=$KX_CPU
  echo "$name" > "$KX_STAGE_LOG.current"
  echo "== Stage: $name"
  "$@"
  kx_stage_cpu
  line=$(kx_stage_line "$name" $((SECONDS - start)) $((KX_CPU - cpu)))
  rm -f "$KX_STAGE_LOG.current"
  echo "== Done:$line"
  echo "$line" >> "$KX_STAGE_LOG"
}
