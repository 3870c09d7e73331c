# Project-wide compiler settings: warnings on, optional sanitizers.
add_compile_options(-Wall -Wextra -Wno-missing-field-initializers)
add_compile_definitions(QT_NO_KEYWORDS QT_USE_QSTRINGBUILDER)
# In a batch, a test fixture in an anonymous namespace sits in an included file, which GCC would
# warn about for every test of it.
if(RYVO_UNITY_BUILD)
  add_compile_options(-Wno-subobject-linkage)
endif()

# Linking is done once for every test executable, against the same static libraries: lld links
# them in about half the time of the default linker.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld RYVO_HAVE_LLD)
if(RYVO_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

if(RYVO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# The environment every test runs in. The catalogue backend is never reached from tests: its
# address is a closed loopback port.
set(RYVO_TEST_ENVIRONMENT "QT_QPA_PLATFORM=offscreen;RYVO_TEST=1;RYVO_DISCOVERY_BASE_URL=http://127.0.0.1:9")

# ryvo_discover_tests(<target> [ENVIRONMENT <list>] [RESOURCE_LOCK <name>]): registers a GoogleTest
# executable's tests with CTest. gtest_discover_tests() writes its PROPERTIES out one list element per
# argument, so an ENVIRONMENT of several variables would keep only the first; the environment is set
# instead by a script CTest runs after the discovered tests are known.
function(ryvo_discover_tests target)
  cmake_parse_arguments(D "" "RESOURCE_LOCK" "ENVIRONMENT" ${ARGN})
  if(NOT D_ENVIRONMENT)
    set(D_ENVIRONMENT ${RYVO_TEST_ENVIRONMENT})
  endif()
  set(props "")
  if(D_RESOURCE_LOCK)
    # These tests play in real time and mostly wait on the sound server: started first, they run
    # beside the others instead of holding the end of the run.
    list(APPEND props RESOURCE_LOCK ${D_RESOURCE_LOCK} COST 1000)
  endif()
  gtest_discover_tests(${target}
    DISCOVERY_TIMEOUT 60
    TEST_LIST ${target}_TESTS
    PROPERTIES ${props}
    DISCOVERY_MODE PRE_TEST)
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}_environment.cmake")
  file(WRITE "${script}"
    "if(${target}_TESTS)\n"
    "  set_tests_properties(\${${target}_TESTS} PROPERTIES ENVIRONMENT \"${D_ENVIRONMENT}\")\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()

# ryvo_add_test(<name> SOURCES ... LIBS ...): one GoogleTest executable registered with CTest.
function(ryvo_add_test name)
  # RESOURCE_LOCK names a shared resource (e.g. the sound server's sink) whose tests must not overlap.
  cmake_parse_arguments(T "" "RESOURCE_LOCK" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} ryvo_testsupport GTest::gtest GTest::gmock)
  ryvo_discover_tests(${name} RESOURCE_LOCK ${T_RESOURCE_LOCK})
endfunction()
