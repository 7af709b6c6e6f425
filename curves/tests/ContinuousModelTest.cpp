#include "ContinuousModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int kMissing = std::numeric_limits<int32_t>::min();

ContinuousModelData OneCurve(std::vector<double> x, std::vector<double> v) {
  return {std::move(x), {{0.0, std::move(v)}}};
}

// Samples 0, 1, 2 with two curves: c = 0 all 0, c = 1 all 10.
ContinuousModelData TwoFlatCurves() { return {{0, 1, 2}, {{0, {0, 0, 0}}, {1, {10, 10, 10}}}}; }

void ExpectCoefficients(const std::vector<double>& actual, const std::vector<double>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) {
    EXPECT_NEAR(actual[i], expected[i], 1e-12) << i;
  }
}

TEST(LeastSquaresTest, ExactDataIsReproduced) {
  ExpectCoefficients(FitPolynomial(std::vector<double>{0, 1, 2}, std::vector<double>{1, 3, 5}, 1), {2, 1});
  ExpectCoefficients(
      FitPolynomial(std::vector<double>{-1, 0, 1, 2, 3}, std::vector<double>{5.5, 0.5, 1.5, 8.5, 21.5}, 2),
      {3, -2, 0.5});
  // Overdetermined: (0, 0), (1, 1), (2, 1) has the least-squares line x/2 + 1/6.
  ExpectCoefficients(FitPolynomial(std::vector<double>{0, 1, 2}, std::vector<double>{0, 1, 1}, 1),
                     {0.5, 1.0 / 6});
}

TEST(LeastSquaresTest, DegreeAboveTheSampleCountKeepsTheUnpivotedColumnsZero) {
  const std::vector<double> x{1, 2}, y{3, 5};
  const std::vector<double> p = FitPolynomial(x, y, 3);
  ASSERT_EQ(p.size(), 4u);
  int zeros = 0;
  for (double c : p) {
    EXPECT_FALSE(std::isnan(c));
    zeros += c == 0.0;
  }
  EXPECT_EQ(zeros, 2);
  EXPECT_NEAR(EvaluatePolynomial(p, 1), 3, 1e-12);
  EXPECT_NEAR(EvaluatePolynomial(p, 2), 5, 1e-12);
}

TEST(LeastSquaresTest, IdenticalSamplePositionsGiveNoFiniteFit) {
  // The second pivot is exactly 0: the coefficients are infinite or NaN and the value NaN.
  const std::vector<double> p = FitPolynomial(std::vector<double>{1, 1, 1}, std::vector<double>{1, 2, 3}, 1);
  EXPECT_FALSE(std::isfinite(p[0]));
  EXPECT_TRUE(std::isnan(EvaluatePolynomial(p, 1)));
  ContinuousModelMap models;
  models.Init("m", OneCurve({1, 1, 1}, {1, 2, 3}), {1, -100, 100});
  EXPECT_TRUE(models.Operation("m", 1, 0).error);
}

TEST(LeastSquaresTest, NormsAndReflectorOfTinyAndHugeValues) {
  EXPECT_EQ(ScaledNorm({}), 0.0);
  EXPECT_EQ(ScaledNorm(std::vector<double>{-3}), 3.0);
  EXPECT_DOUBLE_EQ(ScaledNorm(std::vector<double>{3e200, 4e200}), 5e200);
  EXPECT_DOUBLE_EQ(ScaledNorm(std::vector<double>{3e-310, 4e-310}), 5e-310);
  EXPECT_DOUBLE_EQ(SafeHypot(3e300, -4e300), 5e300);
  EXPECT_EQ(SafeHypot(2, 2), 2 * 1.4142135623730951);
  EXPECT_TRUE(std::isnan(SafeHypot(1, kNaN)));
  // A reflector of subnormal values is still exact in its direction.
  std::vector<double> x{4e-310};
  double alpha = 3e-310;
  const double tau = HouseholderReflector(alpha, x);
  EXPECT_NEAR(alpha / -5e-310, 1, 1e-12);
  EXPECT_NEAR(tau, 1.6, 1e-12);
  EXPECT_NEAR(x[0], 0.5, 1e-12);
}

TEST(FindIntervalTest, OneBasedIntervals) {
  const std::vector<double> five{0, 1, 2, 3, 4}, six{0, 1, 2, 3, 4, 5}, two{0, 1};
  struct Row {
    const std::vector<double>* knots;
    double q;
    int expected;
  };
  const Row table[] = {{&five, 0, 1}, {&five, 0.5, 1}, {&five, 1, 2},  {&five, 3.9, 4},
                       {&five, 4, 4}, {&six, 2.5, 3},  {&six, 4.2, 5}, {&six, 5, 5},
                       {&two, 0.7, 1}, {&two, 9, 1}};
  for (const Row& r : table) {
    EXPECT_EQ(FindInterval(*r.knots, r.q), r.expected) << r.knots->size() << " " << r.q;
  }
}

TEST(GridTest, BilinearInsideAtTheEdgesAndOutside) {
  ContinuousModelMap models;
  models.Init("flat", TwoFlatCurves(), {0, -100, 100});
  // Three curves whose values also change along x.
  models.Init("grid", {{0, 1, 2}, {{0, {0, 10, 20}}, {2, {100, 110, 120}}, {4, {0, 0, 0}}}}, {0, -1000, 1000});
  struct Row {
    const char* name;
    double x, c;
    bool error;
    double value;
  };
  const Row table[] = {
      {"flat", 1, 0.5, false, 5},    {"flat", 1, 1.5, true, 0},     {"flat", 2, 1, false, 10},
      {"flat", 0, 0, false, 0},      {"flat", 2, 0.5, false, 5},    {"flat", -0.1, 0.5, true, 0},
      {"flat", 2.1, 0.5, true, 0},   {"flat", kNaN, 0.5, true, 0},  {"flat", 1, kNaN, true, 0},
      {"grid", 0.5, 1, false, 55},   {"grid", 1.5, 0.5, false, 40}, {"grid", 1, 3, false, 55},
      {"grid", 2, 4, false, 0},      {"grid", 2, 2, false, 120},    {"grid", 0, 0, false, 0},
  };
  for (const Row& r : table) {
    const ContinuousModelResult result = models.Operation(r.name, r.x, r.c);
    EXPECT_EQ(result.error, r.error) << r.name << " " << r.x << " " << r.c;
    EXPECT_DOUBLE_EQ(result.data, r.value) << r.name << " " << r.x << " " << r.c;
  }
}

TEST(ModelMapTest, PolynomialModelEvaluatesClampsAndIsDeleted) {
  ContinuousModelMap models;
  EXPECT_TRUE(models.Operation("line", 1, 0).error);
  models.Init("line", OneCurve({0, 1, 2}, {1, 3, 5}), {1, -10, 10});
  ContinuousModelResult r = models.Operation("line", 1.5, 123);
  EXPECT_FALSE(r.error);
  EXPECT_NEAR(r.data, 4, 1e-12);
  EXPECT_NEAR(models.Operation("line", 3, 0).data, 7, 1e-12);  // extrapolated
  EXPECT_EQ(models.Operation("line", 100, 0).data, 10);        // clamped
  EXPECT_EQ(models.Operation("line", -100, 0).data, -10);
  models.Init("line", OneCurve({0, 1, 2}, {1, 3, 5}), {1, 5, 5});
  EXPECT_TRUE(models.Operation("line", 1, 0).error);  // vmin = vmax
  models.Delete("line");
  models.Delete("never");
  EXPECT_TRUE(models.Operation("line", 1, 0).error);
  EXPECT_EQ(models.Operation("line", 1, 0).data, 0);
}

TEST(ModelMapTest, RefusedDegreesAndRefusedRefits) {
  ContinuousModelMap models;
  // A degree that was NaN arrives as -2147483648; 0 and above the cap are refused too.
  for (int degree : {kMissing, 0, kMaxModelDegree + 1, std::numeric_limits<int32_t>::max()}) {
    models.Init("d", OneCurve({0, 1, 2}, {1, 3, 5}), {degree, -10, 10});
    EXPECT_TRUE(models.Operation("d", 1, 0).error) << degree;
  }
  PolynomialFit fit;
  EXPECT_TRUE(fit.fit(std::vector<double>{0, 1, 2}, std::vector<double>{1, 3, 5}, kMaxModelDegree));
  EXPECT_EQ(fit.coefficients.size(), static_cast<size_t>(kMaxModelDegree + 1));

  // A refused polynomial re-fit (one sample, no curves) keeps the previous line.
  models.Init("p", OneCurve({0, 1, 2}, {1, 3, 5}), {1, -10, 10});
  models.Init("p", OneCurve({0}, {7}), {1, -10, 10});
  EXPECT_NEAR(models.Operation("p", 2, 0).data, 5, 1e-12);
  models.Init("p", {{0, 1, 2}, {}}, {1, -10, 10});
  EXPECT_NEAR(models.Operation("p", 2, 0).data, 5, 1e-12);

  // A refused grid re-fit (two samples) keeps the previous grid with its own samples; the
  // sanitizer build would see a read of the replaced storage.
  models.Init("g", TwoFlatCurves(), {0, -100, 100});
  models.Init("g", {{5, 6}, {{0, {1, 1}}, {1, {2, 2}}}}, {0, -100, 100});
  const ContinuousModelResult r = models.Operation("g", 1, 0.5);
  EXPECT_FALSE(r.error);
  EXPECT_EQ(r.data, 5);
}

TEST(ModelMapTest, CellsOfAShortCurveHoldZero) {
  ContinuousModelMap models;
  models.Init("g", {{0, 1, 2}, {{0, {10, 10, 10}}, {1, {10, 10, 10}}}}, {0, -100, 100});
  // Re-initialised with a short first curve: the cells it leaves out are 0, not 10.
  models.Init("g", {{0, 1, 2}, {{0, {10}}, {1, {10, 10, 10, 99}}}}, {0, -100, 100});
  EXPECT_EQ(models.Operation("g", 0, 0).data, 10);
  EXPECT_EQ(models.Operation("g", 2, 0).data, 0);
  EXPECT_EQ(models.Operation("g", 2, 1).data, 10);
  EXPECT_EQ(models.Operation("g", 1.5, 0).data, 0);
}

TEST(SampleModelTest, PolynomialPointsFromXmin) {
  ContinuousModelCalsParams p{1, 0, 1, -10, 10, 0.25, 100, 2, 50};
  const auto arrays = SampleContinuousModel(OneCurve({0, 1, 2}, {1, 3, 5}), p);
  ASSERT_EQ(arrays.size(), 1u);
  ASSERT_EQ(arrays[0].size(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_DOUBLE_EQ(arrays[0][i].X, i * 25.0) << i;
    EXPECT_NEAR(arrays[0][i].Y, 50 - (2 * i * 0.25 + 1) * 2, 1e-12) << i;
  }
  // Clamped into [vmin, vmax].
  p.vmax = 2;
  EXPECT_DOUBLE_EQ(SampleContinuousModel(OneCurve({0, 1, 2}, {1, 3, 5}), p)[0][4].Y, 50 - 2 * 2);
}

TEST(SampleModelTest, GridPointsStartAtTheFirstSample) {
  ContinuousModelCalsParams p{1, -1, 10, -100, 100, 0.5, 10, 1, 20};
  const auto arrays = SampleContinuousModel(TwoFlatCurves(), p);
  ASSERT_EQ(arrays.size(), 2u);
  for (int k = 0; k < 2; ++k) {
    // 0, 0.5, ..., 2; positions beyond the last sample give no points.
    ASSERT_EQ(arrays[k].size(), 5u) << k;
    EXPECT_DOUBLE_EQ(arrays[k][0].X, (0 - -1) * 10);
    EXPECT_DOUBLE_EQ(arrays[k][4].X, (2 - -1) * 10);
    EXPECT_DOUBLE_EQ(arrays[k][2].Y, 20 - k * 10);
  }
}

TEST(SampleModelTest, UnusableStepsAndRangesGiveArraysWithoutPoints) {
  struct Row {
    double density, xmin, vmin, vmax;
  };
  const Row table[] = {{0, 0, -10, 10},     {-0.5, 0, -10, 10}, {kNaN, 0, -10, 10},
                       {1e-300, 1, -10, 10}, {0.1, 0, 5, 5},    {0.1, 0, 6, 5}};
  for (const Row& r : table) {
    SCOPED_TRACE(testing::Message() << r.density << " " << r.xmin << " " << r.vmin << " " << r.vmax);
    ContinuousModelCalsParams p{1, r.xmin, 3, r.vmin, r.vmax, r.density, 1, 1, 0};
    const auto line = SampleContinuousModel(OneCurve({1, 2, 3}, {1, 3, 5}), p);
    ASSERT_EQ(line.size(), 1u);
    EXPECT_TRUE(line[0].empty());
    const auto grid = SampleContinuousModel({{1, 2, 3}, {{0, {0, 0, 0}}, {1, {10, 10, 10}}}}, p);
    ASSERT_EQ(grid.size(), 2u);
    EXPECT_TRUE(grid[0].empty());
    EXPECT_TRUE(grid[1].empty());
  }
  // Unfittable data: no curves, or a grid of two samples.
  ContinuousModelCalsParams p{1, 0, 2, -10, 10, 0.5, 1, 1, 0};
  EXPECT_TRUE(SampleContinuousModel({{0, 1, 2}, {}}, p)[0].empty());
  const auto two = SampleContinuousModel({{0, 1}, {{0, {1, 1}}, {1, {2, 2}}}}, p);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_TRUE(two[0].empty());
}

// One bound holds for all the point arrays of a call together, checked before any point is
// sampled: a call within it is whole, one beyond it gives arrays without points at once.
TEST(SampleModelTest, OneBoundForAllTheArraysOfACall) {
  auto curves = [](int count) {
    ContinuousModelData data{{0, 0.5, 1}, {}};
    for (int k = 0; k < count; ++k) data.cv.push_back({double(k), {double(k), double(k), double(k)}});
    return data;
  };
  // 0 to 1 in steps of 2e-4: 5,001 positions per curve (the last may fall just past 1).
  const auto grid = SampleContinuousModel(curves(12), {1, 0, 1, -100, 100, 2e-4, 1, 1, 0});
  ASSERT_EQ(grid.size(), 12u);
  for (size_t k = 0; k < grid.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_GE(grid[k].size(), 5000u);
    EXPECT_EQ(grid[k].size(), grid[0].size());
    EXPECT_EQ(grid[k].back().Y, -double(k));
  }
  // A polynomial sampled up to the bound reaches its end.
  const double full = 1.0 / (kMaxSampledPoints - 1);
  const auto line = SampleContinuousModel(OneCurve({0, 1, 2}, {1, 3, 5}), {1, 0, 1, -10, 10, full, 1, 1, 0});
  ASSERT_GE(line[0].size(), static_cast<size_t>(kMaxSampledPoints - 1));
  EXPECT_NEAR(line[0].back().X, 1, 2 * full);  // the sum of the steps may fall just past 1

  struct Case {
    int curves;  // 1: a polynomial
    double xmax, density;
  };
  const Case beyond[] = {
      {8, 1, 7.0 / kMaxSampledPoints},  // each array a seventh of the bound, all eight beyond it
      {8, 1, 1e-7},
      {1, 1, full / 2},
      {1, 1e300, 1},                     // a runaway range
      {1, INFINITY, 1},
  };
  for (const Case& c : beyond) {
    SCOPED_TRACE(c.curves);
    SCOPED_TRACE(c.density);
    const auto points = c.curves == 1
                            ? SampleContinuousModel(OneCurve({0, 1, 2}, {1, 3, 5}), {1, 0, c.xmax, -10, 10, c.density, 1, 1, 0})
                            : SampleContinuousModel(curves(c.curves), {1, 0, c.xmax, -100, 100, c.density, 1, 1, 0});
    ASSERT_EQ(points.size(), static_cast<size_t>(c.curves));
    for (const auto& array : points) EXPECT_TRUE(array.empty());
  }
}

}  // namespace
