// Continuous curve models: sampled curve data turned into a function that can be evaluated
// anywhere. One sampled curve gives a least-squares polynomial; two or more curves, each
// labelled with a parameter c, give a grid over (c, x) read by bilinear interpolation.
// Free of Node; the add-on's JavaScript functions read their arguments into the records
// below and call ContinuousModelMap and SampleContinuousModel. Not thread-safe: one thread
// (the JavaScript thread) uses a map.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "korvan_j_curve.h"

// Degrees above this are refused like degrees below 1: a larger system would only be
// allocated, never fitted usefully.
inline constexpr int kMaxModelDegree = 64;
// Sampling steps of one call of SampleContinuousModel, all its point arrays together: far
// more than any drawing needs (a screen is a few thousand pixels wide), and few enough that
// the call and the add-on's JavaScript points of them take well under a second.
inline constexpr int kMaxSampledPoints = 100000;

// ---- numeric core ----

// A dense matrix stored column by column.
struct ColumnMajorMatrix {
  int rows = 0;
  int cols = 0;
  std::vector<double> data;  // element (i, j) at i + j * rows

  ColumnMajorMatrix(int r, int c) : rows(r), cols(c), data(static_cast<size_t>(r) * c, 0.0) {}
  double& operator()(int i, int j) { return data[i + static_cast<size_t>(j) * rows]; }
  double operator()(int i, int j) const { return data[i + static_cast<size_t>(j) * rows]; }
};

// Euclidean norm without overflow or underflow of the squares.
double ScaledNorm(std::span<const double> v);
// sqrt(u² + w²) without overflow.
double SafeHypot(double u, double w);
// Builds the reflector H = I - tau (1, v)(1, v)ᵀ with H (alpha, x) = (beta, 0); x is
// replaced by v and alpha by beta. Returns tau (0 when x is already 0).
double HouseholderReflector(double& alpha, std::span<double> x);
// The least-squares solution of A x = b (A: m × n, b: m values) by Householder QR with
// column pivoting. Every pivoted column takes part, so a rank-deficient system gives
// infinite or NaN entries; with m < n the entries beyond the first m pivots are 0.
std::vector<double> SolveLeastSquares(ColumnMajorMatrix a, std::vector<double> b);
// Coefficients (highest power first) of the degree-`degree` polynomial fitted to (x, y);
// y holds at least as many values as x. A negative degree gives no coefficients.
std::vector<double> FitPolynomial(std::span<const double> x, std::span<const double> y, int degree);
// Horner's rule; no coefficients give 0.
double EvaluatePolynomial(std::span<const double> p, double x);
// One-based index low with knots[low - 1] <= q < knots[low] for ascending knots; q at the
// last knot falls in the last interval. Fewer than three knots give 1.
int FindInterval(std::span<const double> knots, double q);

struct PolynomialFit {
  bool fitted = false;
  std::vector<double> coefficients;  // degree + 1 values, highest power first

  // Refused (false, nothing changed) for fewer than two samples, no y values or a degree
  // outside 1..kMaxModelDegree. A degree at or above the sample count still fits.
  bool fit(std::span<const double> x, std::span<const double> y, int degree);
};

// The grid keeps its own copy of the samples, so a refused re-fit leaves the previous grid
// in force and nothing refers to replaced storage.
struct GridTable {
  bool fitted = false;
  std::vector<double> x;       // E sample positions, ascending
  std::vector<double> c;       // J curve parameters, ascending
  std::vector<double> values;  // curve k at sample i at k + i * J

  // Refused (false, nothing changed) for fewer than three samples, no curves, or values
  // that do not hold J * E cells.
  bool fit(std::span<const double> x, std::span<const double> c, std::span<const double> values);
};

// Bilinear interpolation; NaN outside [x[0], x[E-1]] × [c[0], c[J-1]] and for NaN queries.
double InterpolateGrid(const GridTable& grid, double xq, double cq);

// ---- models ----

// One sampled curve: its parameter value and its values at the sample positions in order.
struct ContinuousModelCurve {
  double c = 0;
  std::vector<double> v;  // entries beyond the sample count are ignored
};

// The data object {"x": [...], "cv": [{"c", "v"}, ...]}.
struct ContinuousModelData {
  std::vector<double> x;
  std::vector<ContinuousModelCurve> cv;
};

// The parameter object of ContinuousModelInit; degree has been through the add-on's 32-bit
// integer conversion (NaN and out-of-range give -2147483648, which is refused).
struct ContinuousModelParams {
  int32_t degree = 0;
  double vmin = 0;
  double vmax = 0;
};

// The parameter object of ContinuousModelCals, degree converted as above.
struct ContinuousModelCalsParams {
  int32_t degree = 0;
  double xmin = 0, xmax = 0;
  double vmin = 0, vmax = 0;
  double density = 0;  // sampling step
  double xscale = 0, vscale = 0;
  double height = 0;
};

struct ContinuousModel {
  std::vector<double> x;       // E sample positions
  std::vector<double> c;       // J curve parameters
  std::vector<double> values;  // J * E cells, curve k at sample i at k + i * J; unfilled cells 0
  int degree = 0;
  double vmin = 0, vmax = 0;
  PolynomialFit polynomial;  // used when J < 2
  GridTable grid;            // used when J >= 2

  // Replaces the data and refits with the fit that matches the curve count. A refused
  // fit leaves the previous fit of that kind in force.
  void Init(const ContinuousModelData& data, int32_t degree, double vmin, double vmax);
  bool UsesGrid() const { return c.size() >= 2; }
  bool Fitted() const { return UsesGrid() ? grid.fitted : polynomial.fitted; }
  // The unclamped value at x (and c for a grid); NaN when it cannot be computed.
  double Value(double xq, double cq) const;
};

// The result object {"error", "data"} of ContinuousModelOperatoion.
struct ContinuousModelResult {
  bool error = true;
  double data = 0;
};

// The named models of the process.
class ContinuousModelMap {
 public:
  // ContinuousModelInit: creates the model if absent, then replaces its data and refits.
  void Init(const std::string& name, const ContinuousModelData& data, const ContinuousModelParams& params);
  // ContinuousModelOperatoion: error (data 0) for an unknown or unfitted model, vmin >= vmax
  // or a NaN value; otherwise the value clamped to [vmin, vmax].
  ContinuousModelResult Operation(const std::string& name, double x, double c) const;
  // ContinuousModelDelete: nothing happens for an unknown name.
  void Delete(const std::string& name);

 private:
  std::map<std::string, ContinuousModel> m_models;
};

// ContinuousModelCals: fits a temporary model and samples it from xmin (one curve or none:
// one point array) or from the first sample (a grid: one point array per curve, in "cv"
// order) in steps of density while the position is at most xmax. A step that is not
// positive or too small to advance, or one that would take more than kMaxSampledPoints
// steps over all the arrays, gives arrays without points.
std::vector<std::vector<CurvePoint>> SampleContinuousModel(const ContinuousModelData& data,
                                                           const ContinuousModelCalsParams& params);
