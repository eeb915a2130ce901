# The project version is written once, in the top CMakeLists.txt's project(); everything else
# takes it from there. The library reports four parts, one byte each (QUNOGetVersion):
# 1.0.1 is 1.0.1.0 and 0x01000100.
foreach(part MAJOR MINOR PATCH TWEAK)
  if(PROJECT_VERSION_${part} STREQUAL "")
    set(PROJECT_VERSION_${part} 0)
  endif()
  if(PROJECT_VERSION_${part} GREATER 255)
    message(FATAL_ERROR "version part ${part} (${PROJECT_VERSION_${part}}) does not fit a byte")
  endif()
endforeach()
set(QUNO_VERSION_TEXT
  "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.${PROJECT_VERSION_TWEAK}")
math(EXPR QUNO_VERSION_NUMBER
  "(${PROJECT_VERSION_MAJOR} << 24) | (${PROJECT_VERSION_MINOR} << 16) | (${PROJECT_VERSION_PATCH} << 8) | ${PROJECT_VERSION_TWEAK}"
  OUTPUT_FORMAT HEXADECIMAL)

# For the library's version export and the tests that check it.
add_compile_definitions(QUNO_PROJECT_VERSION="${PROJECT_VERSION}" QUNO_VERSION_TEXT="${QUNO_VERSION_TEXT}"
  QUNO_VERSION_NUMBER=${QUNO_VERSION_NUMBER})
