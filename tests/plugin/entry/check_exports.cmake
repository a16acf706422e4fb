# check_exports.cmake - fails unless the module's dynamic symbol table defines
# exactly the nine names the host looks up, undecorated, the six functions as
# code (T) and the three table symbols as writable initialised data (D).
# Usage: cmake -DNM=<nm> -DMODULE=<penumbrascope.so> -P check_exports.cmake
execute_process(COMMAND ${NM} -D --defined-only ${MODULE}
  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${MODULE}")
endif()

set(found "")
set(wrong_type "")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  # "<address> <type> <name>"
  if(line MATCHES "^[0-9a-fA-F]* *([A-Za-z]) +([^ ]+)$")
    set(type "${CMAKE_MATCH_1}")
    set(name "${CMAKE_MATCH_2}")
    list(APPEND found "${name}")
    if(name MATCHES "^ZVRK_")
      set(want D)
    else()
      set(want T)
    endif()
    if(NOT type STREQUAL want)
      list(APPEND wrong_type "${name} is ${type}, not ${want}")
    endif()
  elseif(NOT line STREQUAL "")
    list(APPEND found "<unparsed: ${line}>")
  endif()
endforeach()
list(SORT found)

set(expected FilterMain FrameSetup PluginDataEntryFunction Render Vexel_AcquireSuite
  Vexel_ReleaseSuite ZVRK_Penumbrascope_G_zhdr ZVRK_Penumbrascope_G_zref ZVRK_Penumbrascope_G_ztab)
list(SORT expected)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "exported names differ\n  expected: ${expected}\n  found:    ${found}")
endif()
if(wrong_type)
  message(FATAL_ERROR "symbol types: ${wrong_type}")
endif()
message(STATUS "exports: ${found}")
