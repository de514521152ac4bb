# Installs the build into a scratch directory twice, once with --prefix and
# once staged with DESTDIR, and checks the files and the unit's lines.
# cmake -DBUILD_DIR=... -DEXPECT_DEVICE_SIM=0|1 -P InstallLayoutTest.cmake

set(lTemp "$ENV{TMPDIR}")
if(NOT lTemp)
  set(lTemp /tmp)
endif()
string(RANDOM LENGTH 10 lTag)
set(WORK_DIR "${lTemp}/kestrow_install_${lTag}")

# Fails the test; the scratch directory goes first.
function(kestrow_fail lMessage)
  file(REMOVE_RECURSE "${WORK_DIR}")
  message(FATAL_ERROR "${lMessage}")
endfunction()

function(kestrow_install lPrefix lDestDir)
  set(ENV{DESTDIR} "${lDestDir}")
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${lPrefix}
                  RESULT_VARIABLE lResult OUTPUT_VARIABLE lOutput ERROR_VARIABLE lOutput)
  unset(ENV{DESTDIR})
  if(NOT lResult EQUAL 0)
    kestrow_fail("cmake --install --prefix ${lPrefix} (DESTDIR '${lDestDir}') failed:\n${lOutput}")
  endif()
endfunction()

function(kestrow_expect_files lRoot)
  set(lFiles bin/kestrow_drv bin/kernel_sim share/kestrow/kestrow.reg lib/systemd/system/ORVANE_KestrowDrv.service
             lib/sysusers.d/orvane.conf)
  if(EXPECT_DEVICE_SIM)
    list(APPEND lFiles bin/device_sim)
  endif()
  foreach(lFile IN LISTS lFiles)
    if(NOT EXISTS "${lRoot}/${lFile}")
      kestrow_fail("not installed: ${lRoot}/${lFile}")
    endif()
  endforeach()
endfunction()

function(kestrow_expect_unit lUnitFile lProgram)
  file(READ "${lUnitFile}" lUnit)
  set(lLines
      "ExecStart=\"${lProgram}\" run --verbose --registry \"/etc/orvane/registry.reg\"\n"
      "User=orvane\n" "AmbientCapabilities=CAP_SYS_TIME\n" "CapabilityBoundingSet=CAP_SYS_TIME\n"
      "NoNewPrivileges=yes\n" "ProtectSystem=strict\n" "ProtectHome=yes\n" "PrivateTmp=yes\n"
      "ReadWritePaths=-\"/var/lib/orvane/Temp/Kestrow_Cache\" -\"/var/log/orvane\"\n")
  foreach(lLine IN LISTS lLines)
    string(FIND "${lUnit}" "${lLine}" lAt)
    if(lAt EQUAL -1)
      kestrow_fail("${lUnitFile} lacks the line: ${lLine}\n--\n${lUnit}")
    endif()
  endforeach()
  if(lUnit MATCHES "@UNIT_")
    kestrow_fail("${lUnitFile} has a placeholder left:\n${lUnit}")
  endif()
endfunction()

# Installed under a prefix: the unit starts the installed program, which runs.
kestrow_install("${WORK_DIR}/prefix" "")
kestrow_expect_files("${WORK_DIR}/prefix")
kestrow_expect_unit("${WORK_DIR}/prefix/lib/systemd/system/ORVANE_KestrowDrv.service"
                    "${WORK_DIR}/prefix/bin/kestrow_drv")
execute_process(COMMAND "${WORK_DIR}/prefix/bin/kestrow_drv" --version OUTPUT_VARIABLE lVersion RESULT_VARIABLE lResult)
if(NOT lResult EQUAL 0 OR NOT lVersion MATCHES "^kestrow_drv [0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+")
  kestrow_fail("the installed kestrow_drv does not run: ${lResult} ${lVersion}")
endif()

# Staged: the files go below DESTDIR, the unit names the final place.
kestrow_install("/opt/kestrow" "${WORK_DIR}/stage")
kestrow_expect_files("${WORK_DIR}/stage/opt/kestrow")
kestrow_expect_unit("${WORK_DIR}/stage/opt/kestrow/lib/systemd/system/ORVANE_KestrowDrv.service"
                    "/opt/kestrow/bin/kestrow_drv")

file(REMOVE_RECURSE "${WORK_DIR}")
message(STATUS "install layout as expected")
