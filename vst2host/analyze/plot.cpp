/*
 * Paints the fixed part of a panel and feeds encoded PNG bytes to an open descriptor. drawFrame
 * works back to front, so fill, grid, border and labels must keep their order, and it turns tick
 * values into pixels through the panel's Axes. writeToFd is independent of it and shares no state.
 */
#include "analyze/plot.h"

#include <unistd.h>

namespace vst2host::analysis {

// Frame, grid, tick labels and axis titles for one panel.
void drawFrame(cairo_t* cr, const Axes& a, const std::vector<double>& xticks, const std::vector<double>& xminor,
               const std::vector<double>& yticks, const std::vector<std::string>& xlabels, const std::string& title,
               const std::string& subtitle, const std::string& xtitle, const std::string& ytitle)
{
    setColor(cr, 0xfbfbfd);
    cairo_rectangle(cr, a.x, a.y, a.w, a.h);
    cairo_fill(cr);
    cairo_set_line_width(cr, 1.0);
    setColor(cr, 0xececf0);
    for (double v : xminor) {
        // Rounding and adding 0.5 centres the one-pixel line on a pixel column, so it stays sharp:
        // 100.3 becomes 100.5 and fills column 100 alone.
        cairo_move_to(cr, std::round(a.px(v)) + 0.5, a.y);
        cairo_line_to(cr, std::round(a.px(v)) + 0.5, a.y + a.h);
    }
    cairo_stroke(cr);
    setColor(cr, 0xd6d6de);
    for (double v : xticks) {
        cairo_move_to(cr, std::round(a.px(v)) + 0.5, a.y);
        cairo_line_to(cr, std::round(a.px(v)) + 0.5, a.y + a.h);
    }
    for (double v : yticks) {
        cairo_move_to(cr, a.x, std::round(a.py(v)) + 0.5);
        cairo_line_to(cr, a.x + a.w, std::round(a.py(v)) + 0.5);
    }
    cairo_stroke(cr);
    setColor(cr, 0x55555f);
    cairo_rectangle(cr, a.x + 0.5, a.y + 0.5, a.w, a.h);
    cairo_stroke(cr);
    setColor(cr, 0x33333a);
    // xlabels is indexed by xticks, so it needs at least as many entries.
    for (std::size_t i = 0; i < xticks.size(); ++i)
        text(cr, a.px(xticks[i]), a.y + a.h + 20, xlabels[i], 13, Align::Centre);
    for (double v : yticks)
        text(cr, a.x - 8, a.py(v) + 4.5, fmt("%g", v), 13, Align::Right);
    text(cr, a.x + a.w / 2, a.y + a.h + 46, xtitle, 14, Align::Centre);
    text(cr, a.x - 52, a.y + a.h / 2, ytitle, 14, Align::Centre, false, -M_PI / 2);
    setColor(cr, 0x1c1c22);
    text(cr, a.x, a.y - 30, title, 18, Align::Left, true);
    setColor(cr, 0x5a5a66);
    text(cr, a.x, a.y - 10, subtitle, 13, Align::Left);
}

cairo_status_t writeToFd(void* closure, const unsigned char* data, unsigned int length)
{
    const int fd = *static_cast<int*>(closure);
    while (length > 0) {
        // write may take fewer bytes than asked: of 1000 with 600 taken, the loop goes on with the
        // last 400.
        const ssize_t n = ::write(fd, data, length);
        if (n <= 0) return CAIRO_STATUS_WRITE_ERROR;
        data += n;
        length -= static_cast<unsigned>(n);
    }
    return CAIRO_STATUS_SUCCESS;
}

} // namespace vst2host::analysis
