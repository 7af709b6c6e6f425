/*
 * Unit tests for the axis curves. They check the dead zones, saturation, exponents, zoom and
 * reversal of PowerCurve, and the knots, clamping and reversal of SplineCurve. They also cover the
 * extrapolation and precondition texts of CubicSpline, the solves and error texts of BandMatrix,
 * and the point geometry of DrawCurvePoints. Each test builds its own objects and shares no state
 * with any other test; S and ThrownText only shorten the calls and the error checks.
 */
#include "korvan_j_curve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

// Matches the CurveParams default for a missing or non-numeric property.
constexpr int kMissing = std::numeric_limits<int32_t>::min();

// Every default is neutral: curve 0 has exponent 1, zoom 0 has gain 1 and no dead zone applies. A
// test therefore names only what it varies. Unlike PowerCurve, reversed comes last.
double S(double x, int curve = 0, int zoom = 0, double lower = 0, double cl = 0, double cu = 0,
         double upper = 0, bool reversed = false) {
  return PowerCurve(x, curve, reversed, zoom, lower, cl, cu, upper);
}

// The text of the logic_error that f throws, or "" when it throws nothing.
template <typename F>
std::string ThrownText(F f) {
  // Only std::logic_error is caught, so any other exception still fails the test. The empty result
  // makes a missing throw fail the expected-text comparison.
  try {
    f();
  } catch (const std::logic_error& e) {
    return e.what();
  }
  return "";
}

TEST(PowerCurveTest, NeutralParametersAreTheIdentityOnTheClampedDomain) {
  for (double x : {-1.0, -0.73, -0.01, 0.0, 0.2, 0.5, 0.99, 1.0}) {
    EXPECT_DOUBLE_EQ(S(x), x) << x;
  }
  EXPECT_EQ(S(1.5), 1.0);
  EXPECT_EQ(S(-7.0), -1.0);
  // The centre stays 0 whatever the curvature and dead zones.
  EXPECT_EQ(S(0.0, 6, 0, 10, 20, 30, 40), 0.0);
}

TEST(PowerCurveTest, DeadZonesAndSaturation) {
  struct Row {
    double x, lower, cl, cu, upper, expected;
  };
  // A value p removes p/50 of the domain. For example, lower 10 removes 0.2, so -0.8 and below
  // saturate to -1 and -0.79 maps to -0.79/0.8. With centre_upper 10, 0.6 maps to (0.6 - 0.2)/0.8
  // = 0.5.
  const Row table[] = {
      {-0.8, 10, 0, 0, 0, -1},    {-0.95, 10, 0, 0, 0, -1},  {-0.79, 10, 0, 0, 0, -0.79 / 0.8},
      {0.8, 0, 0, 0, 10, 1},      {0.99, 0, 0, 0, 10, 1},    {0.4, 0, 0, 0, 10, 0.5},
      {0.2, 0, 0, 10, 0, 0},      {0.1, 0, 0, 10, 0, 0},     {0.6, 0, 0, 10, 0, 0.5},
      {-0.2, 0, 10, 0, 0, 0},     {-0.6, 0, 10, 0, 0, -0.5}, {0.5, 0, 0, 10, 10, 0.5},
      {-0.5, 10, 10, 0, 0, -0.5},
      // Overlapping centre dead zone and saturation: above the centre the dead zone is
      // tested first, below it the saturation.
      {0.5, 0, 0, 60, 60, 0},     {-0.5, 60, 60, 0, 0, -1},
  };
  for (const Row& r : table) {
    EXPECT_NEAR(S(r.x, 0, 0, r.lower, r.cl, r.cu, r.upper), r.expected, 1e-15)
        << r.x << " " << r.lower << " " << r.cl << " " << r.cu << " " << r.upper;
  }
}

TEST(PowerCurveTest, CurvatureExponentsAtHalfTravel) {
  for (int curve = -18; curve <= 18; ++curve) {
    const double e = CurveExponents[std::abs(curve)];
    // A negative index uses the same exponent mirrored. For example, curve -6 uses exponent 3.6
    // and gives 1 - 0.5^3.6 at half travel.
    const double expected = curve >= 0 ? std::pow(0.5, e) : 1 - std::pow(0.5, e);
    EXPECT_DOUBLE_EQ(S(0.5, curve), expected) << curve;
    EXPECT_DOUBLE_EQ(S(-0.5, curve), -expected) << curve;
  }
  EXPECT_DOUBLE_EQ(S(0.5, 6), std::pow(0.5, 3.6));
  EXPECT_DOUBLE_EQ(S(0.5, -6), 1 - std::pow(0.5, 3.6));
  // Outside -18..18 the curve is flat; reversal then gives -0.
  for (int curve : {19, -19, kMissing}) {
    EXPECT_EQ(S(0.7, curve), 0.0);
    const double reversed = S(0.7, curve, 0, 0, 0, 0, 0, true);
    EXPECT_EQ(reversed, 0.0);
    EXPECT_TRUE(std::signbit(reversed));
  }
}

TEST(PowerCurveTest, ZoomGainsAndTheirLimits) {
  EXPECT_EQ(ZoomGains[0], 0.0321);
  EXPECT_EQ(ZoomGains[11], 1.409840688);
  EXPECT_EQ(ZoomGains[20], 31.15264798);
  // Zoom 10 reads ZoomGains[20]. 0.5 times that gain exceeds 1, so the result clamps to ±1. Zoom
  // ±11 falls outside the table and applies gain 1.
  EXPECT_DOUBLE_EQ(S(0.01, 0, 10), 0.01 * 31.15264798);
  EXPECT_EQ(S(0.5, 0, 10), 1.0);
  EXPECT_EQ(S(-0.5, 0, 10), -1.0);
  EXPECT_DOUBLE_EQ(S(0.5, 0, -10), 0.5 * 0.0321);
  EXPECT_DOUBLE_EQ(S(0.5, 0, 11), 0.5);
  EXPECT_DOUBLE_EQ(S(0.5, 0, -11), 0.5);
}

TEST(PowerCurveTest, ReversalNegatesTheResult) {
  for (double x : {-0.9, -0.3, 0.25, 0.8}) {
    // The comparison is exact, so reversal must be a plain negation of the whole forward result.
    EXPECT_EQ(S(x, 5, 2, 5, 5, 5, 5, true), -S(x, 5, 2, 5, 5, 5, 5)) << x;
  }
}

TEST(SplineCurveTest, MiddlePointAtTheCentreIsTheIdentity) {
  for (double x : {0.0, 0.1, 0.33, 0.5, 0.8, 1.0}) {
    // The knot (0.5, 0.5) is collinear with (0, 0) and (1, 1), so the natural spline is the line y
    // = x.
    EXPECT_NEAR(SplineCurve(x, 50, 50, false), x, 1e-15) << x;
  }
  EXPECT_EQ(SplineCurve(-0.5, 50, 50, false), 0.0);
  EXPECT_EQ(SplineCurve(1.5, 50, 50, false), 1.0);
}

TEST(SplineCurveTest, PassesThroughItsKnotsForwardAndReversed) {
  for (int xp : {1, 10, 37, 50, 80, 99}) {
    for (int yp : {1, 20, 50, 90, 99}) {
      SCOPED_TRACE(testing::Message() << xp << " " << yp);
      EXPECT_NEAR(SplineCurve(xp / 100.0, xp, yp, false), yp / 100.0, 1e-12);
      EXPECT_NEAR(SplineCurve(xp / 100.0, xp, yp, true), yp / 100.0, 1e-12);
      EXPECT_NEAR(SplineCurve(0.0, xp, yp, false), 0.0, 1e-12);
      EXPECT_NEAR(SplineCurve(1.0, xp, yp, false), 1.0, 1e-12);
      // Reversal swaps the end values while the control point keeps its place.
      EXPECT_NEAR(SplineCurve(0.0, xp, yp, true), 1.0, 1e-12);
      EXPECT_NEAR(SplineCurve(1.0, xp, yp, true), 0.0, 1e-12);
    }
  }
}

// Reversed, the curve runs from 1 down to 0 through the same point (x_pos, y_pos).
TEST(SplineCurveTest, ReversedRunsDownThroughTheSamePoint) {
  EXPECT_NEAR(SplineCurve(0.3, 30, 20, true), 0.2, 1e-12);
  // The spline dips below 0 between the point (0.3, 0.2) and (1, 0); the clamp makes the result
  // exactly 0.
  EXPECT_EQ(SplineCurve(0.5, 30, 20, true), 0.0);  // below 0 between the point and the end: clamped
  EXPECT_EQ(SplineCurve(0.0, 30, 20, true), 1.0);
}

TEST(SplineCurveTest, NaturalSplineBetweenTheKnots) {
  // Hand-solved: knots (0, 0), (0.5, 0.8), (1, 1) give the second derivative -3.6 in the
  // middle, so S(0.25) = -1.2 * 0.25^3 + 1.9 * 0.25.
  EXPECT_NEAR(SplineCurve(0.25, 50, 80, false), 0.45625, 1e-14);
  // The result is clamped to [0, 1] where the spline overshoots.
  for (int i = 0; i <= 100; ++i) {
    // The point (0.05, 0.95) rises steeply and then flattens, which is where an unclamped spline
    // would leave [0, 1].
    const double y = SplineCurve(i / 100.0, 5, 95, false);
    EXPECT_GE(y, 0.0);
    EXPECT_LE(y, 1.0);
  }
}

TEST(SplineCurveTest, KnotPositionsAreClamped) {
  for (double x : {0.0, 0.3, 0.72, 1.0}) {
    for (bool rev : {false, true}) {
      SCOPED_TRACE(testing::Message() << x << " " << rev);
      EXPECT_EQ(SplineCurve(x, 0, 30, rev), SplineCurve(x, 1, 30, rev));
      EXPECT_EQ(SplineCurve(x, 100, 30, rev), SplineCurve(x, 99, 30, rev));
      // The extreme int32 values clamp just like ordinary out-of-range positions.
      EXPECT_EQ(SplineCurve(x, kMissing, 30, rev), SplineCurve(x, 1, 30, rev));
      EXPECT_EQ(SplineCurve(x, std::numeric_limits<int32_t>::max(), 30, rev), SplineCurve(x, 99, 30, rev));
      EXPECT_EQ(SplineCurve(x, 40, -5, rev), SplineCurve(x, 40, 1, rev));
      EXPECT_EQ(SplineCurve(x, 40, kMissing, rev), SplineCurve(x, 40, 1, rev));
      EXPECT_EQ(SplineCurve(x, 40, 250, rev), SplineCurve(x, 40, 99, rev));
    }
  }
}

TEST(CubicSplineTest, ExtrapolatesTheEndPiecesAndChecksItsKnots) {
  CubicSpline s;
  s.fit({0, 0.5, 1}, {0, 0.8, 1});
  EXPECT_NEAR(s.value_at(0.5), 0.8, 1e-15);
  // The second derivative is 0 at the ends, so here the continuation is a line. From the first
  // knot with slope 1.9, x = -0.5 gives 0 - 0.95.
  EXPECT_NEAR(s.value_at(-0.5), -0.95, 1e-14);  // slope 1.9 at the first knot
  EXPECT_NEAR(s.value_at(1.5), 1.05, 1e-14);    // slope 0.1 at the last knot

  // The expected texts are the conditions as written. Size, then matching sizes, then strict
  // increase are checked in that order.
  EXPECT_EQ(ThrownText([] { CubicSpline().fit({0, 1}, {0, 1}); }), "x.size()>2");
  EXPECT_EQ(ThrownText([] { CubicSpline().fit({0, 1, 2}, {0, 1}); }), "x.size()==y.size()");
  EXPECT_EQ(ThrownText([] { CubicSpline().fit({0, 1, 1}, {0, 1, 2}); }), "m_x[i]<m_x[i+1]");
}

TEST(BandMatrixTest, SolvesHandSolvedSystems) {
  BandMatrix tri(4, 1, 1);
  const double rows[4][4] = {{2, 1, 0, 0}, {1, 3, 1, 0}, {0, 1, 4, 1}, {0, 0, 1, 5}};
  for (int i = 0; i < 4; ++i) {
    for (int j = std::max(0, i - 1); j <= std::min(3, i + 1); ++j) {
      tri(i, j) = rows[i][j];
    }
  }
  EXPECT_EQ(tri(2, 1), 1.0);
  // Worked row check: 2·1 + 1·2 = 4 and 1·1 + 3·2 + 1·3 = 10.
  std::vector<double> x = tri.solve({4, 10, 18, 23});
  const double expected[] = {1, 2, 3, 4};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(x[i], expected[i], 1e-14) << i;
  }
  // Row 0 is not eliminated, so its saved reciprocal is 1/2.
  EXPECT_DOUBLE_EQ(tri.saved_diag(0), 0.5);

  // Unsymmetric band: two diagonals above, one below.
  BandMatrix band(4, 2, 1);
  const double b_rows[4][4] = {{4, 1, 2, 0}, {1, 5, 1, 3}, {0, 2, 6, 1}, {0, 0, 1, 7}};
  for (int i = 0; i < 4; ++i) {
    for (int j = std::max(0, i - 1); j <= std::min(3, i + 2); ++j) {
      band(i, j) = b_rows[i][j];
    }
  }
  // Worked row check: 4·1 + 1·(-1) + 2·2 = 7 and 1·1 + 5·(-1) + 1·2 + 3·0.5 = -0.5.
  x = band.solve({7, -0.5, 10.5, 5.5});
  const double b_expected[] = {1, -1, 2, 0.5};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(x[i], b_expected[i], 1e-14) << i;
  }
  EXPECT_EQ(band.dim(), 4);
  EXPECT_EQ(band.num_upper(), 2);
  EXPECT_EQ(band.num_lower(), 1);
}

TEST(BandMatrixTest, ReportsViolatedInvariants) {
  EXPECT_EQ(ThrownText([] { BandMatrix(0, 1, 1); }), "dim>0");
  BandMatrix m(3, 1, 1);
  // (0, 2) lies two above the diagonal, outside num_upper 1, so the band check fires. (3, 2) lies
  // inside the band but row 3 is out of range, so the index check fires.
  EXPECT_EQ(ThrownText([&] { m(0, 2) = 1; }), "(-num_lower()<=k) && (k<=num_upper())");
  EXPECT_EQ(ThrownText([&] { m(3, 2) = 1; }), "(i>=0) && (i<dim()) && (j>=0) && (j<dim())");
  EXPECT_EQ(ThrownText([&] { m.saved_diag(-1); }), "(i>=0) && (i<dim())");
  EXPECT_EQ(ThrownText([&] { m.solve({1, 2}); }), "this->dim()==(int)b.size()");
  // The all-zero matrix fails the diagonal check before any elimination starts.
  EXPECT_EQ(ThrownText([&] { m.decompose(); }), "this->operator()(i,i)!=0.0");
  // Non-zero diagonals that elimination turns into a zero pivot.
  BandMatrix singular(2, 1, 1);
  singular(0, 0) = 1;
  singular(0, 1) = 1;
  singular(1, 0) = 1;
  singular(1, 1) = 1;
  // Eliminating row 1 leaves the pivot 1 - 1·1 = 0.
  EXPECT_EQ(ThrownText([&] { singular.decompose(); }), "this->operator()(k,k)!=0.0");
}

TEST(DrawCurveTest, PointsOfEachCurveType) {
  CurveParams s;
  s.curve_type = "S";
  s.curve = 6;
  s.lower = s.center_lower = s.center_upper = s.upper = s.zoom = 0;
  // The 201 points span width 200, one unit apart. Y is (1 - (output + 1)/2)·height. Point 150 is
  // x = 0.5, giving output 0.5^3.6.
  std::vector<CurvePoint> points = DrawCurvePoints(s, 200, 100);
  ASSERT_EQ(points.size(), 201u);
  EXPECT_DOUBLE_EQ(points[0].X, 0);
  EXPECT_DOUBLE_EQ(points[0].Y, 100);  // output -1 at the bottom edge
  EXPECT_DOUBLE_EQ(points[100].X, 100);
  EXPECT_DOUBLE_EQ(points[100].Y, 50);
  EXPECT_DOUBLE_EQ(points[200].X, 200);
  EXPECT_DOUBLE_EQ(points[200].Y, 0);
  EXPECT_DOUBLE_EQ(points[150].Y, (1 - (std::pow(0.5, 3.6) + 1) * 0.5) * 100);

  CurveParams j;
  j.curve_type = "J";
  j.x_pos = j.y_pos = 50;
  // With the identity curve, Y is simply (1 - x)·height.
  points = DrawCurvePoints(j, 300, 80);
  ASSERT_EQ(points.size(), 201u);
  for (int i : {0, 1, 77, 200}) {
    EXPECT_DOUBLE_EQ(points[i].X, i * 0.005 * 300) << i;
    EXPECT_NEAR(points[i].Y, (1 - i * 0.005) * 80, 1e-12) << i;
  }

  j.is_reversed = true;
  // Width 0 collapses every X to 0. The reversed output 1 at x = 0 puts the first Y on the top
  // edge.
  points = DrawCurvePoints(j, 0, 80);
  EXPECT_EQ(points[0].Y, 0.0);  // reversed: output 1 at x = 0
  for (const CurvePoint& p : points) {
    EXPECT_EQ(p.X, 0.0);
  }
}

TEST(DrawCurveTest, MissingPropertiesAndUnknownTypes) {
  // An "S" object with nothing but its type: the curvature index is out of range, so flat.
  CurveParams s;
  s.curve_type = "S";
  // The missing curvature makes the output 0, which is drawn at mid-height: 100/2 = 50.
  for (const CurvePoint& p : DrawCurvePoints(s, 200, 100)) {
    EXPECT_EQ(p.Y, 50.0);
  }
  // A "J" object without positions clamps both to 1.
  CurveParams j;
  j.curve_type = "J";
  // Only the count is checked; both positions clamp to 1.
  EXPECT_EQ(DrawCurvePoints(j, 1, 1).size(), 201u);
  // The type must match exactly, including case.
  for (const char* type : {"s", "j", "", "SJ"}) {
    CurveParams other = s;
    other.curve_type = type;
    EXPECT_TRUE(DrawCurvePoints(other, 200, 100).empty()) << type;
  }
}

}  // namespace
