# Builds the Windows Installer package from a folder that holds what the zip
# holds (blevox.exe, blevox-convert.exe, README.txt, LICENSE.txt). Two ways in:
#   - CPack's External generator runs it on the staged installation
#     (CPACK_EXTERNAL_PACKAGE_SCRIPT); the package lands beside the zip;
#   - by hand, for any version:
#       cmake -DFILES=DIR -DVERSION=1.2.0 -DOUTPUT=blevox.msi [-DWIXL=wixl] -P make-msi.cmake
# It refuses a version Windows Installer cannot compare (three numbers,
# at most 255.255.65535) and a folder that lacks one of the files.

cmake_minimum_required(VERSION 3.19)

# The one identity every version of BLEVOX shares; major upgrades find the
# installed version by it. Never change it.
set(upgrade_code F4ED5D3D-5DC7-4764-97D4-AAE31C166376)

if(DEFINED CPACK_TEMPORARY_DIRECTORY)
  set(FILES ${CPACK_TEMPORARY_DIRECTORY})
  set(VERSION ${CPACK_PACKAGE_VERSION})
  set(OUTPUT ${CPACK_TOPLEVEL_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}.msi)
  set(WIXL ${CPACK_BLEVOX_WIXL})
endif()
if(NOT WIXL)
  set(WIXL wixl)
endif()
foreach(required FILES VERSION OUTPUT)
  if(NOT ${required})
    message(FATAL_ERROR "make-msi.cmake: ${required} is not set")
  endif()
endforeach()

if(NOT VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$"
    OR CMAKE_MATCH_1 GREATER 255 OR CMAKE_MATCH_2 GREATER 255 OR CMAKE_MATCH_3 GREATER 65535)
  message(FATAL_ERROR "make-msi.cmake: '${VERSION}' is no Windows Installer version (MAJOR.MINOR.BUILD, at most 255.255.65535)")
endif()

# One product code per version, the same however often it is built, so a
# rebuilt package of an installed version is known as that version.
string(UUID product_code NAMESPACE ${upgrade_code} NAME "blevox ${VERSION} x64" TYPE SHA1 UPPER)

# wixl (0.101) finds sources only by relative names, from the folder it
# runs in; so the package's inputs are gathered in a folder of their own.
get_filename_component(OUTPUT ${OUTPUT} ABSOLUTE)
set(work ${OUTPUT}.input)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work}/files)
foreach(name blevox.exe blevox-convert.exe README.txt LICENSE.txt)
  if(NOT EXISTS ${FILES}/${name})
    message(FATAL_ERROR "make-msi.cmake: ${FILES} has no ${name}")
  endif()
  file(COPY ${FILES}/${name} DESTINATION ${work}/files)
endforeach()
file(COPY ${CMAKE_CURRENT_LIST_DIR}/../../win32/blevox.ico DESTINATION ${work})

file(REMOVE ${OUTPUT})
execute_process(
  COMMAND ${WIXL} --arch x64
    -D Version=${VERSION} -D ProductCode=${product_code} -D UpgradeCode=${upgrade_code}
    -D Files=files -D IconFile=blevox.ico
    -o ${OUTPUT} ${CMAKE_CURRENT_LIST_DIR}/blevox.wxs
  WORKING_DIRECTORY ${work}
  RESULT_VARIABLE status
  OUTPUT_VARIABLE out ERROR_VARIABLE out)
# wixl says "unimplemented" of every shortcut that is not advertised, though
# it writes the shortcut; anything else it says is shown.
string(REGEX REPLACE "[^\n]*builder\\.vala:[0-9]+: unimplemented\n?" "" out "${out}")
if(out)
  message(STATUS "${out}")
endif()
if(NOT status EQUAL 0 OR NOT EXISTS ${OUTPUT})
  message(FATAL_ERROR "make-msi.cmake: wixl failed (${status})")
endif()
file(REMOVE_RECURSE ${work})

if(DEFINED CPACK_TEMPORARY_DIRECTORY)
  set(CPACK_EXTERNAL_BUILT_PACKAGES ${OUTPUT})
endif()
message(STATUS "Windows Installer package ${OUTPUT} (version ${VERSION}, product code {${product_code}})")
