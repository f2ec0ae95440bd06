# The module's application image (ravio800-fw.bin beside ravio800-fw): the
# boot loader's 512-byte header in front of the firmware program, so that the
# uploader's application mode has a real image to send. The program goes in
# stripped: its debug information alone would take the image past the
# uploader's 10000 blocks.
if(NOT CMAKE_STRIP)
  message(FATAL_ERROR "the application image needs strip (binutils)")
endif()
add_executable(ravio_make_app_image
  ${PROJECT_SOURCE_DIR}/cmake/make_app_image.cpp
  ${PROJECT_SOURCE_DIR}/platform/bootloader/bootloader_app_header.cpp)
target_include_directories(ravio_make_app_image PRIVATE $<TARGET_PROPERTY:ravio_platform,INTERFACE_INCLUDE_DIRECTORIES>)
add_dependencies(ravio800-fw ravio_make_app_image)
set(RAVIO_STRIPPED_PROGRAM $<TARGET_FILE_DIR:ravio800-fw>/ravio800-fw.stripped)
add_custom_command(TARGET ravio800-fw POST_BUILD
  COMMAND ${CMAKE_STRIP} -o ${RAVIO_STRIPPED_PROGRAM} $<TARGET_FILE:ravio800-fw>
  COMMAND ravio_make_app_image ${RAVIO_STRIPPED_PROGRAM} $<TARGET_FILE_DIR:ravio800-fw>/ravio800-fw.bin
  COMMAND ${CMAKE_COMMAND} -E remove ${RAVIO_STRIPPED_PROGRAM}
  COMMENT "Application image ravio800-fw.bin"
  VERBATIM)
