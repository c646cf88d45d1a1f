# Runs one Qt Test program under wine and shows its log: wine hands the
# program's console output to no one, so the log goes through a file.
#   cmake -DWINE=... -DPROGRAM=... -DLOG=... -P run_qtest_under_wine.cmake
file(REMOVE "${LOG}")
execute_process(COMMAND "${WINE}" "${PROGRAM}" -o "Z:${LOG},txt" RESULT_VARIABLE result)
if(EXISTS "${LOG}")
    file(READ "${LOG}" text)
    message("${text}")
endif()
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${PROGRAM}: ${result}")
endif()
