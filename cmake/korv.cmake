# Helpers shared by the folder CMakeLists files.

set(KORV_WARNINGS -Wall -Wextra -Wno-unused-parameter)
set_property(GLOBAL PROPERTY KORV_LIBRARIES "")

# korv_add_library(name [EXCLUDE file...] [LINK lib...])
# Builds the folder's *.cpp and *.c files (not recursive) into the static library korv_<name>.
function(korv_add_library name)
  cmake_parse_arguments(ARG "" "" "EXCLUDE;LINK" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(ex ${ARG_EXCLUDE})
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
  endforeach()
  if(NOT srcs)
    return()
  endif()
  add_library(korv_${name} STATIC ${srcs})
  target_include_directories(korv_${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_options(korv_${name} PRIVATE ${KORV_WARNINGS})
  if(ARG_LINK)
    target_link_libraries(korv_${name} PUBLIC ${ARG_LINK})
  endif()
  set_property(GLOBAL APPEND PROPERTY KORV_LIBRARIES korv_${name})
endfunction()

# Subsystems call each other in both directions (the core raises GPU work, the GPU raises
# interrupts), so every folder library links every other one; CMake repeats cyclic static
# libraries on the link line as needed.
function(korv_link_libraries_together)
  get_property(libs GLOBAL PROPERTY KORV_LIBRARIES)
  foreach(lib ${libs})
    set(others ${libs})
    list(REMOVE_ITEM others ${lib})
    if(others)
      target_link_libraries(${lib} PUBLIC ${others})
    endif()
    set_property(TARGET ${lib} PROPERTY LINK_INTERFACE_MULTIPLICITY 6)
  endforeach()
  add_library(korv_all INTERFACE)
  target_link_libraries(korv_all INTERFACE ${libs})
endfunction()
