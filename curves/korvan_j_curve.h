// Axis response curves: the power curve "S" and the three-point spline curve "J", with the
// banded solver and the natural cubic spline under the latter. Free of Node, so that the
// add-on (to draw curves) and mapper (to evaluate them every cycle) share this code.
// Nothing here keeps state between calls; every function may be called from any thread.
#pragma once
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

// Curvature exponents, indexed by |curve| (0 to 18).
inline constexpr double CurveExponents[19] = {1,   1.3, 1.6, 2,  2.5, 3,  3.6,  4.2,  5,  6,
                                              7.2, 8.5, 10,  12, 14.5, 17.5, 22, 28, 35};

// Gains, indexed by zoom + 10. The upper ten are the reciprocals of the lower ten written to
// ten significant digits; these literal values are the ones stored configurations expect.
inline constexpr double ZoomGains[21] = {
    0.0321,      0.0454,      0.0638,      0.09,        0.1271,      0.1795,      0.2528,
    0.3569,      0.5034,      0.7093,      1,           1.409840688, 1.986491855, 2.801905296,
    3.955696203, 5.571030641, 7.867820614, 11.11111111, 15.67398119, 22.02643172, 31.15264798};

// The "S" curve on the domain [-1, 1] (inputs outside are clamped), 0 being the centre of
// the axis; the result lies in [-1, 1]. The dead zones and saturations are whole percent of
// the travel: a value p removes p/50 of the domain. curve outside -18..18 gives a flat 0;
// zoom outside -10..10 applies no gain.
double PowerCurve(double x, int curve, bool is_reversed, int zoom, double lower, double center_lower,
                  double center_upper, double upper);

// The "J" curve on [0, 1] (inputs outside are clamped): the natural cubic spline through
// (0, 0), (x_pos/100, y_pos/100) and (1, 1), with x_pos and y_pos clamped to 1..99; the
// result is clamped to [0, 1]. is_reversed mirrors the input and the control point.
double SplineCurve(double x, int x_pos, int y_pos, bool is_reversed);

// A square band matrix stored by diagonals. A violated precondition throws std::logic_error
// whose text is the condition; the curve functions never violate one.
class BandMatrix {
 public:
  BandMatrix(int dim, int num_upper, int num_lower);  // all elements 0

  int dim() const { return static_cast<int>(m_upper[0].size()); }
  int num_upper() const { return static_cast<int>(m_upper.size()) - 1; }
  int num_lower() const { return static_cast<int>(m_lower.size()) - 1; }

  double& operator()(int i, int j);
  double operator()(int i, int j) const;
  // The reciprocal of row i's diagonal, saved by decompose().
  double& saved_diag(int i);
  double saved_diag(int i) const;

  // LU decomposition in place, without pivoting.
  void decompose();
  // Solve with the decomposed matrix: L y = b, then R x = y.
  std::vector<double> forward_solve(const std::vector<double>& b) const;
  std::vector<double> back_solve(const std::vector<double>& b) const;
  // Decomposes, then solves A x = b.
  std::vector<double> solve(const std::vector<double>& b);

 private:
  std::vector<std::vector<double>> m_upper;  // row k: element (i, i + k) at i
  std::vector<std::vector<double>> m_lower;  // row k >= 1: element (i, i - k); row 0: saved_diag
};

// Natural cubic spline (second derivative 0 at both ends). fit() needs at least three
// strictly increasing knots and throws std::logic_error otherwise. Outside the knots
// value_at() continues the end pieces as quadratics.
class CubicSpline {
 public:
  void fit(const std::vector<double>& x, const std::vector<double>& y);
  double value_at(double x) const;

 private:
  std::vector<double> m_x, m_y;
  std::vector<double> m_a, m_b, m_c;  // piece i: a h^3 + b h^2 + c h + y, h = x - m_x[i]
  double m_b0 = 0, m_c0 = 0;          // left of the first knot
};

// SplineCurve for one control point, its spline fitted once: for callers that evaluate the
// same curve many times. at(x) equals SplineCurve(x, x_pos, y_pos, is_reversed).
class FittedSplineCurve {
 public:
  FittedSplineCurve(int x_pos, int y_pos, bool is_reversed);
  double at(double x) const;
  bool Fits(int x_pos, int y_pos, bool is_reversed) const {
    return x_pos == m_x_pos && y_pos == m_y_pos && is_reversed == m_reversed;
  }

 private:
  int m_x_pos, m_y_pos;
  bool m_reversed;
  CubicSpline m_spline;
};

// One point of a drawn curve, in drawing coordinates (Y grows downwards).
struct CurvePoint {
  double X = 0;
  double Y = 0;
};

// The properties of a curve object as DrawCurve reads them. Integer properties have been
// through the add-on's 32-bit integer conversion; a missing or non-numeric one is
// -2147483648, as the default here.
struct CurveParams {
  std::string curve_type;  // "S" or "J"; anything else draws nothing
  bool is_reversed = false;
  int32_t lower = std::numeric_limits<int32_t>::min();
  int32_t center_lower = std::numeric_limits<int32_t>::min();
  int32_t center_upper = std::numeric_limits<int32_t>::min();
  int32_t upper = std::numeric_limits<int32_t>::min();
  int32_t zoom = std::numeric_limits<int32_t>::min();
  int32_t curve = std::numeric_limits<int32_t>::min();
  int32_t x_pos = std::numeric_limits<int32_t>::min();
  int32_t y_pos = std::numeric_limits<int32_t>::min();
};

inline constexpr int kCurvePointCount = 201;

// The points of DrawCurve: 201 for "S" (x from -1 to 1 in steps of 0.01) and for "J" (x from
// 0 to 1 in steps of 0.005), scaled to width and height with the top edge at output +1;
// empty for any other curve_type.
std::vector<CurvePoint> DrawCurvePoints(const CurveParams& params, double width, double height);
