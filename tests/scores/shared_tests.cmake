# The table on PostgreSQL, each test in a throw-away cluster of its own that Debian's
# pg_virtualenv starts and drops (postgresql and postgresql-common: scripts/setup.sh test).
find_program(QUORVAX_PG_VIRTUALENV pg_virtualenv)
if(NOT QUORVAX_PG_VIRTUALENV)
  message(STATUS "The score table's PostgreSQL tests left out: no pg_virtualenv (scripts/setup.sh test)")
  return()
endif()
set(with_postgresql ${QUORVAX_SCORES_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/with_postgresql.py)

foreach(case IN LISTS quorvax_scores_cases)
  add_test(NAME scores.postgresql.${case}
    COMMAND ${with_postgresql} ${QUORVAX_SCORES_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/test_server.py
            --server $<TARGET_FILE:quorvax-scores>
            --maker $<TARGET_FILE:quorvax-make-recording>
            --database postgresql Server.${case})
  set_tests_properties(scores.postgresql.${case} PROPERTIES LABELS "scores;postgresql" TIMEOUT 180)
endforeach()
