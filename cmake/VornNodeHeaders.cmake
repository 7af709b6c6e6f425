# vorn_find_node_headers(NODE_PREFIX prefix INCLUDE_PATH dir ...): sets the cache entries
# VORN_NODE_INCLUDE_DIR (node_api.h) and VORN_UV_INCLUDE_DIR (uv.h), or stops with a message
# naming the header that is missing and the Debian package that brings it.
#
# Debian splits them: node_api.h comes with libnode-dev in /usr/include/node, uv.h with
# libuv1-dev in /usr/include, while Node's own builds put both in <prefix>/include/node.
# node_api.h is looked for in the node folder of each directory of the compiler's include
# path, then in the one beside the running node; uv.h where the compiler will find it, which
# is the folder of node_api.h (given to it first), then its own include path.
function(vorn_find_node_headers)
  cmake_parse_arguments(A "" "NODE_PREFIX" "INCLUDE_PATH" ${ARGN})
  set(node_dirs "")
  foreach(dir ${A_INCLUDE_PATH})
    list(APPEND node_dirs ${dir}/node)
  endforeach()
  list(APPEND node_dirs ${A_NODE_PREFIX}/include/node)
  list(REMOVE_DUPLICATES node_dirs)
  find_path(VORN_NODE_INCLUDE_DIR node_api.h PATHS ${node_dirs} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT VORN_NODE_INCLUDE_DIR)
    list(JOIN node_dirs ", " where)
    message(FATAL_ERROR "Node's header node_api.h was not found (looked in ${where}); "
                        "install libnode-dev, or set VORN_NODE_INCLUDE_DIR to its folder")
  endif()
  find_path(VORN_UV_INCLUDE_DIR uv.h PATHS ${VORN_NODE_INCLUDE_DIR} ${A_INCLUDE_PATH} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT VORN_UV_INCLUDE_DIR)
    list(JOIN A_INCLUDE_PATH ", " where)
    message(FATAL_ERROR "libuv's header uv.h was not found (looked in ${VORN_NODE_INCLUDE_DIR}, ${where}); "
                        "install libuv1-dev, or set VORN_UV_INCLUDE_DIR to its folder")
  endif()
endfunction()
