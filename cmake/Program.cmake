# The program varnholtwiz and the install rules for the program, the library,
# its header and its pkg-config file. Included by the root CMakeLists once every
# module is known.
include(GNUInstallDirs)

if(TARGET batch)
  add_executable(varnholtwiz ${PROJECT_SOURCE_DIR}/app/main.cpp)
  target_link_libraries(varnholtwiz PRIVATE batch varnholt_options)
  if(TARGET wizard)
    target_link_libraries(varnholtwiz PRIVATE wizard)
    target_compile_definitions(varnholtwiz PRIVATE VARNHOLT_HAS_WIZARD)
  endif()
  target_compile_definitions(varnholtwiz PRIVATE
    VARNHOLT_VERSION_TEXT="${PROJECT_VERSION}")
  install(TARGETS varnholtwiz RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

if(TARGET varnholtconv)
  install(TARGETS varnholtconv
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  set(VARNHOLT_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(VARNHOLT_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
  configure_file(${PROJECT_SOURCE_DIR}/library/varnholtconv.pc.in
    ${PROJECT_BINARY_DIR}/varnholtconv.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/varnholtconv.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()

# clang links its address-sanitizer runtime into executables only; the shared
# library, linked with --no-undefined, takes the runtime's shared form instead
# and finds it through its run path. A host program that is not instrumented
# (Python in tests/e2e) must preload that runtime, as with g++.
if(TARGET varnholtconv AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  get_target_property(sanitizer_links varnholt_options INTERFACE_LINK_OPTIONS)
  if(sanitizer_links MATCHES "address")
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-runtime-dir
                    OUTPUT_VARIABLE clang_runtime_dir OUTPUT_STRIP_TRAILING_WHITESPACE)
    set_property(TARGET varnholtconv APPEND PROPERTY LINK_OPTIONS
                 -shared-libasan "-Wl,-rpath,${clang_runtime_dir}")
  endif()
endif()
