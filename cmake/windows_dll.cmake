# What QUNO_SDK.dll carries and ships besides its code:
#  - a version resource (file and product version from the project version), which
#    Explorer's Properties and installers read;
#  - its symbols beside it: the DLL itself is stripped; QUNO_SDK.dll.debug holds its DWARF
#    (gdb finds it through the DLL's debug link) and QUNO_SDK.pdb its public symbols (the
#    linker writes the PDB and a CodeView record pointing to it, so Visual Studio and WinDbg
#    name the DLL's functions in call stacks; GCC emits no CodeView line or type records);
#  - an MSVC import library, QUNO_SDK.lib, made from the .def by llvm-dlltool, beside the
#    MinGW one (libQUNO_SDK.dll.a). Its members are short import records, which link/lld-link
#    also take with /SAFESEH on x86.
find_program(QUNO_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED)
# The machine llvm-dlltool writes import libraries for (the tests make one too).
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(QUNO_DLLTOOL_MACHINE i386 CACHE INTERNAL "")
else()
  set(QUNO_DLLTOOL_MACHINE i386:x86-64 CACHE INTERNAL "")
endif()

configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/quno_sdk.rc.in
  ${CMAKE_CURRENT_BINARY_DIR}/quno_sdk.rc @ONLY)
target_sources(quno_sdk PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/quno_sdk.rc)

set(QUNO_DLL_DIR $<TARGET_FILE_DIR:quno_sdk>)
target_link_options(quno_sdk PRIVATE -Wl,--pdb=${QUNO_DLL_DIR}/QUNO_SDK.pdb)
add_custom_command(TARGET quno_sdk POST_BUILD
  COMMAND ${CMAKE_OBJCOPY} --only-keep-debug QUNO_SDK.dll QUNO_SDK.dll.debug
  COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=QUNO_SDK.dll.debug QUNO_SDK.dll
  COMMAND ${QUNO_LLVM_DLLTOOL} -m ${QUNO_DLLTOOL_MACHINE} -d ${QUNO_DEF_FILE} -D QUNO_SDK.dll
          -l QUNO_SDK.lib
  WORKING_DIRECTORY ${QUNO_DLL_DIR}
  COMMENT "Splitting the symbols of QUNO_SDK.dll, making QUNO_SDK.lib"
  VERBATIM)
