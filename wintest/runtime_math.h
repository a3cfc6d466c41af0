// The C runtime's own math, probed by the host itself (runtime_math.cpp).
#pragma once

#include "wintest/report.h"

namespace wintest {

void runtimeMath(Report& r);

}  // namespace wintest
