/*
 * Turns sampled curves into functions that can be evaluated anywhere, and samples them into
 * drawing points. ContinuousModel::Init copies the data into a table of J × E cells. For one curve
 * it fits a least-squares polynomial through FitPolynomial, SolveLeastSquares and the Householder
 * helpers; for two or more curves it fills a GridTable. Value then hands the query to
 * EvaluatePolynomial or InterpolateGrid. ContinuousModelMap keeps models by name and clamps each
 * answer to [vmin, vmax], while SampleContinuousModel fits a throwaway model and walks x in steps
 * of density, turning each clamped value into a screen point.
 */
#include "ContinuousModel.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace {

// The smallest positive normal double, the starting scale of ScaledNorm; a vector of zeros then
// ends with sum 0 and the result 0.
constexpr double kSmallestNormal = 2.2250738585072014e-308;
constexpr double kSqrtEpsilon = 1.4901161193847656e-8;
constexpr double kRescaleThreshold = 1.0020841800044864e-292;  // 2^-970
constexpr double kRescaleUp = 9.9792015476736e291;             // 2^970
const double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

// Keeps the largest magnitude seen so far as the scale, and the sum of squares divided by that
// scale. A larger element rescales the old sum by (old/new)² and adds 1 for itself. For (3, 4):
// scale 3 and sum 1, then 4 gives sum 1 + 0.75² = 1.5625 and scale 4, so the result is 4 · 1.25 =
// 5.
double ScaledNorm(std::span<const double> v) {
  if (v.empty()) {
    return 0.0;
  }
  if (v.size() == 1) {
    return std::fabs(v[0]);
  }
  double scale = kSmallestNormal;
  double sum = 0.0;
  for (double e : v) {
    const double a = std::fabs(e);
    if (a > scale) {
      const double t = scale / a;
      sum = 1.0 + sum * t * t;
      scale = a;
    } else {
      const double t = a / scale;
      sum += t * t;
    }
  }
  return scale * std::sqrt(sum);
}

// Divides the smaller magnitude by the larger, so the squared ratio stays at most 1. Equal
// magnitudes, including two infinities, skip the division (which would be inf/inf) and return
// a·√2. Two zeros give 0, and a NaN in either argument comes out as NaN.
double SafeHypot(double u, double w) {
  const double a = std::fabs(u);
  const double b = std::fabs(w);
  if (a < b) {
    const double r = a / b;
    return b * std::sqrt(r * r + 1.0);
  }
  if (a > b) {
    const double r = b / a;
    return a * std::sqrt(r * r + 1.0);
  }
  if (std::isnan(b)) {
    return b;
  }
  return a * 1.4142135623730951;
}

// beta takes the sign opposite to alpha, so alpha − beta adds magnitudes instead of cancelling.
// Example: alpha 3, x (4) gives xnorm 4 and beta −5, so tau = (−5 − 3)/−5 = 1.6 and v = 4/(3 + 5)
// = 0.5. Check: H(3, 4) = (3, 4) − 1.6 · 5 · (1, 0.5) = (−5, 0).
double HouseholderReflector(double& alpha, std::span<double> x) {
  double xnorm = ScaledNorm(x);
  // A zero x needs no reflection: tau 0 makes H the identity, and alpha is left as it is.
  if (xnorm == 0.0) {
    return 0.0;
  }
  double beta = SafeHypot(alpha, xnorm);
  if (alpha >= 0.0) {
    beta = -beta;
  }
  int rescaled = 0;
  if (std::fabs(beta) < kRescaleThreshold) {
    // Tiny vectors are scaled up first so that tau and v keep their precision.
    do {
      ++rescaled;
      for (double& e : x) {
        e *= kRescaleUp;
      }
      beta *= kRescaleUp;
      alpha *= kRescaleUp;
    } while (std::fabs(beta) < kRescaleThreshold);
    xnorm = ScaledNorm(x);
    beta = SafeHypot(alpha, xnorm);
    if (alpha >= 0.0) {
      beta = -beta;
    }
  }
  // tau and v are ratios, so the 2^970 scaling cancels in them; only beta has to be scaled back
  // below.
  const double tau = (beta - alpha) / beta;
  const double r = 1.0 / (alpha - beta);
  for (double& e : x) {
    e *= r;
  }
  for (int k = 0; k < rescaled; ++k) {
    beta *= kRescaleThreshold;
  }
  alpha = beta;
  return tau;
}

namespace {

// Applies H = I - tau (1, v)(1, v)ᵀ from the left to columns i+1..n-1 of a, rows i..m-1,
// where v is held below the diagonal of column i. Trailing zero rows of v and trailing
// zero columns of the block take no part.
void ApplyReflector(ColumnMajorMatrix& a, int i, double tau) {
  const int m = a.rows;
  const int n = a.cols;
  // The diagonal holds beta, the R entry. It is set to 1 for now so that column i, read from row i
  // down, is the vector (1, v); it is restored at the end.
  const double saved = a(i, i);
  a(i, i) = 1.0;
  int last_row = m - 1;
  while (last_row > i && a(last_row, i) == 0.0) {
    --last_row;
  }
  int last_col = n - 1;
  for (; last_col > i; --last_col) {
    bool zero = true;
    for (int r = i; r <= last_row && zero; ++r) {
      zero = a(r, last_col) == 0.0;
    }
    if (!zero) {
      break;
    }
  }
  // For each column, w = (1, v)·a_j and a_j −= tau·w·(1, v); a zero w leaves the column as it is.
  for (int j = i + 1; j <= last_col; ++j) {
    double w = 0.0;
    for (int r = i; r <= last_row; ++r) {
      w += a(r, i) * a(r, j);
    }
    if (w != 0.0) {
      const double t = -tau * w;
      for (int r = i; r <= last_row; ++r) {
        a(r, j) += a(r, i) * t;
      }
    }
  }
  a(i, i) = saved;
}

// A writable view of column j from row `from` to the bottom, taken directly from the column-major
// storage.
std::span<double> Column(ColumnMajorMatrix& a, int j, int from) {
  return {a.data.data() + from + static_cast<size_t>(j) * a.rows, static_cast<size_t>(a.rows - from)};
}

}  // namespace

std::vector<double> SolveLeastSquares(ColumnMajorMatrix a, std::vector<double> b) {
  const int m = a.rows;
  const int n = a.cols;
  const int k = std::min(m, n);
  // Zero-based column permutation: column i of the factor is column p[i] of the input.
  std::vector<int> p(n);
  std::iota(p.begin(), p.end(), 0);
  // vn1 holds each column's norm over the rows not yet factored, kept up to date by downdating.
  // vn2 holds the value from the last exact computation, and it judges how much precision the
  // downdates have lost.
  std::vector<double> vn1(n), vn2(n), tau(std::max(k, 0), 0.0);
  for (int j = 0; j < n; ++j) {
    vn1[j] = vn2[j] = ScaledNorm(Column(a, j, 0));
  }

  for (int i = 0; i < k; ++i) {
    // Picks the remaining column with the largest partial norm; max_element returns the first one
    // on a tie.
    const int pivot = static_cast<int>(std::max_element(vn1.begin() + i, vn1.end()) - vn1.begin());
    if (pivot != i) {
      const std::span<double> chosen = Column(a, pivot, 0);
      // Whole columns are swapped, rows already factored included, so the R entries move with
      // their column.
      std::swap_ranges(chosen.begin(), chosen.end(), Column(a, i, 0).begin());
      std::swap(p[pivot], p[i]);
      vn1[pivot] = vn1[i];
      vn2[pivot] = vn2[i];
    }
    // The last row has nothing below the diagonal to eliminate, so its reflector is the identity.
    if (i < m - 1) {
      tau[i] = HouseholderReflector(a(i, i), Column(a, i, i + 1));
    } else {
      tau[i] = 0.0;
    }
    if (i < n - 1 && tau[i] != 0.0) {
      ApplyReflector(a, i, tau[i]);
    }
    // Downdate the remaining column norms; recompute one where cancellation made it unsure.
    for (int j = i + 1; j < n; ++j) {
      if (vn1[j] == 0.0) {
        continue;
      }
      // Removing row i gives new norm² = old² − a(i,j)², so t is the factor on the squared norm.
      // Example: vn1 = vn2 = 5 and a(i,j) = 3 give t = 0.64 and s = 0.64, so vn1 becomes 5 · 0.8 =
      // 4. When s falls to kSqrtEpsilon or below, the norm is recomputed from the rows that
      // remain.
      double t = std::fabs(a(i, j)) / vn1[j];
      t = std::max(0.0, 1.0 - t * t);
      const double ratio = vn1[j] / vn2[j];
      const double s = t * ratio * ratio;
      if (s <= kSqrtEpsilon) {
        vn1[j] = i < m - 1 ? ScaledNorm(Column(a, j, i + 1)) : 0.0;
        vn2[j] = vn1[j];
      } else {
        vn1[j] *= std::sqrt(t);
      }
    }
  }

  // b = Qᵀ b.
  for (int j = 0; j < k; ++j) {
    if (tau[j] == 0.0) {
      continue;
    }
    // Applies H_j to b in the order 0..k−1: w = tau·(b_j + v·b below j), then b −= w·(1, v).
    double w = b[j];
    for (int i = j + 1; i < m; ++i) {
      w += a(i, j) * b[i];
    }
    w *= tau[j];
    if (w != 0.0) {
      b[j] -= w;
      for (int i = j + 1; i < m; ++i) {
        b[i] -= a(i, j) * w;
      }
    }
  }

  // R y = Qᵀ b by back substitution, written through the permutation.
  std::vector<double> y(n, 0.0);
  // Entry j of the solution belongs to input column p[j], so every read and write goes through p.
  // Entries past k stay 0.
  for (int i = 0; i < k; ++i) {
    y[p[i]] = b[i];
  }
  // Works column by column: once y for column j is final, its share is subtracted from the rows
  // above it.
  for (int j = k - 1; j >= 0; --j) {
    y[p[j]] /= a(j, j);
    for (int i = 0; i < j; ++i) {
      y[p[i]] -= y[p[j]] * a(i, j);
    }
  }
  return y;
}

// Each column is filled as x times the column to its right, starting from the column of ones. For
// x = 2 and degree 2 the row is (4, 2, 1). Only the first x.size() values of y are used.
std::vector<double> FitPolynomial(std::span<const double> x, std::span<const double> y, int degree) {
  if (degree < 0) {
    return {};
  }
  const int rows = static_cast<int>(x.size());
  const int n = degree + 1;
  // Vandermonde matrix: column k holds x^(degree - k).
  ColumnMajorMatrix v(rows, n);
  for (int i = 0; i < rows; ++i) {
    v(i, n - 1) = 1.0;
  }
  for (int col = n - 2; col >= 0; --col) {
    for (int i = 0; i < rows; ++i) {
      v(i, col) = x[i] * v(i, col + 1);
    }
  }
  return SolveLeastSquares(std::move(v), std::vector<double>(y.begin(), y.begin() + rows));
}

// Horner's rule with the highest power first. p (1, 0, −1) at x = 3 runs y = 1 → 3 → 8, which is
// 3² − 1.
double EvaluatePolynomial(std::span<const double> p, double x) {
  if (p.empty()) {
    return 0.0;
  }
  double y = p[0];
  for (size_t k = 1; k < p.size(); ++k) {
    y = y * x + p[k];
  }
  return y;
}

// Bisection that keeps knots[low−1] <= q, with q below knots[high−1] or high = n. mid is the floor
// of (low + high)/2, computed without adding low and high. For knots (0, 1, 2, 3) and q = 3, low
// goes 1 → 2 → 3, and 3 is the last interval [2, 3].
int FindInterval(std::span<const double> knots, double q) {
  const int n = static_cast<int>(knots.size());
  if (n < 3) {
    return 1;
  }
  int low = 1;
  int high = n;
  while (high > low + 1) {
    const int mid = (low >> 1) + (high >> 1) + ((low & 1) && (high & 1) ? 1 : 0);
    if (q >= knots[mid - 1]) {
      low = mid;
    } else {
      high = mid;
    }
  }
  return low;
}

bool PolynomialFit::fit(std::span<const double> x, std::span<const double> y, int degree) {
  if (x.size() < 2 || y.size() < x.size() || degree < 1 || degree > kMaxModelDegree) {
    return false;
  }
  // A rank-deficient system, such as repeated x values, can leave infinite or NaN coefficients;
  // fitted is set all the same.
  coefficients = FitPolynomial(x, y, degree);
  fitted = true;
  return true;
}

bool GridTable::fit(std::span<const double> xs, std::span<const double> cs, std::span<const double> vs) {
  if (xs.size() <= 2 || cs.empty() || vs.size() != xs.size() * cs.size()) {
    return false;
  }
  x.assign(xs.begin(), xs.end());
  c.assign(cs.begin(), cs.end());
  values.assign(vs.begin(), vs.end());
  fitted = true;
  return true;
}

// Interpolates along x on the two neighbouring curves, then blends those two results along c.
double InterpolateGrid(const GridTable& g, double xq, double cq) {
  const size_t e = g.x.size();
  const size_t j = g.c.size();
  // Written so that NaN queries fail the range test too.
  if (e < 2 || j < 2 || !(xq >= g.x[0] && xq <= g.x[e - 1]) || !(cq >= g.c[0] && cq <= g.c[j - 1])) {
    return kNaN;
  }
  const int ix = FindInterval(g.x, xq);
  const int ic = FindInterval(g.c, cq);
  // row is the curve and col is the sample, matching the layout k + i·J.
  const auto value = [&](int row, int col) { return g.values[row + static_cast<size_t>(col) * j]; };
  const double rx = (xq - g.x[ix - 1]) / (g.x[ix] - g.x[ix - 1]);
  double l = value(ic - 1, ix - 1);
  const double m = value(ic - 1, ix);
  double o = value(ic, ix - 1);
  const double t = value(ic, ix);
  // Equal corners are kept as they are, which keeps them exact and keeps two equal infinities from
  // turning into NaN through inf·0 at rx 0 or 1.
  if (l != m) {
    l = l * (1 - rx) + m * rx;
  }
  if (o != t) {
    o = o * (1 - rx) + t * rx;
  }
  if (l == o) {
    return l;
  }
  const double rc = (cq - g.c[ic - 1]) / (g.c[ic] - g.c[ic - 1]);
  return (1 - rc) * l + rc * o;
}

// Cells that a short curve leaves unfilled stay 0, and extra entries are dropped. With one curve
// the table is just that curve's v, padded to E values.
void ContinuousModel::Init(const ContinuousModelData& data, int32_t new_degree, double new_vmin,
                           double new_vmax) {
  degree = new_degree;
  vmin = new_vmin;
  vmax = new_vmax;
  x = data.x;
  const size_t e = x.size();
  const size_t j = data.cv.size();
  c.resize(j);
  values.assign(e * j, 0.0);
  for (size_t k = 0; k < j; ++k) {
    c[k] = data.cv[k].c;
    const std::vector<double>& v = data.cv[k].v;
    for (size_t i = 0; i < e && i < v.size(); ++i) {
      values[k + i * j] = v[i];
    }
  }
  if (UsesGrid()) {
    grid.fit(x, c, values);
  } else {
    // No curve at all leaves no values, which counts as missing data: the fit is refused.
    polynomial.fit(x, values, degree);
  }
}

double ContinuousModel::Value(double xq, double cq) const {
  if (!Fitted()) {
    return kNaN;
  }
  // A polynomial model ignores cq.
  return UsesGrid() ? InterpolateGrid(grid, xq, cq) : EvaluatePolynomial(polynomial.coefficients, xq);
}

namespace {

// NaN y passes through unchanged, since both comparisons fail; callers test for NaN before they
// clamp.
double Clamp(double y, double vmin, double vmax) {
  if (y < vmin) {
    return vmin;
  }
  if (y > vmax) {
    return vmax;
  }
  return y;
}

}  // namespace

void ContinuousModelMap::Init(const std::string& name, const ContinuousModelData& data,
                              const ContinuousModelParams& params) {
  // operator[] default-constructs a model the first time a name is seen.
  m_models[name].Init(data, params.degree, params.vmin, params.vmax);
}

ContinuousModelResult ContinuousModelMap::Operation(const std::string& name, double x, double c) const {
  const auto it = m_models.find(name);
  if (it == m_models.end()) {
    return {};
  }
  const ContinuousModel& model = it->second;
  if (model.vmin >= model.vmax || !model.Fitted()) {
    return {};
  }
  const double y = model.Value(x, c);
  if (std::isnan(y)) {
    return {};
  }
  // error false marks a value; every refusal above returns the default, which has error true and
  // data 0.
  return {false, Clamp(y, model.vmin, model.vmax)};
}

void ContinuousModelMap::Delete(const std::string& name) { m_models.erase(name); }

std::vector<std::vector<CurvePoint>> SampleContinuousModel(const ContinuousModelData& data,
                                                           const ContinuousModelCalsParams& params) {
  ContinuousModel model;
  model.Init(data, params.degree, params.vmin, params.vmax);
  const bool grid = model.UsesGrid();
  // Refused calls still return one array per curve, only with no points in them.
  std::vector<std::vector<CurvePoint>> result(grid ? model.c.size() : 1);
  if (!model.Fitted() || !(model.vmin < model.vmax)) {
    return result;
  }
  // A grid starts at its first sample, because earlier positions would only give NaN.
  const double start = grid ? model.x[0] : params.xmin;
  // Beyond the last sample a grid has no values, so its sampling can end there.
  const double end = grid ? std::min(params.xmax, model.x.back()) : params.xmax;
  const double step = params.density;
  // The sampling only ends once the position passes xmax, so it must move forward.
  if (!(step > 0) || start + step == start) {
    return result;
  }
  // Counted before any is sampled: a call is answered at once or not at all. The sum of the
  // steps may come out one longer than the quotient, which the bound of each array allows.
  const double steps_per_array = end >= start ? std::floor((end - start) / step) + 1 : 0;
  if (!(steps_per_array * static_cast<double>(result.size()) <= kMaxSampledPoints)) {
    return result;
  }
  const int bound = static_cast<int>(steps_per_array) + 1;
  for (size_t k = 0; k < result.size(); ++k) {
    const double cq = grid ? model.c[k] : 0.0;
    int steps = 0;
    for (double r = start; r <= end && steps < bound; r += step) {
      ++steps;
      const double y = model.Value(r, cq);
      if (!std::isnan(y)) {
        const double v = Clamp(y, model.vmin, model.vmax);
        // Screen y is height − v·vscale, so larger values are drawn higher.
        result[k].push_back({(r - params.xmin) * params.xscale, params.height - v * params.vscale});
      }
      if (r + step == r) {
        break;  // too far from 0 for the step to count
      }
    }
  }
  return result;
}
