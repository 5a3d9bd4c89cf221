# Stages the product's files under their cabinet names, makes the cabinet with gcab, marks
# its programs executable and appends it to the stripped setup program.
#   cmake -DSTUB= -DOUTPUT= -DSTAGE= -DCABINET= -DFILES= -DSTRIP= -DGCAB= -DMARK= -P make_setup.cmake
# FILES holds "name|source|kind" entries separated by "^"; kind is program, script or document.
string(REPLACE "^" ";" entries "${FILES}")
file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${STAGE})

set(names)
set(executables)
foreach(entry ${entries})
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 name)
  list(GET fields 1 source)
  list(GET fields 2 kind)
  string(REPLACE "\\" "/" path "${name}")
  get_filename_component(dir ${STAGE}/${path} DIRECTORY)
  file(MAKE_DIRECTORY ${dir})
  if(kind STREQUAL "program")
    execute_process(COMMAND ${STRIP} -o ${STAGE}/${path} ${source} COMMAND_ERROR_IS_FATAL ANY)
  else()
    execute_process(COMMAND cp -p ${source} ${STAGE}/${path} COMMAND_ERROR_IS_FATAL ANY)
  endif()
  if(kind STREQUAL "script")
    file(CHMOD ${STAGE}/${path} FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
         WORLD_READ WORLD_EXECUTE)
  endif()
  list(APPEND names ${path})
  if(NOT kind STREQUAL "document")
    list(APPEND executables "${name}")
  endif()
endforeach()

file(REMOVE ${CABINET})
execute_process(COMMAND ${GCAB} --create --zip ${CABINET} ${names}
                WORKING_DIRECTORY ${STAGE} COMMAND_ERROR_IS_FATAL ANY)
if(executables)
  execute_process(COMMAND ${MARK} ${CABINET} ${executables} COMMAND_ERROR_IS_FATAL ANY)
endif()

execute_process(COMMAND ${STRIP} -o ${OUTPUT}.tmp ${STUB} COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND sh -c "cat \"$1\" \"$2\" > \"$3\" && chmod 755 \"$3\" && mv \"$3\" \"$4\""
                       sh ${OUTPUT}.tmp ${CABINET} ${OUTPUT}.part ${OUTPUT} COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE ${OUTPUT}.tmp)
