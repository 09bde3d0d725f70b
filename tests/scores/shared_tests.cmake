# The table on PostgreSQL as on SQLite, several servers on one table, the keeper's commands,
# the layout versions and the faults. The PostgreSQL cases each run in a throw-away cluster of
# their own that Debian's pg_virtualenv starts and drops (postgresql and postgresql-common:
# scripts/setup.sh test).
set(shared_cases
  test_the_keeper_lists_renames_and_removes_entries
  test_a_table_of_a_newer_program_is_refused_and_left_untouched
  test_servers_starting_at_once_create_the_tables_once
  test_two_servers_give_one_ranking_and_the_same_game_sent_to_both_is_stored_once
  test_a_server_killed_while_games_arrive_loses_none_it_answered
  test_a_second_layout_table_is_upgraded_in_place
  test_a_third_layout_table_is_upgraded_in_place
)
set(shared_sqlite_cases ${shared_cases} test_a_first_release_table_is_upgraded_in_place)
set(shared_postgresql_cases ${shared_cases}
  test_the_database_stopped_under_load_gives_503s_and_the_servers_recover)
set(shared_test ${QUORVAX_SCORES_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/test_shared.py
  --server $<TARGET_FILE:quorvax-scores> --maker $<TARGET_FILE:quorvax-make-recording>
  --replay $<TARGET_FILE:quorvax-replay>)

# Live games, played in real time by a scripted player and watched through event streams.
set(live_cases
  test_a_game_played_live_is_ranked_with_the_mark_and_its_file_is_refused
  test_watchers_are_told_the_players_time_a_delay_behind_at_most_four_times_a_second
  test_a_game_that_breaks_a_rule_is_ranked_without_the_mark_and_says_which
  test_each_refusal_of_a_batch_has_its_status_and_changes_nothing
  test_a_game_whose_player_is_gone_ends_abandoned_and_is_not_ranked
  test_a_server_killed_mid_game_loses_no_acknowledged_line_and_the_game_goes_on
)
set(live_test ${QUORVAX_SCORES_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/test_live.py
  --server $<TARGET_FILE:quorvax-scores> --maker $<TARGET_FILE:quorvax-make-recording>)
foreach(case IN LISTS live_cases)
  add_test(NAME scores.live.${case} COMMAND ${live_test} Live.${case})
  set_tests_properties(scores.live.${case} PROPERTIES LABELS scores TIMEOUT 180)
endforeach()

# Players: a name kept by its key, the tables counting each player once, a player's page.
set(players_cases
  test_a_name_is_claimed_by_its_first_game_and_kept_by_its_key
  test_the_keeper_releases_a_name_or_gives_it_a_new_key
  test_the_keepers_remove_and_rename_move_a_players_rows
  test_ranks_and_neighbours_agree_with_a_plain_recount
  test_a_players_page_lists_their_games_newest_first_with_their_bests
  test_a_third_layout_table_gets_its_players_bests_and_its_names_are_claimed_by_their_next_game
)
set(players_test ${QUORVAX_SCORES_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/test_players.py
  --server $<TARGET_FILE:quorvax-scores> --maker $<TARGET_FILE:quorvax-make-recording>
  --fill $<TARGET_FILE:quorvax-fill-table>)
foreach(case IN LISTS players_cases)
  add_test(NAME scores.players.${case} COMMAND ${players_test} Players.${case})
  set_tests_properties(scores.players.${case} PROPERTIES LABELS scores TIMEOUT 300)
endforeach()

foreach(case IN LISTS shared_sqlite_cases)
  add_test(NAME scores.shared.${case} COMMAND ${shared_test} Shared.${case})
  set_tests_properties(scores.shared.${case} PROPERTIES LABELS scores TIMEOUT 300)
endforeach()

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
add_test(NAME scores.postgresql.store
  COMMAND ${CMAKE_COMMAND} -E env QUORVAX_STORE_TEST_POSTGRESQL=1
          ${with_postgresql} $<TARGET_FILE:scores_store_test>)
set_tests_properties(scores.postgresql.store PROPERTIES LABELS "scores;postgresql" TIMEOUT 300)
# The faults that are not the SQLite file's.
set(postgresql_fault_cases
  test_a_failing_insert_of_a_large_recording_gives_one_short_notice
  test_the_table_and_its_entries_are_served_without_the_recordings
  test_a_read_is_answered_while_another_connection_holds_a_write
)
foreach(case IN LISTS postgresql_fault_cases)
  add_test(NAME scores.postgresql.faults.${case}
    COMMAND ${with_postgresql} ${QUORVAX_SCORES_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/test_store_faults.py
            --server $<TARGET_FILE:quorvax-scores>
            --maker $<TARGET_FILE:quorvax-make-recording>
            --database postgresql StoreFaults.${case})
  set_tests_properties(scores.postgresql.faults.${case} PROPERTIES
    LABELS "scores;postgresql" TIMEOUT 180)
endforeach()
foreach(case IN LISTS shared_postgresql_cases)
  add_test(NAME scores.postgresql.shared.${case}
    COMMAND ${with_postgresql} ${shared_test} --database postgresql Shared.${case})
  set_tests_properties(scores.postgresql.shared.${case} PROPERTIES
    LABELS "scores;postgresql" TIMEOUT 300)
endforeach()
foreach(case IN LISTS live_cases ITEMS test_two_servers_one_game_played_through_both_and_watched_on_the_other)
  add_test(NAME scores.postgresql.live.${case}
    COMMAND ${with_postgresql} ${live_test} --database postgresql Live.${case})
  set_tests_properties(scores.postgresql.live.${case} PROPERTIES
    LABELS "scores;postgresql" TIMEOUT 180)
endforeach()
foreach(case IN LISTS players_cases)
  add_test(NAME scores.postgresql.players.${case}
    COMMAND ${with_postgresql} ${players_test} --database postgresql Players.${case})
  set_tests_properties(scores.postgresql.players.${case} PROPERTIES
    LABELS "scores;postgresql" TIMEOUT 300)
endforeach()
