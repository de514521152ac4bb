# The Windows i686 tree (MinGW-w64, static run time): borlndmm.dll,
# Vistarel_Lib.dll made of the contract layer over the tests' small camera API
# (Debian ships no Windows builds of libcurl and pugixml for the full one),
# console_host.exe and the contract tests. The export tables are checked here;
# the programs run under Wine only where the kernel runs 32-bit programs.
include(${CMAKE_CURRENT_LIST_DIR}/CommandLine.cmake)
kestrow_product_cli11(PLUGIN)
if(KESTROW_PLUGIN_MISSING)
  message(FATAL_ERROR "The Windows tree needs ${KESTROW_PLUGIN_MISSING} (scripts/bootstrap.sh installs it)")
endif()
include(${PROJECT_SOURCE_DIR}/platform/Locks.cmake)
add_subdirectory(camera_plugin/abi)
add_subdirectory(tools/borlndmm)

add_library(Vistarel_Lib SHARED ${PROJECT_SOURCE_DIR}/tests/plugin_contract/TestCameraApi.cpp
                                ${PROJECT_SOURCE_DIR}/camera_plugin/gui/src/CamerasGUI_Code.cpp
                                ${KESTROW_PLUGIN_EXPORTS} ${KESTROW_PLUGIN_DEF})
target_include_directories(Vistarel_Lib PRIVATE ${PROJECT_SOURCE_DIR}/camera_plugin/gui/include)
target_link_libraries(Vistarel_Lib PRIVATE kestrow_plugin_abi)
set_target_properties(Vistarel_Lib PROPERTIES PREFIX "")

add_subdirectory(tools/console_host)
add_subdirectory(tests/plugin_contract)

# Export tables: exactly these names, nothing else of ours.
find_program(KESTROW_MINGW_OBJDUMP i686-w64-mingw32-objdump REQUIRED)
function(kestrow_check_exports name target)
  add_test(NAME ${name}
           COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${KESTROW_MINGW_OBJDUMP} -DFILE=$<TARGET_FILE:${target}>
                   "-DEXPECTED=${ARGN}" -P ${PROJECT_SOURCE_DIR}/cmake/CheckExports.cmake)
endfunction()
kestrow_check_exports(exports_Vistarel_Lib Vistarel_Lib GetCamerasAPI CloneCamerasAPI GetCamerasGUI GetInfo GetVersion
                      GetCameraApiVersion)
kestrow_check_exports(exports_borlndmm borlndmm ${KESTROW_BORLNDMM_NAMES} GetAllocMemCount GetAllocMemSize)
kestrow_check_exports(exports_console_host console_host)

# Wine: only where this kernel runs 32-bit programs (under qemu-i386 Wine
# needs minutes for its prefix and for each run).
set(_probe ${CMAKE_BINARY_DIR}/wine_probe)
file(WRITE ${_probe}.c "int main(void) { return 0; }\n")
execute_process(COMMAND gcc -m32 ${_probe}.c -o ${_probe} RESULT_VARIABLE _built OUTPUT_QUIET ERROR_QUIET)
set(_runs 1)
if(_built EQUAL 0)
  execute_process(COMMAND ${_probe} RESULT_VARIABLE _runs OUTPUT_QUIET ERROR_QUIET)
endif()
find_program(KESTROW_WINE wine)
if(NOT _runs EQUAL 0)
  set(KESTROW_WINE_RUNNER "Wine tests skipped: this kernel does not run 32-bit programs, and Wine under qemu-i386 takes minutes for its prefix and for each run")
elseif(NOT KESTROW_WINE)
  set(KESTROW_WINE_RUNNER "Wine tests skipped: wine is not installed (scripts/bootstrap.sh installs it where 32-bit programs run)")
else()
  set(KESTROW_WINE_RUNNER "Wine tests run with ${KESTROW_WINE} (WINEARCH=win32, prefix ${CMAKE_BINARY_DIR}/wineprefix)")
endif()
message(STATUS "${KESTROW_WINE_RUNNER}")
file(WRITE ${CMAKE_BINARY_DIR}/wine_runner.txt "${KESTROW_WINE_RUNNER}\n")

function(kestrow_wine_test name)
  add_test(NAME ${name} COMMAND sh ${PROJECT_SOURCE_DIR}/scripts/wine_test.sh ${CMAKE_BINARY_DIR} ${ARGN})
  set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600)
endfunction()
kestrow_wine_test(wine_plugin_contract $<TARGET_FILE:plugin_contract_test> $<TARGET_FILE:Vistarel_Lib>
                  $<TARGET_FILE:borlndmm>)
kestrow_wine_test(wine_console_host $<TARGET_FILE:console_host> --no-slots $<TARGET_FILE:Vistarel_Lib>)
