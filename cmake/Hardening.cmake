# Hardened code by default: Mirel parses pictures and records from anyone, so every target gets
# what Debian asks of such programs through mirel_flags: stack protector, fortified libc calls,
# position-independent executables and a read-only GOT resolved at start (RELRO + BIND_NOW).
include_guard(GLOBAL)
include(CheckPIESupported)

# FORTIFY needs an optimised build, and a package should not ship -O0 code: with no build type
# given, build the optimised one with debug information.
get_property(mirel_multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
if(NOT mirel_multi_config AND NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type (Debug, Release, RelWithDebInfo, MinSizeRel)" FORCE)
endif()

check_pie_supported(OUTPUT_VARIABLE mirel_pie_output LANGUAGES C CXX)
if(NOT CMAKE_C_LINK_PIE_SUPPORTED OR NOT CMAKE_CXX_LINK_PIE_SUPPORTED)
  message(WARNING "The linker makes no position-independent executables: ${mirel_pie_output}")
endif()
# Static libraries too: they end up inside the position-independent programs.
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

target_compile_options(mirel_flags INTERFACE -fstack-protector-strong)
target_link_options(mirel_flags INTERFACE LINKER:-z,relro LINKER:-z,now)

# FORTIFY's checked calls only exist with optimisation. Under the sanitizers (and so the fuzz
# build) they would stand in front of the calls AddressSanitizer intercepts and report less, so
# they stay off there. Flags that already choose a level (dpkg-buildflags, say) are kept as given:
# a second, different definition would be a redefinition warning, an error with MIREL_WERROR.
string(TOUPPER "${CMAKE_BUILD_TYPE}" mirel_build_type)
set(mirel_given_flags "${CMAKE_C_FLAGS} ${CMAKE_CXX_FLAGS} ${CMAKE_C_FLAGS_${mirel_build_type}} ${CMAKE_CXX_FLAGS_${mirel_build_type}}")
if(NOT MIREL_SANITIZE AND NOT MIREL_FUZZ AND NOT mirel_given_flags MATCHES "_FORTIFY_SOURCE")
  target_compile_definitions(mirel_flags INTERFACE $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
endif()
