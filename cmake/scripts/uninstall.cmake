# SPDX-FileCopyrightText: 2026 The qelt_conf authors
# SPDX-License-Identifier: MIT
# Removes an install: every file its manifests list, then every folder on
# their paths that this left empty, deepest first. The prefix's own standard
# folders (bin, lib, share, share/man, ...) and the file system's top ones
# (/opt, /usr/local) stay even when empty, as a distribution ships them, and
# so does any folder that holds something else.
#
#   cmake -P uninstall.cmake MANIFEST...
# It writes nothing into the build tree, so that root can run it on a build
# that its owner goes on using.
cmake_minimum_required(VERSION 3.25)
set(manifests)
foreach(i RANGE 3 ${CMAKE_ARGC})
  if(DEFINED CMAKE_ARGV${i})
    list(APPEND manifests "${CMAKE_ARGV${i}}")
  endif()
endforeach()
if(NOT manifests)
  message(FATAL_ERROR "usage: cmake -P uninstall.cmake MANIFEST...")
endif()

set(folders)
foreach(manifest IN LISTS manifests)
  if(NOT EXISTS "${manifest}")
    message(FATAL_ERROR "no manifest ${manifest}: nothing was installed from it")
  endif()
  file(STRINGS "${manifest}" files)
  foreach(file IN LISTS files)
    if(EXISTS "${file}" OR IS_SYMLINK "${file}")
      file(REMOVE "${file}")
      message(STATUS "removed ${file}")
    endif()
    get_filename_component(folder "${file}" DIRECTORY)
    while(folder MATCHES "/." AND NOT folder IN_LIST folders)
      list(APPEND folders "${folder}")
      get_filename_component(folder "${folder}" DIRECTORY)
    endwhile()
  endforeach()
endforeach()

# Deepest first: a parent can only be empty once its children are gone.
list(SORT folders COMPARE NATURAL ORDER DESCENDING)
set(standard "/(bin|sbin|include|lib|lib32|lib64|libexec|share|share/man|etc|var|[^/]+-linux-[^/]+)$")
foreach(folder IN LISTS folders)
  if(folder MATCHES "${standard}" OR folder MATCHES "^(/[^/]+|/usr/local)$"
     OR NOT IS_DIRECTORY "${folder}")
    continue()
  endif()
  file(GLOB inside LIST_DIRECTORIES true "${folder}/*" "${folder}/.*")
  if(NOT inside)
    file(REMOVE_RECURSE "${folder}")
    message(STATUS "removed ${folder}/")
  endif()
endforeach()
