# Built-in secrets and defaults of the module live here as cache variables, so a
# product build can set its own values without touching the code:
#   cmake -DRAVIO_DEFAULT_WEB_PASSWORD=... ..
# Each becomes a compile definition on the firmware targets (see firmware/).
set(RAVIO_BUILD_SETTINGS_DEFINES "" CACHE INTERNAL "")
