# The annotation classes: the gobject model (gobjects/, no window) and the
# graphics items that draw it, with the statistics window. Included by src/;
# the fuzzing build includes gobjects/gobjects.cmake alone.
set(QUILLARY_ANNOTATIONS_DIR ${CMAKE_CURRENT_LIST_DIR})
include(${QUILLARY_ANNOTATIONS_DIR}/gobjects/gobjects.cmake)
file(GLOB QUILLARY_ANNOTATIONS_PRIMITIVES CONFIGURE_DEPENDS
    ${QUILLARY_ANNOTATIONS_DIR}/primitives/*.cpp ${QUILLARY_ANNOTATIONS_DIR}/primitives/*.h)
add_library(quillary_annotations STATIC
    ${QUILLARY_ANNOTATIONS_DIR}/qgobjstatistics.cpp ${QUILLARY_ANNOTATIONS_DIR}/qgobjstatistics.h
    ${QUILLARY_ANNOTATIONS_PRIMITIVES})
set_target_properties(quillary_annotations PROPERTIES AUTOMOC ON)
target_include_directories(quillary_annotations PUBLIC ${QUILLARY_ANNOTATIONS_DIR} ${QUILLARY_ANNOTATIONS_DIR}/primitives)
target_link_libraries(quillary_annotations PUBLIC quillary_gobjects Qt6::Widgets)
