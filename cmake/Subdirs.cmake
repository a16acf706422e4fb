# add_existing_subdirectories(dir...): add each listed folder that has a
# CMakeLists.txt, so that parts of the tree can land one at a time.
function(add_existing_subdirectories)
  foreach(dir IN LISTS ARGN)
    if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt")
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()
