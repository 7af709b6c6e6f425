#!/usr/bin/env bash
# Holds the dynamic symbols that each shared library of the output folder ($1) defines
# against what it should export: the factory and the interface class of each library, for
# libVornPlatform.so its own namespace, for the add-on what Node-API looks up. A library
# that exports more, lacks a symbol it must export, or may be unloaded fails the test.
set -uo pipefail
bin=$1
failed=0
checked=()

exported() { nm -D --defined-only -C "$bin/$1" | sed -E 's/^[0-9a-f]+ [A-Za-z] //' | sort -u; }
literal() { printf '%s' "$1" | sed 's/[][\.*^$()+?{}|]/\\&/g'; }

# expect LIBRARY ALLOWED-REGEX REQUIRED-SYMBOL...: every symbol matches the regex (whole),
# every required symbol is among them.
expect() {
  local lib=$1 allowed=$2 symbols extra need
  shift 2
  checked+=("$lib")
  if [ ! -f "$bin/$lib" ]; then echo "$lib: not built"; failed=1; return; fi
  symbols=$(exported "$lib")
  extra=$(grep -Ev "^($allowed)\$" <<<"$symbols")
  if [ -n "$extra" ]; then
    echo "$lib exports $(wc -l <<<"$extra") symbols beyond its interface, among them:"
    head -5 <<<"$extra" | cut -c1-160 | sed 's/^/  /'
    failed=1
  fi
  for need in "$@"; do
    grep -qxF -- "$need" <<<"$symbols" || { echo "$lib does not export $need"; failed=1; }
  done
}

# interface LIBRARY CLASS FACTORY [FUNCTION...]: the factory and functions, and the class's
# vtable and type information where the compiler emitted them (CLASS may be A|B for two).
interface() {
  local lib=$1 allowed="(vtable|typeinfo|typeinfo name) for ($2)" f
  shift 2
  for f in "$@"; do allowed+="|$(literal "$f")"; done
  expect "$lib" "$allowed" "$@"
}

text='std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > const&'
# The implementation class too, for the test hooks that reach behind the factory (the
# undefined-behaviour sanitizer checks their cast against its type information).
interface libVornHID.so 'VornHID|vorn::VornUSBHID' 'NewVornHID()' 'vorn::VornUSBHID::EmitUpdateProgress(double, _UPDATE_REMIND)'
interface libVornMapConfigLink.so MapConfig 'NewMapConfig()' 'MapConfigLastErrorPlace()'
interface libVornVirtualDevice.so VornVirtualDevice 'NewVornVirtualDevice()'
interface libVornVirtualDeviceConfig.so VornVirtualDeviceConfig 'NewVornVirtualDeviceConfig()'
interface libVornMapLink.so VornMapLink 'NewVornMapLink()'
interface libVornEventsBinding.so VornEventsBinding "NewVornEventsBinding($text)"
interface libVornDefaultEvents.so VornDefaultEvents "NewVornDefaultEvents($text)"
interface libVornCLS.so VornCLS 'NewVornCLS()'
interface libVornFactoryTest.so VornFactoryTest 'NewVornFactoryTest()'
interface libVornMonitor.so VornMonitor 'NewVornMonitor'
expect libVornDisplayX11.so 'VornNewX11Display' 'VornNewX11Display'
expect libVornPlatform.so 'vorn::.*|(vtable|typeinfo|typeinfo name) for vorn::.*' 'vorn::ClockMs()' \
  "vorn::ReadWholeFile($text, std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >&, unsigned long, stat*)"
for module in VornHID_JSAPI.node VornAddonTestHooks.node; do
  expect "$module" 'napi_register_module_v1|node_api_module_get_api_version_v1' napi_register_module_v1
done

# Every library and module stays loaded once loaded: their objects and threads live as long
# as the process.
for file in "$bin"/*.so "$bin"/*.node; do
  readelf -d "$file" | grep -q 'Flags:.*NODELETE' || { echo "$(basename "$file") may be unloaded"; failed=1; }
done

# The device simulator and its umockdev testbed serve the tests and tools, which use all of
# them.
checked+=(libVornDevSim.so libVornTestbed.so)
for file in "$bin"/*.so "$bin"/*.node; do
  name=$(basename "$file")
  [[ " ${checked[*]} " == *" $name "* ]] || { echo "$name: no expected exports"; failed=1; }
done
exit $failed
