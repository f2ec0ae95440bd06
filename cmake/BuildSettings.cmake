# Built-in secrets and defaults of the module live here as cache variables, so a
# product build can set its own values without touching the code:
#   cmake -DRAVIO_DEFAULT_WEB_LOGIN=... ..
# Each becomes a compile definition on the firmware targets (see firmware/).

# Each setting with its factory value, the one the documents give. A build
# that sets any other value is told so (RAVIO_FACTORY_BUILD_SETTINGS 0), so the
# test holding the documented values stands aside for it.
set(ravio_factory_settings 1)
function(ravio_setting name factory description)
  set(${name} "${factory}" CACHE STRING "${description}")
  if(NOT "${${name}}" STREQUAL "${factory}")
    set(ravio_factory_settings 0 PARENT_SCOPE)
  endif()
endfunction()

ravio_setting(RAVIO_DEFAULT_PASSPHRASE "40872916"
    "Factory passphrase of the station and the soft access point (8-63 characters)")
ravio_setting(RAVIO_LAUNCH_PASSPHRASE "406813572"
    "Passphrase of the soft access point that the AP-mode launch sets up (8-63 characters)")
ravio_setting(RAVIO_DEFAULT_WEB_LOGIN "pqzet"
    "Factory user name and password of the configuration web site (1-20 characters)")
ravio_setting(RAVIO_DEFAULT_WPS_PIN "47193857"
    "WPS PIN used when none is given (8 digits with a valid check digit)")
ravio_setting(RAVIO_P2P_WPS_PIN "47193857"
    "WPS PIN the module uses to join a Wi-Fi Direct group (8 digits with a valid check digit)")
ravio_setting(RAVIO_WEB_WPS_PIN "29186051"
    "WPS PIN the web page offers pre-filled (8 digits)")

function(ravio_check_text name min_length max_length)
  string(LENGTH "${${name}}" length)
  if(length LESS ${min_length} OR length GREATER ${max_length})
    message(FATAL_ERROR "${name} must hold ${min_length} to ${max_length} characters")
  endif()
  # The value becomes a C string literal: keep it to printable ASCII without
  # quote or backslash so it cannot change the code it lands in.
  if("${${name}}" MATCHES "[^ -~]" OR "${${name}}" MATCHES "[\"\\\\]")
    message(FATAL_ERROR "${name} may hold printable ASCII other than \" and \\ only")
  endif()
endfunction()

# A WPS PIN is seven digits and a check digit: 3 x (odd places) + (even places)
# + check is a multiple of 10.
function(ravio_check_wps_pin name)
  if(NOT "${${name}}" MATCHES "^[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]$")
    message(FATAL_ERROR "${name} must be 8 decimal digits")
  endif()
  set(sum 0)
  foreach(place RANGE 0 7)
    string(SUBSTRING "${${name}}" ${place} 1 digit)
    math(EXPR weight "3 - 2 * (${place} % 2)")
    math(EXPR sum "${sum} + ${weight} * ${digit}")
  endforeach()
  math(EXPR rest "${sum} % 10")
  if(NOT rest EQUAL 0)
    message(FATAL_ERROR "${name} has no valid WPS check digit")
  endif()
endfunction()

ravio_check_text(RAVIO_DEFAULT_PASSPHRASE 8 63)
ravio_check_text(RAVIO_LAUNCH_PASSPHRASE 8 63)
ravio_check_text(RAVIO_DEFAULT_WEB_LOGIN 1 20)
ravio_check_wps_pin(RAVIO_DEFAULT_WPS_PIN)
ravio_check_wps_pin(RAVIO_P2P_WPS_PIN)
if(NOT "${RAVIO_WEB_WPS_PIN}" MATCHES "^[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]$")
  message(FATAL_ERROR "RAVIO_WEB_WPS_PIN must be 8 decimal digits")
endif()

set(ravio_defines "")
foreach(name RAVIO_DEFAULT_PASSPHRASE RAVIO_LAUNCH_PASSPHRASE RAVIO_DEFAULT_WEB_LOGIN
             RAVIO_DEFAULT_WPS_PIN RAVIO_P2P_WPS_PIN RAVIO_WEB_WPS_PIN)
  list(APPEND ravio_defines "${name}=\"${${name}}\"")
endforeach()
list(APPEND ravio_defines "RAVIO_FACTORY_BUILD_SETTINGS=${ravio_factory_settings}")
set(RAVIO_BUILD_SETTINGS_DEFINES "${ravio_defines}" CACHE INTERNAL "")
