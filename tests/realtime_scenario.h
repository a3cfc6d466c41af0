// What every face promises its audio thread, checked alike for each: the
// calls a host makes there allocate nothing, free nothing, take no lock and
// make no system call. For the executables that carry the validator's
// counting shim (vst2host/host/alloc_counter.h), which a loaded library
// resolves to before the C library's, so that every call it makes on this
// thread inside the counted scope is seen.
#pragma once

#include <gtest/gtest.h>

#include "alloc_counter.h"

namespace facetest {

// At each rate a host may run: run(rate, counted) sets an instance up
// outside the count, hands its audio-thread calls to counted(calls), which
// runs them inside it, and checks their results. Then the shim is shown to
// see what a careless plug-in would do on this thread: careless() (making
// an instance, say) allocates within the count.
template <class Run, class Careless>
void expectAudioThreadCallsCountNothing(Run run, Careless careless)
{
    for (double rate : {44100.0, 96000.0, 705600.0}) {
        vst2host::alloc::CallCounts counts;
        run(rate, [&counts](auto&& calls) {
            vst2host::alloc::ScopedCounting scope(counts);
            calls();
        });
        if (::testing::Test::HasFatalFailure()) return;
        EXPECT_EQ(counts.allocations, 0) << rate;
        EXPECT_EQ(counts.frees, 0) << rate;
        EXPECT_EQ(counts.locks, 0) << rate;
        EXPECT_EQ(counts.syscalls, 0) << rate << (counts.firstCall != nullptr ? counts.firstCall : "");
    }

    vst2host::alloc::CallCounts control;
    {
        vst2host::alloc::ScopedCounting scope(control);
        careless();
    }
    EXPECT_GE(control.allocations, 1);
}

}  // namespace facetest
