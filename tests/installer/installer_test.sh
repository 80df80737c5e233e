#!/usr/bin/env bash
# The installer package: its tables as built, and install, uninstall and upgrade under Wine's
# msiexec, each mode in a fresh Wine prefix of its own.
#   installer_test.sh package MSI EXE VERSION SOURCE_DIR BUILD_DIR
#   installer_test.sh install-uninstall WORK MSI EXE
#   installer_test.sh upgrade WORK MSI EXE VERSION OLD_MSI OLD_EXE OLD_VERSION REBUILD_MSI
# Environment: TMF_DIR (the generated trace-format files), RC (the mingw windres, which reads
# an executable's version resource), CFGMGR32_DLL (the test configuration manager, for the
# modes that install).
set -u
name=ArdenCardPrinterUSBInstall
product="Arden Card Printer USB Install Service"
service_key='HKLM\System\CurrentControlSet\Services\'$name
source_key='HKLM\System\CurrentControlSet\Services\EventLog\Application\'$name
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() { local what=$1; shift; if "$@"; then echo "ok: $what"; else fail "$what"; fi; }
same_list() { [ -n "$1" ] && [ "$1" = "$2" ]; }

# The ProductVersion string of a file's version resource.
file_version() {
  "$RC" -i "$1" -O rc 2>/dev/null | sed -n 's/.*VALUE "ProductVersion", "\([^"]*\)".*/\1/p'
}
# "a.b.c" as the version resource writes it: four numbers.
four_part() {
  local v=$1
  while [ "$(tr -cd . <<<"$v" | wc -c)" -lt 3 ]; do v=$v.0; done
  printf '%s\n' "$v"
}
msi_property() { msiinfo export "$1" Property | tr -d '\r' | awk -F'\t' -v p="$2" '$1 == p { print $2 }'; }

if [ "$1" = package ]; then
  msi=$2 exe=$3 version=$4 src=$5 build=$6
  [ -f "$msi" ] || { echo "no package at $msi"; exit 1; }
  echo "package size: $(stat -c %s "$msi") bytes"
  tables=$(msiinfo tables "$msi") || { echo "msiinfo cannot read $msi"; exit 1; }
  dump=$(for t in $tables; do
           [ "$t" = _SummaryInformation ] && { msiinfo suminfo "$msi"; continue; }
           [ "$t" = _ForceCodepage ] && continue
           msiinfo export "$msi" "$t"
         done)
  # No build-machine path: neither build folder, nor any absolute Unix path or Wine's Z: drive.
  leaks=$(grep -n -F -e "$src" -e "$build" -e "$(realpath "$src")" -e "$(realpath "$build")" <<<"$dump";
          grep -n -E "(^|[[:space:]\"'=;])/[[:alnum:]._-]+/|[Zz]:\\\\" <<<"$dump")
  check "no build-machine path in the tables" [ -z "$leaks" ]
  [ -n "$leaks" ] && printf '%s\n' "$leaks"

  # The service is started after install (waiting for it), stopped on install and uninstall,
  # removed on uninstall: events 1 + 2 + 32 + 128, Wait 1.
  control=$(msiinfo export "$msi" ServiceControl | tr -d '\r' | awk -F'\t' -v n="$name" '$2 == n { print $3 "/" $5 }')
  check "ServiceControl: start on install, stop on install and uninstall, remove on uninstall, wait" \
        [ "$control" = "163/1" ]
  # The event source: the installed executable holds the messages; error, warning and information.
  registry=$(msiinfo export "$msi" Registry | tr -d '\r' |
             key="SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\$name" \
             awk -F'\t' '$2 == 2 && $3 == ENVIRON["key"] { print $4 "=" $5 }' | sort)
  check "the event source's message file is the installed executable" grep -qx 'EventMessageFile=\[#ServiceExe\]' <<<"$registry"
  check "the event source's types: error, warning, information" grep -qx 'TypesSupported=#7' <<<"$registry"
  [ $failures -ne 0 ] && printf 'Registry rows of the event source:\n%s\n' "$registry"
  # The settings folders are made by the package, each with an access list that only
  # administrators and SYSTEM may change (users may read), so no user can plant a junction
  # in their place before the service first writes its settings.
  sddl='D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FRFX;;;BU)'
  dirs=$(msiinfo export "$msi" Directory | tr -d '\r' | awk -F'\t' '{ print $1 "<" $2 "=" $3 }')
  check "the settings folders lie below the common application data" \
        grep -qx 'SETTINGSROOT<CommonAppDataFolder=Kestrel' <<<"$dirs"
  check "the settings folder is the printer's" grep -qx 'SETTINGSDIR<SETTINGSROOT=Arden Card Printer' <<<"$dirs"
  created=$(msiinfo export "$msi" CreateFolder | tr -d '\r' | awk -F'\t' '{ print $1 }')
  locks=$(msiinfo export "$msi" MsiLockPermissionsEx | tr -d '\r' | awk -F'\t' '{ print $2 "/" $3 "/" $4 }')
  for d in SETTINGSROOT SETTINGSDIR; do
    check "$d is created by the install" grep -qx "$d" <<<"$created"
    check "$d gets its access list as it is created" grep -qxF "$d/CreateFolder/$sddl" <<<"$locks"
  done
  check "ProductVersion is the project version $version" [ "$(msi_property "$msi" ProductVersion)" = "$version" ]
  check "the executable's version resource holds the same version" \
        [ "$(file_version "$exe")" = "$(four_part "$version")" ]

  # The package carries the built executable and every trace-format file, byte for byte.
  out=$(mktemp -d)
  trap 'rm -rf "$out"' EXIT
  msiextract -C "$out" "$msi" >/dev/null || fail "msiextract"
  dir="$out/$name"  # msiextract writes the tree below ProgramFiles64Folder
  check "the executable is the one built" cmp -s "$exe" "$dir/$name.exe"
  want=$(cd "$TMF_DIR" && ls -- *.tmf)
  have=$(cd "$dir/tracing" 2>/dev/null && ls -- *.tmf)
  check "the tracing folder holds every trace-format file ($(wc -w <<<"$want"))" same_list "$want" "$have"
  for f in $want; do cmp -s "$TMF_DIR/$f" "$dir/tracing/$f" || fail "$f differs from the generated file"; done
  [ $failures -eq 0 ] && echo "the package is as built" || exit 1
  exit 0
fi

mode=$1 work=$2
shift 2
export WINEPREFIX=$work/prefix
pf="$WINEPREFIX/drive_c/Program Files"
installed="$pf/$name"

# A fresh prefix each run, with its own server kept up so the service outlives each msiexec.
rm -rf "$work"
mkdir -p "$work"
echo "booting a fresh Wine prefix"
wineboot -i >/dev/null 2>&1
wineserver -w
wineserver -p
trap 'wineserver -k; wineserver -w' EXIT

# Wine's cfgmgr32 lacks the notification calls and aborts the executable while its start is
# pending, which would roll every install back. The prefix's DllOverrides for the executable
# make it load the test configuration manager (a machine with no printer attached) from the
# system folder instead; every other program keeps Wine's own.
system32=$WINEPREFIX/drive_c/windows/system32
cp "$CFGMGR32_DLL" "$system32/cfgmgr32.dll"
wine reg add "HKCU\\Software\\Wine\\AppDefaults\\$name.exe\\DllOverrides" /v cfgmgr32 /d native /f >/dev/null 2>&1

msiexec() { wine msiexec "$@" /qn /l*v "$work/msiexec-$((++runs)).log" >/dev/null 2>&1; }
runs=0

# Registry values as "Name=Value" lines.
reg_values() {
  wine reg query "$1" 2>/dev/null | tr -d '\r' |
    sed -n 's/^ \{4\}\([^ ]*\) \{4\}REG_[A-Z_]* \{4\}\(.*\)$/\1=\2/p' | sort
}
# The product codes registered under our product's name, one a line.
products() {
  wine reg query "$uninstall_key" /s 2>/dev/null | tr -d '\r' |
    awk -v p="$product" '/^HKEY/ { key = $0; sub(/.*\\/, "", key) }
                         $1 == "DisplayName" && index($0, p) { print key }' | sort -u
}
# Service entries whose image is our executable, whatever their name.
services_running_our_exe() {
  wine reg query 'HKLM\System\CurrentControlSet\Services' /s 2>/dev/null | tr -d '\r' |
    grep -c -i "ImagePath.*\\\\$name\\\\$name.exe"
}
wait_for_state() {
  local out
  for _ in $(seq 1 60); do
    out=$(wine sc query "$name" 2>&1)
    grep -q "STATE.*$1" <<<"$out" && return 0
    sleep 1
  done
  printf '%s\n' "$out"
  return 1
}
# Wine's msiexec asks the service to stop and goes on at once, where Windows waits for it
# (ServiceControl's Wait): the service, still stopping, is then deleted while it runs (its entry
# outlives the uninstall), its executable is still in use (Wine leaves it behind instead of
# replacing or removing it) and a start right after fails (the reinstall rolls back). So before
# msiexec stops the service, the test stops it and waits for its process to end, as Windows
# would. That msiexec stops it at all is the ServiceControl row, checked in the package test.
our_service_processes() {
  local pid
  # A Wine process's command line is its Windows path; a shell's that names the executable is not.
  for pid in $(pgrep -f "^\"?[A-Za-z]:\\\\.*\\\\$name\\.exe"); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && echo "$pid"
  done
}
stop_as_windows_would() {
  rm -f "$system32/cfgmgr32-control/report.txt"  # the library writes it anew as the process ends
  wine sc stop "$name" >/dev/null 2>&1
  wait_for_state STOPPED >/dev/null || { echo "the service did not stop"; return 1; }
  for _ in $(seq 1 60); do
    if [ -z "$(our_service_processes)" ]; then
      grep -qx "open 0" <(tr -d '\r' <"$system32/cfgmgr32-control/report.txt" 2>/dev/null) && return 0
      echo "the service left notifications registered:"
      cat "$system32/cfgmgr32-control/report.txt"
      return 1
    fi
    sleep 0.5
  done
  echo "the service's process did not end"
  return 1
}
# Everything an install leaves: files with their hashes and times, the service entry, the products.
snapshot() {
  (cd "$installed" 2>/dev/null && find . -type f -printf '%p %T@\n' | sort && find . -type f -exec sha256sum {} + | sort)
  reg_values "$service_key"
  products
}
check_installed() {
  local exe=$1 version=$2
  check "the executable is installed" cmp -s "$exe" "$installed/$name.exe"
  check "its version resource is $version" [ "$(file_version "$installed/$name.exe")" = "$(four_part "$version")" ]
  local want have
  want=$(cd "$TMF_DIR" && ls -- *.tmf)
  have=$(cd "$installed/tracing" 2>/dev/null && ls -- *.tmf)
  check "the trace-format files are in the tracing folder" same_list "$want" "$have"
  local values
  values=$(reg_values "$service_key")
  check "the service entry's image path" grep -qix 'ImagePath=.*C:\\Program Files\\'$name'\\'$name'.exe"\?' <<<"$values"
  check "the service entry: own process" grep -qx "Type=0x10" <<<"$values"
  check "the service entry: automatic start" grep -qx "Start=0x2" <<<"$values"
  check "the service entry: LocalSystem" grep -qx "ObjectName=LocalSystem" <<<"$values"
  check "the service entry: display name" grep -qx "DisplayName=.\+" <<<"$values"
  check "the service entry: description" grep -qx "Description=.\+" <<<"$values"
  values=$(reg_values "$source_key")
  check "the event source's message file is the installed executable" \
        grep -qix 'EventMessageFile=C:\\Program Files\\'$name'\\'$name'.exe' <<<"$values"
  check "the event source's types" grep -qx "TypesSupported=0x7" <<<"$values"
  check "the settings folder is made" [ -d "$WINEPREFIX/drive_c/ProgramData/Kestrel/Arden Card Printer" ]
  check "sc query knows the service, started by the install" wait_for_state RUNNING
  check "one service runs the executable" [ "$(services_running_our_exe)" = 1 ]
  check "one product registered" [ "$(products | wc -l)" = 1 ]
}
check_nothing_left() {
  check "no service entry" [ -z "$(reg_values "$service_key")" ]
  check "no event source" [ -z "$(reg_values "$source_key")" ]
  check "sc query no longer knows the service" \
        bash -c "! wine sc query $name 2>&1 | grep -q 'STATE'"
  check "no product registered" [ -z "$(products)" ]
  check "nothing left under Program Files" [ "$(ls -A "$pf")" = "$program_files_before" ]
}

program_files_before=$(ls -A "$pf")
case $mode in
install-uninstall)
  msi=$1 exe=$2
  # A per-user install is refused before anything changes.
  check "a per-user install (ALLUSERS cleared) is refused" bash -c "! wine msiexec /i '$msi' ALLUSERS= /qn >/dev/null 2>&1"
  check "a per-user install (MSIINSTALLPERUSER) is refused" \
        bash -c "! wine msiexec /i '$msi' ALLUSERS=2 MSIINSTALLPERUSER=1 /qn >/dev/null 2>&1"
  check_nothing_left

  check "msiexec /i /qn succeeds" msiexec /i "$msi"
  check_installed "$exe" "$(msi_property "$msi" ProductVersion)"

  stop_as_windows_would
  check "msiexec /x /qn succeeds" msiexec /x "$msi"
  check_nothing_left
  ;;
upgrade)
  msi=$1 exe=$2 version=$3 old_msi=$4 old_exe=$5 old_version=$6 rebuild_msi=$7
  check "the older package installs" msiexec /i "$old_msi"
  check_installed "$old_exe" "$old_version"

  stop_as_windows_would
  check "the newer package installs over it" msiexec /i "$msi"
  check_installed "$exe" "$version"
  check "the newer product is the one registered" [ "$(products)" = "$(msi_property "$msi" ProductCode)" ]

  before=$(snapshot)
  check "the older package is refused over the newer" bash -c "! wine msiexec /i '$old_msi' /qn >/dev/null 2>&1"
  check "the refused downgrade changed nothing" [ "$(snapshot)" = "$before" ]

  stop_as_windows_would
  check "the same package installs again" msiexec /i "$msi"
  check "installing it again changed nothing" [ "$(snapshot)" = "$before" ]

  # A rebuild of the same version has its own product code: it replaces the installed one.
  stop_as_windows_would
  check "a rebuild of the same version installs" msiexec /i "$rebuild_msi"
  check_installed "$exe" "$version"
  check "the rebuild is the product registered" [ "$(products)" = "$(msi_property "$rebuild_msi" ProductCode)" ]

  stop_as_windows_would
  check "uninstalling after the upgrades succeeds" msiexec /x "$rebuild_msi"
  check_nothing_left
  ;;
*)
  echo "unknown mode $mode"
  exit 2
  ;;
esac
if [ $failures -ne 0 ]; then
  echo "$failures check(s) failed; msiexec logs in $work"
  exit 1
fi
echo "all checks passed"
