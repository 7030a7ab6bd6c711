# Which tst_*.cpp become tests. A folder of tests is named by a call of
# quillary_add_tests, and its own tst_*.cpp are built, not its subfolders'
# (they would be linked with the wrong libraries). A tst_*.cpp that no call
# names would be neither built nor run, without a word: configuring fails
# naming it instead.
#
# As a script it checks a tree of tests alone, as configuring does:
#   cmake -DTESTS=<a tests/ folder> "-DFOLDERS=src/upload;..." -P testfolders.cmake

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

# Fails naming every tst_*.cpp below the trees of root that is not among
# the built sources.
function(quillary_check_test_sources root trees built)
    set(stray)
    foreach(tree ${trees})
        file(GLOB_RECURSE found ${QUILLARY_GLOB_DEPENDS} ${root}/${tree}/tst_*.cpp)
        foreach(source ${found})
            if(NOT source IN_LIST built)
                file(RELATIVE_PATH name ${root} ${source})
                list(APPEND stray ${name})
            endif()
        endforeach()
    endforeach()
    if(stray)
        list(SORT stray)
        list(JOIN stray "\n  " names)
        message(FATAL_ERROR "These tests are in a folder that no quillary_add_tests call names, so they "
                            "would be neither built nor run:\n  ${names}\nName their folder in a call, "
                            "with the libraries its tests link, or move them into a folder that is named.")
    endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    if(NOT TESTS)
        message(FATAL_ERROR "give the tests' folder: cmake -DTESTS=... -DFOLDERS=... -P ${CMAKE_CURRENT_LIST_FILE}")
    endif()
    set(built)
    foreach(folder ${FOLDERS})
        quillary_test_sources(sources ${TESTS} ${folder})
        list(APPEND built ${sources})
    endforeach()
    quillary_check_test_sources(${TESTS} "libsrc;src" "${built}")
endif()
