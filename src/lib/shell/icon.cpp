/*
 * Rasterises the window icon during compilation. draw tests sixteen sample points per pixel
 * against a rounded square and a broom, made of a capsule-shaped handle and a quadrilateral head.
 * The result initialises window_icon_rgba, so only the finished bytes are built in.
 */
#include "shell/icon.hpp"

// A white broom on a blue rounded square, drawn at compile time with 4 x 4 supersampling
// so the edges are smooth without shipping an image file.

namespace sweepwell::shell {

namespace {

struct Point {
    double x, y;
};

constexpr double cross(Point o, Point a, Point b) {
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

// Measures how far the point lies outside the square spanning 8 to 24 on each axis, and keeps it
// when that distance is at most 7.5. The shape runs from 0.5 to 31.5 with round corners: at (0.5,
// 16), dx is 7.5, which exactly meets the limit.
constexpr bool in_rounded_square(Point p) {
    constexpr double lo = 8, hi = 24, radius = 7.5;
    double dx = p.x < lo ? lo - p.x : (p.x > hi ? p.x - hi : 0);
    double dy = p.y < lo ? lo - p.y : (p.y > hi ? p.y - hi : 0);
    return dx * dx + dy * dy <= radius * radius;
}

// Projects p onto the line through a and b, clamps t to the segment, and compares the squared
// distance to that nearest point, which makes the shape a capsule with round ends.
constexpr bool near_segment(Point p, Point a, Point b, double half_width) {
    double vx = b.x - a.x, vy = b.y - a.y;
    double t = ((p.x - a.x) * vx + (p.y - a.y) * vy) / (vx * vx + vy * vy);
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
    double dx = p.x - (a.x + t * vx), dy = p.y - (a.y + t * vy);
    return dx * dx + dy * dy <= half_width * half_width;
}

// Convex quadrilateral, corners in clockwise order on screen.
constexpr bool in_quad(Point p, Point a, Point b, Point c, Point d) {
    // With y growing downward, a point is on an edge's inner side when cross is non-negative; for
    // example, the edge from (0,0) to (1,0) with p at (0,1) gives 1.
    return cross(a, b, p) >= 0 && cross(b, c, p) >= 0 && cross(c, d, p) >= 0 &&
           cross(d, a, p) >= 0;
}

constexpr bool in_broom(Point p) {
    if (near_segment(p, {23.5, 6.5}, {16.5, 15.5}, 1.4)) return true;
    return in_quad(p, {13.5, 13.0}, {20.0, 18.5}, {14.5, 26.5}, {6.0, 21.0});
}

constexpr std::array<std::uint8_t, icon_size * icon_size * 4> draw() {
    std::array<std::uint8_t, icon_size * icon_size * 4> pixels{};
    constexpr int samples = 4;
    for (int y = 0; y < icon_size; ++y) {
        for (int x = 0; x < icon_size; ++x) {
            double r = 0, g = 0, b = 0, a = 0;
            for (int sy = 0; sy < samples; ++sy) {
                for (int sx = 0; sx < samples; ++sx) {
                    // The sample offsets within the pixel are 0.125, 0.375, 0.625 and 0.875 on
                    // each axis.
                    Point p{x + (sx + 0.5) / samples, y + (sy + 0.5) / samples};
                    if (!in_rounded_square(p)) continue;
                    a += 1;
                    if (in_broom(p)) {
                        r += 255, g += 255, b += 255;
                    } else {
                        double shade = p.y / icon_size;  // lighter blue at the top
                        r += 59 - 30 * shade, g += 130 - 52 * shade, b += 246 - 30 * shade;
                    }
                }
            }
            int i = (y * icon_size + x) * 4;
            // Colour is the mean over the covered samples only, and alpha is the coverage, so edge
            // pixels keep their full colour and fade through alpha. Pixels with no coverage stay
            // all zero.
            if (a > 0) {
                pixels[i] = static_cast<std::uint8_t>(r / a + 0.5);
                pixels[i + 1] = static_cast<std::uint8_t>(g / a + 0.5);
                pixels[i + 2] = static_cast<std::uint8_t>(b / a + 0.5);
            }
            // 16 covered samples give 255.5, truncated to 255; 8 give 128.
            pixels[i + 3] = static_cast<std::uint8_t>(a * 255 / (samples * samples) + 0.5);
        }
    }
    return pixels;
}

}  // namespace

// constexpr forces draw to run at compile time, and the header's extern declaration gives this
// definition external linkage.
constexpr std::array<std::uint8_t, icon_size * icon_size * 4> window_icon_rgba = draw();

}  // namespace sweepwell::shell
