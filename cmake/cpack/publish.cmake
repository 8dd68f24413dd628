# SPDX-FileCopyrightText: 2026 The qelt_conf authors
# SPDX-License-Identifier: MIT
# Run by cpack after each generator has made its packages: copies them to
# dist/ in the source tree, rewrites the build record and the SBOM, and then
# dist/SHA256SUMS over everything there, so that one file vouches for every
# artefact, whichever workflow made it.
# When the environment names an ASCII-armoured secret key in
# QELT_CONF_SIGN_GPG_KEY, with its passphrase in QELT_CONF_SIGN_GPG_PASSPHRASE,
# dist/SHA256SUMS.asc is a detached signature of it, made in a throwaway
# GNUPGHOME; without them there is none, as a stale one would vouch for old
# sums.
cmake_policy(VERSION 3.25)
set(dist ${CPACK_QELT_DIST_DIR})
file(MAKE_DIRECTORY ${dist})
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name ${package} NAME)
  file(COPY_FILE ${package} ${dist}/${name})
endforeach()

# The build record: what a third party needs to make the same bytes again.
# The same whichever workflows have run, so that every release's is one file.
set(record ${dist}/qelt_conf-${CPACK_QELT_VERSION}.buildinfo)
file(READ ${CPACK_QELT_SOURCE_DIR}/CMakePresets.json presets)
string(JSON count LENGTH "${presets}" workflowPresets)
math(EXPR last "${count} - 1")
set(workflows "")
foreach(i RANGE ${last})
  string(JSON name GET "${presets}" workflowPresets ${i} name)
  if(name MATCHES "^release-")
    string(APPEND workflows " ${name}")
  endif()
endforeach()
# The Debian packages of the tools that shape the bytes, at their versions.
set(tools gcc g++ binutils g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-i686
  binutils-mingw-w64-x86-64 g++-aarch64-linux-gnu binutils-aarch64-linux-gnu cmake llvm lld
  clang-19 lld-19 libclang-common-19-dev libllvm19
  dpkg dpkg-dev rpm gzip zip osslsigncode python3 libc6-dev)
execute_process(COMMAND dpkg-query -W "-f=\${Package} \${Version}\n" ${tools}
  OUTPUT_VARIABLE installed ERROR_QUIET)
file(WRITE ${record} "Format: qelt_conf build record 1
Source: qelt_conf ${CPACK_QELT_VERSION}
Source-Commit: ${CPACK_QELT_SOURCE_COMMIT}
Source-Date-Epoch: ${CPACK_QELT_SOURCE_DATE_EPOCH}
Build-Presets:${workflows}
Reproduce: with the packages below installed, at the commit above:
 export SOURCE_DATE_EPOCH=${CPACK_QELT_SOURCE_DATE_EPOCH}
 for preset in${workflows}; do cmake --workflow --preset \$preset; done
Installed-Build-Depends:
")
string(REGEX REPLACE "([^\n]+)" " \\1" installed "${installed}")
file(APPEND ${record} "${installed}")

# The SBOM describes every other artefact, and SHA256SUMS vouches for them all.
set(sbom qelt_conf-${CPACK_QELT_VERSION}.cdx.json)
file(GLOB artefacts RELATIVE ${dist} ${dist}/*)
list(REMOVE_ITEM artefacts SHA256SUMS SHA256SUMS.asc ${sbom})
list(SORT artefacts)
foreach(name IN LISTS artefacts)
  file(SHA256 ${dist}/${name} sha256_${name})
endforeach()
include(${CMAKE_CURRENT_LIST_DIR}/sbom.cmake)
file(SHA256 ${dist}/${sbom} sha256_${sbom})
list(APPEND artefacts ${sbom})
list(SORT artefacts)
set(sums "")
foreach(name IN LISTS artefacts)
  string(APPEND sums "${sha256_${name}}  ${name}\n")
endforeach()
file(WRITE ${dist}/SHA256SUMS "${sums}")
file(REMOVE ${dist}/SHA256SUMS.asc)
message(STATUS "Published to ${dist}: ${artefacts}")

if("$ENV{QELT_CONF_SIGN_GPG_KEY}" STREQUAL "")
  return()
endif()
find_program(GPG gpg)
if(NOT GPG)
  message(FATAL_ERROR "Signing SHA256SUMS: gpg was not found (Debian: apt-get install gnupg)")
endif()
# A short path of its own: gpg-agent's socket lives there, and a socket's
# path has a small limit. The passphrase reaches gpg in a file, never on a
# command line.
execute_process(COMMAND mktemp -d OUTPUT_VARIABLE home OUTPUT_STRIP_TRAILING_WHITESPACE
  COMMAND_ERROR_IS_FATAL ANY)
file(WRITE ${home}/passphrase "$ENV{QELT_CONF_SIGN_GPG_PASSPHRASE}")
set(gpg ${GPG} --homedir ${home} --batch --no-tty --pinentry-mode loopback
  --passphrase-file ${home}/passphrase)
execute_process(COMMAND ${gpg} --import "$ENV{QELT_CONF_SIGN_GPG_KEY}"
  RESULT_VARIABLE imported OUTPUT_VARIABLE output ERROR_VARIABLE output)
set(signed 1)
if(imported EQUAL 0)
  execute_process(COMMAND ${gpg} --armor --detach-sign --output ${dist}/SHA256SUMS.asc
      ${dist}/SHA256SUMS
    RESULT_VARIABLE signed OUTPUT_VARIABLE output ERROR_VARIABLE output)
endif()
execute_process(COMMAND gpgconf --homedir ${home} --kill all OUTPUT_QUIET ERROR_QUIET)
file(REMOVE_RECURSE ${home})
if(NOT imported EQUAL 0)
  message(FATAL_ERROR "Signing SHA256SUMS: cannot import the key '$ENV{QELT_CONF_SIGN_GPG_KEY}': ${output}")
elseif(NOT signed EQUAL 0)
  file(REMOVE ${dist}/SHA256SUMS.asc)
  message(FATAL_ERROR "Signing SHA256SUMS: gpg could not sign (a wrong passphrase?): ${output}")
endif()
message(STATUS "Signed ${dist}/SHA256SUMS: SHA256SUMS.asc")
