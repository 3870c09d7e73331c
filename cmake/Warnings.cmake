# Project-wide compiler settings: warnings on, optional sanitizers.
add_compile_options(-Wall -Wextra -Wno-missing-field-initializers)
add_compile_definitions(QT_NO_KEYWORDS QT_USE_QSTRINGBUILDER)

if(RYVO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# ryvo_add_test(<name> SOURCES ... LIBS ...): one GoogleTest executable registered with CTest.
function(ryvo_add_test name)
  # RESOURCE_LOCK names a shared resource (e.g. the sound server's sink) whose tests must not overlap.
  cmake_parse_arguments(T "" "RESOURCE_LOCK" "SOURCES;LIBS" ${ARGN})
  # The catalogue backend is never reached from tests: its default address is a closed loopback port.
  set(props ENVIRONMENT "QT_QPA_PLATFORM=offscreen;RYVO_TEST=1;RYVO_DISCOVERY_BASE_URL=http://127.0.0.1:9")
  if(T_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} ryvo_testsupport GTest::gtest GTest::gmock)
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${props}
    DISCOVERY_MODE PRE_TEST)
endfunction()
