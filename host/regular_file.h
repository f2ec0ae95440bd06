// Opening a file the user named that must be a plain file (a store, an
// image). A FIFO, a device or a folder is refused without waiting: opening a
// FIFO for reading would otherwise block until some writer came along.
#pragma once
#include <fstream>
#include <string>

// The descriptor (read-only, close-on-exec, blocking reads) of the regular
// file at path; -1 with errno set when it cannot be opened, or with errno
// EINVAL when it is not a regular file. why, when given, gets the reason in
// words ("not a regular file (FIFO)", or strerror's text).
int open_regular_file(const char* path, std::string* why);

// Opens in on the regular file at path with the given mode; false, with in
// closed, when open_regular_file refuses it or the stream cannot open it.
bool open_regular_stream(const std::string& path, std::ifstream* in, std::ios::openmode mode);
