# SPDX-FileCopyrightText: 2026 The qelt_conf authors
# SPDX-License-Identifier: MIT
if(NOT WIN32)
  # The binary interface as abidw records it, committed. The abi test compares
  # each build with it; this target rewrites it after a deliberate change,
  # from the release build, whose paths are the same in every checkout.
  # One per architecture: abidiff counts the ELF machine as part of the ABI.
  set(QELT_CONF_ABI_BASELINE ${PROJECT_SOURCE_DIR}/abi/${CMAKE_SYSTEM_PROCESSOR}/libqelt_conf.so.${PROJECT_VERSION_MAJOR}.abi)
  find_program(QELT_CONF_ABIDW abidw)
  if(QELT_CONF_ABIDW)
    add_custom_target(abi_baseline
      COMMAND ${QELT_CONF_ABIDW} --no-corpus-path --no-comp-dir-path --no-show-locs
        --type-id-style hash --debug-info-dir ${PROJECT_BINARY_DIR}/debug/qelt_conf
        --out-file ${QELT_CONF_ABI_BASELINE} $<TARGET_FILE:qelt_conf>
      DEPENDS qelt_conf
      COMMENT "Writing the ABI baseline ${QELT_CONF_ABI_BASELINE}"
      VERBATIM)
  endif()
endif()
