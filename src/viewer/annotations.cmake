# The annotation classes: the gobject tree model, the gobject XML and the
# graphics items. Included by src/ and by the fuzzing build, which needs
# the XML reader without the rest of the program.
set(QUILLARY_ANNOTATIONS_DIR ${CMAKE_CURRENT_LIST_DIR})
file(GLOB QUILLARY_ANNOTATIONS_PRIMITIVES CONFIGURE_DEPENDS
    ${QUILLARY_ANNOTATIONS_DIR}/primitives/*.cpp ${QUILLARY_ANNOTATIONS_DIR}/primitives/*.h)
add_library(quillary_annotations STATIC
    ${QUILLARY_ANNOTATIONS_DIR}/treeitem.cpp ${QUILLARY_ANNOTATIONS_DIR}/treeitem.h
    ${QUILLARY_ANNOTATIONS_DIR}/treemodel.cpp ${QUILLARY_ANNOTATIONS_DIR}/treemodel.h
    ${QUILLARY_ANNOTATIONS_DIR}/gobjectxml.cpp ${QUILLARY_ANNOTATIONS_DIR}/gobjectxml.h
    ${QUILLARY_ANNOTATIONS_DIR}/gobjecttemplates.cpp
    ${QUILLARY_ANNOTATIONS_DIR}/qgobjstatistics.cpp ${QUILLARY_ANNOTATIONS_DIR}/qgobjstatistics.h
    ${QUILLARY_ANNOTATIONS_PRIMITIVES})
set_target_properties(quillary_annotations PROPERTIES AUTOMOC ON)
target_include_directories(quillary_annotations PUBLIC ${QUILLARY_ANNOTATIONS_DIR} ${QUILLARY_ANNOTATIONS_DIR}/primitives)
target_link_libraries(quillary_annotations PUBLIC Qt6::Widgets Qt6::Xml)
