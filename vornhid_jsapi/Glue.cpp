#include "Glue.h"

namespace vorn::addon {

void CheckArgs(const Napi::CallbackInfo& info, size_t count, std::initializer_list<Arg> types) {
  if (info.Length() < count) throw Napi::TypeError::New(info.Env(), kWrongArgumentCount);
  size_t i = 0;
  for (Arg type : types) {
    const Napi::Value value = info[i++];
    const bool matches = type == Arg::String ? value.IsString() : value.IsNumber();
    if (!matches) throw Napi::TypeError::New(info.Env(), kWrongArgumentType);
  }
}

std::string ToUtf8String(const Napi::Value& value) { return value.ToString().Utf8Value(); }

int32_t ToInt32(const Napi::Value& value) { return TruncateToInt32(value.ToNumber().DoubleValue()); }

uint32_t ToInt64Low32(const Napi::Value& value) { return TruncateToInt64Low32(value.ToNumber().DoubleValue()); }

float ToFloat(const Napi::Value& value) { return ToFloat32(value.ToNumber().DoubleValue()); }

Napi::Value ObjectProperty(const Napi::Value& value, const char* name) { return value.ToObject().Get(name); }

Napi::Array OwnEnumerableNames(const Napi::Object& object) {
  napi_value names = nullptr;
  napi_status status = napi_get_all_property_names(object.Env(), object, napi_key_own_only,
                                                    static_cast<napi_key_filter>(napi_key_enumerable | napi_key_skip_symbols),
                                                    napi_key_numbers_to_strings, &names);
  NAPI_THROW_IF_FAILED(object.Env(), status, Napi::Array());
  return Napi::Array(object.Env(), names);
}

namespace {

// Object.prototype.propertyIsEnumerable as the host had it when the add-on was loaded (one
// environment per process, so the reference is never released).
napi_ref property_is_enumerable = nullptr;

// Whether the own enumerable property names of object begin with the indices 0 to count - 1.
// Only asked of an array or a typed array, whose integer names come first, in ascending
// order, so that nothing but these indices is looked at.
bool NamesBeginWithIndices(const Napi::Object& object, uint32_t count) {
  const Napi::Env env = object.Env();
  if (!property_is_enumerable) return false;
  napi_value function = nullptr;
  NAPI_THROW_IF_FAILED(env, napi_get_reference_value(env, property_is_enumerable, &function), false);
  for (uint32_t k = 0; k < count; ++k) {
    if (!Napi::Function(env, function).Call(object, {Napi::Number::New(env, k)}).ToBoolean()) return false;
  }
  return true;
}

}  // namespace

void InitConversions(Napi::Env env) {
  const Napi::Object prototype = env.Global().Get("Object").ToObject().Get("prototype").ToObject();
  const Napi::Value function = prototype.Get("propertyIsEnumerable");
  if (function.IsFunction()) NAPI_THROW_IF_FAILED_VOID(env, napi_create_reference(env, function, 1, &property_is_enumerable));
}

std::array<uint8_t, 4> ToByteList(const Napi::Value& value) {
  const Napi::Env env = value.Env();
  std::array<uint8_t, 4> bytes{};
  // A long string or array is never listed whole: where its first names are the indices
  // 0 to 3, only these are read.
  if (value.IsString()) {
    // A string's object has its UTF-16 units as its only own enumerable properties, each a
    // string of one unit: only the first four are copied out.
    char16_t units[5] = {};
    size_t count = 0;
    NAPI_THROW_IF_FAILED(env, napi_get_value_string_utf16(env, value, units, 5, &count), bytes);
    for (size_t k = 0; k < count; ++k) bytes[k] = ToUint8(Napi::String::New(env, units + k, 1));
    return bytes;
  }
  Napi::Object object = value.ToObject();
  // An array or a typed array, never a proxy of one (whose names come in any order).
  if ((value.IsArray() || value.IsTypedArray()) && NamesBeginWithIndices(object, bytes.size())) {
    for (uint32_t k = 0; k < bytes.size(); ++k) bytes[k] = ToUint8(object.Get(k));
    return bytes;
  }
  // Own properties only: what an array or object inherits is not part of the list.
  Napi::Array list = OwnEnumerableNames(object);
  for (uint32_t k = 0; k < list.Length() && k < bytes.size(); ++k)
    bytes[k] = ToUint8(object.Get(list.Get(k)));
  return bytes;
}

uint32_t ToHexAddress(const Napi::Value& value) { return ParseHex32(ToUtf8String(value)); }

Napi::String JsString(Napi::Env env, const std::string& utf8) { return Napi::String::New(env, utf8.c_str()); }

void DefineOwn(Napi::Object& object, const std::string& name, napi_value value) {
  const napi_property_descriptor property{nullptr, JsString(object.Env(), name), nullptr, nullptr,
                                          nullptr, value, napi_default_jsproperty, nullptr};
  const napi_status status = napi_define_properties(object.Env(), object, 1, &property);
  NAPI_THROW_IF_FAILED_VOID(object.Env(), status);
}

Napi::Object NumericResult(Napi::Env env, int result) {
  Napi::Object object = Napi::Object::New(env);
  object.Set("Error", Napi::Number::New(env, result));
  return object;
}

Napi::Object BooleanResult(Napi::Env env, bool succeeded, const std::string& ansiErrorText) {
  Napi::Object object = Napi::Object::New(env);
  object.Set("Error", Napi::Boolean::New(env, succeeded));
  if (!succeeded) object.Set("ErrorMessage", JsString(env, AnsiToUtf8(ansiErrorText)));
  return object;
}

}  // namespace vorn::addon
