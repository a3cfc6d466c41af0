// End-to-end tests of `vst2host analyze`: the pictures it writes and the
// figures it prints, through the real binary.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "../host_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace hosttest;

TEST_F(Vst2Host, AnalyzeWritesAPngCairoCanReadBack)
{
    std::vector<std::string> plugins = {FIXTURE_GAIN};
#ifdef FERNQUILL_SO
    plugins.push_back(FERNQUILL_SO);
#endif
    for (const auto& plugin : plugins) {
        const std::string png = path("picture.png");
        const Result r = run({"analyze", plugin, "--out", png, "--param", "0=0.4", "--rate", "44100"});
        ASSERT_EQ(r.status, 0) << plugin << ": " << r.err;
        const std::string data = slurp(png);
        ASSERT_GT(data.size(), 20000u) << "a picture this small has lost its content";
        EXPECT_EQ(data.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
        cairo_surface_t* surface = cairo_image_surface_create_from_png(png.c_str());
        ASSERT_EQ(cairo_surface_status(surface), CAIRO_STATUS_SUCCESS);
        EXPECT_GE(cairo_image_surface_get_width(surface), 800);
        EXPECT_GE(cairo_image_surface_get_height(surface), 400);
        cairo_surface_destroy(surface);
        fs::remove(png);
    }
    const Result bad = run({"analyze", FIXTURE_GAIN, "--out", path("picture.jpg")});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("PNG"), std::string::npos);
    EXPECT_EQ(listing(), std::set<std::string>{});
}

// One line per rate, in the order given, of gains measured with stepped
// sines: a plain gain of 0.5 is -6.02 dB at every frequency and every rate.
TEST_F(Vst2Host, AnalyzeResponseDrawsOneCurvePerRate)
{
    const std::string png = path("response.png");
    const Result r = run(
        {"analyze", FIXTURE_GAIN, "--out", png, "--response", "--param", "0=0.25", "--rate", "96k", "--rate", "22050"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "wrote " + png +
                         ": frequency response 20 Hz .. 20 kHz, -12 dBFS sines\n"
                         "96000 Hz: -6.02 dB at 1 kHz, 0.00 dB at 15 kHz re 1 kHz\n"
                         "22050 Hz: -6.02 dB at 1 kHz\n");
    cairo_surface_t* surface = cairo_image_surface_create_from_png(png.c_str());
    ASSERT_EQ(cairo_surface_status(surface), CAIRO_STATUS_SUCCESS);
    EXPECT_GE(cairo_image_surface_get_width(surface), 800);
    cairo_surface_destroy(surface);
#ifdef FERNQUILL_SO
    // Fernquill's smoothing grows with the rate: 15 kHz loses about a decibel
    // against 1 kHz at 48 kHz, and several more at 192 kHz.
    const Result f = run({"analyze", FERNQUILL_SO, "--out", png, "--response", "--rate", "48k", "--rate", "192k"});
    ASSERT_EQ(f.status, 0) << f.err;
    double at48 = 0.0, at192 = 0.0;
    const auto line48 = f.out.find("48000 Hz: "), line192 = f.out.find("192000 Hz: ");
    ASSERT_NE(line48, std::string::npos) << f.out;
    ASSERT_NE(line192, std::string::npos) << f.out;
    ASSERT_EQ(std::sscanf(f.out.c_str() + f.out.find("dB at 1 kHz, ", line48), "dB at 1 kHz, %lf", &at48), 1);
    ASSERT_EQ(std::sscanf(f.out.c_str() + f.out.find("dB at 1 kHz, ", line192), "dB at 1 kHz, %lf", &at192), 1);
    EXPECT_NEAR(at48, -1.0, 0.3) << f.out;
    EXPECT_LT(at192, at48 - 3.0) << f.out;
#endif
}

} // namespace
