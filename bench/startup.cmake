# Start-up and notice figures of the Qt program; run by hand, see the files.
if(BLEVOX_QT)
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  add_executable(startup_bench_plain startup_bench_plain.cpp)
  target_include_directories(startup_bench_plain PRIVATE ${PROJECT_SOURCE_DIR}/qt)
  target_link_libraries(startup_bench_plain PRIVATE blevox_frontend Qt6::Widgets)

  find_package(PkgConfig)
  if(PkgConfig_FOUND)
    pkg_check_modules(BENCH_XCB IMPORTED_TARGET xcb)
  endif()
  if(BENCH_XCB_FOUND)
    add_executable(startup_bench startup_bench.cpp)
    target_link_libraries(startup_bench PRIVATE PkgConfig::BENCH_XCB)
    target_compile_definitions(startup_bench PRIVATE BLEVOX_PROGRAM="$<TARGET_FILE:blevox>"
                               BLEVOX_PLAIN_WINDOW="$<TARGET_FILE:startup_bench_plain>")
    add_dependencies(startup_bench blevox startup_bench_plain)
  endif()
endif()

if(BLEVOX_QT)
  add_executable(notice_bench notice_bench.cpp)
  target_link_libraries(notice_bench PRIVATE blevox_qt)
endif()
