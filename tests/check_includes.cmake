# No source file includes with "../": a quoted include names a header through the module
# include paths ("adjust/engine.h"), which is what lets the build refuse an include that points
# up a module (kalvor_module_headers); a "../adjust/engine.h" would slip past them.
#   cmake -DROOT=<source folder> -P check_includes.cmake
#       fails, naming each file and include, when a source file includes with "../" (or "..\")
#   cmake -DSELF_TEST=<scratch folder> -P check_includes.cmake
#       plants such includes in a small tree under the scratch folder and fails unless the
#       check finds exactly those
# Build folders (build*) and hidden ones (.git, .deps) are not looked at.
cmake_minimum_required(VERSION 3.25)

# Sets `out` to "<file>: <include line>" for each include with "../" under `root`.
function(parent_includes root out)
  set(found)
  file(GLOB entries LIST_DIRECTORIES true RELATIVE "${root}" "${root}/*")
  foreach(entry IN LISTS entries)
    if(entry MATCHES "^(build|\\.)")
      continue()
    endif()
    if(IS_DIRECTORY "${root}/${entry}")
      file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${root}" "${root}/${entry}/*")
    else()
      set(files "${entry}")
    endif()
    foreach(file IN LISTS files)
      if(file MATCHES "/\\." OR NOT file MATCHES "\\.(h|hh|hpp|c|cc|cpp|cxx|rc|in)$")
        continue()
      endif()
      file(STRINGS "${root}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"][^>\"]*\\.\\.[/\\\\]")
      foreach(line IN LISTS lines)
        string(STRIP "${line}" line)
        list(APPEND found "${file}: ${line}")
      endforeach()
    endforeach()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

if(DEFINED SELF_TEST)
  set(tree "${SELF_TEST}/include-check-tree")
  file(REMOVE_RECURSE "${tree}")
  file(WRITE "${tree}/platform/good.cpp" "#include \"platform/clock.h\"\n#include <vector>\n// ../x.h\n")
  file(WRITE "${tree}/form/up.cpp" "#include \"form/a.h\"\n  #  include \"../adjust/engine.h\"\n")
  file(WRITE "${tree}/win/back.h" "#include <..\\platform\\clock.h>\n")
  file(WRITE "${tree}/top.cpp" "#include \"tests/../adjust/engine.h\"\n")
  file(WRITE "${tree}/build/moc_form1.cpp" "#include \"../../app/form1.h\"\n")
  file(WRITE "${tree}/.deps/x/y.h" "#include \"../y.h\"\n")
  file(WRITE "${tree}/form/notes.txt" "#include \"../adjust/engine.h\"\n")
  parent_includes("${tree}" found)
  list(SORT found)
  set(expected
    "form/up.cpp: #  include \"../adjust/engine.h\""
    "top.cpp: #include \"tests/../adjust/engine.h\""
    "win/back.h: #include <..\\platform\\clock.h>")
  file(REMOVE_RECURSE "${tree}")
  if(NOT found STREQUAL expected)
    list(JOIN found "\n  " found_text)
    message(FATAL_ERROR "the include check found:\n  ${found_text}\nnot the three planted includes")
  endif()
  message(STATUS "the include check finds the planted includes")
  return()
endif()

if(NOT DEFINED ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<source folder> -P check_includes.cmake")
endif()
parent_includes("${ROOT}" found)
if(found)
  list(JOIN found "\n  " found_text)
  message(FATAL_ERROR "include a header through its module's path, not with \"../\":\n  ${found_text}")
endif()
