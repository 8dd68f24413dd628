#!/bin/bash
# SPDX-FileCopyrightText: 2026 The qelt_conf authors
# SPDX-License-Identifier: MIT
# qelt-getkey --host as a deployer uses it: each host program of this tree
# gets the right binding, the right convention and the right verdict
# against each module (ours, the other convention's, the ordinal variant,
# another machine's, another format's, none); where a run can tell, running
# the host beside the module agrees; and damaged copies of a host, and every
# DLL of wine's own, end in a verdict or a one-line reason.
#
#   check_host.sh HOSTS VARIANTS WRONG-ARCHITECTURE-MODULE|- OURS OTHER TOOL...
# HOSTS holds the hosts that tests/hosts.cmake builds; the rest are as for
# check_deployment.sh.
set -uo pipefail
hosts=$1 variants=$2 wrong_architecture=$3 ours=$4 other=$5
shift 5
. "$(dirname "$0")/lib.sh"
take_scratch
take_tool "$@"
source_dir=$(cd "$(dirname "$0")/.." && pwd)

# The modules by the names the rows give them.
declare -A modules
if ((windows)); then
  suffix=.exe
  modules[ours]=$dir/qelt_conf.dll
  modules[ordinal]=$variants/ordinal/qelt_conf.dll
  modules[other]=$variants/other_convention/qelt_conf.dll
  modules[foreign]=/bin/true
  machine=$(od -An -tx2 -j "$(($(od -An -tu4 -j60 -N4 "$dir/qelt_conf.dll") + 4))" -N2 \
    "$dir/qelt_conf.dll" | tr -d ' ')
  case $machine in
  014c) convention="convention: $ours, $([ "$ours" = stdcall ] && echo sure || echo likely)" ;;
  *) convention="convention: one, as on every x64" ;;
  esac
else
  suffix=
  modules[ours]=$dir/libqelt_conf.so.1
  modules[unversioned]=$hosts/unversioned_lib/libqelt_conf.so.1
  python3 "$source_dir/fuzz/pe_seed.py" "$work" && modules[foreign]=$work/pe32
  convention="convention: one, as on every"
fi
[ "$wrong_architecture" = - ] || modules[wrong]=$wrong_architecture

# What the tool says of each host, a row each: the host, the module (none:
# no --module), the status, and a line the output must hold (@convention:
# the one this tree's hosts use, as sure as GCC's code lets it be; @calls:
# the same, however sure).
rows=$(
  if ((windows)); then
    cat <<'ROWS'
by_name_O0|ours|0|binding: imports qelt_GetKeyValue from qelt_conf.dll by name
by_name_O0|ours|0|@convention
by_name_O2|ours|0|@convention
by_name_Os|ours|0|@convention
two_sites|ours|0|@convention
delayed|ours|0|@convention
run_time|ours|0|@convention
by_name_O2|ours|0|verdict: fits
by_ordinal|ours|0|binding: imports qelt_GetKeyValue from qelt_conf.dll by ordinal 100
by_ordinal|ours|0|verdict: fits
delayed|ours|0|binding: delay-loads qelt_GetKeyValue from qelt_conf.dll by name, by GNU ld's descriptor
delayed|ours|0|verdict: fits
run_time|ours|0|binding: loads qelt_conf.dll at run time, LoadLibraryA then GetProcAddress (evidence
run_time|ours|0|verdict: fits
run_time_wide|ours|0|binding: loads qelt_conf.dll at run time, LoadLibraryW then GetProcAddress (evidence
run_time_wide|ours|0|@convention
run_time_built|ours|0|binding: loads qelt_conf.dll at run time
run_time_built|ours|0|@convention
run_time_built|ours|0|verdict: fits
run_time_ordinal|ours|0|binding: loads qelt_conf.dll at run time, LoadLibraryA then GetProcAddress by ordinal 100 (evidence
run_time_ordinal|ours|0|@convention
run_time_ordinal|ours|0|verdict: fits
run_time_ordinal|ordinal|1|verdict: does not fit: the host asks GetProcAddress for ordinal 100, which the module gives to qelt_Other
msvc_O2|ours|0|binding: imports qelt_GetKeyValue from qelt_conf.dll by name
msvc_O2|ours|0|@calls
msvc_Od|ours|0|@calls
msvc_Od|ours|0|verdict: fits
msvc_delayed|ours|0|binding: delay-loads qelt_GetKeyValue from qelt_conf.dll by name, by a descriptor of relative addresses
msvc_delayed|ours|0|@calls
msvc_delayed|ours|0|verdict: fits
decoy|ours|1|binding: none of qelt_conf (its name appears only as data)
decoy|ours|1|verdict: does not fit: the host binds nothing of qelt_conf
by_ordinal|ordinal|1|verdict: does not fit: the host imports by ordinal 100, which the module gives to qelt_Other
by_name_O2|none|3|verdict: cannot tell: no module given, and none where the loader would look first
by_name_O2|foreign|1|verdict: does not fit: the module is an ELF library, the host a Windows program
by_name_O2|wrong|1|verdict: does not fit: the module is for
ROWS
    [ ! -e "${modules[other]}" ] || cat <<'ROWS'
by_name_O2|other|1|verdict: does not fit: the host calls
two_sites|other|1|the stack is left 12 bytes off at each call
delayed|other|1|verdict: does not fit: the host calls
msvc_O2|other|1|verdict: does not fit: the host calls
msvc_Od|other|1|verdict: does not fit: the host calls
ROWS
  else
    cat <<'ROWS'
by_runpath|none|0|binding: needs libqelt_conf.so.1, version QELT_CONF_1.0
by_runpath|none|0|, by its RUNPATH
by_runpath|none|0|@convention
by_runpath|none|0|verdict: fits
by_rpath|none|0|, by its RPATH
by_rpath|none|0|verdict: fits
unversioned|none|0|binding: needs libqelt_conf.so.1, with no symbol version
unversioned|ours|0|verdict: fits
by_runpath|unversioned|1|verdict: does not fit: the host needs version QELT_CONF_1.0, which the module lacks
run_time|ours|0|binding: loads libqelt_conf.so.1 at run time, dlopen then dlsym (evidence
run_time|ours|0|verdict: fits
decoy|ours|1|verdict: does not fit: the host binds nothing of qelt_conf
by_runpath|foreign|1|verdict: does not fit: the module is a Windows DLL, the host an ELF program
by_runpath|wrong|1|verdict: does not fit: the module is for
ROWS
  fi
)
while IFS='|' read -r host key want says; do
  says=${says//@convention/$convention}
  says=${says//@calls/${convention%,*}}
  [ -e "$hosts/$host$suffix" ] || { fail "no host $host was built"; continue; }
  [ "$key" = none ] || [ -n "${modules[$key]:-}" ] || continue # another machine's, where none
  if [ "$key" = none ]; then
    run --host "$hosts/$host$suffix"
  else
    run --host "$hosts/$host$suffix" --module "${modules[$key]}"
  fi
  [ "$got" = "$want" ] && grep -qF -- "$says" <<<"$out" && grep -q '^verdict: ' <<<"$(tail -1 <<<"$out")" ||
    fail "--host $host with $key: status $got (not $want), no '$says': $out $err"
done <<<"$rows"

# Runs the program $2 in the folder $1 as a user would, once more when
# nothing came out (wine's own start-up fails now and then): what it printed.
run_program() {
  local printed tries
  for tries in 1 2 3; do
    printed=$(cd "$1" && env -u QELT_TBLPATH "${tool[@]:0:${#tool[@]}-1}" "$2" 2>/dev/null | tr -d '\r')
    [ -z "$printed" ] || break
  done
  echo "$printed"
}

# Beside the module, as a deployer puts them: the loader's first place is
# found, and a run of the host agrees with the verdict (GNU ld's
# delay-loading host is not run: under wine its helper faults, whatever the
# module). A .local folder comes before it, unless a manifest is there.
if ((windows)); then
  mkdir "$work/beside"
  beside=(by_name_O2 by_ordinal delayed run_time run_time_wide run_time_built run_time_ordinal
    msvc_O2 msvc_delayed)
  for host in "${beside[@]}"; do
    cp "$hosts/$host.exe" "$work/beside/" || fail "no host $host was built"
  done
  cp "${modules[ours]}" "$work/beside/"
  for host in "${beside[@]}"; do
    run --host "$work/beside/$host.exe"
    [ "$got" = 0 ] && grep -q "^search: .*, in the program's folder, where the loader looks first" <<<"$out" ||
      fail "--host $host beside ours: status $got: $out $err"
    [ "$host" != delayed ] || continue
    ran=$(run_program "$work/beside" "./$host.exe")
    [ "$ran" = 'base2\' ] || fail "$host beside ours, run: '$ran'"
  done
  mkdir "$work/beside/by_ordinal.exe.local"
  cp "${modules[ordinal]}" "$work/beside/by_ordinal.exe.local/"
  run --host "$work/beside/by_ordinal.exe"
  [ "$got" = 1 ] && grep -q "in the program's .local folder, comes first" <<<"$out" ||
    fail "--host by_ordinal with a .local folder: status $got: $out $err"
  : >"$work/beside/by_ordinal.exe.manifest"
  run --host "$work/beside/by_ordinal.exe"
  [ "$got" = 0 ] && grep -q "^search: an external manifest; a .local redirection is then ignored" <<<"$out" ||
    fail "--host by_ordinal with a manifest: status $got: $out $err"
  # The ordinal variant answers its own value by ordinal: a run shows the
  # host would get the wrong function.
  mkdir "$work/ordinal"
  cp "$hosts/by_ordinal.exe" "${modules[ordinal]}" "$work/ordinal/"
  ran=$(run_program "$work/ordinal" ./by_ordinal.exe)
  [ "$ran" = 'ordinal\' ] || fail "by_ordinal beside the ordinal variant, run: '$ran'"
  # A Visual C++ 6.0 delay-load descriptor holds addresses, not relative
  # ones (its names' table too), and leaves bit 0 of its attributes clear:
  # the /delayload host rewritten so, as such a program's file is.
  if [ -e "$hosts/msvc_delayed.exe" ] && [ "$machine" = 014c ]; then
    python3 - "$hosts/msvc_delayed.exe" "$work/vc6_delayed.exe" <<'PY'
import struct, sys
image = bytearray(open(sys.argv[1], "rb").read())
pe = struct.unpack_from("<I", image, 0x3C)[0]
sections = struct.unpack_from("<H", image, pe + 6)[0]
optional = pe + 24
base = struct.unpack_from("<I", image, optional + 28)[0]
rva = struct.unpack_from("<I", image, optional + 96 + 13 * 8)[0]
table = optional + struct.unpack_from("<H", image, pe + 20)[0]
def offset(rva):
    for s in range(sections):
        size, start, _, raw = struct.unpack_from("<IIII", image, table + 40 * s + 8)
        if start <= rva < start + size:
            return raw + rva - start
descriptor = offset(rva)
fields = list(struct.unpack_from("<8I", image, descriptor))
names = offset(fields[4])
while struct.unpack_from("<I", image, names)[0] != 0:
    entry = struct.unpack_from("<I", image, names)[0]
    if not entry & 0x80000000:
        struct.pack_into("<I", image, names, entry + base)
    names += 4
fields = [0] + [f + base if f else 0 for f in fields[1:7]] + [fields[7]]
struct.pack_into("<8I", image, descriptor, *fields)
open(sys.argv[2], "wb").write(image)
PY
    run --host "$work/vc6_delayed.exe" --module "${modules[ours]}"
    [ "$got" = 0 ] && grep -qF 'by a descriptor of addresses (Visual C++ ' <<<"$out" ||
      fail "--host on a Visual C++ 6.0 delay descriptor: status $got: $out $err"
  fi
  # A folder named outside the code page, with a blank, in wide characters.
  mkdir "$work/目录 两"
  cp "$hosts/by_name_O2.exe" "${modules[ours]}" "$work/目录 两/"
  run --host "$work/目录 两/by_name_O2.exe"
  [ "$got" = 0 ] && grep -q '^host .*目录 两.*by_name_O2.exe' <<<"$out" &&
    grep -q "^search: .*目录 两.*, in the program's folder, where the loader looks first" <<<"$out" ||
    fail "--host in a folder named outside the code page: status $got: $out $err"
  # A program of the other format is read alike.
  run --host /bin/true
  [ "$got" = 1 ] && grep -q '^host .*: ELF 64-bit, ' <<<"$out" ||
    fail "--host /bin/true from Windows: status $got: $out $err"
else
  ran=$(run_program "$hosts" ./by_runpath)
  [ "$ran" = 'base2\' ] || fail "by_runpath, run: '$ran'"
  # The Linux tool reads a Windows program as the Windows tool does.
  if command -v i686-w64-mingw32-gcc >/dev/null; then
    printf 'LIBRARY qelt_conf.dll\nEXPORTS\n    qelt_GetKeyValue @100\n' >"$work/q.def"
    i686-w64-mingw32-dlltool -d "$work/q.def" -l "$work/libq.a" &&
      i686-w64-mingw32-gcc -O2 -I"$source_dir/include" "$source_dir/tests/host_program.c" \
        -L"$work" -lq -o "$work/pe_host.exe" || fail "cannot build a Windows host"
    run --host "$work/pe_host.exe"
    [ "$got" = 3 ] && grep -qx 'binding: imports qelt_GetKeyValue from qelt_conf.dll by name' <<<"$out" &&
      grep -q '^convention: cdecl, likely: ' <<<"$out" ||
      fail "--host on a Windows program: status $got: $out $err"
  fi
fi

# Damaged copies: cut at several lengths, and bytes flipped through the
# headers and the code; each ends in a verdict, or a reason on one line.
sample=$hosts/by_name_O2$suffix
((windows)) || sample=$hosts/by_runpath
size=$(stat -c %s "$sample")
for cut in 1 64 300 1024 4096 $((size / 2)) $((size - 1)); do
  head -c "$cut" "$sample" >"$work/damaged$suffix"
  run --host "$work/damaged$suffix" --module "${modules[ours]}"
  { [ "$got" = 1 ] && [ -z "$out" ] && [ "$(wc -l <<<"$err")" = 1 ]; } ||
    { [[ $got =~ ^[013]$ ]] && grep -q '^verdict: ' <<<"$(tail -1 <<<"$out")"; } ||
    fail "--host on a copy cut at $cut bytes: status $got: $out $err"
done
for at in 2 60 64 130 200 260 400 600 1000 1500 2000 3000 5000 8000; do
  cp "$sample" "$work/damaged$suffix"
  printf '\xff\xff\xff\xff' | dd of="$work/damaged$suffix" bs=1 seek="$at" conv=notrunc 2>/dev/null
  run --host "$work/damaged$suffix" --module "${modules[ours]}"
  { [ "$got" = 1 ] && [ -z "$out" ] && [ "$(wc -l <<<"$err")" = 1 ]; } ||
    { [[ $got =~ ^[013]$ ]] && grep -q '^verdict: ' <<<"$(tail -1 <<<"$out")"; } ||
    fail "--host on a copy flipped at $at: status $got: $out $err"
done

# Programs no one here wrote: every DLL and program of wine's own, from a
# native tool.
if ((!windows)) && [ "${#tool[@]}" = 1 ]; then
  for folder in /usr/lib/i386-linux-gnu/wine/i386-windows /usr/lib/x86_64-linux-gnu/wine/x86_64-windows; do
    [ -d "$folder" ] || continue
    for file in "$folder"/*.dll "$folder"/*.exe; do
      run --host "$file" --module "${modules[ours]}"
      [[ $got =~ ^[13]$ ]] && grep -q '^verdict: ' <<<"$(tail -1 <<<"$out")" ||
        fail "--host on $file: status $got: $out $err"
    done
  done
fi
exit $status
