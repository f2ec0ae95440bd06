// Stepping the low three octets of a MAC address text up or down by one.
#pragma once
#include <string>

// mac: a text of exactly 17 characters (six hexadecimal octets at positions
// 0, 3, 6, 9, 12 and 15). Adds step (+1 or -1) to the last three octets as one
// number, with carry or borrow. Returns false, leaving mac alone, when the
// text is not 17 characters long or the step leaves 00:00:00-ff:ff:ff. The
// result is in lower case.
bool StepMacText(std::string* mac, int step);
