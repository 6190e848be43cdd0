/*
 * Photographs a moving window of a linear scene to make stacks whose true alignment is known.
 * traced_scene_windows() takes each output pixel back through WindowMove::unmap(), samples the
 * scene there with radiance_at(), exposes the result with photograph() and interleaves the colours
 * with the position read. traced_placement_error() compares those positions between two photos,
 * while paste_subject() changes colours and leaves positions alone.
 */
#include "testing/bracket_windows.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "testing/scene_bracket.h"
#include "testing/support.h"

namespace vt::testing {

// Pixel centres lie at whole coordinates, so a window 5 wide turns about 2. With scale 2, dx 3 and
// no turn, x = 4 goes to 2 + 2 · 2 + 3 = 9.
void WindowMove::map(int w, int h, double x, double y, double* X, double* Y) const {
  const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0;
  const double a = degrees * M_PI / 180.0, c = std::cos(a) * scale, s = std::sin(a) * scale;
  *X = cx + c * (x - cx) - s * (y - cy) + dx;
  *Y = cy + s * (x - cx) + c * (y - cy) + dy;
}

void WindowMove::unmap(int w, int h, double X, double Y, double* x, double* y) const {
  const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0;
  // Undoes map() with the opposite angle and the inverse scale, after the shift is taken off: the
  // 9 above gives ux = 9 - 3 - 2 = 4 and returns to 2 + 4 / 2 = 4.
  const double a = -degrees * M_PI / 180.0, c = std::cos(a) / scale, s = std::sin(a) / scale;
  const double ux = X - dx - cx, uy = Y - dy - cy;
  *x = cx + c * ux - s * uy;
  *y = cy + s * ux + c * uy;
}

const LinearScene& window_scene(const std::string& dataPath) {
  static std::mutex lock;
  static std::map<std::string, LinearScene> scenes;
  // Held through the load too, so that threads asking at once for one path load it once.
  const std::lock_guard<std::mutex> hold(lock);
  auto it = scenes.find(dataPath);
  if (it == scenes.end()) {
    LinearScene s;
    // A failed load is stored as an empty scene, so later calls get that back without another try.
    if (!load_linear_scene(data_path(dataPath), &s)) s = LinearScene{};
    it = scenes.emplace(dataPath, std::move(s)).first;
  }
  // A std::map does not move its entries, so the reference stays valid as more scenes are added.
  return it->second;
}

namespace {
double luminance(const float* p) { return 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]; }
}  // namespace

void radiance_at(const LinearScene& s, double x, double y, float out[3]) {
  x = std::clamp(x, 0.0, s.width - 1.0);
  y = std::clamp(y, 0.0, s.height - 1.0);
  // Stopping one short of the last column and row keeps L + 1 and T + 1 inside: at x = 9 in a
  // scene 10 wide, L is 8 and fx is 1.
  const int L = std::min(static_cast<int>(x), s.width - 2), T = std::min(static_cast<int>(y), s.height - 2);
  const double fx = x - L, fy = y - T;
  for (int c = 0; c < 3; ++c)
    out[c] = static_cast<float>((1 - fx) * (1 - fy) * s.at(L, T)[c] + fx * (1 - fy) * s.at(L + 1, T)[c] +
                                (1 - fx) * fy * s.at(L, T + 1)[c] + fx * fy * s.at(L + 1, T + 1)[c]);
}

double window_median(const LinearScene& scene, int x, int y, int w, int h) {
  std::vector<double> l;
  l.reserve(static_cast<std::size_t>(w) * h);
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) l.push_back(luminance(scene.at(x + c, y + r)));
  std::nth_element(l.begin(), l.begin() + static_cast<std::ptrdiff_t>(l.size() / 2), l.end());
  // An even count takes the upper of the two middle values; the floor keeps a black window from
  // dividing by zero in traced_scene_windows().
  return std::max(l[l.size() / 2], 1e-9);
}

std::vector<std::uint16_t> traced_scene_windows(const LinearScene& scene, int x, int y, int w, int h,
                                                const std::vector<double>& evs, const std::vector<WindowMove>& moves,
                                                unsigned seed) {
  const double scale = 0.18 / window_median(scene, x, y, w, h);
  std::vector<std::uint16_t> out;
  out.reserve(evs.size() * static_cast<std::size_t>(w) * h * 5);
  for (std::size_t k = 0; k < evs.size(); ++k) {
    const WindowMove& m = moves[k];
    LinearScene window;
    window.width = w;
    window.height = h;
    window.rgb.resize(static_cast<std::size_t>(w) * h * 3);
    std::vector<double> at(static_cast<std::size_t>(w) * h * 2);
    for (int r = 0; r < h; ++r)
      for (int q = 0; q < w; ++q) {
        // Photo k's pixel (q, r) shows the scene where its move takes it back.
        double px, py;
        m.unmap(w, h, q, r, &px, &py);
        px += x;
        py += y;
        float rad[3];
        radiance_at(scene, px, py, rad);
        for (int ch = 0; ch < 3; ++ch) window.at(q, r)[ch] = static_cast<float>(rad[ch] * scale);
        at[2 * (static_cast<std::size_t>(r) * w + q)] = px;
        at[2 * (static_cast<std::size_t>(r) * w + q) + 1] = py;
      }
    const Bracket photo = photograph(window, {evs[k]}, seed * 7919u + static_cast<unsigned>(k));
    const std::uint8_t* p = photo.photos[0].data();
    for (std::size_t i = 0; i < static_cast<std::size_t>(w) * h; ++i, p += 3) {
      out.push_back(static_cast<std::uint16_t>(p[0] * 257));
      // Positions are kept in 32nds of a pixel: 100.5 is stored as 3216, and column 2047 as 65504,
      // below the 65535 that traced_placement_error() takes as uncovered.
      out.push_back(static_cast<std::uint16_t>(std::lround(at[2 * i] * 32)));
      out.push_back(static_cast<std::uint16_t>(p[1] * 257));
      out.push_back(static_cast<std::uint16_t>(std::lround(at[2 * i + 1] * 32)));
      out.push_back(static_cast<std::uint16_t>(p[2] * 257));
    }
  }
  return out;
}

void paste_subject(std::vector<std::uint16_t>& stack, int w, int h, int k, int fromX, int fromY, int sw, int sh,
                   int toX, int toY) {
  std::uint16_t* photo = stack.data() + static_cast<std::size_t>(k) * w * h * 5;
  // Reading from a copy keeps pixels already pasted from being picked up again when the two parts
  // overlap.
  const std::vector<std::uint16_t> before(photo, photo + static_cast<std::size_t>(w) * h * 5);
  for (int r = 0; r < sh; ++r)
    for (int q = 0; q < sw; ++q) {
      const std::uint16_t* from = before.data() + (static_cast<std::size_t>(fromY + r) * w + fromX + q) * 5;
      std::uint16_t* to = photo + (static_cast<std::size_t>(toY + r) * w + toX + q) * 5;
      for (int ch : {0, 2, 4}) to[ch] = from[ch];
    }
}

double traced_placement_error(const std::vector<std::uint16_t>& stack, int W, int H, int k, int ref) {
  const std::size_t image = static_cast<std::size_t>(W) * H * 5;
  const int xs[5] = {W / 10, W - 1 - W / 10, W / 10, W - 1 - W / 10, W / 2};
  const int ys[5] = {H / 10, H / 10, H - 1 - H / 10, H - 1 - H / 10, H / 2};
  double sum = 0.0;
  for (int i = 0; i < 5; ++i) {
    const std::size_t at = (static_cast<std::size_t>(ys[i]) * W + xs[i]) * 5;
    const std::uint16_t* a = stack.data() + static_cast<std::size_t>(k) * image + at;
    const std::uint16_t* r = stack.data() + static_cast<std::size_t>(ref) * image + at;
    if (a[1] == 65535 || a[3] == 65535 || r[1] == 65535 || r[3] == 65535) return -1.0;
    // Trace differences of 96 and 128 are 3 and 4 pixels, a distance of 5.
    sum += std::hypot((a[1] - r[1]) / 32.0, (a[3] - r[3]) / 32.0);
  }
  return sum / 5.0;
}

}  // namespace vt::testing
