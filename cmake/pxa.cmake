# Build helpers shared by every folder of the project.

add_compile_options(-Wall -Wextra -Wno-unused-parameter)
if(PXA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()
if(PXA_TSAN)
  if(PXA_SANITIZE)
    message(FATAL_ERROR "PXA_TSAN and PXA_SANITIZE cannot be combined")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Shared objects must resolve every symbol at link time.  Clang leaves the
# sanitizer runtime to the executable, so a sanitized Clang build cannot ask.
if((PXA_SANITIZE OR PXA_TSAN) AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(PXA_NO_UNDEFINED "")
else()
  set(PXA_NO_UNDEFINED -Wl,--no-undefined)
endif()

# pxa_deliverable(<name> SOURCES ... [LIBS ...])
# A device deliverable: a shared object with hidden default visibility that
# exports only what its sources mark __declspec(dllexport).  An object
# library <name>_obj is made too, so unit tests may link the code directly.
function(pxa_deliverable name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;INCLUDES" ${ARGN})
  add_library(${name}_obj OBJECT ${ARG_SOURCES})
  set_target_properties(${name}_obj PROPERTIES
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${name}_obj PUBLIC hosted ${ARG_LIBS})
  target_include_directories(${name}_obj PUBLIC ${ARG_INCLUDES})
  add_library(${name} SHARED $<TARGET_OBJECTS:${name}_obj>)
  set_target_properties(${name} PROPERTIES
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${name} PUBLIC hosted)
  # Source sets (interface libraries) are compiled once, into the object
  # library; the shared object links only real libraries.  The test runs at
  # generate time, so a source set may be defined after its user.
  foreach(lib ${ARG_LIBS})
    target_link_libraries(${name} PUBLIC
      "$<$<NOT:$<STREQUAL:$<TARGET_PROPERTY:${lib},TYPE>,INTERFACE_LIBRARY>>:${lib}>")
  endforeach()
  target_link_options(${name} PRIVATE ${PXA_NO_UNDEFINED})
  pxa_register_deliverable(${name})
endfunction()

# pxa_test(<name> LABEL <label> SOURCES ... [LIBS ...] [DEPENDS ...] [TIMEOUT s])
# A GoogleTest executable whose cases run one per process, so each case
# starts with a fresh hosted platform: ctest runs each case on its own, and
# its main (hosted/testing) runs each in a process of its own when the
# executable is run directly.  DEPENDS names shared objects the test loads
# by name at run time; TIMEOUT gives its cases a longer limit than the
# preset's, under ctest and run directly.
function(pxa_test name)
  if(NOT PXA_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "SOURCES;LIBS;DEPENDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest pxa_testmain)
  pxa_sanitizer_defaults(${name})
  if(ARG_DEPENDS)
    add_dependencies(${name} ${ARG_DEPENDS})
  endif()
  set(props LABELS ${ARG_LABEL})
  if(ARG_TIMEOUT)
    list(APPEND props TIMEOUT ${ARG_TIMEOUT})
    pxa_test_case_limit(${name} ${ARG_TIMEOUT})
  endif()
  gtest_discover_tests(${name}
    PROPERTIES ${props}
    DISCOVERY_TIMEOUT 60)
endfunction()

# pxa_test_case_limit(<executable> <seconds>)
# The limit of one case when the test executable is run directly (the test
# main's default is the test presets').
function(pxa_test_case_limit name seconds)
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${name}_limit.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT
    "// The limit of one case of ${name}, run directly.\nextern \"C\" const int pxa_test_case_limit = ${seconds};\n")
  target_sources(${name} PRIVATE ${source})
endfunction()

# pxa_sanitizer_defaults(<executable>)
# Links the sanitizer runtimes' built-in defaults (hosted/sanitizers) into a
# sanitized executable that loads libraries.
function(pxa_sanitizer_defaults name)
  if(PXA_SANITIZE OR PXA_TSAN)
    target_link_libraries(${name} PRIVATE pxa_sanitizer_defaults)
  endif()
endfunction()

# Every deliverable is recorded, so the virtual module can depend on all of them.
function(pxa_register_deliverable name)
  set_property(GLOBAL APPEND PROPERTY PXA_DELIVERABLES ${name})
endfunction()

# Adds every folder below the current one that has a CMakeLists.txt, so a new
# deliverable or peer is added by adding its folder.
function(pxa_add_subdirectories)
  file(GLOB dirs LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(dir ${dirs})
    if(IS_DIRECTORY ${dir} AND EXISTS ${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# Conformance tests of one part of the hosted platform: each test_*.cpp in the
# current folder is its own executable, labelled hosted.
function(pxa_hosted_tests)
  get_filename_component(part ${CMAKE_CURRENT_SOURCE_DIR} DIRECTORY)
  get_filename_component(part ${part} NAME)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp)
  foreach(src ${sources})
    get_filename_component(stem ${src} NAME_WE)
    pxa_test(hosted_${part}_${stem} LABEL hosted SOURCES ${src} LIBS hosted)
  endforeach()
endfunction()

# pxa_console_test(<name> LABEL <label> [PASS <regex>] [FAIL <regex>]
#                  [TABLE <line> <answer>...] [INPUT <line>... | INPUT_FILE <file>]
#                  [FILES <path>=<bytes>...] [ENVIRONMENT <var>=<value>...] [PROGRAM <file>])
# A run of the virtual module (PROGRAM, for a stand-in), with --console when
# it is given input lines or a file of them.  It passes when the module exits
# with status 0 and its output matches PASS and not FAIL.  TABLE pairs a
# command line with the line the console answers to it, word for word; its
# lines come first and their answers must follow their prompts in order.
# FILES are made, full of zero bytes, in a fresh file root the module is given.
function(pxa_console_test name)
  if(NOT PXA_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "LABEL;PASS;FAIL;INPUT_FILE;PROGRAM" "TABLE;INPUT;FILES;ENVIRONMENT" ${ARGN})
  set(args "")
  set(input "")
  set(answers "")
  list(LENGTH ARG_TABLE cells)
  math(EXPR odd "${cells} % 2")
  if(odd)
    message(FATAL_ERROR "${name}: TABLE holds a line without its answer")
  endif()
  while(ARG_TABLE)
    list(POP_FRONT ARG_TABLE line answer)
    string(APPEND input "${line}\n")
    string(REGEX REPLACE "([][()*+?.^$|\\])" "\\\\\\1" answer "${answer}")
    string(APPEND answers "vmodule> ${answer}\n.*")
  endwhile()
  set(ARG_PASS "${answers}${ARG_PASS}")
  if(ARG_INPUT_FILE)
    file(READ ${ARG_INPUT_FILE} input)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ARG_INPUT_FILE})
  endif()
  foreach(line IN LISTS ARG_INPUT)
    string(APPEND input "${line}\n")
  endforeach()
  if(NOT input STREQUAL "")
    set(args --console)
  endif()
  if(NOT ARG_PROGRAM)
    set(ARG_PROGRAM $<TARGET_FILE:vmodule>)
  endif()
  set(test ${CMAKE_CURRENT_BINARY_DIR}/${name}.test.cmake)
  file(WRITE ${test}
    "set(ARGS ${args})\n"
    "set(INPUT [=====[${input}]=====])\n"
    "set(PASS [=====[${ARG_PASS}]=====])\n"
    "set(FAIL [=====[${ARG_FAIL}]=====])\n"
    "set(FILES ${ARG_FILES})\n")
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=${ARG_PROGRAM} -DTEST=${test}
            -P ${PROJECT_SOURCE_DIR}/cmake/console_test.cmake)
  set_tests_properties(${name} PROPERTIES LABELS ${ARG_LABEL})
  if(ARG_ENVIRONMENT)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
endfunction()
