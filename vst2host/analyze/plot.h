// Drawing with cairo for analyze's pictures: a panel's axes and frame, text,
// numbers as people write them, and writing a PNG through a descriptor.
// Knows no measurement.
#pragma once

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace vst2host::analysis {

struct Axes {
    double x, y, w, h; // plot area in pixels
    double xmin, xmax, ymin, ymax;
    bool logX;
    double px(double v) const
    {
        const double t = logX ? (std::log10(v) - std::log10(xmin)) / (std::log10(xmax) - std::log10(xmin))
                              : (v - xmin) / (xmax - xmin);
        return x + t * w;
    }
    double py(double v) const
    {
        // A plug-in that puts out NaN or infinity still gets a drawable point.
        if (std::isnan(v)) v = ymin;
        return y + h - (std::clamp(v, ymin, ymax) - ymin) / (ymax - ymin) * h;
    }
};

inline void setColor(cairo_t* cr, unsigned rgb, double alpha = 1.0)
{
    cairo_set_source_rgba(cr, ((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0, alpha);
}

enum class Align { Left, Centre, Right };

inline void text(cairo_t* cr, double x, double y, const std::string& s, double size, Align align, bool bold = false,
                 double angle = 0.0)
{
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_text_extents_t ext;
    cairo_text_extents(cr, s.c_str(), &ext);
    const double dx = align == Align::Left ? 0.0 : align == Align::Centre ? -ext.x_advance / 2 : -ext.x_advance;
    cairo_save(cr);
    cairo_translate(cr, x, y);
    cairo_rotate(cr, angle);
    cairo_move_to(cr, dx, 0);
    cairo_show_text(cr, s.c_str());
    cairo_restore(cr);
}

inline std::string fmt(const char* f, double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, f, v);
    // A value that rounds to zero reads "0.00", not "-0.00".
    if (buf[0] == '-' && std::strspn(buf + 1, "0.") == std::strlen(buf + 1)) return buf + 1;
    return buf;
}

inline std::string hzLabel(double f)
{
    return f >= 1000.0 ? fmt("%gk", f / 1000.0) : fmt("%g", f);
}

// Frame, grid, tick labels and axis titles for one panel.
// Frame, grid, tick labels and axis titles for one panel.
void drawFrame(cairo_t* cr, const Axes& a, const std::vector<double>& xticks, const std::vector<double>& xminor,
               const std::vector<double>& yticks, const std::vector<std::string>& xlabels, const std::string& title,
               const std::string& subtitle, const std::string& xtitle, const std::string& ytitle);

// A cairo write function for an open descriptor (`closure` points at it).
cairo_status_t writeToFd(void* closure, const unsigned char* data, unsigned int length);

} // namespace vst2host::analysis
