# The product's version as the programs carry it: tam_version_record(target APPLICATION|LIBRARY)
# gives the target the TAM_VERSION_* definitions and puts the version record (a note the
# About pages and setup read back from the file) into its file.
set(TAM_VERSION_TWEAK_OR_0 ${PROJECT_VERSION_TWEAK})
if(NOT TAM_VERSION_TWEAK_OR_0)
  set(TAM_VERSION_TWEAK_OR_0 0)
endif()

function(tam_version_definitions target)
  target_compile_definitions(${target} PRIVATE TAM_VERSION_MAJOR=${PROJECT_VERSION_MAJOR}
    TAM_VERSION_MINOR=${PROJECT_VERSION_MINOR} TAM_VERSION_PATCH=${PROJECT_VERSION_PATCH}
    TAM_VERSION_TWEAK=${TAM_VERSION_TWEAK_OR_0})
endfunction()

function(tam_version_record target kind)
  if(kind STREQUAL "APPLICATION")
    set(type 1)
  elseif(kind STREQUAL "LIBRARY")
    set(type 2)
  else()
    message(FATAL_ERROR "tam_version_record: APPLICATION or LIBRARY, not ${kind}")
  endif()
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/platform/version_note.cpp)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  tam_version_definitions(${target})
  target_compile_definitions(${target} PRIVATE TAM_VERSION_FILE_TYPE=${type})
endfunction()
