#!/bin/bash
# SPDX-FileCopyrightText: 2026 The qelt_conf authors
# SPDX-License-Identifier: MIT
# The test command: says up front what needs root, installs what the tests
# need where it is missing (tests/install-deps.sh), then runs every stage:
# the licence check; each preset built and tested (Linux natively, under
# AddressSanitizer with UBSan, under ThreadSanitizer and under valgrind,
# Linux on arm64 under qemu-user, and the fuzzer for a bounded time);
# clang-tidy and cppcheck; the six release workflows into dist/, each
# tested (the three Windows DLLs under wine), then all rebuilt elsewhere and
# compared byte for byte; and the artefacts installed, unpacked and used as
# their users do. The benchmark is built but not run: its times are for
# people, not for passing or failing. The release checks are scripts of
# their own, in tests/release/.
#
# Stages that share nothing run side by side, as many at once as there are
# cores; a stage that reads what another makes waits for it. Each writes its
# own log, build/logs/STAGE.log. The terminal shows each stage as it starts
# and ends, with those still running; at the end, every stage's time and
# result, and the tail of the log of a stage that failed. The first failure
# stops every stage.
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD
cores=$(nproc)

# Root, or sudo, is needed to install what is missing, and for the stages
# that install the Debian packages and the RPMs. Settled here, before anything
# runs, rather than ten minutes in.
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null || ! sudo -v; then
    echo "tests/run-all.sh: needs root or sudo, to install missing packages and to" \
      "install the Debian packages it makes: run it as root, or where sudo works" >&2
    exit 2
  fi
  echo "==> sudo is used to install missing packages, and the Debian packages and RPMs"
  sudo=(sudo)
fi
tests/install-deps.sh

# As root in a checkout that another user owns, git refuses the tree
# ("dubious ownership"), and reuse then sees no repository. This run alone
# trusts it, through git's environment, never through anyone's config.
config=${GIT_CONFIG_COUNT:-0}
export "GIT_CONFIG_KEY_$config=safe.directory" "GIT_CONFIG_VALUE_$config=$source"
export GIT_CONFIG_COUNT=$((config + 1))
# And what it makes there is handed to the checkout's owner at the end, so
# that the owner's own build still works in it.
owner=$(stat -c %u:%g .)

# Everything a stage leaves in the temporary directory goes under one of
# our own, the wine prefix with it, removed at exit, passed, failed or
# interrupted.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/qelt_conf-tests.XXXXXX")
export TMPDIR=$scratch
# And what tools keep in a home of their own (npm's cache, rpm's database,
# spell checkers' settings): the run leaves the user's home as it was.
export HOME=$scratch/home
# The stages that need root keep their scratch in ours too, apart from the
# others' (sudo would give them /tmp and root's home, where lintian's
# caches stay behind).
mkdir "$scratch/root"
as_root=("${sudo[@]}" env TMPDIR="$scratch/root" HOME="$scratch/root")
mkdir "$HOME"
logs=$source/build/logs

# The stages: an id (its log's name), a title, the ids it waits for, and
# its command. Added in the order they are best started in: the longest
# chains first.
ids=() titles=() afters=() commands=()
add() { # id title "after..." command...
  ids+=("$1") titles+=("$2") afters+=("$3")
  shift 3
  commands+=("$(printf '%q ' "$@")")
}
declare -A state took pid_of started

# Each stage runs in a process group of its own, so that it can be stopped
# whole.
set -m
running() {
  local i list=()
  for i in "${!ids[@]}"; do
    [ "${state[$i]}" != running ] || list+=("${ids[$i]}")
  done
  echo "${list[*]:-none}"
}
stop_all() {
  local i
  for i in "${!ids[@]}"; do
    if [ "${state[$i]:-}" = running ]; then
      kill -TERM -- "-${pid_of[$i]}" 2>/dev/null || true
      state[$i]=stopped
      took[$i]=$((SECONDS - started[$i]))
    fi
  done
  sleep 1
  for i in "${!ids[@]}"; do
    [ "${state[$i]:-}" != stopped ] || kill -KILL -- "-${pid_of[$i]}" 2>/dev/null || true
  done
  # Reaped here, where the shell's notice of each ("[3] Terminated ...")
  # goes nowhere: the table says which stages were stopped.
  wait || true
  :
} 2>/dev/null
# While the release is made and checked, a run that ends takes dist/ with
# it: a dist/ of part of a release, or of one that failed its checks, would
# look finished, with its own SHA256SUMS.
finished=0
cleanup() {
  stop_all
  wineserver -k 2>/dev/null || true
  if ((!finished)) && [ -e dist ]; then
    rm -rf dist
    echo "dist/ removed: the release stages did not all pass" >&2
  fi
  if [ "$owner" != "$(id -u):$(id -g)" ]; then
    # git's index too, which a git command run as root rewrites.
    "${sudo[@]}" find build dist .git -user 0 -exec chown -h "$owner" {} + 2>/dev/null || true
  fi
  "${sudo[@]}" rm -rf "$scratch"
}
trap cleanup EXIT
trap 'echo "interrupted: every stage stopped" >&2; exit 130' INT
trap 'echo "terminated: every stage stopped" >&2; exit 143' TERM

# A wine prefix of our own, made without questions: without the overrides an
# unattended wineboot can wait forever on an installer prompt. Its server
# is started first and stays up for the whole run, so that the stages' wine
# processes, side by side, never race a server that is shutting down (once
# wineboot has started one that lingers, a second -p is refused).
export WINEPREFIX=${WINEPREFIX:-$scratch/wine}
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
# The win32 DLLs are tested by 32-bit wine, which some kernels cannot start
# (IA32 emulation off): say so, rather than fail later with a bare 126.
if ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
  echo "run-all: 32-bit wine does not start here ($(/usr/lib/wine/wine --version 2>&1 | head -1));" \
    "this kernel may run no 32-bit x86 programs, and the win32 DLLs are tested under it" >&2
  exit 1
fi
mkdir -p "$WINEPREFIX"
wineserver -p || { echo "run-all: wine's server did not start in $WINEPREFIX" >&2; exit 1; }
wineboot --init >/dev/null 2>&1 || { echo "run-all: wineboot --init failed in $WINEPREFIX" >&2; exit 1; }

export CMAKE_BUILD_PARALLEL_LEVEL=$cores
build() { cmake --preset "$1" && cmake --build --preset "$1"; }
# A release workflow, its steps one command each: `cmake --workflow` (3.25)
# goes on to package, and exits 0, after its test step was killed. Its
# packages go into the one dist/, whose sums and SBOM each packaging
# rewrites over all that is there: one packaging at a time.
workflow() {
  local steps type preset
  steps=$(cmake -DSTEPS="$1" -P tests/list_presets.cmake) || return
  while read -r -u 3 type preset; do
    case $type in
    configure) cmake --preset "$preset" ;;
    build) cmake --build --preset "$preset" ;;
    test) ctest --preset "$preset" -j "$cores" ;;
    package) flock "$scratch/dist.lock" cpack --preset "$preset" ;;
    *) echo "a workflow step of an unknown type: $type" >&2 && false ;;
    esac || return
  done 3<<<"$steps"
}
version=$(sed -n 's/^project(qelt_conf VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
arch=$(dpkg --print-architecture)

# The presets each stage runs, as CMakePresets.json marks them.
presets() { cmake -DKIND="$1" -DWAY="$2" -P tests/list_presets.cmake; }
releases=$(presets workflowPresets release)
workflows=$(printf 'workflow-%s ' $releases)
for preset in $releases; do
  add "workflow-$preset" "workflow $preset" "" workflow "$preset"
done
for preset in $(presets buildPresets build); do
  add "build-$preset" "build $preset" "" build "$preset"
done
for preset in $(presets testPresets parallel); do
  add "test-$preset" "test $preset" "build-$preset" ctest --preset "$preset" -j "$cores"
done
add analysis "static analysis (clang-tidy, cppcheck)" "" \
  sh -c 'cmake --preset analysis >/dev/null && ctest --preset analysis -j 2'
add reproducible "reproducible: every release workflow rebuilt elsewhere, dist/ compared" \
  "$workflows" tests/release/reproduce.sh $releases
add licences "licences (reuse lint)" "" reuse lint
add format "format (clang-format, as .clang-format says)" "" sh -c \
  'git ls-files -z "*.c" "*.cpp" "*.h" "*.hpp" | xargs -0 clang-format --dry-run -Werror'
add dist "dist/ and SHA256SUMS, no build path in any artefact" "$workflows" \
  tests/release/check_dist.sh dist "$version" "$source"
add sbom "SBOM, validated against CycloneDX" "$workflows" tests/release/check_sbom.sh dist "$version"
add debs "Debian packages, installed" workflow-release-linux \
  "${as_root[@]}" tests/release/check_debs.sh dist . "$version" "$arch"
add debs-arm64 "arm64 Debian packages, unpacked and run under qemu" workflow-release-linux-arm64 \
  tests/release/check_debs.sh dist . "$version" arm64 aarch64-linux-gnu-gcc \
  "$source/cmake/toolchains/aarch64-linux-gnu.cmake" qemu-aarch64 -L /usr/aarch64-linux-gnu
add signed-sums "SHA256SUMS, signed" workflow-release-linux \
  tests/release/check_signed_sums.sh build/release-linux
# rpm --root enters its root with chroot(), which only root may.
add rpms "RPM packages, installed into an rpm root" workflow-release-rpm \
  "${as_root[@]}" tests/release/check_rpms.sh dist . "$version"
for windows in $(sed -n 's/^release-\(win.*\)/\1/p' <<<"$releases"); do
  # The stdcall build's archive is checked beside the cdecl build's DLL.
  zip_after=workflow-release-$windows
  [ "$windows" != win32-stdcall ] || zip_after+=" workflow-release-win32"
  add "zip-$windows" "$windows archives, unpacked" "$zip_after" \
    tests/release/check_zip.sh dist . "$windows" "$version"
  add "signing-$windows" "$windows release, signed" "workflow-release-$windows" \
    tests/release/check_signing.sh "build/release-$windows" dist "$windows" "$version"
done

ready() { # index: every stage it waits for has passed
  local after j
  for after in ${afters[$1]}; do
    for j in "${!ids[@]}"; do
      [ "${ids[$j]}" != "$after" ] || [ "${state[$j]}" = passed ] || return 1
    done
  done
}
launch() { # index
  local i=$1
  state[$i]=running
  started[$i]=$SECONDS
  (trap - EXIT INT TERM && eval "${commands[$i]}") </dev/null >"$logs/${ids[$i]}.log" 2>&1 &
  pid_of[$i]=$!
  echo "==> stage: ${titles[$i]}   (running: $(running))"
}

rm -rf dist "$logs"
mkdir -p "$logs"
for i in "${!ids[@]}"; do state[$i]=waiting; done
echo "==> ${#ids[@]} stages, up to $cores at once; each one's log in build/logs/"
failed=""
left=${#ids[@]}
while ((left)) && [ -z "$failed" ]; do
  now=0
  for i in "${!ids[@]}"; do
    [ "${state[$i]}" = waiting ] && ready "$i" || continue
    [ "$(running)" = none ] || (($(wc -w <<<"$(running)") < cores)) || break
    launch "$i"
    now=1
  done
  if [ "$(running)" = none ]; then
    ((now)) || { echo "tests/run-all.sh: stages wait for one that never runs" >&2 && exit 1; }
    continue
  fi
  ended=""
  code=0
  wait -n -p ended || code=$?
  for i in "${!ids[@]}"; do
    [ "${pid_of[$i]:-}" != "$ended" ] || break
  done
  took[$i]=$((SECONDS - started[$i]))
  left=$((left - 1))
  if ((code == 0)); then
    state[$i]=passed
    echo "<== stage: ${titles[$i]} passed (${took[$i]} s)   (running: $(running))"
  else
    state[$i]=failed
    failed=$i
    echo "FAILED stage: ${titles[$i]} (status $code, ${took[$i]} s)" >&2
  fi
done
[ -z "$failed" ] || stop_all

echo
echo "stage                                                            result    time"
passes=0 fails=0
for i in "${!ids[@]}"; do
  printf '%-64s %-8s %5s\n' "${titles[$i]}" "${state[$i]/waiting/not run}" "${took[$i]:+${took[$i]} s}"
  case ${state[$i]} in
  passed) passes=$((passes + 1)) ;;
  failed) fails=$((fails + 1)) ;;
  esac
done
echo "whole run: $SECONDS s"
# A test under wine that failed and then passed on its second run, as its
# preset allows, passed its stage; each such retry is named here, so that
# they are seen and counted, with the first line the failed run printed.
for i in "${!ids[@]}"; do
  [ "${state[$i]}" = passed ] || continue
  awk -v stage="${ids[$i]}" 'said { print "retried: " test " in " stage " (" result "): " $0; said = 0 }
    /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: .*\*\*\*/ {
      test = $4; result = $0; sub(/.*\*\*\*/, "", result); sub(/ +[0-9.]+ sec$/, "", result); said = 1 }' \
    "$logs/${ids[$i]}.log"
done
if [ -n "$failed" ]; then
  echo
  echo "FAILED stage: ${titles[$failed]}; the end of build/logs/${ids[$failed]}.log:"
  tail -n 60 "$logs/${ids[$failed]}.log"
fi
# Stages stopped by a failure, or never started, are neither.
echo "stages: $passes passed, $fails failed, $((${#ids[@]} - passes - fails)) skipped"
[ -z "$failed" ] || exit 1
finished=1
