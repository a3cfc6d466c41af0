// Tests parameterized over the kernel table: one instance per row, named
// after it, so that a new row is tested without another line here.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "dsp/block_dispatch.h"

namespace fernquill::detail {

// Names the kernel in gtest's messages rather than its address.
inline void PrintTo(const Kernel* kernel, std::ostream* os)
{
    *os << kernel->name;
}

}  // namespace fernquill::detail

namespace fernquill::test {

inline std::vector<const detail::Kernel*> everyKernel()
{
    std::vector<const detail::Kernel*> all;
    for (const detail::Kernel& k : detail::kernels()) {
        all.push_back(&k);
    }
    return all;
}

// gtest names allow letters, digits and underscores only.
inline std::string kernelTestName(const ::testing::TestParamInfo<const detail::Kernel*>& info)
{
    std::string name = info.param->name;
    for (char& c : name) {
        c = std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
    }
    return name;
}

}  // namespace fernquill::test
