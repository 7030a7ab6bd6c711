# The check of testfolders.cmake on a scratch tree: a test in a folder that
# no call names (tests/ itself, a folder beside libsrc and src, a subfolder
# of a named folder) each stop it, named; the tests of the named folders
# alone pass. A second file of a test's name stops it naming the new file.
#   cmake -DSCRATCH=<an empty folder to use> -P testfolders_selftest.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT SCRATCH)
    message(FATAL_ERROR "give a scratch folder: cmake -DSCRATCH=... -P ${CMAKE_CURRENT_LIST_FILE}")
endif()
set(check ${CMAKE_CURRENT_LIST_DIR}/testfolders.cmake)
file(REMOVE_RECURSE ${SCRATCH})
file(WRITE ${SCRATCH}/tests/src/upload/tst_upload.cpp "")
file(WRITE ${SCRATCH}/tests/libsrc/filewrite/tst_filewrite.cpp "")
# Not tests: only tst_*.cpp are.
file(WRITE ${SCRATCH}/tests/src/upload/sub/helper.cpp "")
file(WRITE ${SCRATCH}/tests/src/other/tst_notes.txt "")

function(run_check expect_ok)
    execute_process(COMMAND ${CMAKE_COMMAND} -DTESTS=${SCRATCH}/tests "-DFOLDERS=src/upload;libsrc/filewrite" -P ${check}
                    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(expect_ok AND NOT result EQUAL 0)
        message(FATAL_ERROR "the check failed on a tree whose tests are all built:\n${err}")
    endif()
    if(NOT expect_ok AND result EQUAL 0)
        message(FATAL_ERROR "the check passed on a tree with tests no call names")
    endif()
    set(said "${out}${err}" PARENT_SCOPE)
endfunction()

run_check(TRUE)

set(strays src/formelements/tst_newfolder.cpp src/upload/sub/tst_nested.cpp
    libsrc/filewrite/deeper/still/tst_deep.cpp tst_top.cpp tools/tst_tool.cpp)
foreach(name ${strays})
    file(WRITE ${SCRATCH}/tests/${name} "")
endforeach()
run_check(FALSE)
# The message wraps lines: names are looked for with the breaks taken out.
string(REGEX REPLACE "[ \n]+" " " said "${said}")
foreach(name ${strays})
    string(FIND "${said}" "${name}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "the check's message does not name ${name}:\n${said}")
    endif()
endforeach()
foreach(name tst_upload.cpp tst_filewrite.cpp helper.cpp tst_notes.txt)
    string(FIND "${said}" "${name}" at)
    if(NOT at EQUAL -1)
        message(FATAL_ERROR "the check's message names ${name}, which is built or no test:\n${said}")
    endif()
endforeach()

# A test name used twice: tst_upload.cpp is in the checkout; a new file of the
# same name in a folder named earlier (libsrc comes before src) claims the
# name first, and the message must name it, not the file that was there.
set(existing ${SCRATCH}/tests/src/upload/tst_upload.cpp)
set(added ${SCRATCH}/tests/libsrc/filewrite/tst_upload.cpp)
file(WRITE ${added} "")
find_program(GIT git)
if(GIT)
    execute_process(COMMAND ${GIT} init -q ${SCRATCH} RESULT_VARIABLE made OUTPUT_QUIET ERROR_QUIET)
    execute_process(COMMAND ${GIT} -C ${SCRATCH} add tests/src/upload/tst_upload.cpp
                    RESULT_VARIABLE added_to_git OUTPUT_QUIET ERROR_QUIET)
    if(NOT made EQUAL 0 OR NOT added_to_git EQUAL 0)
        message(FATAL_ERROR "could not make a scratch checkout with git in ${SCRATCH}")
    endif()
endif()
execute_process(COMMAND ${CMAKE_COMMAND} "-DCLAIMS=${added};${existing}" -P ${check}
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REGEX REPLACE "[ \n]+" " " said "${out}${err}")
if(result EQUAL 0)
    message(FATAL_ERROR "the check passed on two files of the name tst_upload")
endif()
if(GIT)
    set(wanted "${added}: a test named tst_upload is built already, from ${existing}")
else()
    set(wanted "${added} and ${existing} both make a test named tst_upload")
endif()
string(FIND "${said}" "${wanted}" at)
if(at EQUAL -1)
    message(FATAL_ERROR "the check does not say \"${wanted}\":\n${said}")
endif()
file(REMOVE_RECURSE ${SCRATCH})
message(STATUS "every test outside a named folder stopped the check, named; so did a test name used twice, "
               "naming the new file")
