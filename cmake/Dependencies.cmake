find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(fmt REQUIRED)
find_package(TBB REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(Imath REQUIRED)
find_package(OpenImageIO REQUIRED)

# OpenColorIO's CMake package is broken on Debian 12; libdeflate ships none.
pkg_check_modules(OCIO REQUIRED IMPORTED_TARGET OpenColorIO)
pkg_check_modules(DEFLATE REQUIRED IMPORTED_TARGET libdeflate)
pkg_check_modules(BLOSC REQUIRED IMPORTED_TARGET blosc)
pkg_check_modules(LCMS2 REQUIRED IMPORTED_TARGET lcms2)

if(PELLORA_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(PELLORA_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

# psd-tools and numpy are Debian packages: the interpreter must be Debian's own.
set(PELLORA_PYTHON "/usr/bin/python3" CACHE FILEPATH "Python with psd-tools for the tests")
