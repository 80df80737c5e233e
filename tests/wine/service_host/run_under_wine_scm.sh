#!/usr/bin/env bash
# The service host under Wine's Service Control Manager: installed, started, queried and
# stopped with sc. It must reach RUNNING, then STOPPED with exit code 0.
# Usage: run_under_wine_scm.sh SERVICE_EXE WINEPREFIX
set -u
exe=$1
export WINEPREFIX=$2 WINEDEBUG=-all
name=ArdenCardPrinterUSBInstall

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >/dev/null 2>&1
  wineserver -w
fi
# Keep the server up while the service runs under it.
wineserver -p
cleanup() {
  wine sc stop "$name" >/dev/null 2>&1
  wine sc delete "$name" >/dev/null 2>&1
  wineserver -k
}
trap cleanup EXIT

# Wine's sc start and sc stop return before the state changes: poll sc query.
wait_for_state() {
  local state=$1 out
  for _ in $(seq 1 60); do
    out=$(wine sc query "$name" 2>&1)
    if grep -q "STATE.*$state" <<<"$out"; then
      printf '%s\n' "$out"
      return 0
    fi
    sleep 1
  done
  printf 'never reached %s; last answer:\n%s\n' "$state" "$out"
  return 1
}

wine sc delete "$name" >/dev/null 2>&1
winexe=$(winepath -w "$exe")
wine sc create "$name" binPath= "$winexe" type= own start= demand || { echo "sc create failed"; exit 1; }
wine sc start "$name" || { echo "sc start failed"; exit 1; }
wait_for_state RUNNING || exit 1
wine sc stop "$name" >/dev/null
stopped=$(wait_for_state STOPPED) || { printf '%s\n' "$stopped"; exit 1; }
printf '%s\n' "$stopped"
if ! grep -Eq "WIN32_EXIT_CODE *: *0 " <<<"$stopped"; then
  echo "the service stopped with a non-zero exit code"
  exit 1
fi
echo "service ran and stopped with exit code 0"
