# How the libraries see each other. Each library publishes its headers under
# its own name ("firmware/...", "platform/...", "host/...", "tool/core/...",
# "uploader/...") in a folder of the build tree that holds nothing else, so a
# target can include only what the libraries it links publish: a wrong-way
# include (the platform reaching into the firmware, the firmware into a
# platform internal) does not compile. Headers named *_internal.h stay private
# to their library; its own sources, and the tests that link
# <library>_internals, see them.
#
# A library made of one folder of the current directory (the firmware's
# subsystems) names that folder third: only its headers are published, as
# "<name>/<folder>/...".
function(ravio_publish_headers target name)
  set(public_root ${CMAKE_BINARY_DIR}/published/${target})
  set(private_root ${CMAKE_BINARY_DIR}/published/${target}_internals)
  file(REMOVE_RECURSE ${public_root} ${private_root})
  set(folders ${ARGN})
  if(NOT folders)
    set(folders .)
  endif()
  set(headers "")
  foreach(folder ${folders})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
         ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.h)
    list(APPEND headers ${found})
  endforeach()
  foreach(header ${headers})
    if(header MATCHES "_internal\\.h$")
      set(root ${private_root})
    else()
      set(root ${public_root})
    endif()
    get_filename_component(folder ${root}/${name}/${header} DIRECTORY)
    file(MAKE_DIRECTORY ${folder})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${header} ${root}/${name}/${header} SYMBOLIC)
  endforeach()
  file(MAKE_DIRECTORY ${public_root} ${private_root})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${public_root})
  else()
    target_include_directories(${target} PUBLIC ${public_root} PRIVATE ${private_root})
    add_library(${target}_internals INTERFACE)
    target_include_directories(${target}_internals INTERFACE ${private_root})
    target_link_libraries(${target}_internals INTERFACE ${target})
  endif()
endfunction()
