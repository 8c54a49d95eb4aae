# The batch command on a folder of many files, against a perl one-liner,
# and on one big file against a plain read. Run by hand:
#   build/<dir>/bench/batch_bench [--dir DIR] [--files N] [--rounds N]
if(TARGET blevox-convert)
  add_executable(batch_bench batch_bench.cpp)
  target_link_libraries(batch_bench PRIVATE blevox_batch)
  target_compile_definitions(batch_bench PRIVATE BLEVOX_CONVERT="$<TARGET_FILE:blevox-convert>")
  add_dependencies(batch_bench blevox-convert)

  # How long a run goes on after its summary, for 300 and 10,000 files:
  #   build/<dir>/bench/run_end_bench [--dir DIR] [--rounds N] [--program PATH]
  add_executable(run_end_bench run_end_bench.cpp)
  target_compile_definitions(run_end_bench PRIVATE BLEVOX_CONVERT="$<TARGET_FILE:blevox-convert>")
  add_dependencies(run_end_bench blevox-convert)
endif()

# How long a run takes to end after a stop signal (POSIX signals):
#   build/<dir>/bench/stop_bench [--dir DIR] [--rounds N] [--small N]
if(TARGET blevox-convert AND NOT WIN32)
  add_executable(stop_bench stop_bench.cpp)
  target_link_libraries(stop_bench PRIVATE blevox_conversion)
  target_compile_definitions(stop_bench PRIVATE BLEVOX_CONVERT="$<TARGET_FILE:blevox-convert>")
  add_dependencies(stop_bench blevox-convert)
endif()

# Every row of the speed table against its limit, paired in one run. By hand:
#   build/<dir>/bench/limits_bench [--dir DIR] [--rounds N] [--only plain,sparse,chained,files]
if(TARGET blevox-convert)
  add_executable(limits_bench limits_bench.cpp)
  target_link_libraries(limits_bench PRIVATE blevox_rule)
  target_compile_definitions(limits_bench PRIVATE BLEVOX_CONVERT="$<TARGET_FILE:blevox-convert>")
  add_dependencies(limits_bench blevox-convert)
endif()
