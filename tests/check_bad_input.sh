#!/bin/bash
# SPDX-FileCopyrightText: 2026 The qelt_conf authors
# SPDX-License-Identifier: MIT
# Bad input to each of the tool's modes: a folder, a missing file, a text,
# a cut or damaged image, a FIFO, a module for another machine or of a kind
# no host loads: one line naming the path and saying why, status 1, and
# nothing on stdout. And a child told a step it does not know ends 2.
#
#   check_bad_input.sh WRONG-ARCHITECTURE-MODULE|- TOOL...
# TOOL is the command that runs the tool (under wine or qemu where needed),
# our module beside it.
set -uo pipefail
wrong_architecture=$1
shift
. "$(dirname "$0")/lib.sh"
take_scratch
take_tool "$@"

printf 'not a module\n' >"$work/text.$module"
mkdir "$work/folder"
head -c 4096 "$dir/$module" >"$work/cut.$module"
declare -A why=(["$work/folder"]="not a regular file" ["$work/cut.$module"]="cut short")
why["$work/missing/$module"]="cannot "
why["$work/text.$module"]="not an ELF shared object"
((windows)) && why["$work/text.$module"]="not a Windows DLL"
# A FIFO, which a load would wait on for ever (wine's own open waits on it).
((windows)) || { mkfifo "$work/fifo.$module" && why["$work/fifo.$module"]="not a regular file"; }
[ "$wrong_architecture" = - ] || why["$wrong_architecture"]="; this tool is "
# A DLL whose headers claim to reach past the file's end, which a load may
# never come back from.
if ((windows)); then
  python3 - "$dir/$module" "$work/headers.$module" <<'PY'
import struct, sys
image = bytearray(open(sys.argv[1], "rb").read())
pe = struct.unpack_from("<I", image, 0x3C)[0]
struct.pack_into("<I", image, pe + 24 + 60, len(image) + 4096)  # SizeOfHeaders
open(sys.argv[2], "wb").write(image)
PY
  why["$work/headers.$module"]="cut short: its headers end past the end of the file"
  # An assembly of IL alone: the .NET header's flags, at the start of the
  # first section, which no load reaches.
  python3 - "$dir/$module" "$work/dotnet.$module" <<'PY'
import struct, sys
image = bytearray(open(sys.argv[1], "rb").read())
pe = struct.unpack_from("<I", image, 0x3C)[0]
optional = pe + 24
wide = struct.unpack_from("<H", image, optional)[0] == 0x20B
directories = optional + (112 if wide else 96)
sections = optional + struct.unpack_from("<H", image, pe + 20)[0]
rva, raw = struct.unpack_from("<I", image, sections + 12)[0], struct.unpack_from("<I", image, sections + 20)[0]
struct.pack_into("<II", image, directories + 8 * 14, rva, 72)
struct.pack_into("<IHH8xI", image, raw, 72, 2, 5, 1)  # cb, runtime 2.5, flags: IL only
open(sys.argv[2], "wb").write(image)
PY
  why["$work/dotnet.$module"]="a .NET assembly of IL alone"
  # A program, not a DLL.
  python3 - "$dir/$module" "$work/program.$module" <<'PY'
import struct, sys
image = bytearray(open(sys.argv[1], "rb").read())
pe = struct.unpack_from("<I", image, 0x3C)[0]
flags = struct.unpack_from("<H", image, pe + 22)[0]
struct.pack_into("<H", image, pe + 22, flags & ~0x2000)  # IMAGE_FILE_DLL
open(sys.argv[2], "wb").write(image)
PY
  why["$work/program.$module"]="a Windows program, not a DLL"
else
  # Cut inside its last loadable segment, which a load would map and then
  # fault on; a program's type; the other class.
  python3 - "$dir/$module" "$work" <<'PY'
import struct, sys
image = bytearray(open(sys.argv[1], "rb").read())
wide = image[4] == 2
phoff = struct.unpack_from("<Q" if wide else "<I", image, 0x20 if wide else 0x1C)[0]
size, count = struct.unpack_from("<HH", image, 0x36 if wide else 0x2A)
end = 0
for i in range(count):
    entry = phoff + size * i
    if struct.unpack_from("<I", image, entry)[0] == 1:  # PT_LOAD
        if wide:
            offset, filesz = struct.unpack_from("<Q", image, entry + 8)[0], struct.unpack_from("<Q", image, entry + 32)[0]
        else:
            offset, filesz = struct.unpack_from("<I", image, entry + 4)[0], struct.unpack_from("<I", image, entry + 16)[0]
        end = max(end, offset + filesz)
name = sys.argv[1].rsplit("/", 1)[1]
open(sys.argv[2] + "/segment." + name, "wb").write(image[:end - 1])
program = bytearray(image)
struct.pack_into("<H", program, 16, 2)  # ET_EXEC
open(sys.argv[2] + "/program." + name, "wb").write(program)
other = bytearray(image)
other[4] = 3 - image[4]
open(sys.argv[2] + "/class." + name, "wb").write(other)
PY
  why["$work/segment.$module"]="cut short"
  why["$work/program.$module"]="not an ELF shared object"
  why["$work/class.$module"]="-bit module; this tool is "
fi
for path in "${!why[@]}"; do
  for mode in --check "" --compare; do
    case $mode in
    --compare) run --compare "$dir/$module" "$path" ;;
    *) run $mode --module "$path" ;;
    esac
    [ "$got" = 1 ] && [ -z "$out" ] && [ "$(wc -l <<<"$err")" = 1 ] &&
      grep -F "$(basename "$path")" <<<"$err" | grep -qF -- "${why[$path]}" ||
      fail "$mode with $path: status $got, said '$err', not '${why[$path]}'"
  done
done
# A child told a step it does not know ends 2, as documented, not with a
# status of its own.
run --child "$dir/$module" bogus
[ "$got" = 2 ] || fail "--child with a bad step: status $got: $out $err"
exit $status
