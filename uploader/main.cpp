/*
 * Runs uploader_main on standard output and exits with its status.
 */
#include <cstdio>

#include "uploader/uploader_main.h"

int main(int argc, char** argv) { return uploader_main(argc, argv, stdout); }
