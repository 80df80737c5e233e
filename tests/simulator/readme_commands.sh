#!/usr/bin/env bash
# readme_commands.sh SOURCE_DIR BUILD_DIR: what a new user reads in the README holds for this
# build. The demo's example output is what the simulator prints on the built-in scenario, and
# every build/sim/tools/ command of the README (in its code blocks and in its text) runs green
# as written, from a folder that looks like a fresh clone (tests/ and build/sim/ of this
# build). Sweeps are narrowed so the test stays short: a sweep of every error gets
# --bounded 1, a pattern of scenario files its first four, a swarm at most 6 seeds, an
# exploration at most 8 schedules, and each runs 2 runs side by side (the test takes two
# processors). scripts/demo and scripts/test are not run
# here: the demo's last stage is the simulator run compared below, and this runs within the
# test command.
set -uo pipefail
src=$1
build=$2
readme=$src/README.md
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/build"
ln -s "$src/tests" "$work/tests"
ln -s "$build" "$work/build/sim"
cd "$work"
failed=0

# The demo's output, as the README shows it after its last stage line.
expected=$(awk '/^== demo 3\/3/ { on = 1; next } on && /^```/ { exit } on' "$readme")
if [ -z "$expected" ]; then
  echo "FAILED: the README shows no demo output after its line '== demo 3/3'"
  failed=1
else
  mkdir -p demo/build/sim
  actual=$(cd demo && "$build/tools/simulator" --out build/sim/final-state.json --svg build/sim/run.svg)
  if [ "$expected" != "$actual" ]; then
    echo "FAILED: the README's demo output differs from what the simulator prints (< README, > simulator):"
    diff <(printf '%s\n' "$expected") <(printf '%s\n' "$actual")
    failed=1
  else
    echo "ok: the demo prints what the README shows ($(printf '%s\n' "$actual" | wc -l) lines)"
  fi
fi

# The commands: lines of code blocks, and spans in backticks, that start with build/sim/tools/.
mapfile -t commands < <(
  { awk '/^```/ { block = !block; next } block && /^build\/sim\/tools\// { sub(/[ \t]+#.*$/, ""); print }' "$readme"
    grep -o '`build/sim/tools/[^`]*`' "$readme" | tr -d '`'; } | awk '!seen[$0]++')
if [ ${#commands[@]} -eq 0 ]; then
  echo "FAILED: no build/sim/tools/ command found in the README"
  exit 1
fi

narrow() {
  local line=$1
  case "$line" in build/sim/tools/sweep*) ;; *) printf '%s\n' "$line"; return ;; esac
  line=$(printf '%s\n' "$line" | sed -E 's/--swarm ([7-9]|[0-9]{2,})/--swarm 6/; s/--schedules ([0-9]{2,}|9)/--schedules 8/')
  # A pattern of scenario files: its first four.
  local words=() word
  read -ra words <<< "$line"
  line=""
  for word in "${words[@]}"; do
    if [[ "$word" == *"*"* ]]; then
      mapfile -t files < <(compgen -G "$word" | sort | head -n 4)
      [ ${#files[@]} -gt 0 ] && word="${files[*]}"
    fi
    line="${line:+$line }$word"
  done
  case "$line" in *--swarm*|*--here*|*--inject*|*--bounded*) ;; *) line="$line --bounded 1" ;; esac
  printf '%s --jobs 2\n' "$line"
}

for command in "${commands[@]}"; do
  run=$(narrow "$command")
  start=$SECONDS
  # The README's commands are shell lines (globs, quotes): run them as a shell would.
  if output=$(timeout 300 bash -c "$run" 2>&1); then
    echo "ok ($((SECONDS - start)) s): $run"
  else
    echo "FAILED (exit $?, $((SECONDS - start)) s): $run"
    printf '%s\n' "$output" | tail -n 20
    failed=1
  fi
done
exit $failed
