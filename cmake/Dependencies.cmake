find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(fmt REQUIRED)
find_package(TBB REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(Imath REQUIRED)
find_package(OpenImageIO REQUIRED)
# Its EXR reader's thread pool is started by the program itself.
find_package(OpenEXR CONFIG REQUIRED)
# Debian's OpenImageIO package names /usr/include/opencv4 without depending on
# OpenCV; drop include folders that do not exist so CMake accepts the target.
get_target_property(_oiio_inc OpenImageIO::OpenImageIO INTERFACE_INCLUDE_DIRECTORIES)
if(_oiio_inc)
  set(_oiio_kept "")
  foreach(_dir ${_oiio_inc})
    if(EXISTS "${_dir}" OR _dir MATCHES "^\\$<")
      list(APPEND _oiio_kept "${_dir}")
    endif()
  endforeach()
  set_target_properties(OpenImageIO::OpenImageIO PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${_oiio_kept}")
endif()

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

# The GUI: Debian's Dear ImGui 1.86 (its static library carries the GLFW and Vulkan back
# ends and needs stb), GLFW 3.3, Vulkan and the GLSL compiler for our texture shaders.
if(PELLORA_BUILD_GUI)
  pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
  pkg_check_modules(GLFW REQUIRED IMPORTED_TARGET glfw3)
  # Finds an installed face for letters the embedded fonts lack.
  pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
  find_package(Vulkan REQUIRED)
  find_program(GLSLANG_VALIDATOR glslangValidator REQUIRED)
endif()
