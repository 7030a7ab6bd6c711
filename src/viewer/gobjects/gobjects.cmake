# The gobject model: the gobject value type and its kinds, the gobject XML,
# the tree model and the statistics. No window: the fuzzing build takes it
# alone, with Qt Core, Gui and Xml.
set(QUILLARY_GOBJECTS_DIR ${CMAKE_CURRENT_LIST_DIR})
file(GLOB QUILLARY_GOBJECTS_SOURCES CONFIGURE_DEPENDS ${QUILLARY_GOBJECTS_DIR}/*.cpp ${QUILLARY_GOBJECTS_DIR}/*.h)
add_library(quillary_gobjects STATIC ${QUILLARY_GOBJECTS_SOURCES})
set_target_properties(quillary_gobjects PROPERTIES AUTOMOC ON)
target_include_directories(quillary_gobjects PUBLIC ${QUILLARY_GOBJECTS_DIR})
target_link_libraries(quillary_gobjects PUBLIC Qt6::Gui Qt6::Xml)
