// Cost of one curve evaluation, as mapper pays it for every mapped axis in its 5 ms cycle
// and DrawCurve pays it 201 times per drawing.
#include <benchmark/benchmark.h>

#include <cmath>

#include "ContinuousModel.h"
#include "korvan_j_curve.h"

namespace {

// Walks the inputs over the whole domain so that no branch is always taken.
template <typename F>
void Sweep(benchmark::State& state, double from, double to, F f) {
  const double step = (to - from) / 200;
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(f(from + step * i));
    i = i == 200 ? 0 : i + 1;
  }
}

void BM_PowerCurveLinear(benchmark::State& state) {
  Sweep(state, -1, 1, [](double x) { return PowerCurve(x, 0, false, 0, 5, 3, 3, 5); });
}
BENCHMARK(BM_PowerCurveLinear);

void BM_PowerCurveCurved(benchmark::State& state) {
  Sweep(state, -1, 1, [](double x) { return PowerCurve(x, -7, true, 2, 5, 3, 3, 5); });
}
BENCHMARK(BM_PowerCurveCurved);

void BM_SplineCurve(benchmark::State& state) {
  Sweep(state, 0, 1, [](double x) { return SplineCurve(x, 30, 70, false); });
}
BENCHMARK(BM_SplineCurve);

void BM_DrawCurveJ(benchmark::State& state) {
  CurveParams p;
  p.curve_type = "J";
  p.x_pos = 30;
  p.y_pos = 70;
  for (auto _ : state) {
    benchmark::DoNotOptimize(DrawCurvePoints(p, 200, 100));
  }
}
BENCHMARK(BM_DrawCurveJ);

void BM_ModelOperationPolynomial(benchmark::State& state) {
  ContinuousModelMap models;
  ContinuousModelData data;
  data.cv.resize(1);
  for (int i = 0; i < 50; ++i) {
    data.x.push_back(i);
    data.cv[0].v.push_back(std::sin(i * 0.1));
  }
  models.Init("model", data, {static_cast<int32_t>(state.range(0)), -10, 10});
  Sweep(state, 0, 49, [&](double x) { return models.Operation("model", x, 0).data; });
}
BENCHMARK(BM_ModelOperationPolynomial)->Arg(3)->Arg(9);

void BM_ModelOperationGrid(benchmark::State& state) {
  ContinuousModelMap models;
  ContinuousModelData data;
  for (int i = 0; i < 50; ++i) {
    data.x.push_back(i);
  }
  for (int k = 0; k < 10; ++k) {
    data.cv.push_back({static_cast<double>(k), {}});
    for (int i = 0; i < 50; ++i) {
      data.cv.back().v.push_back(k * std::sin(i * 0.1));
    }
  }
  models.Init("model", data, {1, -100, 100});
  Sweep(state, 0, 49, [&](double x) { return models.Operation("model", x, 4.5).data; });
}
BENCHMARK(BM_ModelOperationGrid);

// ContinuousModelCals's sampling: eight curves at a density far too fine (refused at once),
// and one curve at the bound of a call.
void BM_SampleEightCurvesTinyDensity(benchmark::State& state) {
  ContinuousModelData data{{0, 0.5, 1}, {}};
  for (int k = 0; k < 8; ++k) data.cv.push_back({double(k), {double(k), double(k), double(k)}});
  for (auto _ : state) benchmark::DoNotOptimize(SampleContinuousModel(data, {1, 0, 1, -100, 100, 1e-7, 1, 1, 0}));
}
BENCHMARK(BM_SampleEightCurvesTinyDensity);

void BM_SampleOneCurveAtTheBound(benchmark::State& state) {
  ContinuousModelData data{{0, 1, 2}, {{0, {1, 3, 5}}}};
  for (auto _ : state)
    benchmark::DoNotOptimize(SampleContinuousModel(data, {1, 0, 1, -10, 10, 1.0 / (kMaxSampledPoints - 1), 1, 1, 0}));
}
BENCHMARK(BM_SampleOneCurveAtTheBound)->Unit(benchmark::kMillisecond);

}  // namespace
