# Loaded right after the project's own project() call (CMAKE_PROJECT_INCLUDE):
# adds the comparison's programs once the top folder has defined every
# library, without a line of the project's own build files changed.
cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL include "${PW_COMPARE_DIR}/targets.cmake")
