# pellora_library(NAME <target> [DIRS <folders...>] DEPS <libs...>)
# A static library from every .cpp of the calling folder, or of the given folders below it
# (their tests/ and bench/ excluded).
function(pellora_library)
  cmake_parse_arguments(A "" "NAME" "DIRS;DEPS" ${ARGN})
  if(NOT A_DIRS)
    set(A_DIRS ".")
  endif()
  set(_src "")
  foreach(_dir ${A_DIRS})
    file(GLOB _dir_src CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${_dir}/*.cpp")
    list(APPEND _src ${_dir_src})
  endforeach()
  if(_src)
    add_library(${A_NAME} STATIC ${_src})
    target_include_directories(${A_NAME} PUBLIC "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${A_NAME} PUBLIC ${A_DEPS})
  else()
    add_library(${A_NAME} INTERFACE)
    target_include_directories(${A_NAME} INTERFACE "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${A_NAME} INTERFACE ${A_DEPS})
  endif()
endfunction()

# pellora_tests(NAME <binary> [DIR <folder>] DEPS <libs...>)
# One GoogleTest binary from every .cpp in tests/ of the calling folder (or of the given
# folder below it). Its cases become CTest tests of PELLORA_TEST_TIMEOUT seconds each, but for
# those pellora_heavy_tests() names.
function(pellora_tests)
  cmake_parse_arguments(A "" "NAME;DIR" "DEPS" ${ARGN})
  if(NOT PELLORA_BUILD_TESTS)
    return()
  endif()
  if(NOT A_DIR)
    set(A_DIR ".")
  endif()
  file(GLOB _src CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${A_DIR}/tests/*.cpp")
  if(NOT _src)
    return()
  endif()
  add_executable(${A_NAME} ${_src})
  target_link_libraries(${A_NAME} PRIVATE ${A_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${A_NAME} PRIVATE
    PELLORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    PELLORA_PYTHON="${PELLORA_PYTHON}")
  set_property(TARGET ${A_NAME} PROPERTY PELLORA_HEAVY_PATTERNS "")
  set_property(TARGET ${A_NAME} PROPERTY PELLORA_HEAVY_CALLS 0)
  # The light cases are registered once the folder has named its heavy ones.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _pellora_discover_light_tests [[${A_NAME}]])")
endfunction()

# pellora_heavy_tests(<binary> TESTS <patterns...> TIMEOUT <seconds> [PROCESSORS <n>]
#                     [RESOURCE_LOCK <name>] [RUN_SERIAL])
# Cases of a pellora_tests() binary that do more than a unit test: many program runs, runs at
# the system's limits, long sweeps. Each becomes a CTest test of its own, as the others do, with
#   TIMEOUT        seconds it may take in a plain build on a loaded machine, stretched by
#                  PELLORA_TIME_SCALE (never below PELLORA_TEST_TIMEOUT): still a limit that
#                  ends a hang;
#   PROCESSORS     the cores it keeps busy, so that `ctest -j` starts fewer tests beside it;
#   RESOURCE_LOCK  what it must not share with another test that names the same;
#   RUN_SERIAL     nothing else runs beside it.
# <patterns> are GoogleTest filters of the cases' own names ("Suite.Case", "Suite.*", and for
# parameterised cases "Prefix/Suite.Case/*"). Call it in the folder of pellora_tests(), after
# it; several calls may name different cases with different needs.
function(pellora_heavy_tests binary)
  cmake_parse_arguments(A "RUN_SERIAL" "TIMEOUT;PROCESSORS;RESOURCE_LOCK" "TESTS" ${ARGN})
  if(NOT TARGET ${binary})
    return()
  endif()
  if(NOT A_TESTS OR NOT A_TIMEOUT)
    message(FATAL_ERROR "pellora_heavy_tests(${binary}): TESTS and TIMEOUT are required")
  endif()
  math(EXPR _timeout "${A_TIMEOUT} * ${PELLORA_TIME_SCALE}")
  if(_timeout LESS PELLORA_TEST_TIMEOUT)
    set(_timeout ${PELLORA_TEST_TIMEOUT})
  endif()
  set(_properties TIMEOUT ${_timeout} LABELS heavy)
  if(A_PROCESSORS)
    list(APPEND _properties PROCESSORS ${A_PROCESSORS})
  endif()
  if(A_RESOURCE_LOCK)
    list(APPEND _properties RESOURCE_LOCK ${A_RESOURCE_LOCK})
  endif()
  if(A_RUN_SERIAL)
    list(APPEND _properties RUN_SERIAL TRUE)
  endif()
  string(REPLACE ";" ":" _filter "${A_TESTS}")
  get_property(_calls TARGET ${binary} PROPERTY PELLORA_HEAVY_CALLS)
  math(EXPR _calls "${_calls} + 1")
  set_property(TARGET ${binary} PROPERTY PELLORA_HEAVY_CALLS ${_calls})
  set_property(TARGET ${binary} APPEND PROPERTY PELLORA_HEAVY_PATTERNS ${A_TESTS})
  gtest_discover_tests(${binary} WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
    DISCOVERY_TIMEOUT 60 TEST_FILTER "${_filter}" TEST_LIST ${binary}_HEAVY_${_calls}
    PROPERTIES ${_properties})
endfunction()

function(_pellora_discover_light_tests binary)
  get_property(_heavy TARGET ${binary} PROPERTY PELLORA_HEAVY_PATTERNS)
  set(_filter)
  if(_heavy)
    string(REPLACE ";" ":" _filter "-${_heavy}")
    set(_filter TEST_FILTER "${_filter}")
  endif()
  gtest_discover_tests(${binary} WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
    DISCOVERY_TIMEOUT 60 ${_filter} PROPERTIES TIMEOUT ${PELLORA_TEST_TIMEOUT})
endfunction()
