# Product flags. The float rounding points of the coder are part of its output, so no
# contraction into fused multiply-adds and no fast-math anywhere; the baseline is plain
# x86-64 (SSE2), newer instruction sets are enabled per function with target attributes.
set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG")
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG")
set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O2 -g -DNDEBUG")
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O2 -g -DNDEBUG")

add_compile_options(-Wall -Wextra -ffp-contract=off -fno-fast-math -pthread)
add_link_options(-pthread)

set(TAM_SANITIZE "" CACHE STRING "Sanitizer build: empty, 'address,undefined' or 'thread'")
if(TAM_SANITIZE)
  add_compile_options(-fsanitize=${TAM_SANITIZE} -fno-omit-frame-pointer -g1)
  add_link_options(-fsanitize=${TAM_SANITIZE})
  if(TAM_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
  add_compile_definitions(TAM_SANITIZER_BUILD=1)
endif()

# Static library of one folder from every .cpp below it, with the repository root as
# the include root so that headers are named by folder ("platform/event.h"). EXCLUDE takes
# a regular expression of sources that are not the library's (a program's main file). A
# subfolder with a CMakeLists.txt of its own is a library of its own (platform/ui on Qt) and
# is left out.
function(tam_folder_library name)
  cmake_parse_arguments(ARG "" "EXCLUDE" "LIBS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(ARG_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${ARG_EXCLUDE}")
  endif()
  file(GLOB_RECURSE own_lists CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(list ${own_lists})
    get_filename_component(sub ${list} DIRECTORY)
    list(FILTER srcs EXCLUDE REGEX "^${sub}/")
  endforeach()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
endfunction()

# Static library of one engine layer whose sources see only the headers they may use: the
# library compiles against an include root of its own below the build folder, which links in
# its own folder and the paths of SEES (folders or single headers, named from the repository's
# root) and nothing else, so that an include against the layering fails to compile. The layers
# it builds on are declared in USES; they are linked into every program that links this one,
# but lend it none of their include roots. The view's path is kept in the target's
# TAM_INCLUDE_VIEW property for the layering tests.
function(tam_layer_library name folder)
  cmake_parse_arguments(ARG "" "" "SOURCES;SEES;USES" ${ARGN})
  set(view ${PROJECT_BINARY_DIR}/layer_views/${name})
  file(REMOVE_RECURSE ${view})
  foreach(path ${folder} ${ARG_SEES})
    get_filename_component(parent ${view}/${path} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${path} ${view}/${path} SYMBOLIC)
  endforeach()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${view})
  foreach(lib ${ARG_USES})
    set_property(TARGET ${name} APPEND PROPERTY INTERFACE_LINK_LIBRARIES $<LINK_ONLY:${lib}>)
  endforeach()
  set_property(TARGET ${name} PROPERTY TAM_INCLUDE_VIEW ${view})
endfunction()
