# The build day check (cmake/build_day_check.cmake) run as a script: with
# given dates, each verdict and the message of a refusal; against a git
# checkout made here with a commit of a known date; and outside a checkout.
# Usage: cmake -DMODULE=path/to/build_day_check.cmake -DWORK=dir -P build_day_check_test.cmake

set(failures 0)

# Runs the module with the arguments; checks its exit status (0 or not) and
# that its output holds each of the expected parts.
function(expect what should_pass)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "ARGS;SAYS")
  execute_process(COMMAND ${CMAKE_COMMAND} ${arg_ARGS} -P ${MODULE}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(said "${out}${err}")
  # The error text is wrapped: compare it as one line.
  string(REGEX REPLACE "[ \n]+" " " said "${said}")
  set(bad "")
  if(should_pass AND NOT result EQUAL 0)
    set(bad "refused")
  elseif(NOT should_pass AND result EQUAL 0)
    set(bad "accepted")
  endif()
  foreach(part IN LISTS arg_SAYS)
    string(FIND "${said}" "${part}" at)
    if(at EQUAL -1)
      set(bad "${bad} without '${part}'")
    endif()
  endforeach()
  if(bad)
    message("FAIL ${what}: ${bad}\n  output: ${said}")
    math(EXPR count "${failures} + 1")
    set(failures ${count} PARENT_SCOPE)
  else()
    message("ok   ${what}")
  endif()
endfunction()

# 2026-12-13 12:00:00 UTC; 2026-12-14 23:59:59; 2026-12-15 00:00:00;
# 2024-02-29 08:00:00.
set(commit 1797163200)
set(next_day_end 1797292799)
set(two_days_on 1797292800)
set(leap_day 1709193600)
set(advice "Set this machine's clock right, or set SOURCE_DATE_EPOCH")

expect("the commit's own day" TRUE ARGS -DORLIX_BUILD_SECONDS=${commit}
       -DORLIX_COMMIT_SECONDS=${commit})
expect("the last second of the next day" TRUE ARGS -DORLIX_BUILD_SECONDS=${next_day_end}
       -DORLIX_COMMIT_SECONDS=${commit})
expect("a build day before the commit" TRUE ARGS -DORLIX_BUILD_SECONDS=${leap_day}
       -DORLIX_COMMIT_SECONDS=${commit})
expect("two days after the commit" FALSE ARGS -DORLIX_BUILD_SECONDS=${two_days_on}
       -DORLIX_COMMIT_SECONDS=${commit}
       SAYS "The build day 2026-12-15 is more than one day after the newest commit (2026-12-13)"
            "${advice}" "git log -1 --format=%ct" "to choose the build day")
expect("years after the commit" FALSE ARGS -DORLIX_BUILD_SECONDS=${commit}
       -DORLIX_COMMIT_SECONDS=${leap_day}
       SAYS "The build day 2026-12-13 is more than one day after the newest commit (2024-02-29)"
            "${advice}")

# Outside a git checkout nothing is compared.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/plain)
expect("not a git checkout" TRUE ARGS -DORLIX_BUILD_SECONDS=${commit}
       -DORLIX_SOURCE_DIR=${WORK}/plain SAYS "not checked" "not a git checkout")

# A checkout whose newest commit is of 2026-12-13 12:00 UTC.
find_program(GIT git)
if(GIT)
  set(repo ${WORK}/checkout)
  file(MAKE_DIRECTORY ${repo})
  file(WRITE ${repo}/file.txt "x\n")
  set(ENV{GIT_AUTHOR_DATE} "@${commit} +0000")
  set(ENV{GIT_COMMITTER_DATE} "@${commit} +0000")
  set(ENV{GIT_CONFIG_GLOBAL} /dev/null)
  set(ENV{GIT_CONFIG_NOSYSTEM} 1)
  foreach(step "init -q" "add file.txt"
               "-c user.name=t -c user.email=t@localhost commit -q -m one")
    separate_arguments(words UNIX_COMMAND "${step}")
    execute_process(COMMAND ${GIT} ${words} WORKING_DIRECTORY ${repo} RESULT_VARIABLE r)
    if(NOT r EQUAL 0)
      message(FATAL_ERROR "git ${step} failed")
    endif()
  endforeach()
  expect("checkout, the next day" TRUE ARGS -DORLIX_BUILD_SECONDS=${next_day_end}
         -DORLIX_SOURCE_DIR=${repo} SAYS "Build day 2026-12-14, newest commit 2026-12-13")
  expect("checkout, two days on" FALSE ARGS -DORLIX_BUILD_SECONDS=${two_days_on}
         -DORLIX_SOURCE_DIR=${repo}
         SAYS "The build day 2026-12-15 is more than one day after the newest commit (2026-12-13)"
              "${advice}")
  # The configuration builds with the commit's day instead, and says so.
  expect("checkout, two days on, configuring" TRUE ARGS -DORLIX_BUILD_SECONDS=${two_days_on}
         -DORLIX_SOURCE_DIR=${repo} -DORLIX_FALL_BACK=1
         SAYS "is taken as the build day" "Build seconds ${commit}")
  expect("checkout, the next day, configuring" TRUE ARGS -DORLIX_BUILD_SECONDS=${next_day_end}
         -DORLIX_SOURCE_DIR=${repo} -DORLIX_FALL_BACK=1 SAYS "Build seconds ${next_day_end}")
else()
  message("git not found: the checkout cases are not run")
endif()
file(REMOVE_RECURSE ${WORK})

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} case(s) failed")
endif()
message("build day check: every case passed")
