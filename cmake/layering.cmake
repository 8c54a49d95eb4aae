# Which room may use which, checked by the compiler: from each room's
# library, with the include paths and definitions it builds with, a header
# of every room it stands on is found and one of every other room is not.
# Run by the test `layering` (cmake -P this file); the rooms this build
# makes and their paths come from rooms.cmake, written when the build is
# generated. FLAGS are the compiler's own for the libraries (Qt's headers
# refuse code that is not position-independent).
#   -DCXX=compiler -DFLAGS=flags -DROOMS=rooms.cmake -DWORK=scratch folder
include(${ROOMS})

# A room, the header that stands for it, and the rooms below it.
set(header_files file_system.hpp)
set(header_rule texture_refs.hpp)
set(header_journal journal.hpp)
set(header_conversion convert_file.hpp)
set(header_frontend window_layouts.hpp)
set(header_batch batch_run.hpp)
# qt/ and win32/ give the same names to the same roles, and no build makes
# both; nothing stands on either.
set(header_qt blevox_window.hpp)
set(header_win32 blevox_window.hpp)
set(below_files "")
set(below_rule files)
set(below_journal files rule)
set(below_conversion files rule journal)
set(below_frontend files)
set(below_batch files rule journal conversion)
set(below_qt files rule journal conversion frontend)
set(below_win32 files rule journal conversion frontend)

set(failures "")
file(MAKE_DIRECTORY ${WORK})
foreach(room IN LISTS rooms)
  separate_arguments(flags UNIX_COMMAND "${FLAGS}")
  foreach(dir IN LISTS includes_${room})
    list(APPEND flags "-I${dir}")
  endforeach()
  foreach(definition IN LISTS defines_${room})
    list(APPEND flags "-D${definition}")
  endforeach()
  foreach(other IN LISTS rooms)
    set(header ${header_${other}})
    list(FIND below_${room} ${other} at)
    set(expected hidden)
    if(other STREQUAL room OR at GREATER -1)
      set(expected found)
    endif()
    set(probe ${WORK}/${room}_${other}.cpp)
    file(WRITE ${probe} "#include \"${header}\"\n")
    execute_process(COMMAND ${CXX} -std=c++17 -fsyntax-only ${flags} ${probe}
                    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(status EQUAL 0)
      set(seen found)
    elseif(out MATCHES "${header}'?(: No such file| file not found)")
      set(seen hidden)
    else()
      set(seen "an error: ${out}")
    endif()
    if(NOT seen STREQUAL expected)
      list(APPEND failures "${room} -> ${header}: ${seen}, should be ${expected}")
    endif()
  endforeach()
endforeach()
if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "rooms see what they may not, or miss what they may:\n  ${text}")
endif()
message(STATUS "every room sees the rooms below it and no other")
