# The module's application image (ravio800-fw.bin beside ravio800-fw): the
# boot loader's 512-byte header in front of the firmware program, so that the
# uploader's application mode has a real image to send.
add_executable(ravio_make_app_image
  ${PROJECT_SOURCE_DIR}/cmake/make_app_image.cpp
  ${PROJECT_SOURCE_DIR}/platform/bootloader/bootloader_app_header.cpp)
target_include_directories(ravio_make_app_image PRIVATE $<TARGET_PROPERTY:ravio_platform,INTERFACE_INCLUDE_DIRECTORIES>)
add_dependencies(ravio800-fw ravio_make_app_image)
add_custom_command(TARGET ravio800-fw POST_BUILD
  COMMAND ravio_make_app_image $<TARGET_FILE:ravio800-fw> $<TARGET_FILE_DIR:ravio800-fw>/ravio800-fw.bin
  COMMENT "Application image ravio800-fw.bin"
  VERBATIM)
