# Fails the build when an include points the wrong way:
# - platform code includes nothing of the helper's (its include path already
#   holds only platform/ and the core; this also catches relative paths);
# - the core includes nothing of the platform's or the helper's;
# - a command includes no other command's headers (shared parts live in
#   helper/shared/; commands/Commands.hpp is the commands' common ground);
# - nothing below the commands (runtime, media, events, imaging, shared,
#   frontend's output) includes a command's own headers.
# Run as: cmake -DROOT=<source dir> -P CheckLayers.cmake
set(problems "")
function(check_files pattern forbidden_regex why)
  file(GLOB_RECURSE files "${ROOT}/${pattern}")
  foreach(f ${files})
    file(STRINGS "${f}" lines REGEX "^#include \"")
    foreach(line ${lines})
      if(line MATCHES "${forbidden_regex}")
        file(RELATIVE_PATH rel "${ROOT}" "${f}")
        set(problems "${problems}\n  ${rel}: ${line} (${why})" PARENT_SCOPE)
      endif()
    endforeach()
  endforeach()
endfunction()

set(helper_dirs "(\\.\\./)*(helper/)?(frontend|runtime|commands|media|events|imaging|shared)/")
check_files("platform/*.[ch]pp" "^#include \"${helper_dirs}" "platform code includes a helper header")
check_files("core/*.[ch]pp" "^#include \"(\\.\\./)*(helper|platform|frontend|runtime|commands|media|events|imaging|shared|x11|ffmpeg|pulse)/" "the core includes a layer above it")
foreach(dir runtime media events imaging shared)
  check_files("helper/${dir}/*.[ch]pp" "^#include \"commands/" "code below the commands includes a command header")
endforeach()

file(GLOB command_dirs LIST_DIRECTORIES true "${ROOT}/helper/commands/*")
foreach(dir ${command_dirs})
  if(IS_DIRECTORY "${dir}")
    get_filename_component(word "${dir}" NAME)
    check_files("helper/commands/${word}/*.[ch]pp" "^#include \"commands/([^/\"]+)/" "")
  endif()
endforeach()

# The command check above flags every command-folder include; keep only those
# naming another command.
set(kept "")
string(REPLACE "\n" ";" entries "${problems}")
foreach(entry ${entries})
  if(entry STREQUAL "")
    continue()
  endif()
  if(entry MATCHES "^  helper/commands/([^/]+)/.*#include \"commands/([^/\"]+)/.*\\(\\)$")
    if(NOT CMAKE_MATCH_1 STREQUAL CMAKE_MATCH_2)
      string(REGEX REPLACE "\\(\\)$" "(a command includes another command's header)" entry "${entry}")
      set(kept "${kept}\n${entry}")
    endif()
  else()
    set(kept "${kept}\n${entry}")
  endif()
endforeach()

if(NOT kept STREQUAL "")
  message(FATAL_ERROR "Includes that point the wrong way:${kept}")
endif()
