# Boost for both builds. Debian's Boost headers serve MinGW as they are, but /usr/include must
# not reach the cross compiler (it holds glibc's headers), so only the boost/ folder is exposed.
set(_kt_boost_include ${CMAKE_BINARY_DIR}/boost-include)
if(NOT EXISTS ${_kt_boost_include}/boost)
  file(MAKE_DIRECTORY ${_kt_boost_include})
  file(CREATE_LINK /usr/include/boost ${_kt_boost_include}/boost SYMBOLIC)
endif()
add_library(kt_boost INTERFACE)
target_include_directories(kt_boost SYSTEM INTERFACE ${_kt_boost_include})
target_compile_definitions(kt_boost INTERFACE BOOST_ALL_NO_LIB BOOST_ASIO_NO_DEPRECATED)

# Boost.Program_options has no MinGW build in Debian; scripts/setup.sh fetches its sources from
# Debian's boost1.74 source package, the same version as the headers. The native build compiles
# the same sources (with its sanitizers), so both programs parse their command line alike.
set(_kt_po_src ${KT_DEPS_DIR}/boost_program_options/src)
if(NOT EXISTS ${_kt_po_src}/cmdline.cpp)
  message(FATAL_ERROR "Boost.Program_options sources missing in ${_kt_po_src}: run scripts/setup.sh")
endif()
add_library(boost_program_options STATIC
  ${_kt_po_src}/cmdline.cpp ${_kt_po_src}/config_file.cpp ${_kt_po_src}/convert.cpp
  ${_kt_po_src}/options_description.cpp ${_kt_po_src}/parsers.cpp
  ${_kt_po_src}/positional_options.cpp ${_kt_po_src}/split.cpp
  ${_kt_po_src}/utf8_codecvt_facet.cpp ${_kt_po_src}/value_semantic.cpp
  ${_kt_po_src}/variables_map.cpp ${_kt_po_src}/winmain.cpp)
target_link_libraries(boost_program_options PUBLIC kt_boost)
target_compile_options(boost_program_options PRIVATE -w)
# Its sources include the old <boost/bind.hpp>, which prints a deprecation page per file unless
# the global placeholders are asked for; they are only used inside these sources.
target_compile_definitions(boost_program_options PRIVATE BOOST_BIND_GLOBAL_PLACEHOLDERS)
