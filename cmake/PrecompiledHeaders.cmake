# Precompiled headers where most of the parsing goes: GoogleTest in every test
# source, wxWidgets in the window's library. A test target that links
# GoogleTest reuses the one header compiled by ravio_test_pch, so its flags
# must match that target's; those carrying the toolkit's flags (-pthread,
# _FILE_OFFSET_BITS) keep to themselves. GCC's -Winvalid-pch (with -Werror)
# stops the build should a reused header ever not fit.
# GCC's optimising builds go without: there a header read from a precompiled
# one loses its system-header status for the optimiser's warnings, and
# std::string's known false -Warray-bounds would fail the build. Clang, and
# GCC without optimisation (Debug), keep every warning with them.
# CMAKE_DISABLE_PRECOMPILE_HEADERS=ON builds without them.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" OR CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(RAVIO_PRECOMPILE_HEADERS ON)
else()
  set(RAVIO_PRECOMPILE_HEADERS OFF)
endif()

# The targets defined in a folder and in the folders below it.
function(ravio_targets_under dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    ravio_targets_under(${sub} found)
    list(APPEND targets ${found})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The targets a target links, directly or through the libraries it links.
function(ravio_link_closure target out)
  set(seen "")
  set(pending ${target})
  while(pending)
    list(POP_FRONT pending item)
    if(NOT TARGET ${item} OR item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${item})
    get_target_property(type ${item} TYPE)
    set(links "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${item} LINK_LIBRARIES)
      if(direct)
        list(APPEND links ${direct})
      endif()
    endif()
    get_target_property(interface ${item} INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(APPEND links ${interface})
    endif()
    foreach(link ${links})
      # $<LINK_ONLY:x> stands for x; other expressions are left alone.
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
      list(APPEND pending ${link})
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

function(ravio_precompile_test_headers tests_dir)
  if(NOT RAVIO_PRECOMPILE_HEADERS)
    return()
  endif()
  add_library(ravio_test_pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/precompiled_headers.cpp)
  target_link_libraries(ravio_test_pch PRIVATE GTest::gtest)
  target_precompile_headers(ravio_test_pch PRIVATE <gtest/gtest.h>)
  ravio_targets_under(${tests_dir} targets)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY)$")
      continue()
    endif()
    ravio_link_closure(${target} closure)
    if(("GTest::gtest" IN_LIST closure OR "GTest::GTest" IN_LIST closure) AND NOT "quorvex_gui" IN_LIST closure)
      target_precompile_headers(${target} REUSE_FROM ravio_test_pch)
    endif()
  endforeach()
endfunction()

# The toolkit's headers its sources include most.
function(ravio_precompile_window_headers target)
  if(NOT RAVIO_PRECOMPILE_HEADERS)
    return()
  endif()
  target_precompile_headers(${target} PRIVATE <wx/window.h> <wx/event.h> <wx/sizer.h> <wx/dialog.h>
                            <wx/textctrl.h> <wx/combobox.h> <wx/button.h> <wx/choice.h> <wx/msgdlg.h>)
endfunction()
