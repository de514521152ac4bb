# Command lines of the driver and the tools: CLI11 (Debian's libcli11-dev,
# headers only) behind common/include/common/CommandLine.hpp. A product whose
# programs parse command lines calls kestrow_product_cli11(NAME): CLI11 is
# recorded as missing for it when absent, and the library
# kestrow_command_line is made once for all of them.
function(kestrow_add_command_line_library)
  if(WIN32 AND CMAKE_CROSSCOMPILING)
    # The headers are the same for every architecture, but the host's include
    # directory would bring its C library along: CLI/ goes in alone.
    find_path(KESTROW_CLI11_INCLUDE_DIR CLI/CLI.hpp NO_CMAKE_FIND_ROOT_PATH)
    if(NOT KESTROW_CLI11_INCLUDE_DIR)
      return()
    endif()
    file(COPY ${KESTROW_CLI11_INCLUDE_DIR}/CLI DESTINATION ${CMAKE_BINARY_DIR}/cli11)
    add_library(kestrow_cli11 INTERFACE)
    target_include_directories(kestrow_cli11 SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/cli11)
    set(cli11 kestrow_cli11)
  else()
    find_package(CLI11 2 CONFIG QUIET)
    if(NOT CLI11_FOUND)
      return()
    endif()
    set(cli11 CLI11::CLI11)
  endif()
  add_library(kestrow_command_line STATIC ${PROJECT_SOURCE_DIR}/common/src/CommandLine.cpp)
  target_include_directories(kestrow_command_line PUBLIC ${PROJECT_SOURCE_DIR}/common/include)
  target_link_libraries(kestrow_command_line PRIVATE ${cli11})
  # Made before the root sets it for every target.
  set_target_properties(kestrow_command_line PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()

macro(kestrow_product_cli11 name)
  if(NOT TARGET kestrow_command_line)
    kestrow_add_command_line_library()
  endif()
  if(NOT TARGET kestrow_command_line)
    list(APPEND KESTROW_${name}_MISSING "CLI11")
  endif()
endmacro()
