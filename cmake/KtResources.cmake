# Resource scripts of the Windows programs. The project's version is written into a header in the
# build tree that every resource script may include as "resources/kt_version.h";
# kt_add_resources compiles a script with windres and links the object into a program.

configure_file(${PROJECT_SOURCE_DIR}/resources/kt_version.h.in ${CMAKE_BINARY_DIR}/generated/resources/kt_version.h
               @ONLY)

# kt_add_resources(TARGET RC script [DEPENDS file...] [INCLUDE_DIRS dir...])
# Files named in the script are looked up in the source root, the script's folder, the build
# tree's generated/ folder and INCLUDE_DIRS.
function(kt_add_resources target)
  cmake_parse_arguments(R "" "RC" "DEPENDS;INCLUDE_DIRS" ${ARGN})
  get_filename_component(rc_path ${R_RC} ABSOLUTE)
  get_filename_component(rc_dir ${rc_path} DIRECTORY)
  get_filename_component(rc_name ${rc_path} NAME_WE)
  set(object ${CMAKE_CURRENT_BINARY_DIR}/${rc_name}_rc.o)
  set(include_args --include-dir=${PROJECT_SOURCE_DIR} --include-dir=${rc_dir}
                   --include-dir=${CMAKE_BINARY_DIR}/generated)
  foreach(dir ${R_INCLUDE_DIRS})
    list(APPEND include_args --include-dir=${dir})
  endforeach()
  add_custom_command(OUTPUT ${object}
    COMMAND ${CMAKE_RC_COMPILER} ${include_args} -O coff -i ${rc_path} -o ${object}
    DEPENDS ${rc_path} ${CMAKE_BINARY_DIR}/generated/resources/kt_version.h
            ${PROJECT_SOURCE_DIR}/resources/version_info.rc ${R_DEPENDS}
    COMMENT "Compiling the resources of ${target}")
  add_custom_target(${target}_resources DEPENDS ${object})
  set_source_files_properties(${object} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
  target_sources(${target} PRIVATE ${object})
  add_dependencies(${target} ${target}_resources)
  set(${target}_RESOURCE_OBJECT ${object} PARENT_SCOPE)
endfunction()
