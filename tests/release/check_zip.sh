#!/bin/bash
# SPDX-FileCopyrightText: 2026 The qelt_conf authors
# SPDX-License-Identifier: MIT
# The Windows archives as a user meets them: unpacked into an empty folder,
# holding exactly what they should, stripped, with debug files that their
# binaries name (DWARF for gdb, a PDB for Microsoft's debuggers), each of
# which puts an address in the export on its source line, and the
# version resources and manifest that Windows reads; the tool run there under
# wine; and hosts built against the unpacked CMake package: Visual C++ ones,
# with each default calling convention, and a MinGW one.
#
#   check_zip.sh DIST SOURCE win32|win32-stdcall|win64 VERSION
#
# The stdcall build's hosts get QELT_CONF_STDCALL from the CMake package, and
# must then keep their stack pointer across every call as the others do.
set -euo pipefail
dist=$(cd "$1" && pwd) source=$(cd "$2" && pwd) arch=$3 version=$4
case $arch in
  win32 | win32-stdcall) triplet=i686-w64-mingw32 target=i686-pc-windows-msvc machine=i386 ;;
  win64) triplet=x86_64-w64-mingw32 target=x86_64-pc-windows-msvc machine=i386:x86-64 ;;
  *) echo "usage: check_zip.sh DIST SOURCE win32|win32-stdcall|win64 VERSION" >&2; exit 2 ;;
esac
. "$(dirname "$0")/../lib.sh"
fail_label=$arch
take_scratch

root=$work/unpacked
mkdir "$root"
unzip -q "$dist/qelt_conf-$version-$arch.zip" -d "$root"
unzip -q "$dist/qelt_conf-$version-$arch-debug.zip" -d "$root"
want="CHANGELOG.md LICENSE README.md bin/qelt-getkey.exe bin/qelt-getkey.exe.debug
bin/qelt-getkey.pdb bin/qelt_conf.dll bin/qelt_conf.dll.debug bin/qelt_conf.pdb include/qelt_conf.h
lib/cmake/qelt_conf/qelt_confConfig.cmake lib/cmake/qelt_conf/qelt_confConfigVersion.cmake
lib/cmake/qelt_conf/qelt_confTargets-relwithdebinfo.cmake lib/cmake/qelt_conf/qelt_confTargets.cmake
lib/libqelt_conf.dll.a lib/pkgconfig/qelt_conf.pc lib/qelt_conf.lib"
got=$(cd "$root" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | tr '\n' ' ')
[ "$got" = "$(echo $want) " ] || fail "the archives hold: $got"

# Stripped, and each names its debug file with that file's CRC-32, which is
# also what gzip's trailer carries.
for binary in qelt_conf.dll qelt-getkey.exe; do
  file=$root/bin/$binary
  ! "$triplet-objdump" -h "$file" | grep -q '\.debug_' || fail "$binary has debug sections"
  "$triplet-objcopy" --dump-section .gnu_debuglink="$work/link" "$file" "$work/discard"
  name=$(head -c 256 "$work/link" | tr '\0' '\n' | head -n 1)
  [ "$name" = "$binary.debug" ] || fail "$binary names '$name' as its debug file"
  crc=$(od -An -tx1 -j $(((${#name} + 4) / 4 * 4)) -N4 "$work/link" | tr -d ' \n')
  want_crc=$(gzip -c "$root/bin/$binary.debug" | tail -c 8 | head -c 4 | od -An -tx1 | tr -d ' \n')
  [ "$crc" = "$want_crc" ] || fail "$binary has debug CRC $crc, its file $want_crc"

  # The CodeView entry names the PDB by its file name alone, with the GUID
  # and age that the PDB carries; the PDB's publics name the functions.
  pdb=${binary%.*}.pdb
  entry=$(llvm-readobj --coff-debug-directory "$file")
  name=$(sed -n 's/^ *PDBFileName: //p' <<<"$entry")
  [ "$name" = "$pdb" ] || fail "$binary names its PDB '$name'"
  # GUID bytes as stored, 00 11 22 ..., and as the PDB prints the GUID:
  # {33221100-5544-7766-8899-AABBCCDDEEFF}.
  guid=$(sed -n 's/^ *PDBGUID: (\(.*\))$/\1/p' <<<"$entry" |
    awk '{ printf "{%s%s%s%s-%s%s-%s%s-%s%s-%s%s%s%s%s%s}", $4, $3, $2, $1, $6, $5, $8, $7,
      $9, $10, $11, $12, $13, $14, $15, $16 }')
  age=$(sed -n 's/^ *PDBAge: //p' <<<"$entry")
  summary=$(llvm-pdbutil dump --summary "$root/bin/$pdb")
  grep -qx "  GUID: $guid" <<<"$summary" && grep -qx "  Age: $age" <<<"$summary" ||
    fail "$pdb does not match $binary (GUID $guid, age $age): $summary"
  # The PDB's stamp is the image's, which is derived from its contents.
  stamp=$(llvm-readobj --file-headers "$root/bin/$binary" |
    sed -n 's/.*TimeDateStamp: .*(\(0x[0-9A-F]*\))/\1/p')
  grep -qx "  Signature: $((stamp))" <<<"$summary" ||
    fail "$pdb is not stamped as $binary ($stamp): $summary"
  publics=$(llvm-pdbutil dump --publics "$root/bin/$pdb" | sed -n 's/.*S_PUB32 .* `\(.*\)`$/\1/p')
  # Every function of the library is a public by the name its asm label
  # gives it, which Microsoft's debuggers read as it stands: none is mangled.
  # The labels are taken from the source, but those of the code for other
  # platforms (the #else of a Windows conditional).
  case $binary in
    qelt_conf.dll) names="qelt_GetKeyValue $(cat "$source/src/conf_v32.hpp" \
      "$source/src/conf_v32.cpp" | awk '/^#if defined\(_WIN32\)/ { windows = 1 }
        /^#else/ && windows == 1 { windows = 2 } /^#endif/ { windows = 0 }
        windows != 2 && match($0, /__asm__\("qelt_[a-z_]*"\)/) {
          print substr($0, RSTART + 9, RLENGTH - 11) }')" ;;
    *) names="main load_module call_module child_main check compare" ;;
  esac
  for function in $names; do
    grep -qxE "_?$function(@[0-9]+)?" <<<"$publics" || fail "$pdb has no public $function"
  done
  mangled=$(grep 'ZN4qelt' <<<"$publics") && fail "$pdb has mangled publics: $mangled"
  # Its module list and section map read, the latter a frame per section.
  maps=$(llvm-pdbutil dump --modules --section-map "$root/bin/$pdb" 2>&1) &&
    grep -q '^  Section 0000 | .*frame = 1' <<<"$maps" && grep -q '^  Mod 0000 |' <<<"$maps" ||
    fail "$pdb: llvm-pdbutil cannot read its modules and section map: $(tail -n 3 <<<"$maps")"

  # The version resource, whose strings are UTF-16.
  strings=$(wrestool -x --raw -t 16 "$file" | strings -el)
  value() { grep -x -A1 "$1" <<<"$strings" | tail -n 1; }
  for field in "CompanyName=The qelt_conf authors" "FileVersion=$version" \
    "ProductVersion=$version" "OriginalFilename=$binary" \
    "LegalCopyright=Copyright 2026 The qelt_conf authors. MIT License."; do
    [ "$(value "${field%%=*}")" = "${field#*=}" ] ||
      fail "$binary: ${field%%=*} is '$(value "${field%%=*}")', not '${field#*=}'"
  done
  # The two 32-bit builds look alike but for the convention, which each
  # names; the stdcall build's description says it is that build.
  description=$(value FileDescription) comments=$(value Comments || true)
  case $arch in
  win32-stdcall) [[ $description == *", stdcall build" &&
    $comments == "The stdcall build: hosts call qelt_GetKeyValue with __stdcall" ]] ;;
  win32) [[ $description != *stdcall* &&
    $comments == "The cdecl build: hosts call qelt_GetKeyValue with __cdecl" ]] ;;
  *) [[ $description != *stdcall* && -z $comments ]] ;;
  esac || fail "$binary ($arch): FileDescription '$description', Comments '$comments'"
done

# A crash inside the export, as a host's developer meets it, resolves to a
# line of its definition in the source: the address of ordinal 100, one byte
# in, read from the PDB beside the DLL alone, as Microsoft's debuggers read
# it, and from the DWARF debug file alone, as gdb reads it.
table=$("$triplet-objdump" -p "$root/bin/qelt_conf.dll")
base=$(sed -n 's/^ImageBase[[:space:]]*\([0-9a-f]*\)$/\1/p' <<<"$table")
rva=$(sed -n '/^Export Address Table -- Ordinal Base 100$/,/^$/p' <<<"$table" |
  sed -n 's/^[[:space:]]*\[ *0\] +base\[ *100\] \([0-9a-f]*\) Export RVA$/\1/p')
[[ $base =~ ^[0-9a-f]+$ && $rva =~ ^[0-9a-f]+$ ]] ||
  fail "no address for ordinal 100: base '$base', RVA '$rva'"
address=$(printf '0x%x' $((16#${base:-0} + 16#${rva:-0} + 1)))
read -r first last < <(awk '/^extern "C" .*qelt_GetKeyValue\(/ { first = NR }
  first && /^}/ { print first, NR; exit }' "$source/src/conf_v32.cpp")
mkdir "$work/pdb" "$work/dwarf"
cp "$root/bin/qelt_conf.dll" "$root/bin/qelt_conf.pdb" "$work/pdb/"
cp "$root/bin/qelt_conf.dll" "$root/bin/qelt_conf.dll.debug" "$work/dwarf/"
# Each reader's answer, and the line of src/conf_v32.cpp that it gives,
# which must be one of the definition's.
in_definition() { # reader, line, what the reader printed
  [[ $2 =~ ^[0-9]+$ ]] && (($2 >= first && $2 <= last)) ||
    fail "$1 does not put $address in qelt_GetKeyValue, lines $first-$last of src/conf_v32.cpp: $3"
}
# qelt_GetKeyValue, then src\conf_v32.cpp:LINE:COLUMN
said=$(llvm-symbolizer-19 --obj="$work/pdb/qelt_conf.dll" "$address" 2>&1) || true
[ "$(head -n 1 <<<"$said")" = qelt_GetKeyValue ] ||
  fail "llvm-symbolizer with the PDB does not name qelt_GetKeyValue at $address: $said"
in_definition "llvm-symbolizer with the PDB" \
  "$(sed -n 's/^\(\.[\\/]\)\{0,1\}src[\\/]conf_v32\.cpp:\([0-9]*\):[0-9]*$/\2/p' <<<"$said")" "$said"
# Line LINE of "./src/conf_v32.cpp" starts at address ADDRESS <qelt_GetKeyValue(...)> ...,
# or <_qelt_GetKeyValue@12> in the stdcall build.
said=$(gdb -batch -nx -ex "info line *$address" "$work/dwarf/qelt_conf.dll" 2>&1) || true
in_definition "gdb with the debug file" "$(sed -n \
  's/^Line \([0-9]*\) of "\(\.\/\)\{0,1\}src\/conf_v32\.cpp" starts at address [0-9a-fx]* <_\{0,1\}qelt_GetKeyValue[(@].*/\1/p' \
  <<<"$said")" "$said"

# The tool's manifest: the invoker's rights, no virtualisation, Vista to 11.
manifest=$(wrestool -x --raw -t 24 -n 1 "$root/bin/qelt-getkey.exe")
grep -q '<requestedExecutionLevel level="asInvoker" uiAccess="false"/>' <<<"$manifest" ||
  fail "the tool's manifest does not ask for asInvoker: $manifest"
for os in e2011457-1546-43c5-a5fe-008deee3d3f0 8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a; do
  grep -q "<supportedOS Id=\"{$os}\"/>" <<<"$manifest" || fail "the manifest lacks supportedOS $os"
done

# Prints what a Windows program printed, without the CR of its line ends.
run() { "$@" | tr -d '\r'; }
expect() { # expected output, then the command
  local want=$1 out
  shift
  out=$(run "$@") || true
  [ "$out" = "$want" ] || fail "$* printed '$out', not '$want'"
}
for how in "" --ordinal; do
  expect 'base2\' env -u QELT_TBLPATH wine "$root/bin/qelt-getkey.exe" $how
  expect 'C:\tables\' env QELT_TBLPATH='C:\tables\' wine "$root/bin/qelt-getkey.exe" $how
done
[ "$arch" = win32-stdcall ] && marked=" (stdcall build)" || marked=""
expect "qelt-getkey $version$marked" wine "$root/bin/qelt-getkey.exe" --version
# --compare names each build from its version resource: here the other
# 32-bit build's DLL, from its own zip.
if [ "$arch" = win32-stdcall ]; then
  unzip -q "$dist/qelt_conf-$version-win32.zip" bin/qelt_conf.dll -d "$work/cdecl"
  out=$(run wine "$root/bin/qelt-getkey.exe" --compare "$root/bin/qelt_conf.dll" \
    "$work/cdecl/bin/qelt_conf.dll") || true
  grep -q "^comparing A .*qelt_conf.dll (.*, stdcall build)$" <<<"$out" &&
    grep -q "^      and B .*qelt_conf.dll (.*by key)$" <<<"$out" ||
    fail "--compare does not name the two builds: $out"
fi

# Visual C++ hosts, through find_package on the unpacked CMake package with
# clang-cl and lld-link under its own defaults (/safeseh on x86): one for each
# default calling convention a 32-bit host can have, and the default on x64.
# They have no C runtime; kernel32 comes from a .def.
msvc=$work/msvc
mkdir "$msvc"
def=$source/tests/release/kernel32.def
if [ "$arch" = win64 ]; then
  sed 's/@[0-9]*$//' "$def" >"$msvc/kernel32.def"
  def=$msvc/kernel32.def
  conventions=/Gd
else
  conventions="/Gd;/Gz;/Gr;/Gv"
fi
llvm-dlltool -m "$machine" -k -d "$def" -l "$msvc/kernel32.lib"
readme=$work/readme
mkdir "$readme"
sed -n '/^static HMODULE load_qelt_conf(void) {$/,/^}$/p' "$source/docs/hosts.md" \
  >"$readme/load_qelt_conf.c"
cmake -S "$source/tests/release/msvc_consumer" -B "$msvc" -DCMAKE_BUILD_TYPE=Release \
  -DLOAD_QELT_CONF_DIR="$readme" \
  -DCMAKE_TOOLCHAIN_FILE="$source/tests/release/msvc_consumer/toolchain.cmake" \
  -DQELT_MSVC_TARGET="$target" -Dqelt_conf_DIR="$root/lib/cmake/qelt_conf" \
  -DCONVENTIONS="$conventions" -DKERNEL32_LIB="$msvc/kernel32.lib" >"$msvc/log" 2>&1 &&
  cmake --build "$msvc" >>"$msvc/log" 2>&1 || { cat "$msvc/log"; exit 1; }
[ "$(cat "$msvc/linked.txt")" = "$root/lib/qelt_conf.lib" ] ||
  fail "Visual C++ hosts link $(cat "$msvc/linked.txt"), not lib/qelt_conf.lib"
cp "$root/bin/qelt_conf.dll" "$msvc/"
for convention in ${conventions//;/ }; do
  expect 'base2\' env -u QELT_TBLPATH wine "$msvc/host${convention#/}.exe"
  expect '/msvc/' env QELT_TBLPATH=/msvc/ wine "$msvc/host${convention#/}.exe"
done

# MinGW, through find_package on the same package, gets MinGW's import
# library. The toolchain confines package searches to the MinGW sysroot, so
# the package is named.
cmake -S "$source/tests/consumer" -B "$work/mingw" -Dqelt_conf_DIR="$root/lib/cmake/qelt_conf" \
  -DCMAKE_TOOLCHAIN_FILE="$source/cmake/toolchains/mingw-w64-${triplet%%-*}.cmake" >/dev/null
cmake --build "$work/mingw" >/dev/null
[ "$(cat "$work/mingw/linked.txt")" = "$root/lib/libqelt_conf.dll.a" ] ||
  fail "MinGW hosts link $(cat "$work/mingw/linked.txt"), not lib/libqelt_conf.dll.a"
cp "$root/bin/qelt_conf.dll" "$work/mingw/"
expect '/mingw/' env QELT_TBLPATH=/mingw/ wine "$work/mingw/consumer.exe"

# docs/hosts.md's way to load the module at run time, its own load_qelt_conf(),
# built with MinGW and with clang-cl: by full path from beside the host, so
# that a qelt_conf.dll planted in the current directory is never taken,
# which a bare name would take.
[ -s "$readme/load_qelt_conf.c" ] || fail "docs/hosts.md shows no load_qelt_conf()"
# Its flags from the unpacked package's pkg-config file, as a MinGW user
# takes them: the stdcall build's say so. Optimised, as a release is: at
# -O0 the pointer waits in a stack slot, which --host does not follow.
flags=$(PKG_CONFIG_LIBDIR=$root/lib/pkgconfig pkg-config --cflags qelt_conf)
# shellcheck disable=SC2086 # the flags are words
"$triplet-gcc" -std=c99 -O2 -Wall -Wextra -Wpedantic -Werror $flags -I"$readme" \
  "$source/tests/release/beside_host.c" -o "$readme/beside_host-mingw.exe"
mkdir "$readme/planted"
cp "$root/bin/qelt_conf.dll" "$readme/planted/"
for host in "$msvc/beside_host.exe" "$readme/beside_host-mingw.exe"; do
  app=$readme/app-$(basename "$host" .exe)
  mkdir "$app"
  cp "$host" "$app/host.exe"
  loaded() { (cd "$readme/planted" && run env -u QELT_TBLPATH wine "$app/host.exe" "$@"); }
  out=$(loaded bare) || true
  [[ $out == *'\planted\qelt_conf.dll'* ]] ||
    fail "the planted DLL is not found by bare name, so nothing is shown: $out"
  expect "not loaded" loaded
  cp "$root/bin/qelt_conf.dll" "$app/"
  out=$(loaded) || true
  [[ $out == *"\\$(basename "$app")\\qelt_conf.dll"$'\n''base2\' ]] ||
    fail "$(basename "$host") with the DLL beside it printed: $out"
done

# Before the swap, the unpacked tool reads these hosts beside the unpacked
# DLL, never running them: each fits, the Visual C++ ones whatever their
# default convention, and docs/hosts.md's loader is read as a load at run
# time by ordinal 100.
for host in "$msvc"/host*.exe "$readme"/app-*/host.exe; do
  out=$(run wine "$root/bin/qelt-getkey.exe" --host "$host") || true
  [ "$(tail -n 1 <<<"$out")" = "verdict: fits" ] || fail "--host on $host: $out"
  [[ $host != */app-* ]] || grep -q '^binding: loads qelt_conf.dll at run time, .* by ordinal 100' \
    <<<"$out" || fail "--host on $host, docs/hosts.md's loader: $out"
done
exit $status
