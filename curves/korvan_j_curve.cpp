/*
 * Computes two preset curve shapes and draws them as point lists. PowerCurve maps x in [−1, 1]
 * through dead zones, saturation bands, a power shape taken from CurveExponents and a gain from
 * ZoomGains. FittedSplineCurve fits a natural CubicSpline through (0, 0), a movable middle knot
 * and (1, 1); CubicSpline solves its tridiagonal system with BandMatrix through decompose,
 * forward_solve and back_solve. DrawCurvePoints picks a shape by curve_type and samples it into
 * screen coordinates, and any broken solver precondition throws std::logic_error through Require.
 */
#include "korvan_j_curve.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

// Invariants of the solver; the message is the condition that failed.
void Require(bool condition, const char* text) {
  if (!condition) {
    throw std::logic_error(text);
  }
}

// A negative index mirrors the shape through the centre using the exponent of −curve: an exponent
// e gives t^e for +curve and 1 − (1 − t)^e for −curve.
double Shape(double t, int curve) {
  if (curve >= 0) {
    return std::pow(t, CurveExponents[curve]);
  }
  return 1.0 - std::pow(1.0 - t, CurveExponents[-curve]);
}

}  // namespace

double PowerCurve(double x, int curve, bool is_reversed, int zoom, double lower, double center_lower,
                  double center_upper, double upper) {
  x = std::clamp(x, -1.0, 1.0);
  double y = 0;
  if (curve >= -18 && curve <= 18) {
    // The centre dead zone is tested first, so it wins over an overlapping saturation and
    // the denominators below are never zero.
    if (x >= 0) {
      if (x <= center_upper / 50) {
        y = 0;
      } else if (x >= 1 - upper / 50) {
        y = 1;
      } else {
        y = Shape((x - center_upper / 50) / (1 - upper / 50 - center_upper / 50), curve);
      }
    } else {
      if (x <= lower / 50 - 1) {
        y = -1;
      } else if (x >= -center_lower / 50) {
        y = 0;
      } else {
        y = -Shape((x + center_lower / 50) / (lower / 50 - 1 + center_lower / 50), curve);
      }
    }
  }
  if (zoom >= -10 && zoom <= 10) {
    y *= ZoomGains[zoom + 10];
  }
  if (y >= 1) {
    y = 1;
  } else if (y <= -1) {
    y = -1;
  }
  return is_reversed ? -y : y;
}

double SplineCurve(double x, int x_pos, int y_pos, bool is_reversed) {
  // Fits a new spline on every call; a FittedSplineCurve can be kept to evaluate many points.
  return FittedSplineCurve(x_pos, y_pos, is_reversed).at(x);
}

// Example: x_pos 30 and y_pos 50 give the middle knot (0.3, 0.5); reversed, px is 70, and at()
// mirrors x back. Clamping to 1..99 keeps the middle knot strictly inside (0, 1), so the strictly
// ascending check in CubicSpline::fit passes. With (50, 50) the knots are collinear and the curve
// is y = x.
FittedSplineCurve::FittedSplineCurve(int x_pos, int y_pos, bool is_reversed)
    : m_x_pos(x_pos), m_y_pos(y_pos), m_reversed(is_reversed) {
  // Widened so that mirroring an extreme x_pos cannot overflow; it is clamped right after.
  int64_t px = x_pos;
  if (is_reversed) px = 100 - px;
  px = std::clamp<int64_t>(px, 1, 99);
  const int py = std::clamp(y_pos, 1, 99);
  m_spline.fit({0.0, static_cast<double>(px) / 100, 1.0}, {0.0, py / 100.0, 1.0});
}

double FittedSplineCurve::at(double x) const {
  if (m_reversed) x = 1 - x;
  x = std::clamp(x, 0.0, 1.0);
  return std::clamp(m_spline.value_at(x), 0.0, 1.0);
}

// m_upper[k][i] holds element (i, i+k) and m_lower[k][i] holds (i, i−k). operator() sends k = 0 to
// m_upper, so m_lower[0] is free and saved_diag uses it.
BandMatrix::BandMatrix(int dim, int num_upper, int num_lower) {
  Require(dim > 0, "dim>0");
  Require(num_upper >= 0 && num_lower >= 0, "(num_upper>=0) && (num_lower>=0)");
  m_upper.assign(num_upper + 1, std::vector<double>(dim, 0.0));
  m_lower.assign(num_lower + 1, std::vector<double>(dim, 0.0));
}

double& BandMatrix::operator()(int i, int j) {
  Require(i >= 0 && i < dim() && j >= 0 && j < dim(), "(i>=0) && (i<dim()) && (j>=0) && (j<dim())");
  const int k = j - i;
  // Any access outside the band throws, reads through the const overload included.
  Require(-num_lower() <= k && k <= num_upper(), "(-num_lower()<=k) && (k<=num_upper())");
  return k >= 0 ? m_upper[k][i] : m_lower[-k][i];
}

double BandMatrix::operator()(int i, int j) const {
  return const_cast<BandMatrix&>(*this)(i, j);
}

double& BandMatrix::saved_diag(int i) {
  Require(i >= 0 && i < dim(), "(i>=0) && (i<dim())");
  return m_lower[0][i];
}

double BandMatrix::saved_diag(int i) const {
  return const_cast<BandMatrix&>(*this).saved_diag(i);
}

// After the first pass the matrix is D⁻¹A, with D its diagonal. Elimination without pivoting then
// leaves a unit lower factor below the diagonal and U on and above it, overwriting the entries.
void BandMatrix::decompose() {
  const int n = dim();
  BandMatrix& a = *this;
  // Normalise every row by its diagonal, keeping the reciprocal for forward_solve.
  for (int i = 0; i < n; ++i) {
    Require(a(i, i) != 0.0, "this->operator()(i,i)!=0.0");
    const double r = 1.0 / a(i, i);
    saved_diag(i) = r;
    const int j_min = std::max(0, i - num_lower());
    const int j_max = std::min(n - 1, i + num_upper());
    for (int j = j_min; j <= j_max; ++j) {
      a(i, j) *= r;
    }
    a(i, i) = 1.0;
  }
  // Gaussian elimination; the lower factors are kept in place of the eliminated elements.
  for (int k = 0; k < n; ++k) {
    Require(a(k, k) != 0.0, "this->operator()(k,k)!=0.0");
    const int i_max = std::min(n - 1, k + num_lower());
    const int j_max = std::min(n - 1, k + num_upper());
    for (int i = k + 1; i <= i_max; ++i) {
      const double f = -a(i, k) / a(k, k);
      a(i, k) = -f;
      for (int j = k + 1; j <= j_max; ++j) {
        a(i, j) += f * a(k, j);
      }
    }
  }
}

// Solves L z = D⁻¹b with the reciprocals saved by decompose and L's implied unit diagonal, so
// decompose has to run first.
std::vector<double> BandMatrix::forward_solve(const std::vector<double>& b) const {
  Require(dim() == static_cast<int>(b.size()), "this->dim()==(int)b.size()");
  const BandMatrix& a = *this;
  std::vector<double> x(dim());
  for (int i = 0; i < dim(); ++i) {
    double sum = 0;
    for (int j = std::max(0, i - num_lower()); j < i; ++j) {
      sum += a(i, j) * x[j];
    }
    x[i] = b[i] * saved_diag(i) - sum;
  }
  return x;
}

// Solves U x = z by substitution from the last row upward.
std::vector<double> BandMatrix::back_solve(const std::vector<double>& b) const {
  Require(dim() == static_cast<int>(b.size()), "this->dim()==(int)b.size()");
  const BandMatrix& a = *this;
  std::vector<double> x(dim());
  for (int i = dim() - 1; i >= 0; --i) {
    double sum = 0;
    const int j_max = std::min(dim() - 1, i + num_upper());
    for (int j = i + 1; j <= j_max; ++j) {
      sum += a(i, j) * x[j];
    }
    x[i] = (b[i] - sum) / a(i, i);
  }
  return x;
}

std::vector<double> BandMatrix::solve(const std::vector<double>& b) {
  Require(dim() == static_cast<int>(b.size()), "this->dim()==(int)b.size()");
  // The factoring is done in place, so afterwards the matrix holds its factors, not the original
  // entries.
  decompose();
  return back_solve(forward_solve(b));
}

// Segment i is y_i + c_i·h + b_i·h² + a_i·h³. Each inner row makes the first derivative continuous
// at knot i. Knots must strictly ascend, and there must be at least three.
void CubicSpline::fit(const std::vector<double>& x, const std::vector<double>& y) {
  Require(x.size() == y.size(), "x.size()==y.size()");
  Require(x.size() > 2, "x.size()>2");
  for (size_t i = 0; i + 1 < x.size(); ++i) {
    Require(x[i] < x[i + 1], "m_x[i]<m_x[i+1]");
  }
  m_x = x;
  m_y = y;
  const int n = static_cast<int>(x.size());

  BandMatrix a(n, 1, 1);
  std::vector<double> r(n, 0.0);
  for (int i = 1; i < n - 1; ++i) {
    a(i, i - 1) = (x[i] - x[i - 1]) / 3.0;
    a(i, i) = 2.0 * (x[i + 1] - x[i - 1]) / 3.0;
    a(i, i + 1) = (x[i + 1] - x[i]) / 3.0;
    r[i] = (y[i + 1] - y[i]) / (x[i + 1] - x[i]) - (y[i] - y[i - 1]) / (x[i] - x[i - 1]);
  }
  // Natural ends: the second derivative is 0 at the first and the last knot.
  a(0, 0) = 2.0;
  a(0, 1) = 0.0;
  r[0] = 0.0;
  a(n - 1, n - 1) = 2.0;
  a(n - 1, n - 2) = 0.0;
  r[n - 1] = 0.0;

  m_b = a.solve(r);
  m_a.assign(n, 0.0);
  m_c.assign(n, 0.0);
  for (int i = 0; i < n - 1; ++i) {
    const double h = x[i + 1] - x[i];
    m_a[i] = (m_b[i + 1] - m_b[i]) / (3.0 * h);
    m_c[i] = (y[i + 1] - y[i]) / h - (2.0 * m_b[i] + m_b[i + 1]) * h / 3.0;
  }
  // The natural ends make b zero at both ends. Left extrapolation is therefore the tangent line,
  // and the last slot holds the slope at the last knot for the same reason on the right.
  m_b0 = m_b[0];
  m_c0 = m_c[0];
  const double h = x[n - 1] - x[n - 2];
  m_a[n - 1] = 0.0;
  m_c[n - 1] = 3.0 * m_a[n - 2] * h * h + 2.0 * m_b[n - 2] * h + m_c[n - 2];
}

double CubicSpline::value_at(double x) const {
  Require(!m_x.empty(), "m_x.size()>2");  // not fitted yet
  const size_t n = m_x.size();
  // lower_bound finds the first knot not below x. A query equal to knot k > 0 therefore uses
  // segment k−1 at its right end, and one equal to the first knot uses segment 0 with h = 0.
  const size_t pos = std::lower_bound(m_x.begin(), m_x.end(), x) - m_x.begin();
  const size_t idx = pos > 0 ? pos - 1 : 0;
  const double h = x - m_x[idx];
  if (x < m_x[0]) {
    return (m_b0 * h + m_c0) * h + m_y[0];
  }
  if (x > m_x[n - 1]) {
    return (m_b[n - 1] * h + m_c[n - 1]) * h + m_y[n - 1];
  }
  return ((m_a[idx] * h + m_b[idx]) * h + m_c[idx]) * h + m_y[idx];
}

// "S" samples 201 points over [−1, 1] and maps y = 1 to the top edge and −1 to the bottom. "J"
// samples 201 points over [0, 1] with y = 1 at the top. Any other curve_type gives no points. Each
// x is computed from the integer counter, so no rounding builds up along the loop.
std::vector<CurvePoint> DrawCurvePoints(const CurveParams& p, double width, double height) {
  std::vector<CurvePoint> points;
  if (p.curve_type == "S") {
    points.reserve(kCurvePointCount);
    for (int i = -100; i <= 100; ++i) {
      const double x = i * 0.01;
      const double y = PowerCurve(x, p.curve, p.is_reversed, p.zoom, p.lower, p.center_lower,
                                  p.center_upper, p.upper);
      points.push_back({(x + 1) * 0.5 * width, (1 - (y + 1) * 0.5) * height});
    }
  } else if (p.curve_type == "J") {
    points.reserve(kCurvePointCount);
    for (int i = 0; i <= 200; ++i) {
      const double x = i * 0.005;
      const double y = SplineCurve(x, p.x_pos, p.y_pos, p.is_reversed);
      points.push_back({x * width, (1 - y) * height});
    }
  }
  return points;
}
