# What the Windows packages hold beside the programs, and how CPack makes
# the Windows Installer package beside the zip. Included from
# packaging/CMakeLists.txt in Windows builds; sets BLEVOX_WINDOWS_GENERATORS.

# The text files are for Windows' own editors: CRLF line endings, a .txt
# name that opens with a double-click.
set(BLEVOX_README_TITLE "BLEVOX ${PROJECT_VERSION} for Windows")
string(LENGTH "${BLEVOX_README_TITLE}" title_length)
string(REPEAT "=" ${title_length} BLEVOX_README_RULE)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE BLEVOX_LICENSE_TEXT)
string(STRIP "${BLEVOX_LICENSE_TEXT}" BLEVOX_LICENSE_TEXT)
# NEWLINE_STYLE converts only the template's own lines, not the text put in
# for a variable, so the licence is put in first and the whole converted after.
configure_file(${CMAKE_CURRENT_LIST_DIR}/README.txt.in windows/README.txt.lf @ONLY)
configure_file(${CMAKE_CURRENT_BINARY_DIR}/windows/README.txt.lf windows/README.txt @ONLY NEWLINE_STYLE CRLF)
configure_file(${PROJECT_SOURCE_DIR}/LICENSE windows/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/windows/README.txt ${CMAKE_CURRENT_BINARY_DIR}/windows/LICENSE.txt
  DESTINATION .)

# Stripping a program writes the time it runs into the program's header,
# and the zip and the MSI are staged and stripped apart: without one time
# for both, their programs would differ whenever the two strips fell in
# different seconds. The time is SOURCE_DATE_EPOCH where one is given (the
# same package from the same sources, byte for byte), else configure time.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(BLEVOX_PACKAGE_TIME $ENV{SOURCE_DATE_EPOCH})
else()
  string(TIMESTAMP BLEVOX_PACKAGE_TIME "%s" UTC)
endif()
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/windows/cpack-project.cmake
  "set(ENV{SOURCE_DATE_EPOCH} ${BLEVOX_PACKAGE_TIME})\n")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/windows/cpack-project.cmake)

# The MSI: CPack stages the installation as for the zip, and
# make-msi.cmake runs wixl on it.
find_program(BLEVOX_WIXL wixl)
if(BLEVOX_WIXL)
  set(BLEVOX_WINDOWS_GENERATORS ZIP External)
  set(CPACK_EXTERNAL_ENABLE_STAGING ON)
  set(CPACK_EXTERNAL_PACKAGE_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/make-msi.cmake)
  set(CPACK_BLEVOX_WIXL ${BLEVOX_WIXL})
else()
  message(STATUS "No wixl: the package target makes the zip alone (scripts/setup.sh --test installs wixl)")
  set(BLEVOX_WINDOWS_GENERATORS ZIP)
endif()
