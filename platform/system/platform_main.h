// The virtual module's start: the platform stands up (command line, store,
// host link, radio), then the kit starts the "app thread", which runs the
// firmware entry from reset. Never returns; the process ends through
// platform_exit, a signal or a reset.
#pragma once

int platform_main(int argc, char** argv, void (*firmware_entry)());
