# Which tst_*.cpp become tests. A folder of tests is named by a call of
# quillary_add_tests, and its own tst_*.cpp are built, not its subfolders'
# (they would be linked with the wrong libraries). A tst_*.cpp anywhere below
# tests/ that no call names would be neither built nor run, without a word:
# configuring fails naming it instead. So does a second file of a test's
# name, naming the file that came in new.
#
# As a script it checks a tree of tests alone, as configuring does:
#   cmake -DTESTS=<a tests/ folder> "-DFOLDERS=src/upload;..." -P testfolders.cmake
# and, given CLAIMS, claims the test name of each file in turn, as the calls
# of quillary_add_tests do:
#   cmake "-DCLAIMS=<file>;<file>..." -P testfolders.cmake

# Globs given CONFIGURE_DEPENDS see a new file at the next build; a script
# runs once and may not ask for that.
if(CMAKE_SCRIPT_MODE_FILE)
    cmake_minimum_required(VERSION 3.25)
    set(QUILLARY_GLOB_DEPENDS)
else()
    set(QUILLARY_GLOB_DEPENDS CONFIGURE_DEPENDS)
endif()

# The tests of folder (below root), without its subfolders'.
function(quillary_test_sources out root folder)
    file(GLOB sources ${QUILLARY_GLOB_DEPENDS} ${root}/${folder}/tst_*.cpp)
    list(SORT sources)
    set(${out} ${sources} PARENT_SCOPE)
endfunction()

# Fails naming every tst_*.cpp below root, at any depth, that is not among
# the built sources.
function(quillary_check_test_sources root built)
    set(stray)
    file(GLOB_RECURSE found ${QUILLARY_GLOB_DEPENDS} ${root}/tst_*.cpp)
    foreach(source ${found})
        if(NOT source IN_LIST built)
            file(RELATIVE_PATH name ${root} ${source})
            list(APPEND stray ${name})
        endif()
    endforeach()
    if(stray)
        list(SORT stray)
        list(JOIN stray "\n  " names)
        message(FATAL_ERROR "These tests are in a folder that no quillary_add_tests call names, so they "
                            "would be neither built nor run:\n  ${names}\nName their folder in a call, "
                            "with the libraries its tests link, or move them into a folder that is named.")
    endif()
endfunction()

# Whether git tracks path: 1, 0, or "" when git cannot say (no git, no checkout).
function(quillary_tracked_by_git out path)
    set(answer "")
    find_program(QUILLARY_GIT git)
    get_filename_component(dir ${path} DIRECTORY)
    if(QUILLARY_GIT AND IS_DIRECTORY ${dir})
        execute_process(COMMAND ${QUILLARY_GIT} -C ${dir} rev-parse --is-inside-work-tree
                        RESULT_VARIABLE inside OUTPUT_QUIET ERROR_QUIET)
        if(inside EQUAL 0)
            execute_process(COMMAND ${QUILLARY_GIT} -C ${dir} ls-files --error-unmatch ${path}
                            RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
            if(result EQUAL 0)
                set(answer 1)
            else()
                set(answer 0)
            endif()
        endif()
    endif()
    set(${out} "${answer}" PARENT_SCOPE)
endfunction()

# Claims the test name of source (its file name), or fails when another file
# claimed it before. The folders are named in a fixed order, so the file
# that came in new may be either: the one git does not track yet is named
# as such; when git cannot tell, both are named.
function(quillary_claim_test_name source)
    get_filename_component(name ${source} NAME_WE)
    get_property(earlier GLOBAL PROPERTY QUILLARY_TEST_FILE_${name})
    if(NOT earlier)
        if(NOT CMAKE_SCRIPT_MODE_FILE AND TARGET ${name})
            message(FATAL_ERROR "${source}: the build has a target named ${name} already; "
                                "give the test file a name of its own")
        endif()
        set_property(GLOBAL PROPERTY QUILLARY_TEST_FILE_${name} ${source})
        return()
    endif()
    quillary_tracked_by_git(earlier_tracked ${earlier})
    quillary_tracked_by_git(source_tracked ${source})
    if(earlier_tracked STREQUAL "1" AND source_tracked STREQUAL "0")
        set(new ${source})
        set(old ${earlier})
    elseif(earlier_tracked STREQUAL "0" AND source_tracked STREQUAL "1")
        set(new ${earlier})
        set(old ${source})
    else()
        message(FATAL_ERROR "${earlier} and ${source} both make a test named ${name}; "
                            "give one of them a name of its own")
    endif()
    message(FATAL_ERROR "${new}: a test named ${name} is built already, from ${old}; "
                        "give the new file a name of its own")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    if(CLAIMS)
        foreach(source ${CLAIMS})
            quillary_claim_test_name(${source})
        endforeach()
        return()
    endif()
    if(NOT TESTS)
        message(FATAL_ERROR "give the tests' folder: cmake -DTESTS=... -DFOLDERS=... -P ${CMAKE_CURRENT_LIST_FILE}")
    endif()
    set(built)
    foreach(folder ${FOLDERS})
        quillary_test_sources(sources ${TESTS} ${folder})
        list(APPEND built ${sources})
    endforeach()
    quillary_check_test_sources(${TESTS} "${built}")
endif()
