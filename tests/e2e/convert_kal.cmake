# Converts the real kal voice once for every test of a build tree that needs
# it (CTest fixture kal_voice). Run as
#   cmake -DCONVERTER=... -DSOURCE_DIR=... -DBINARY_DIR=... -P convert_kal.cmake
# The voice's grouped file is looked for where the tests look for it
# (SONTRA_KAL_GROUP, this build tree, build/dev, the installed package). When
# there is none, the database is removed and the tests that need it skip. The
# converter's report goes to kal-tests.log beside the database.
set(group_path "usr/share/festival/voices/english/kal_diphone/group/kallpc16k.group")
set(candidates
    "$ENV{SONTRA_KAL_GROUP}"
    "${BINARY_DIR}/voices/festvox-kallpc16k/${group_path}"
    "${SOURCE_DIR}/build/dev/voices/festvox-kallpc16k/${group_path}"
    "/${group_path}")
set(group "")
foreach(candidate IN LISTS candidates)
  if(candidate AND EXISTS "${candidate}" AND NOT IS_DIRECTORY "${candidate}")
    set(group "${candidate}")
    break()
  endif()
endforeach()

set(out_dir "${BINARY_DIR}/voices/tests")
set(db "${out_dir}/kal.db")
file(MAKE_DIRECTORY "${out_dir}")
file(REMOVE "${db}" "${db}.tmp" "${out_dir}/kal-tests.log")
if(NOT group)
  message(STATUS "the kal voice is not on this machine: its tests will skip")
  return()
endif()

message(STATUS "converting ${group} into ${db}")
execute_process(
  COMMAND "${CONVERTER}" --licence "${SOURCE_DIR}/voices/kal/COPYING" "${group}" "${db}.tmp"
  RESULT_VARIABLE status
  ERROR_VARIABLE report
  OUTPUT_VARIABLE output)
file(WRITE "${out_dir}/kal-tests.log" "${report}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the converter failed (${status}):\n${report}")
endif()
file(RENAME "${db}.tmp" "${db}")
