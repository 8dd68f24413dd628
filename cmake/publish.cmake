# SPDX-FileCopyrightText: 2026 The qelt_conf authors
# SPDX-License-Identifier: MIT
# Run by cpack after each generator has made its packages: copies them to
# dist/ in the source tree and rewrites dist/SHA256SUMS over everything there,
# so that one file vouches for every artefact, whichever workflow made it.
cmake_policy(VERSION 3.25)
set(dist ${CPACK_QELT_DIST_DIR})
file(MAKE_DIRECTORY ${dist})
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name ${package} NAME)
  file(COPY_FILE ${package} ${dist}/${name})
endforeach()

file(GLOB artefacts RELATIVE ${dist} ${dist}/*)
list(REMOVE_ITEM artefacts SHA256SUMS)
list(SORT artefacts)
set(sums "")
foreach(name IN LISTS artefacts)
  file(SHA256 ${dist}/${name} sum)
  string(APPEND sums "${sum}  ${name}\n")
endforeach()
file(WRITE ${dist}/SHA256SUMS "${sums}")
message(STATUS "Published to ${dist}: ${artefacts}")
