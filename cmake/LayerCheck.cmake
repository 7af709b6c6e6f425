# vorn_check_layers(LIBS lib ... FOLDERS dir ...): what links the shipped libraries sees
# their interfaces (include/, platform/include/) and nothing of their own folders: a source
# built against all of them fails to compile when any header of the folders is reachable,
# so a library that makes its own folder or a backend's public again stops the build.
function(vorn_check_layers)
  cmake_parse_arguments(A "" "" "LIBS;FOLDERS" ${ARGN})
  file(GLOB interfaces RELATIVE ${VORN_INCLUDE_DIR} ${VORN_INCLUDE_DIR}/*.h)
  file(GLOB platform_interfaces RELATIVE ${CMAKE_SOURCE_DIR}/platform/include
    ${CMAKE_SOURCE_DIR}/platform/include/*.h)
  list(APPEND interfaces ${platform_interfaces})
  set(checks "")
  foreach(folder ${A_FOLDERS})
    file(GLOB headers RELATIVE ${CMAKE_SOURCE_DIR}/${folder} ${CMAKE_SOURCE_DIR}/${folder}/*.h)
    foreach(header ${headers})
      if(header IN_LIST interfaces)
        message(FATAL_ERROR "${folder}/${header} has the name of an interface header")
      endif()
      # By its name and by its path below the folder above it (sim/SimLink.h).
      get_filename_component(last ${folder} NAME)
      foreach(name ${header} ${last}/${header})
        string(APPEND checks "#if __has_include(\"${name}\")\n"
          "#error \"${folder}/${header} is reachable from outside its library\"\n#endif\n")
      endforeach()
    endforeach()
  endforeach()
  set(source ${CMAKE_BINARY_DIR}/LayerCheck.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "${checks}")
  add_library(vorn_layer_check OBJECT ${source})
  target_link_libraries(vorn_layer_check PRIVATE ${A_LIBS})
endfunction()
