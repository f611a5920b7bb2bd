# Copies the sample work directory beside the executable. Files that did not change are left
# as they are, with their times: a running client's live reload then sees only real edits.
# Usage: cmake -DSOURCE=<dir> -DDESTINATION=<dir> -P CopyWorkDir.cmake
file(COPY "${SOURCE}/" DESTINATION "${DESTINATION}")

# A module taken out of the sample goes from the copy too, or the client would still load it.
file(GLOB copied_modules LIST_DIRECTORIES true RELATIVE "${DESTINATION}/modules" "${DESTINATION}/modules/*")
foreach(module IN LISTS copied_modules)
  if(IS_DIRECTORY "${DESTINATION}/modules/${module}" AND NOT EXISTS "${SOURCE}/modules/${module}")
    file(REMOVE_RECURSE "${DESTINATION}/modules/${module}")
  endif()
endforeach()
