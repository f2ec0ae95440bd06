// The waiting rule of the search functions: wait a period, give up on a stop
// request or after count + 1 checks, check, repeat.
#pragma once
#include <cstdint>
#include <functional>

// 1 as soon as check holds, else 0. A count below 0 checks nothing.
int PollForCondition(int32_t periodMs, int32_t count, const std::function<bool()>& check);
