// The built-in air: air/example.toml, turned into bytes at build time so the
// example in the repository and the default can never drift apart.
#include "platform/air/air_file.h"

const char air_default_text[] = {
#include "air_example_toml.inc"
};
const size_t air_default_length = sizeof(air_default_text);
