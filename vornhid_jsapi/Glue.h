// The conventions every JavaScript function of the add-on shares: argument checks, argument
// conversions, result objects and texts handed to JavaScript. Event-loop thread only.
#pragma once
#include <napi.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "Conversions.h"

namespace vorn::addon {

// The texts of the argument checks.
inline constexpr char kWrongArgumentCount[] = "Wrong number of arguments";
inline constexpr char kWrongArgumentType[] = "参数类型错误";

enum class Arg { String, Number };

// Throws TypeError kWrongArgumentCount when fewer than `count` arguments were given, then
// TypeError kWrongArgumentType for the first argument whose type differs from `types` (a
// string must be a string primitive, a number a number primitive).
void CheckArgs(const Napi::CallbackInfo& info, size_t count, std::initializer_list<Arg> types = {});

// Conversions of whatever JavaScript passes; a missing argument reads as undefined. Each
// may throw the host's own error (a symbol has no number, undefined no object).
std::string ToUtf8String(const Napi::Value& value);
int32_t ToInt32(const Napi::Value& value);
uint32_t ToInt64Low32(const Napi::Value& value);
inline uint8_t ToUint8(const Napi::Value& value) { return static_cast<uint8_t>(ToInt32(value)); }
inline uint16_t ToUint16(const Napi::Value& value) { return static_cast<uint16_t>(ToInt32(value)); }
float ToFloat(const Napi::Value& value);
// The property `name` of the value converted to an object.
Napi::Value ObjectProperty(const Napi::Value& value, const char* name);
// Four bytes from the first four own enumerable properties, in their order (an array's
// indices); bytes not given are 0.
std::array<uint8_t, 4> ToByteList(const Napi::Value& value);
// Keeps the host's functions the conversions use, as they are at load time.
void InitConversions(Napi::Env env);
// The own enumerable string-keyed property names of an object (what it inherits is left out).
Napi::Array OwnEnumerableNames(const Napi::Object& object);
uint32_t ToHexAddress(const Napi::Value& value);

// A text handed to JavaScript, ended at its first NUL.
Napi::String JsString(Napi::Env env, const std::string& utf8);

// Makes `name` (ended at its first NUL) an own enumerable, writable, configurable property of
// the object, as an object literal does. For names that come from data (device paths,
// categories): assignment would reach inherited setters, and "__proto__" the prototype.
void DefineOwn(Napi::Object& object, const std::string& name, napi_value value);

// Result objects: "Error" with the operation's result.
Napi::Object NumericResult(Napi::Env env, int result);
// "Error" true, or "Error" false with "ErrorMessage", the library's last-error text (ANSI
// code page) converted to UTF-8.
Napi::Object BooleanResult(Napi::Env env, bool succeeded, const std::string& ansiErrorText);

}  // namespace vorn::addon
