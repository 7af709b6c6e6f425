// The JavaScript functions over the response curves and the continuous curve models: they
// read their arguments into the records of the Node-free cores and turn the results into
// JavaScript values. None calls a library; all run on the JavaScript thread.
#include "ContinuousModel.h"
#include "Glue.h"
#include "JsFunctions.h"
#include "korvan_j_curve.h"

namespace vorn::addon {
namespace {

// The named models of the process, kept until ContinuousModelDelete. JavaScript thread only.
ContinuousModelMap Models;

Napi::Array JsPoints(Napi::Env env, const std::vector<CurvePoint>& points) {
  Napi::Array array = Napi::Array::New(env, points.size());
  for (size_t i = 0; i < points.size(); ++i) {
    Napi::Object point = Napi::Object::New(env);
    point.Set("X", Napi::Number::New(env, points[i].X));
    point.Set("Y", Napi::Number::New(env, points[i].Y));
    array.Set(static_cast<uint32_t>(i), point);
  }
  return array;
}

double ToDouble(const Napi::Value& value) { return value.ToNumber().DoubleValue(); }

double NumberProperty(const Napi::Object& object, const char* name) { return ToDouble(object.Get(name)); }

int32_t IntegerProperty(const Napi::Object& object, const char* name) { return ToInt32(object.Get(name)); }

// The numbers of an array, in index order; false when the value is not an array.
bool ReadNumbers(const Napi::Value& value, std::vector<double>& numbers) {
  if (!value.IsArray()) return false;
  const Napi::Array array = value.As<Napi::Array>();
  const uint32_t length = array.Length();
  numbers.clear();
  numbers.reserve(length);
  for (uint32_t i = 0; i < length; ++i) numbers.push_back(ToDouble(array.Get(i)));
  return true;
}

// {"x": [...], "cv": [{"c", "v": [...]}, ...]}. Data whose "x", "cv" or a "v" is not an
// array, or with a "cv" element that is not an object, are unreadable and read as no data
// at all, which no fit accepts.
ContinuousModelData ReadModelData(const Napi::Value& value) {
  const Napi::Object object = value.ToObject();
  ContinuousModelData data;
  const Napi::Value cv = object.Get("cv");
  if (!ReadNumbers(object.Get("x"), data.x) || !cv.IsArray()) return {};
  const Napi::Array curves = cv.As<Napi::Array>();
  const uint32_t count = curves.Length();
  data.cv.reserve(count);
  for (uint32_t k = 0; k < count; ++k) {
    const Napi::Value element = curves.Get(k);
    if (!element.IsObject()) return {};
    const Napi::Object curve = element.As<Napi::Object>();
    ContinuousModelCurve read;
    read.c = NumberProperty(curve, "c");
    if (!ReadNumbers(curve.Get("v"), read.v)) return {};
    data.cv.push_back(std::move(read));
  }
  return data;
}

}  // namespace

Napi::Value DrawCurve(const Napi::CallbackInfo& info) {
  CheckArgs(info, 3);
  // A function is an object too; null is not.
  if (!info[0].IsObject() || !info[1].IsNumber() || !info[2].IsNumber())
    throw Napi::TypeError::New(info.Env(), kWrongArgumentType);
  const Napi::Object curve = info[0].As<Napi::Object>();
  CurveParams params;
  params.curve_type = ToUtf8String(curve.Get("curve_type"));
  params.is_reversed = curve.Get("is_reversed").ToBoolean();
  if (params.curve_type == "S") {
    params.lower = IntegerProperty(curve, "lower");
    params.center_lower = IntegerProperty(curve, "center_lower");
    params.center_upper = IntegerProperty(curve, "center_upper");
    params.upper = IntegerProperty(curve, "upper");
    params.zoom = IntegerProperty(curve, "zoom");
    params.curve = IntegerProperty(curve, "curve");
  } else if (params.curve_type == "J") {
    params.x_pos = IntegerProperty(curve, "x_pos");
    params.y_pos = IntegerProperty(curve, "y_pos");
  }
  const double width = info[1].As<Napi::Number>().DoubleValue();
  const double height = info[2].As<Napi::Number>().DoubleValue();
  return JsPoints(info.Env(), DrawCurvePoints(params, width, height));
}

// Every argument is read before the model is touched, so a call that ends with the host's
// TypeError (data or parameters that are no object) leaves the models as they were.
Napi::Value ContinuousModelInit(const Napi::CallbackInfo& info) {
  const std::string name = ToUtf8String(info[0]);
  const Napi::Object object = info[2].ToObject();
  ContinuousModelParams params;
  params.degree = IntegerProperty(object, "degreeOfcurve");
  params.vmin = NumberProperty(object, "vmin");
  params.vmax = NumberProperty(object, "vmax");
  const ContinuousModelData data = ReadModelData(info[1]);
  Models.Init(name, data, params);
  return info.Env().Undefined();
}

Napi::Value ContinuousModelOperatoion(const Napi::CallbackInfo& info) {
  const std::string name = ToUtf8String(info[0]);
  const double x = ToDouble(info[1]);
  const double c = ToDouble(info[2]);
  const ContinuousModelResult result = Models.Operation(name, x, c);
  Napi::Object object = Napi::Object::New(info.Env());
  object.Set("error", Napi::Boolean::New(info.Env(), result.error));
  object.Set("data", Napi::Number::New(info.Env(), result.data));
  return object;
}

Napi::Value ContinuousModelDelete(const Napi::CallbackInfo& info) {
  Models.Delete(ToUtf8String(info[0]));
  return info.Env().Undefined();
}

Napi::Value ContinuousModelCals(const Napi::CallbackInfo& info) {
  const Napi::Object object = info[1].ToObject();
  ContinuousModelCalsParams params;
  params.degree = IntegerProperty(object, "degreeOfcurve");
  params.xmin = NumberProperty(object, "xmin");
  params.xmax = NumberProperty(object, "xmax");
  params.vmin = NumberProperty(object, "vmin");
  params.vmax = NumberProperty(object, "vmax");
  params.density = NumberProperty(object, "density");
  params.xscale = NumberProperty(object, "xscale");
  params.vscale = NumberProperty(object, "vscale");
  params.height = NumberProperty(object, "height");
  const ContinuousModelData data = ReadModelData(info[0]);
  const std::vector<std::vector<CurvePoint>> sampled = SampleContinuousModel(data, params);
  Napi::Array result = Napi::Array::New(info.Env(), sampled.size());
  for (size_t k = 0; k < sampled.size(); ++k) result.Set(static_cast<uint32_t>(k), JsPoints(info.Env(), sampled[k]));
  return result;
}

}  // namespace vorn::addon
