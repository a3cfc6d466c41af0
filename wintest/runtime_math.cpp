// The math functions the plug-in calls (floor, frexp, pow, fmin, fmax, fmod,
// fabs), probed directly over the ranges it uses them in and beyond. They are
// linked into each binary from its own C runtime (glibc's libm on Linux,
// MinGW-w64's on Windows), so a difference here names the function to avoid
// even when no output sample shows it yet. Lines start with "libm"; the
// comparison reports them separately from the plug-in's answers.
#include "wintest/runtime_math.h"

#include <cmath>
#include <vector>

#include "wintest/signals.h"

namespace wintest {

namespace {

double opaque(double v)
{
    volatile double keep = v;  // computed at run time, in the runtime's code
    return keep;
}

}  // namespace

void runtimeMath(Report& r)
{
    for (int n = -1100; n <= 1100; ++n) {
        r.key("libm pow2");
        r.dec(n);
        r.ch(' ');
        r.f64(std::pow(opaque(2.0), opaque(static_cast<double>(n))));
        r.end();
    }
    for (int k = -12; k <= 24; ++k) {
        r.key("libm pow10");
        r.dec(k);
        r.ch(' ');
        r.f64(std::pow(opaque(10.0), opaque(static_cast<double>(k))));
        r.end();
    }
    const double kMore[] = {0.1,
                            0.5,
                            1.5,
                            2.5,
                            -2.5,
                            4503599627370495.5,
                            9007199254740993.0,
                            123456.789,
                            99999999.0,
                            9999999.999,
                            0.99999999999999989,
                            -0.99999999999999989,
                            0x1.fffffep127,
                            0x1p-126,
                            0x1p-149,
                            0x1p-1074,
                            0x1p-1022};
    std::vector<double> values(kSpecials, kSpecials + kSpecialCount);
    values.insert(values.end(), kMore, kMore + sizeof kMore / sizeof kMore[0]);
    for (double v : values) {
        const double x = opaque(v);
        int e = 0;
        const double m = std::isfinite(x) ? std::frexp(x, &e) : 0.0;
        r.key("libm value");
        r.f64(x);
        r.text(" frexp ");
        r.f64(m);
        r.ch(' ');
        r.dec(e);
        r.text(" floor ");
        r.f64(std::floor(x));
        r.text(" fabs ");
        r.f64(std::fabs(x));
        r.text(" fmod10 ");
        r.f64(std::fmod(x, opaque(10.0)));
        r.text(" fmod1 ");
        r.f64(std::fmod(x, opaque(1.0)));
        r.text(" fmin ");
        r.f64(std::fmin(x, opaque(2.305929007734908)));
        r.ch(' ');
        r.f64(std::fmin(opaque(1.0), x));
        r.text(" fmax ");
        r.f64(std::fmax(x, opaque(-2.305929007734908)));
        r.ch(' ');
        r.f64(std::fmax(opaque(-1.0), x));
        r.end();
    }
}

}  // namespace wintest
