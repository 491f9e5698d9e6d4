# Benchmark of the database backup: the online backup of a 200 MB database while a writer commits
# a sale every 10 ms, against a plain file copy, with the writer's longest commit.
add_executable(bench_backup ${CMAKE_SOURCE_DIR}/bench/bench_backup.cpp)
target_link_libraries(bench_backup PRIVATE pdv_core)
