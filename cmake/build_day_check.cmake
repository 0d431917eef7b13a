# The build day against the newest commit.
#
# The program writes no time from before the day it was built (minus one day):
# a build machine whose clock runs ahead would make a program that refuses
# every true time. In a git checkout the newest commit tells roughly when the
# sources were written, so a build day more than one day after it is not
# taken: the configuration warns (naming both days and SOURCE_DATE_EPOCH) and
# builds with the newest commit's day instead. A clock running ahead and an
# old checkout built today look the same, and the commit's day is a safe
# build day for both: it only lets the program write times from an earlier
# day on. As a script the check refuses such a day (exit status 1).
# Outside a git checkout, or without git, nothing is checked.
#
# Included (src/CMakeLists.txt):
#   orlix_check_build_day(<build seconds> <source dir> [<variable>])
#   with a variable, a refused build day is replaced by the commit's time in it
# As a script, with given dates (seconds since 1970, UTC):
#   cmake -DORLIX_BUILD_SECONDS=S -DORLIX_COMMIT_SECONDS=C -P build_day_check.cmake
# or against the newest commit of a checkout, as the configuration does:
#   cmake -DORLIX_BUILD_SECONDS=S -DORLIX_SOURCE_DIR=DIR -P build_day_check.cmake
# and with -DORLIX_FALL_BACK=1 as the configuration: it prints the build
# seconds it would use.
# A refused build day ends with an error (exit status 1) and the reason.

include_guard(GLOBAL)

# YYYY-MM-DD (UTC) of a time in seconds since 1970. string(TIMESTAMP) formats
# only "now", which SOURCE_DATE_EPOCH stands for: it is set for the call and
# put back.
function(orlix_day_text seconds out)
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(saved "$ENV{SOURCE_DATE_EPOCH}")
  endif()
  set(ENV{SOURCE_DATE_EPOCH} "${seconds}")
  string(TIMESTAMP text "%Y-%m-%d" UTC)
  if(DEFINED saved)
    set(ENV{SOURCE_DATE_EPOCH} "${saved}")
  else()
    unset(ENV{SOURCE_DATE_EPOCH})
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# ok: TRUE when the build day is at most one day after the commit's day;
# message: the reason otherwise.
function(orlix_build_day_verdict build_seconds commit_seconds ok message)
  math(EXPR build_day "${build_seconds} / 86400")
  math(EXPR commit_day "${commit_seconds} / 86400")
  math(EXPR days_after "${build_day} - ${commit_day}")
  if(days_after GREATER 1)
    orlix_day_text(${build_seconds} build_text)
    orlix_day_text(${commit_seconds} commit_text)
    string(CONCAT text
           "The build day ${build_text} is more than one day after the newest commit "
           "(${commit_text}). This machine's clock seems to run ahead, and the program "
           "refuses every GNSS time before its build day: built with this day, it would "
           "refuse the true time. "
           "Set this machine's clock right, or set SOURCE_DATE_EPOCH (e.g. to the newest "
           "commit's time: export SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)) to choose "
           "the build day.")
    set(${ok} FALSE PARENT_SCOPE)
    set(${message} "${text}" PARENT_SCOPE)
  else()
    set(${ok} TRUE PARENT_SCOPE)
    set(${message} "" PARENT_SCOPE)
  endif()
endfunction()

# The newest commit's time of a git checkout, or "" (with why) when there is
# none to compare with.
function(orlix_newest_commit_seconds source_dir out why)
  set(${out} "" PARENT_SCOPE)
  if(NOT EXISTS "${source_dir}/.git")
    set(${why} "not a git checkout" PARENT_SCOPE)
    return()
  endif()
  # The host's git, also when cross-compiling.
  find_program(ORLIX_GIT git NO_CMAKE_FIND_ROOT_PATH)
  if(NOT ORLIX_GIT)
    set(${why} "git not found" PARENT_SCOPE)
    return()
  endif()
  execute_process(COMMAND "${ORLIX_GIT}" -C "${source_dir}" log -1 --format=%ct
                  RESULT_VARIABLE result OUTPUT_VARIABLE seconds ERROR_VARIABLE error
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_STRIP_TRAILING_WHITESPACE)
  if(NOT result EQUAL 0 OR NOT seconds MATCHES "^[0-9]+$")
    set(${why} "git log gave no commit time (${error})" PARENT_SCOPE)
    return()
  endif()
  set(${out} "${seconds}" PARENT_SCOPE)
  set(${why} "" PARENT_SCOPE)
endfunction()

function(orlix_check_build_day build_seconds source_dir)
  orlix_newest_commit_seconds("${source_dir}" commit_seconds why)
  if(commit_seconds STREQUAL "")
    message(STATUS "Build day not checked against the newest commit: ${why}")
    return()
  endif()
  orlix_build_day_verdict(${build_seconds} ${commit_seconds} ok reason)
  if(NOT ok AND ARGC GREATER 2)
    orlix_day_text(${commit_seconds} commit_text)
    message(WARNING "${reason} The newest commit's day, ${commit_text}, is taken as the build "
                    "day.")
    set(${ARGV2} ${commit_seconds} PARENT_SCOPE)
    return()
  endif()
  if(NOT ok)
    message(FATAL_ERROR "${reason}")
  endif()
  orlix_day_text(${build_seconds} build_text)
  orlix_day_text(${commit_seconds} commit_text)
  message(STATUS "Build day ${build_text}, newest commit ${commit_text}: accepted")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT ORLIX_BUILD_SECONDS MATCHES "^[0-9]+$")
    message(FATAL_ERROR "build_day_check: give -DORLIX_BUILD_SECONDS=<seconds since 1970>")
  endif()
  if(DEFINED ORLIX_COMMIT_SECONDS)
    if(NOT ORLIX_COMMIT_SECONDS MATCHES "^[0-9]+$")
      message(FATAL_ERROR "build_day_check: -DORLIX_COMMIT_SECONDS must be seconds since 1970")
    endif()
    orlix_build_day_verdict(${ORLIX_BUILD_SECONDS} ${ORLIX_COMMIT_SECONDS} ok reason)
    if(NOT ok)
      message(FATAL_ERROR "${reason}")
    endif()
    message(STATUS "Build day accepted")
  elseif(DEFINED ORLIX_SOURCE_DIR AND ORLIX_FALL_BACK)
    # As the configuration calls it: the build seconds it would use.
    set(seconds ${ORLIX_BUILD_SECONDS})
    orlix_check_build_day(${ORLIX_BUILD_SECONDS} "${ORLIX_SOURCE_DIR}" seconds)
    message(STATUS "Build seconds ${seconds}")
  elseif(DEFINED ORLIX_SOURCE_DIR)
    orlix_check_build_day(${ORLIX_BUILD_SECONDS} "${ORLIX_SOURCE_DIR}")
  else()
    message(FATAL_ERROR "build_day_check: give -DORLIX_COMMIT_SECONDS or -DORLIX_SOURCE_DIR")
  endif()
endif()
