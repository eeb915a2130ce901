# The Debian packages, made by CPack from the install rules' components:
#   runtime -> libquno-sdk1     the shared library and the udev rule
#   dev     -> libquno-sdk-dev  header, .so link, CMake package, pkg-config file, QunoSdk.cs
#   tools   -> quno-tools       quno, quno-sim, the manual page, the completion
#   python  -> python3-quno     the Python package
# `cmake --build BUILD --target package` in a build configured with
# -DCMAKE_INSTALL_PREFIX=/usr leaves them (and the Python wheels) in BUILD. The Windows SDK
# archive is made from the two MinGW builds by packaging/windows/make-sdk-zip.sh.
#
# Included before the subfolders: what they install without naming a component is a tool.
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME tools)
if(WIN32)
  return()
endif()

# Where the Python package goes (packaging/python): Debian's interpreter looks in
# /usr/lib/python3/dist-packages for the system's packages and in
# /usr/local/lib/python3.X/dist-packages for those installed by hand.
# Worked out again at each configure, so that a build configured anew for another prefix
# follows it.
set(QUNO_PYTHON_INSTALL_DIR "" CACHE STRING
  "Where the Python package is installed (empty: where Debian's Python looks for the prefix)")
find_package(Python3 COMPONENTS Interpreter)
if(QUNO_PYTHON_INSTALL_DIR)
  set(QUNO_PYTHON_DIR ${QUNO_PYTHON_INSTALL_DIR})
elseif(CMAKE_INSTALL_PREFIX STREQUAL "/usr" OR NOT Python3_FOUND)
  set(QUNO_PYTHON_DIR lib/python3/dist-packages)
else()
  set(QUNO_PYTHON_DIR lib/python${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}/dist-packages)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quno-sdk)
set(CPACK_PACKAGE_VENDOR "QUNO")
set(CPACK_PACKAGE_CONTACT "QUNO SDK maintainers <sdk@quno.example>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev tools python)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_STRIP_FILES ON)
# Dependencies from the binaries' needs (dpkg-shlibdeps), named as Debian names them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(quno_deb_version ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})  # CPack adds -RELEASE

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libquno-sdk1)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "host library for the QUNO USB measuring instrument
libquno_sdk finds the QUNO instrument on the USB bus, keeps the connection,
changes its settings, reads its measurements, reads and writes its serial flash
and memory map, runs its LCM calibration and replaces its firmware.
.
This package holds the shared library and the udev rule that gives the
logged-in user access to the instrument's serial port.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libquno-sdk-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libquno-sdk1 (= ${quno_deb_version})")
set(CPACK_DEBIAN_DEV_DESCRIPTION "host library for the QUNO USB measuring instrument (development files)
libquno_sdk finds the QUNO instrument on the USB bus and drives it.
.
This package holds what a host program is built with: the header quno_sdk.h,
the CMake package (find_package(quno_sdk)), the pkg-config file quno_sdk.pc and
the C# declarations of the exports.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME quno-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
# The tools carry the library linked in; quno-sim's USB mode runs its command under
# umockdev's preload library.
set(CPACK_DEBIAN_TOOLS_PACKAGE_RECOMMENDS umockdev)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "command-line tools for the QUNO USB measuring instrument
quno reads the QUNO instrument's measurements, reads and writes its flash and
memory map, runs its calibration, burns its firmware, traces what goes over
the wire and serves the instrument to a browser (quno serve). quno-sim is the
simulated instrument, on a pseudo-terminal or as a USB device for a host
program under test.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-quno)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3 (>= 3.8), libquno-sdk1 (>= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_PYTHON_DESCRIPTION "Python access to the QUNO USB measuring instrument
The quno package drives the QUNO instrument from Python through the QUNO SDK
library (libquno-sdk1): connection, readouts, settings, flash and memory-map
transfers, calibration and firmware burns, with failures raised as exceptions.")

# Maintainer scripts and triggers, and each package's copyright and changelog.
set(quno_deb_dir ${PROJECT_BINARY_DIR}/packaging/debian)
set(QUNO_DEB_PYTHON_PACKAGE python3-quno)
set(QUNO_DEB_PYTHON_DIR ${CMAKE_INSTALL_PREFIX}/${QUNO_PYTHON_DIR})
string(TIMESTAMP QUNO_DEB_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)  # honours SOURCE_DATE_EPOCH
foreach(script libquno-sdk1.postinst libquno-sdk1.postrm python3-quno.postinst python3-quno.prerm)
  string(REGEX MATCH "[^.]+$" name ${script})
  string(REGEX MATCH "^[^.]+" package ${script})
  configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/${script}.in ${quno_deb_dir}/${package}/${name}
    @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/libquno-sdk1.triggers ${quno_deb_dir}/libquno-sdk1/triggers COPYONLY)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
  ${quno_deb_dir}/libquno-sdk1/postinst ${quno_deb_dir}/libquno-sdk1/postrm ${quno_deb_dir}/libquno-sdk1/triggers)
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA ${quno_deb_dir}/python3-quno/postinst ${quno_deb_dir}/python3-quno/prerm)

configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/copyright.in ${quno_deb_dir}/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in ${quno_deb_dir}/changelog @ONLY)
find_program(QUNO_GZIP gzip REQUIRED)
execute_process(COMMAND ${QUNO_GZIP} -9nf -k ${quno_deb_dir}/changelog COMMAND_ERROR_IS_FATAL ANY)
foreach(component runtime dev tools python)
  string(TOUPPER ${component} upper)
  set(package ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  install(FILES ${quno_deb_dir}/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}
    COMPONENT ${component} EXCLUDE_FROM_ALL)
  install(FILES ${quno_deb_dir}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}
    RENAME changelog.Debian.gz COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

include(CPack)
