# The web site's static files become byte arrays of the firmware at build
# time: firmware/web/web_resources.txt lists them (path, Content-Type, file),
# EmbedWebResources.cmake writes web_resource_data.cpp into the build tree,
# and an edited file or list re-runs it.
set(RAVIO_WEB_DIR ${PROJECT_SOURCE_DIR}/firmware/web)
set(RAVIO_WEB_LIST ${RAVIO_WEB_DIR}/web_resources.txt)
set(RAVIO_WEB_DATA ${CMAKE_CURRENT_BINARY_DIR}/web/web_resource_data.cpp)

# The files the list names, so that the step depends on each of them.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${RAVIO_WEB_LIST})
file(STRINGS ${RAVIO_WEB_LIST} ravio_web_rows REGEX "^/")
set(ravio_web_files "")
foreach(row ${ravio_web_rows})
  string(REGEX REPLACE "^[^ ]+ [^ ]+ " "" file "${row}")
  list(APPEND ravio_web_files ${RAVIO_WEB_DIR}/resources/${file})
endforeach()

add_custom_command(
  OUTPUT ${RAVIO_WEB_DATA}
  COMMAND ${CMAKE_COMMAND}
          -DLIST=${RAVIO_WEB_LIST}
          -DRESOURCE_DIR=${RAVIO_WEB_DIR}/resources
          -DOUTPUT=${RAVIO_WEB_DATA}
          -DWEB_WPS_PIN=${RAVIO_WEB_WPS_PIN}
          -P ${PROJECT_SOURCE_DIR}/cmake/EmbedWebResources.cmake
  DEPENDS ${RAVIO_WEB_LIST} ${ravio_web_files} ${PROJECT_SOURCE_DIR}/cmake/EmbedWebResources.cmake
  COMMENT "Web site files into web_resource_data.cpp"
  VERBATIM)
target_sources(ravio_firmware_web PRIVATE ${RAVIO_WEB_DATA})
