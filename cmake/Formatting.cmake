# `format-check` fails when a C++ file of the project differs from what
# clang-format makes of it (.clang-format at the root); `format` rewrites them.
find_program(TESSALINE_CLANG_FORMAT NAMES clang-format-14 clang-format)
if(TESSALINE_CLANG_FORMAT)
  file(GLOB_RECURSE TESSALINE_FORMATTED_FILES CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/src/*.cpp ${PROJECT_SOURCE_DIR}/src/*.h
    ${PROJECT_SOURCE_DIR}/tests/*.cpp ${PROJECT_SOURCE_DIR}/tests/*.h
    ${PROJECT_SOURCE_DIR}/fuzz/*.cpp ${PROJECT_SOURCE_DIR}/fuzz/*.h
    ${PROJECT_SOURCE_DIR}/bench/*.cpp ${PROJECT_SOURCE_DIR}/bench/*.h)
  add_custom_target(format-check
    COMMAND ${TESSALINE_CLANG_FORMAT} --dry-run --Werror ${TESSALINE_FORMATTED_FILES}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    COMMENT "Checking the C++ files against .clang-format")
  add_custom_target(format
    COMMAND ${TESSALINE_CLANG_FORMAT} -i ${TESSALINE_FORMATTED_FILES}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    COMMENT "Formatting the C++ files with .clang-format")
endif()
