# Shared build helpers. Every library lists its sources and headers (qel_library): a new file
# belongs to no library until it is added to one list.
include(GNUInstallDirs)
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
# Found here rather than in Platform/ because the suites that check what the toolkit drew or the
# property lists it wrote use them directly too.
pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET GLOBAL libplist-2.0)
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET GLOBAL cairo pangocairo pango)
find_package(X11 REQUIRED)

add_compile_options(-Wall -Wextra)
add_link_options(-Wl,--no-as-needed)
# Start-up: most of a program's loading is the dynamic loader looking symbols up by name across
# all the libraries. Each library binds its own functions when it is linked (-Bsymbolic-functions,
# in qel_library), vtables included, and the compiler may call them directly too
# (-fno-semantic-interposition); inline member functions stay out of the export tables
# (-fvisibility-inlines-hidden). Nothing interposes our libraries' functions; tests that
# interpose the C library's still do. -O1 makes the linker optimise the hash tables.
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-fvisibility-inlines-hidden> -fno-semantic-interposition)
add_link_options(-Wl,-O1)
# The loader looks a symbol up in each loaded object in turn, in the program's order, and the
# C++ library binds about 1,700 of its own symbols at every start: a C++ program names it first,
# so that those look-ups do not pass every one of our libraries first. A program that loads the
# crypto library (which binds its 3,000 at start too) names that one early as well.
add_link_options("$<$<AND:$<LINK_LANGUAGE:CXX>,$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>>:-lstdc++>")
if(QEL_WERROR)
  add_compile_options(-Werror)
endif()
# One sanitizer set per build folder: they cannot be combined.
if((QEL_SANITIZE AND QEL_TSAN) OR (QEL_SANITIZE AND QEL_FUZZ) OR (QEL_TSAN AND QEL_FUZZ))
  message(FATAL_ERROR "QEL_SANITIZE, QEL_TSAN and QEL_FUZZ cannot be combined")
endif()
if(QEL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(QEL_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
# Every object is instrumented for the fuzzer's coverage; only the fuzz targets link its main.
if(QEL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QEL_FUZZ needs clang (-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang)")
  endif()
  add_compile_options(-fsanitize=address,fuzzer-no-link -fno-omit-frame-pointer -O1)
  add_link_options(-fsanitize=address)
endif()

set(QEL_RESOURCES_DIR ${PROJECT_SOURCE_DIR}/Resources)

# Every shared library of the build in one folder, so that a program's build runpath names one
# folder rather than one per library folder: the loader tries each runpath folder for every
# library it looks for (the system ones too) before the system folders.
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib)
# A library finds the others beside itself, in the build folder as where it is installed, so it
# is built with its install runpath ($ORIGIN): a build runpath that install rewrites in place
# ends in an empty entry (room for the rewrite), which the loader takes for the working folder
# and searches for every system library.
set(QEL_LIBRARY_RUNPATH "$ORIGIN")

# Adds every folder below DIR that has its own CMakeLists.txt.
function(qel_add_subdirectories DIR)
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/${DIR}/*)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# qel_library(NAME [HEADER_PREFIX DIR] [UNITS ...] [SOURCES ...] [HEADERS ...] [PUBLIC lib ...] [PRIVATE lib ...])
# A shared library (so that the static initialisers that fill the class registry always run,
# whatever a program references) of the sources listed, paths relative to the calling folder.
# A unit is a stem that stands for its .cpp and its .h ("Qel/Utils/Button" for Button.cpp and
# Button.h); SOURCES and HEADERS list the files that come alone.
# Its public include folder holds links to the headers listed and nothing else, so code that
# links the library sees only its headers: product headers by file name ("MLog.h"), platform
# headers under HEADER_PREFIX ("Foundation/Object.h"). A header of a folder shared by two
# libraries is thus visible only to the users of the library that lists it.
# PUBLIC names what the listed headers include, PRIVATE what only the sources include.
function(qel_library NAME)
  cmake_parse_arguments(ARG "" "HEADER_PREFIX" "UNITS;SOURCES;HEADERS;PUBLIC;PRIVATE" ${ARGN})
  foreach(unit ${ARG_UNITS})
    foreach(file ${unit}.cpp ${unit}.h)
      if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${file})
        message(FATAL_ERROR "qel_library(${NAME}): unit ${unit} has no ${file}")
      endif()
    endforeach()
    list(APPEND ARG_SOURCES ${unit}.cpp)
    list(APPEND ARG_HEADERS ${unit}.h)
  endforeach()
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "qel_library(${NAME}): no UNITS or SOURCES")
  endif()
  set(include ${PROJECT_BINARY_DIR}/include/${NAME})
  set(stage ${include})
  if(ARG_HEADER_PREFIX)
    set(stage ${include}/${ARG_HEADER_PREFIX})
  endif()
  # Made anew at every configure, so that a header taken off the list is gone from the folder.
  file(REMOVE_RECURSE ${include})
  file(MAKE_DIRECTORY ${stage})
  foreach(header ${ARG_HEADERS})
    get_filename_component(path ${header} ABSOLUTE)
    get_filename_component(name ${header} NAME)
    if(NOT EXISTS ${path})
      message(FATAL_ERROR "qel_library(${NAME}): no header ${header}")
    endif()
    if(EXISTS ${stage}/${name})
      message(FATAL_ERROR "qel_library(${NAME}): two headers named ${name}")
    endif()
    file(CREATE_LINK ${path} ${stage}/${name} SYMBOLIC)
  endforeach()
  add_library(${NAME} SHARED ${ARG_SOURCES} ${ARG_HEADERS})
  set_target_properties(${NAME} PROPERTIES INSTALL_RPATH "${QEL_LIBRARY_RUNPATH}" BUILD_WITH_INSTALL_RPATH ON)
  target_link_options(${NAME} PRIVATE -Wl,-Bsymbolic-functions)
  set_property(GLOBAL APPEND PROPERTY QEL_PRIVATE_LIBRARIES ${NAME})
  target_include_directories(${NAME} PUBLIC ${include})
  target_link_libraries(${NAME} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
endfunction()

# qel_gtest(NAME SOURCES... DEPS ...): a GoogleTest program registered with CTest.
find_package(GTest QUIET)
function(qel_gtest NAME)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_executable(${NAME} ${ARG_SOURCES})
  target_link_libraries(${NAME} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${NAME} PRIVATE
    QEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}" QEL_BINARY_DIR="${PROJECT_BINARY_DIR}")
  include(GoogleTest)
  gtest_discover_tests(${NAME} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${ARG_LABELS}")
endfunction()
