# Data files under src/images/ become byte arrays compiled into the utility,
# so replacing an image is a matter of replacing its file.
function(pressforge_embed_images target)
  file(GLOB image_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/images/*.bin)
  foreach(image ${image_files})
    get_filename_component(name ${image} NAME_WE)
    set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded/${name}.cpp)
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -DINPUT=${image} -DOUTPUT=${out} -DNAME=${name}
              -P ${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake
      DEPENDS ${image} ${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake
      VERBATIM)
    target_sources(${target} PRIVATE ${out})
  endforeach()
endfunction()
