# SPDX-FileCopyrightText: 2026 The qelt_conf authors
# SPDX-License-Identifier: MIT
# The release's SBOM, in CycloneDX JSON: one component per artefact in dist/,
# with the SHA-256 that SHA256SUMS gives it, and what each needs at run time.
# Included by publish.cmake, with its variables: sbom, the file to write;
# the artefacts, sorted; and each one's digest as sha256_<file>.
# Nothing in it is of the moment it is made: its time is SOURCE_DATE_EPOCH
# and its serial number a digest of the artefacts, so that the same release
# gives the same file.

set(version ${CPACK_QELT_VERSION})

function(quote var text) # TEXT as a JSON string
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${var} "\"${text}\"" PARENT_SCOPE)
endfunction()

# What an artefact is, from its name as the packaging makes it: its type,
# name, version and package URL, and the bom-refs of what it needs at run
# time, as kind, name, pkg_version, purl and needs in the caller's scope.
# Debian and RPM name the same packages differently: libqelt-conf1 and
# qelt-conf, -dev and -devel, -dbgsym and -debuginfo.
set(glibc_library glibc@${CPACK_QELT_LIBRARY_GLIBC})
set(glibc_tool glibc@${CPACK_QELT_TOOL_GLIBC})
function(describe file)
  set(kind library)
  set(name ${file})
  set(purl "")
  set(needs "")
  if(file MATCHES "^(.+)_([^_]+)_([^_]+)\\.deb$")
    set(package ${CMAKE_MATCH_1})
    set(pkg_version ${CMAKE_MATCH_2})
    set(sibling "@_${pkg_version}_${CMAKE_MATCH_3}.deb")
    set(purl "pkg:deb/debian/${package}@${pkg_version}?arch=${CMAKE_MATCH_3}")
    string(REGEX MATCH "^[0-9]+" major ${version})
    set(library libqelt-conf${major})
    set(debug_suffix -dbgsym)
    set(dev_suffix -dev)
  elseif(file MATCHES "^(.+)-([^-]+)-([^-]+)\\.([^.]+)\\.rpm$")
    set(package ${CMAKE_MATCH_1})
    set(pkg_version ${CMAKE_MATCH_2}-${CMAKE_MATCH_3})
    set(sibling "@-${pkg_version}.${CMAKE_MATCH_4}.rpm")
    set(purl "pkg:rpm/${package}@${pkg_version}?arch=${CMAKE_MATCH_4}")
    set(library qelt-conf)
    set(debug_suffix -debuginfo)
    set(dev_suffix -devel)
  elseif(file MATCHES "^qelt_conf-.+\\.(zip|tar\\.gz)$")
    set(pkg_version ${version})
    set(purl "pkg:generic/qelt_conf@${version}?file_name=${file}")
    if(file MATCHES "-debug\\.zip$")
      set(kind file)
      string(REPLACE "-debug.zip" ".zip" main ${file})
      set(needs ${main})
    elseif(file MATCHES "\\.zip$")
      set(needs ${CPACK_QELT_WINDOWS_IMPORTS})
    else()
      set(needs ${glibc_library} ${glibc_tool})
    endif()
  elseif(file MATCHES "\\.buildinfo$")
    set(kind file)
    set(pkg_version ${version})
  else()
    message(FATAL_ERROR "The SBOM has no description of ${file} in ${dist}")
  endif()
  if(DEFINED package)
    set(name ${package})
    string(REPLACE "@" "${library}" library_file "${sibling}")
    if(package MATCHES "^(.+)${debug_suffix}$")
      set(kind file)
      string(REPLACE "@" "${CMAKE_MATCH_1}" needs "${sibling}")
    elseif(package STREQUAL library)
      set(needs ${glibc_library})
    elseif(package MATCHES "${dev_suffix}$")
      set(needs ${library_file})
    elseif(package STREQUAL "qelt-getkey")
      set(kind application)
      set(needs ${library_file} ${glibc_tool})
    else()
      message(FATAL_ERROR "The SBOM does not know the package ${package} (${file})")
    endif()
  endif()
  foreach(out kind name pkg_version purl needs)
    set(${out} "${${out}}" PARENT_SCOPE)
  endforeach()
endfunction()

quote(copyright "Copyright ${CPACK_QELT_COPYRIGHT}")
set(licences "\"licenses\": [{\"license\": {\"id\": \"MIT\"}}]")
set(components "")
set(dependencies "")
set(system "")
set(digests "")
foreach(file IN LISTS artefacts)
  describe(${file})
  set(sum ${sha256_${file}})
  string(APPEND digests "${sum}  ${file}\n")
  quote(ref ${file})
  quote(name ${name})
  string(APPEND components ",
    {
      \"type\": \"${kind}\",
      \"bom-ref\": ${ref},
      \"name\": ${name},
      \"version\": \"${pkg_version}\",
      \"hashes\": [{\"alg\": \"SHA-256\", \"content\": \"${sum}\"}],
      ${licences},
      \"copyright\": ${copyright}")
  if(purl)
    quote(purl ${purl})
    string(APPEND components ",\n      \"purl\": ${purl}")
  endif()
  string(APPEND components "\n    }")
  list(APPEND system ${needs})
  set(on "")
  foreach(need IN LISTS needs)
    quote(need ${need})
    list(APPEND on ${need})
  endforeach()
  list(JOIN on ", " on)
  string(APPEND dependencies ",\n    {\"ref\": ${ref}, \"dependsOn\": [${on}]}")
endforeach()

# What the artefacts need from the system they run on, stated as the oldest
# version that does: the C library on Linux, and DLLs that are part of
# Windows.
list(REMOVE_DUPLICATES system)
list(REMOVE_ITEM system ${artefacts})
foreach(need IN LISTS system)
  if(need MATCHES "^glibc@(.*)$")
    set(about "\"name\": \"glibc\",
      \"version\": \"${CMAKE_MATCH_1}\",
      \"description\": \"The GNU C library, at this version or later\"")
  elseif(need IN_LIST CPACK_QELT_WINDOWS_IMPORTS)
    set(about "\"name\": \"${need}\",
      \"description\": \"Part of Windows\"")
  else()
    message(FATAL_ERROR "The SBOM: an artefact needs ${need}, which is not in ${dist}")
  endif()
  string(APPEND components ",
    {
      \"type\": \"library\",
      \"bom-ref\": \"${need}\",
      ${about},
      \"scope\": \"required\"
    }")
endforeach()

set(ENV{SOURCE_DATE_EPOCH} ${CPACK_QELT_SOURCE_DATE_EPOCH})
string(TIMESTAMP time "%Y-%m-%dT%H:%M:%SZ" UTC)
# A name-based UUID, in the namespace of URLs, from the project's address and
# the artefacts' digests: another set of artefacts is another BOM.
string(UUID serial NAMESPACE 6ba7b811-9dad-11d1-80b4-00c04fd430c8
  NAME "${CPACK_QELT_URL}\n${digests}" TYPE SHA1)
quote(vendor ${CPACK_PACKAGE_VENDOR})
quote(description ${CPACK_QELT_DESCRIPTION})
quote(url ${CPACK_QELT_URL})
string(REGEX REPLACE ".*<(.*)>.*" "\\1" contact "${CPACK_PACKAGE_CONTACT}")
quote(contact "mailto:${contact}")
quote(commit "Built from commit ${CPACK_QELT_SOURCE_COMMIT}")
string(SUBSTRING "${components}" 1 -1 components)
string(SUBSTRING "${dependencies}" 1 -1 dependencies)
file(WRITE ${dist}/${sbom} "{
  \"bomFormat\": \"CycloneDX\",
  \"specVersion\": \"1.6\",
  \"serialNumber\": \"urn:uuid:${serial}\",
  \"version\": 1,
  \"metadata\": {
    \"timestamp\": \"${time}\",
    \"lifecycles\": [{\"phase\": \"build\"}],
    \"tools\": {
      \"components\": [{\"type\": \"application\", \"name\": \"cmake\", \"version\": \"${CMAKE_VERSION}\"}]
    },
    \"supplier\": {\"name\": ${vendor}},
    \"component\": {
      \"type\": \"library\",
      \"bom-ref\": \"qelt_conf@${version}\",
      \"name\": \"qelt_conf\",
      \"version\": \"${version}\",
      \"description\": ${description},
      ${licences},
      \"copyright\": ${copyright},
      \"purl\": \"pkg:generic/qelt_conf@${version}\",
      \"externalReferences\": [
        {\"type\": \"vcs\", \"url\": ${url}, \"comment\": ${commit}},
        {\"type\": \"website\", \"url\": ${url}},
        {\"type\": \"security-contact\", \"url\": ${contact}}
      ]
    }
  },
  \"components\": [${components}
  ],
  \"dependencies\": [${dependencies}
  ]
}
")
