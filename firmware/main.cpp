// ravio800-fw: one process is one module. The platform stands up (command
// line, store, host link, radio), then runs the firmware from reset on the
// "app thread".
#include "firmware/app/app_main.h"
#include "platform/system/platform_main.h"

int main(int argc, char** argv) { return platform_main(argc, argv, application_start); }
