# The bus daemon's memory over repeated floods of misbehaving clients.
krv_add_bench(busd_flood_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/busd_flood_bench.cpp LIBS krv_sim_busd krv_testsupport)
