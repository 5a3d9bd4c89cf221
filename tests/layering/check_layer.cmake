# cmake -DCXX=compiler -DVIEW=include-root -DROOT=repository -DFOLDER=layer -DFORBIDDEN=h1,h2,...
#       -DWORK=scratch-folder -P check_layer.cmake
# Compiles, against the layer's include root alone, a file that includes one header of the layer
# (every header in turn, which must compile) or one header of another layer (which must not be
# found).
string(REPLACE "," ";" FORBIDDEN "${FORBIDDEN}")
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
if(IS_DIRECTORY ${ROOT}/${FOLDER})
  file(GLOB own RELATIVE ${ROOT} ${ROOT}/${FOLDER}/*.h)
else()
  set(own ${FOLDER})
endif()

function(compile header result output)
  string(MAKE_C_IDENTIFIER ${header} name)
  file(WRITE ${WORK}/${name}.cpp "#include \"${header}\"\n")
  execute_process(COMMAND ${CXX} -std=c++20 -fsyntax-only -I${VIEW} ${WORK}/${name}.cpp
                  RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
  set(${result} ${rc} PARENT_SCOPE)
  set(${output} "${err}" PARENT_SCOPE)
endfunction()

foreach(header ${own})
  compile(${header} rc err)
  if(NOT rc EQUAL 0)
    message(SEND_ERROR "${header} does not compile against its layer's include root:\n${err}")
  endif()
endforeach()
foreach(header ${FORBIDDEN})
  compile(${header} rc err)
  if(rc EQUAL 0 OR NOT err MATCHES "${header}: No such file or directory")
    message(SEND_ERROR "${FOLDER} can include ${header}:\n${err}")
  endif()
endforeach()
list(LENGTH own count)
message(STATUS "${FOLDER}: ${count} headers compile on their own, ${FORBIDDEN} out of reach")
file(REMOVE_RECURSE ${WORK})
