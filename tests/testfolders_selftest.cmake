# The check of testfolders.cmake on a scratch tree: a test in a folder that
# no call names and one in a subfolder of a named folder each stop it, named;
# the tests of the named folder alone pass.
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

file(WRITE ${SCRATCH}/tests/src/formelements/tst_newfolder.cpp "")
file(WRITE ${SCRATCH}/tests/src/upload/sub/tst_nested.cpp "")
file(WRITE ${SCRATCH}/tests/libsrc/filewrite/deeper/still/tst_deep.cpp "")
run_check(FALSE)
# The message wraps lines: names are looked for with the breaks taken out.
string(REGEX REPLACE "[ \n]+" " " said "${said}")
foreach(name src/formelements/tst_newfolder.cpp src/upload/sub/tst_nested.cpp
        libsrc/filewrite/deeper/still/tst_deep.cpp)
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
file(REMOVE_RECURSE ${SCRATCH})
message(STATUS "every test outside a named folder stopped the check, named")
