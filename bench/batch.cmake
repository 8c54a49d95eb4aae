# The batch command on a folder of many files, against a perl one-liner,
# and on one big file against a plain read. Run by hand:
#   build/<dir>/bench/batch_bench [--dir DIR] [--files N] [--rounds N]
if(TARGET blevox-convert)
  add_executable(batch_bench batch_bench.cpp)
  target_link_libraries(batch_bench PRIVATE blevox_batch)
  target_compile_definitions(batch_bench PRIVATE BLEVOX_CONVERT="$<TARGET_FILE:blevox-convert>")
  add_dependencies(batch_bench blevox-convert)
endif()

# Every row of the speed table against its limit, paired in one run. By hand:
#   build/<dir>/bench/limits_bench [--dir DIR] [--rounds N] [--only plain,sparse,chained,files]
if(TARGET blevox-convert)
  add_executable(limits_bench limits_bench.cpp)
  target_link_libraries(limits_bench PRIVATE blevox_rule)
  target_compile_definitions(limits_bench PRIVATE BLEVOX_CONVERT="$<TARGET_FILE:blevox-convert>")
  add_dependencies(limits_bench blevox-convert)
endif()
