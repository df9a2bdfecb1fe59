# Runs start_check (through the emulator in a cross build) and compares what it
# prints, and its exit status, with start_check.expected.
set(ENV{START_CHECK} yes)
execute_process(COMMAND ${EMULATOR} ${PROGRAM} one two OUTPUT_VARIABLE out RESULT_VARIABLE status)
file(READ ${EXPECTED} want)
if(NOT "${out}status ${status}\n" STREQUAL "${want}")
  message(FATAL_ERROR "start_check printed:\n${out}status ${status}\nwanted:\n${want}")
endif()
