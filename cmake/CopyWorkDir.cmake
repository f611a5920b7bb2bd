# Copies the sample work directory beside the executable. Files that did not change are left
# as they are, with their times: a running client's live reload then sees only real edits.
# Usage: cmake -DSOURCE=<dir> -DDESTINATION=<dir> -P CopyWorkDir.cmake
file(COPY "${SOURCE}/" DESTINATION "${DESTINATION}")
