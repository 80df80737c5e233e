#!/usr/bin/env bash
# The installer package: its tables as built, and install, uninstall and upgrade under Wine's
# msiexec, each mode in a fresh Wine prefix of its own.
#   installer_test.sh package MSI EXE VERSION SOURCE_DIR BUILD_DIR SCRIPT
#   installer_test.sh signatures VERIFY_CA_LIST UNSIGNED SIGNED...
#   installer_test.sh install-uninstall WORK MSI EXE SCRIPT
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

# A string value (ProductVersion, FileVersion) of a file's version resource.
file_version() {
  "$RC" -i "$1" -O rc 2>/dev/null | sed -n "s/.*VALUE \"${2:-ProductVersion}\", \"\([^\"]*\)\".*/\1/p"
}
# "a.b.c" as the version resource writes it: four numbers.
four_part() {
  local v=$1
  while [ "$(tr -cd . <<<"$v" | wc -c)" -lt 3 ]; do v=$v.0; done
  printf '%s\n' "$v"
}
# The rows of a table, each as the values of the named columns joined by "|". Windows Installer
# finds a table's columns by name, never by position, and so does this: a column the table
# lacks is reported and yields no rows, so every check on them fails.
msi_rows() {
  local msi=$1 table=$2
  shift 2
  msiinfo export "$msi" "$table" | tr -d '\r' | awk -F'\t' -v want="$*" -v table="$table" '
    NR == 1 { n = split(want, names, " ")
              for (i = 1; i <= NF; i++) column[$i] = i
              for (j = 1; j <= n; j++)
                if (!(names[j] in column)) { print "the " table " table has no column " names[j] > "/dev/stderr"; exit 3 }
              next }
    NR <= 3 { next }  # the column types and the key columns
    { row = ""
      for (j = 1; j <= n; j++) row = row (j > 1 ? "|" : "") $(column[names[j]])
      print row }'
}
msi_property() { msi_rows "$1" Property Property Value | awk -F'|' -v p="$2" '$1 == p { print $2 }'; }
# The trace provider's control GUID as the source defines it, in registry form.
provider_guid() {
  sed -n 's/.*kControlGuid{0x\([0-9a-f]*\), 0x\([0-9a-f]*\), 0x\([0-9a-f]*\), {\(.*\)}};.*/\1-\2-\3-\4/p' \
      "$1/DriverInstall/USBInstallService/diagnostics/TraceGroups.cpp" |
    sed 's/0x//g; s/, //; s/, /-/; s/, //g' | tr 'a-f' 'A-F'
}

if [ "$1" = package ]; then
  msi=$2 exe=$3 version=$4 src=$5 build=$6 script=$7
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
  check "ServiceControl: start on install, stop on install and uninstall, remove on uninstall, wait" \
        grep -qxF "$name|163|1" <<<"$(msi_rows "$msi" ServiceControl Name Event Wait)"
  # It needs the spooler: the Service Control Manager starts it only after the spooler.
  services=$(msi_rows "$msi" ServiceInstall Name Dependencies Component_)
  check "ServiceInstall: the service depends on the spooler" grep -qxF "$name|Spooler[~][~]|ServiceExecutable" <<<"$services"
  # Restarted a minute after its first and second failure, nothing after a third, the count
  # reset after a day without one; set at install and reinstall, with the service's component.
  recovery=$(msi_rows "$msi" MsiServiceConfigFailureActions Name Event ResetPeriod Actions DelayActions Component_)
  check "recovery: restart after 60 s twice, then none; reset after 86400 s" \
        grep -qxF "$name|5|86400|1[~]1[~]0|60000[~]60000[~]0|ServiceExecutable" <<<"$recovery"
  [ $failures -ne 0 ] && printf 'ServiceInstall:\n%s\nMsiServiceConfigFailureActions:\n%s\n' "$services" "$recovery"
  # The action that applies them runs after InstallServices and before StartServices.
  sequence=$(msi_rows "$msi" InstallExecuteSequence Action Sequence)
  at() { awk -F'|' -v a="$1" '$1 == a { print $2 }' <<<"$sequence"; }
  check "MsiConfigureServices runs between InstallServices and StartServices" \
        [ -n "$(at MsiConfigureServices)" ] && [ "$(at InstallServices)" -lt "$(at MsiConfigureServices)" ] &&
        [ "$(at MsiConfigureServices)" -lt "$(at StartServices)" ]
  # The event source: the installed executable holds the messages; error, warning and information.
  registry=$(msi_rows "$msi" Registry Root Key Name Value |
             key="SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\$name" \
             awk -F'|' '$1 == 2 && $2 == ENVIRON["key"] { print $3 "=" $4 }' | sort)
  check "the event source's message file is the installed executable" grep -qx 'EventMessageFile=\[#ServiceExe\]' <<<"$registry"
  check "the event source's types: error, warning, information" grep -qx 'TypesSupported=#7' <<<"$registry"
  [ $failures -ne 0 ] && printf 'Registry rows of the event source:\n%s\n' "$registry"
  # The settings folders are made by the package, each with an access list that only
  # administrators and SYSTEM may change (users may read) and SYSTEM as their owner, so no
  # user can plant a junction in their place, nor keep the right to rewrite the list as the
  # owner of a folder made before the install.
  sddl='O:SYG:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FRFX;;;BU)'
  dirs=$(msi_rows "$msi" Directory Directory Directory_Parent DefaultDir)
  check "the settings folders lie below the common application data" \
        grep -qxF 'SETTINGSROOT|CommonAppDataFolder|Kestrel' <<<"$dirs"
  check "the settings folder is the printer's" grep -qxF 'SETTINGSDIR|SETTINGSROOT|Arden Card Printer' <<<"$dirs"
  created=$(msi_rows "$msi" CreateFolder Directory_)
  locks=$(msi_rows "$msi" MsiLockPermissionsEx LockObject Table SDDLText Condition)
  for d in SETTINGSROOT SETTINGSDIR; do
    check "$d is created by the install" grep -qxF "$d" <<<"$created"
    check "$d gets its owner and access list as it is created" grep -qxF "$d|CreateFolder|$sddl|" <<<"$locks"
  done
  check "ProductVersion is the project version $version" [ "$(msi_property "$msi" ProductVersion)" = "$version" ]
  check "the executable's version resource holds the same version" \
        [ "$(file_version "$exe")" = "$(four_part "$version")" ]
  # A versioned file: Windows Installer compares versions before it overwrites one, and an
  # endpoint inventory reads it; such a file has no hash row.
  files=$(msi_rows "$msi" File File Component_ FileName Version Language)
  check "the File table holds the executable's file version, US English" \
        grep -qxF "ServiceExe|ServiceExecutable|$name.exe|$(file_version "$exe" FileVersion)|1033" <<<"$files"
  no_hash_row() { ! msi_rows "$msi" MsiFileHash File_ | grep -qx ServiceExe; }
  check "no file hash for the versioned executable" no_hash_row
  # The support script lies beside the executable.
  components=$(msi_rows "$msi" Component Component Directory_)
  check "the support script is a file of the package" grep -qxF "DiagnosticsScript|DiagnosticsScript|CollectDiagnostics.cmd||" <<<"$files"
  check "the support script goes beside the executable" grep -qxF "DiagnosticsScript|INSTALLDIR" <<<"$components"
  check "the package is signed (a DigitalSignature stream)" grep -q 'DigitalSignature$' <<<"$(msiinfo streams "$msi")"

  # The package carries the built executable and every trace-format file, byte for byte.
  out=$(mktemp -d)
  trap 'rm -rf "$out"' EXIT
  msiextract -C "$out" "$msi" >/dev/null || fail "msiextract"
  dir="$out/$name"  # msiextract writes the tree below ProgramFiles64Folder
  check "the executable is the one built" cmp -s "$exe" "$dir/$name.exe"
  check "the support script is the one built" cmp -s "$script" "$dir/CollectDiagnostics.cmd"
  # cmd reads a batch file with bare LF line ends wrongly (labels, long lines).
  crlf_only() { ! grep -qE $'(^|[^\r])$' "$1"; }
  check "the support script's lines end in CR LF" crlf_only "$dir/CollectDiagnostics.cmd"
  guid=$(provider_guid "$src")
  check "the support script traces the provider the service registers ($guid)" \
        grep -qF "set \"PROVIDER={$guid}\"" "$dir/CollectDiagnostics.cmd"
  check "the README gives the same provider GUID" grep -qF "{$guid}" "$src/README.md"
  want=$(cd "$TMF_DIR" && ls -- *.tmf)
  have=$(cd "$dir/tracing" 2>/dev/null && ls -- *.tmf)
  check "the tracing folder holds every trace-format file ($(wc -w <<<"$want"))" same_list "$want" "$have"
  for f in $want; do cmp -s "$TMF_DIR/$f" "$dir/tracing/$f" || fail "$f differs from the generated file"; done
  [ $failures -eq 0 ] && echo "the package is as built" || exit 1
  exit 0
fi

if [ "$1" = signatures ]; then
  # Every signed file verifies against what the build signed with (its test certificate, or
  # the release's chain), and a file the build does not sign is seen as unsigned.
  ca=$(cat "$2") unsigned=$3
  shift 3
  verify() {
    local out
    out=$(osslsigncode verify ${ca:+-CAfile "$ca"} -in "$1" 2>&1)
    grep -q "^Signature verification: ok" <<<"$out" && return 0
    printf '%s\n' "$out" | tail -5
    return 1
  }
  for f in "$@"; do check "$(basename "$f") carries a valid Authenticode signature" verify "$f"; done
  check "an unsigned file fails the same verification" bash -c "! osslsigncode verify -in '$unsigned' >/dev/null 2>&1"
  [ $failures -eq 0 ] && echo "every signature verifies" || exit 1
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
  check "the service entry: it depends on the spooler" grep -qx 'DependOnService=Spooler\(\\0\)*' <<<"$values"
  check "the support script is installed beside the executable" [ -f "$installed/CollectDiagnostics.cmd" ]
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

# Runs the installed support script with the given options as an administrator would. Sets
# collected (the Unix path of the folder it collected into: its own where no archiver ran, the
# archive unpacked otherwise), diagnostics_rc and diagnostics_output.
collect_diagnostics() {
  wine cmd /c "C:\\Program Files\\$name\\CollectDiagnostics.cmd" "$@" >"$work/diagnostics.out" 2>&1
  diagnostics_rc=$?
  diagnostics_output=$(tr -d '\r' <"$work/diagnostics.out")
  collected=
  local folder archive
  folder=$(sed -n 's/^Send the files in \(.*\) instead\.$/\1/p' <<<"$diagnostics_output")
  archive=$(sed -n 's/^Wrote \(.*\)$/\1/p' <<<"$diagnostics_output")
  if [ -n "$folder" ]; then
    collected=$(winepath -u "$folder" 2>/dev/null)
  elif [ -n "$archive" ]; then
    collected=$work/diagnostics-$((++collections))
    mkdir -p "$collected" && python3 -m zipfile -e "$(winepath -u "$archive" 2>/dev/null)" "$collected"
  fi
}
collections=0
# A line of a file the script wrote (cmd ends lines in CR LF), matched whole.
has_line() { tr -d '\r' <"$2" | grep -qx -- "$1"; }
ports_key='HKLM\System\CurrentControlSet\Control\Print\Monitors\Standard TCP/IP Port\Ports'
check_diagnostics() {
  local drive=$WINEPREFIX/drive_c
  # What a provisioned printer leaves, one value missing, the text log on and PrinterInfo.xml.
  wine reg add "$ports_key\\VLX22 Network Port" /v PrinterInstanceName /d "Arden Card Printer" /f >/dev/null 2>&1
  wine reg add "$ports_key\\VLX22 Network Port" /v BelcarraIPAddress /d 169.254.10.2 /f >/dev/null 2>&1
  mkdir -p "$drive/ArdenPrinterDriverUSBLog" "$drive/ArdenDriverLog"
  printf 'Thu_May_01_08_16_06_PM\tArdenCardPrinterUSBInstall\tThreadID:1\ta line\r\n' >"$drive/ArdenPrinterDriverUSBLog/log.txt"
  printf '<?xml version="1.0"?>\r\n<PrinterInfo/>\r\n' >"$drive/ArdenDriverLog/PrinterInfo.xml"

  collect_diagnostics /out 'C:\'
  check "the support script collects into one folder" [ -n "$collected" ] && [ -d "$collected" ]
  [ -n "$collected" ] || { printf '%s\n' "$diagnostics_output"; return; }
  check "diagnostics: sc query shows the service running" has_line ' *STATE *: 4 *RUNNING *' "$collected/service.txt"
  check "diagnostics: the port and its values" \
        has_line '\[HKEY_LOCAL_MACHINE\\.*\\Ports\\VLX22 Network Port\] *' "$collected/ports.txt"
  check "diagnostics: PrinterInstanceName" has_line ' *PrinterInstanceName *REG_SZ *Arden Card Printer' "$collected/ports.txt"
  check "diagnostics: BelcarraIPAddress" has_line ' *BelcarraIPAddress *REG_SZ *169.254.10.2' "$collected/ports.txt"
  check "diagnostics: a value the port lacks is named missing" has_line ' *gSoapPortNumber *is missing *' "$collected/ports.txt"
  check "diagnostics: the text log, as it is" cmp -s "$drive/ArdenPrinterDriverUSBLog/log.txt" "$collected/log.txt"
  check "diagnostics: PrinterInfo.xml, as it is" cmp -s "$drive/ArdenDriverLog/PrinterInfo.xml" "$collected/PrinterInfo.xml"
  check "diagnostics: collect.txt says how each step ended" has_line 'ok: ports.txt: reg query *' "$collected/collect.txt"
  [ $failures -ne 0 ] && { printf '%s\n' "$diagnostics_output"; head -50 "$collected"/*.txt; }

  # Without its folder there is no text log: the collection says how to turn it on.
  rm -rf "$drive/ArdenPrinterDriverUSBLog"
  collect_diagnostics /out 'C:\'
  check "diagnostics: no text log, and how to turn it on" \
        has_line ' *mkdir c:\\ArdenPrinterDriverUSBLog *' "$collected/log-is-off.txt"
  check "diagnostics: no log.txt where there is none" [ ! -e "$collected/log.txt" ]

  # A trace: the trace-format files go beside it. (Wine has no logman: the session itself is
  # real machine only, and the script goes on without it.)
  collect_diagnostics /trace 1 /out 'C:\'
  local want have
  want=$(cd "$TMF_DIR" && ls -- *.tmf)
  have=$(cd "$collected/tracing" 2>/dev/null && ls -- *.tmf)
  check "diagnostics /trace: the trace-format files beside the trace" same_list "$want" "$have"
  check "diagnostics /trace: collect.txt tells of the trace session" has_line '.*: logman start: the trace session *' "$collected/collect.txt"
  refused_with_usage() { [ "$diagnostics_rc" = 1 ] && grep -q '^Usage:' <<<"$diagnostics_output" && [ -z "$collected" ]; }
  for bad in 0 abc 3601; do
    collect_diagnostics /trace "$bad"
    check "diagnostics /trace $bad is refused with the usage, nothing collected" refused_with_usage
  done
  collect_diagnostics /out 'C:\' /trace
  check "diagnostics /trace without its seconds is refused with the usage" refused_with_usage
  collect_diagnostics /out 'C:\no-such-folder'
  check "diagnostics /out to a folder that does not exist is refused, nothing collected" \
        [ "$diagnostics_rc" = 1 ] && [ -z "$collected" ] && grep -q "^There is no folder" <<<"$diagnostics_output"
}

program_files_before=$(ls -A "$pf")
case $mode in
install-uninstall)
  msi=$1 exe=$2 script=$3
  # A per-user install is refused before anything changes.
  check "a per-user install (ALLUSERS cleared) is refused" bash -c "! wine msiexec /i '$msi' ALLUSERS= /qn >/dev/null 2>&1"
  check "a per-user install (MSIINSTALLPERUSER) is refused" \
        bash -c "! wine msiexec /i '$msi' ALLUSERS=2 MSIINSTALLPERUSER=1 /qn >/dev/null 2>&1"
  check_nothing_left

  check "msiexec /i /qn succeeds" msiexec /i "$msi"
  check_installed "$exe" "$(msi_property "$msi" ProductVersion)"
  check "the support script installed is the one built" cmp -s "$script" "$installed/CollectDiagnostics.cmd"
  check_diagnostics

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
